// Native overlay code: what guest dispatch asks of it. No overlay library is loaded yet, so nothing is ever
// handled natively.
#pragma once

#include <cstdint>

struct CpuContext;

inline int overlay_native_dispatch(CpuContext*, uint32_t /*target*/) { return 0; }
inline int overlay_native_try_indirect(CpuContext*, uint32_t /*target*/) { return 0; }
inline bool overlay_native_has_entry(uint32_t /*physical*/) { return false; }
inline uint32_t overlay_native_unit_depth_value = 0;
inline uint32_t overlay_native_unit_depth() { return overlay_native_unit_depth_value; }
inline void overlay_note_code_write() {}
inline void overlay_blacklist_self_modify(uint32_t /*address*/, uint32_t /*width*/) {}
inline void overlay_candidates_force_recheck() {}
inline void overlay_shadow_on_dispatch() {}
inline void overlay_shadow_on_unwind(uint64_t /*depth*/) {}
inline bool overlay_shadow_request_escape() { return false; }
inline bool overlay_escape_flag = false;
