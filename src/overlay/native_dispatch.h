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
inline uint32_t overlay_cps_mode() { return cps_mode; }

// Stores the cache root, the game identifier and the configuration identity for native overlay execution.
inline void overlay_native_startup(const char* /*cache_root*/, const char* /*game_id*/, uint32_t /*identity*/) {}
inline bool overlay_fp_log_enabled() { return false; }
inline uint32_t overlay_native_last_crc(uint32_t /*physical*/, uint8_t* /*out*/) { return 0; }

// The loader's state as the run report reads it. No overlay library is loaded yet: nothing in progress, not
// frozen, nothing registered and every counter 0.
inline int overlay_loader_frozen() { return 0; }
inline int overlay_native_registered_count() { return 0; }
struct OverlayLoaderStatus {
  int active = 0, registered = 0, regions_checked = 0, last_file_found = 0;
  uint32_t last_crc = 0;
};
inline OverlayLoaderStatus overlay_loader_status() { return {}; }
struct OverlayLoaderCounters {
  uint32_t loads = 0, invalidations = 0, revalidations = 0;
  uint64_t dispatch_native = 0, dispatch_interp_fallback = 0, stale_blocked = 0;
};
inline OverlayLoaderCounters overlay_loader_counters() { return {}; }
// Why background compilation is degraded, or null; there is no background compilation yet.
inline const char* overlay_autocompile_degraded_reason() { return nullptr; }
