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
// Guest address of the native overlay function executing (0: none).
inline uint32_t overlay_native_in_progress() { return 0; }
inline void overlay_note_code_write() {}
inline void overlay_blacklist_self_modify(uint32_t /*address*/, uint32_t /*width*/) {}
inline void overlay_candidates_force_recheck() {}
inline void overlay_shadow_on_dispatch() {}
inline void overlay_shadow_on_unwind(uint64_t /*depth*/) {}
inline bool overlay_shadow_request_escape() { return false; }
inline bool overlay_escape_flag = false;

// Set by the generated units' static initializers when they were translated in continuation-passing form.
inline uint32_t cps_mode = 0;

// Stores the cache root, the game identifier and the configuration identity for native overlay execution.
inline void overlay_native_startup(const char* /*cache_root*/, const char* /*game_id*/, uint32_t /*identity*/) {}
inline bool overlay_fp_log_enabled() { return false; }
inline uint32_t overlay_native_last_crc(uint32_t /*physical*/, uint8_t* /*out*/) { return 0; }
