// Native overlay code: guest functions the game loads at run time, compiled ahead into libraries, run natively
// while guest RAM still holds the bytes they were built from. What core calls of it (dispatch, the store hooks,
// the shadow diff's unwind steps, the function-pointer log) is its face, core/native_overlay.h, which
// overlay_install_faces() fills; this is the rest: the loader, its tables and what diagnostics read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/native_overlay.h"
#include "guest/cps_mode.h"
#include "guest/overlay_abi.h"

// --- dispatch ---
// Whether the miss cache answers `address` now without a search (diagnostics and tests).
bool overlay_miss_cached(uint32_t address);
// Whether a call to `physical` would run natively now: a candidate there, not barred, built from RAM's bytes.
bool overlay_native_serves(uint32_t physical);
// Guest address of the native overlay function executing (0: none).
uint32_t overlay_native_in_progress();
void overlay_invalidate_all();
void overlay_native_set_enabled(bool on);
bool overlay_native_enabled();
// The native block list: new count, the count when already present, -1 when its 64 entries are full.
int overlay_native_block_add(uint32_t address);
void overlay_native_block_clear();
int overlay_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_native_block_hits();
// The continuation-passing probe of one address (debug port): what the last dispatch there that looked for an
// owner found. `candidate` -2 until then, -1 with no owner; `outcome` 0 no owner, 1 the owner failed validation,
// 2 it ran natively, 3 refused for its failed comparison, 4 native code off or blocked, 5 the shadow diff would
// compare it (the probe makes no shadow run).
struct OverlayCpsProbe {
  uint32_t address = 0, count = 0, chosen_addr = 0;
  int32_t candidate = -2, chosen_ranges = -1, crc_matched = -1, outcome = -1, in_range = 0;
};
void overlay_cps_probe_arm(uint32_t address);
OverlayCpsProbe overlay_cps_probe_result();
void overlay_native_get_call_state(int* depth, uint32_t* address);
void overlay_native_set_call_state(int depth, uint32_t address);

// --- shadow diff: a native run checked against the interpreter before it is trusted ---
void overlay_diff_set_enabled(bool on);
// Only the candidates of this address (physical part; 0 every candidate).
void overlay_diff_set_address(uint32_t address);
void overlay_shadow_abort();
struct OverlayShadowStats {
  uint64_t shadow_calls, divergences, skipped_device, interior_gated;
  uint32_t escapes, escapes_native, captured_address;
};
OverlayShadowStats overlay_shadow_stats();
// One divergence: the first difference found, in the order of the kinds.
enum OverlayDivergenceKind : int {
  DIVERGE_PC = 1,
  DIVERGE_GPR = 2,
  DIVERGE_HI = 3,
  DIVERGE_LO = 4,
  DIVERGE_COP0 = 5,
  DIVERGE_GTE_DATA = 6,
  DIVERGE_GTE_CTRL = 7,
  DIVERGE_HILO_READY = 8,
  DIVERGE_GTE_READY = 9,
  DIVERGE_COUNTDOWN = 10,
  DIVERGE_TICK_REG = 11,
  DIVERGE_LAST_LOAD = 12,
  DIVERGE_PENDING_REG = 13,
  DIVERGE_PENDING_COUNTDOWN = 14,
  DIVERGE_CYCLES = 15,
  DIVERGE_UNCOMPARABLE = 16,
  DIVERGE_ESCAPE = 18
};
struct OverlayDivergence {
  uint64_t seq;
  uint32_t addr;
  int kind, index, reg;
  uint32_t reg_native, reg_interp;
  int hi, lo;
  int64_t ram_off;
  uint32_t ram_native, ram_interp;
  uint64_t cycle_native, cycle_interp;
  uint32_t trace_ops, replay_ops, trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
};
int overlay_shadow_record_count();
const OverlayDivergence* overlay_shadow_record(int index);
// The candidate's comparison state: clean passes and whether it may no longer run natively.
bool overlay_candidate_diff_state(uint32_t physical, uint32_t* diff_passes, uint32_t* device_touch, uint32_t* state);

// --- library cache ---
// Start-up over the cache root, the game identifier and the configuration identity: indexes every library of
// the game's compiler folders and reads the environment switches; the loader is active afterwards.
void overlay_native_startup(const char* cache_root, const char* game_id, uint32_t identity);
// The compiler folder of a tier ("gcc" or "tcc") under the current root, game and identity.
const char* overlay_cache_arch();
std::string overlay_cache_compiler_dir(const char* compiler);
void overlay_cache_inventory();
void overlay_bios_shard_preload();
void overlay_cache_rescan();
void overlay_loader_set_frozen(bool frozen);
int overlay_loader_frozen();
// True when an indexed library of that region and key has a valid manifest whose entries are all indexed and
// all match guest RAM now.
bool overlay_library_matches_ram(uint32_t region, uint32_t key);
// Loads one library and registers its functions: candidates registered (> 0), 0 refused or none, -1 a
// duplicate of a loaded pair.
int overlay_library_load(const char* path, void* preloaded_handle);

// Publication of a library the compile worker just wrote: the worker maps it (null when it is refused, such as a
// path that resolves outside the cache root), the main thread adopts it (candidates registered) or discards it.
struct OverlayPublication;
OverlayPublication* overlay_publication_preload(const char* path);
int overlay_publication_adopt(OverlayPublication* record);
void overlay_publication_discard(OverlayPublication* record);

// Libraries queued for the warm-load thread and not yet handled, and those it mapped.
void overlay_warm_counters(uint32_t* pending, uint32_t* loaded);

// --- diagnostics ---
// The function-pointer log: on when "PSX_OVERLAY_FP_LOG" is set, not empty and not starting with "0" (read at
// start-up); core captures and records through its face. The file holds the last 65536 records, oldest first;
// the count written, or -1 with a message when it cannot be written ("overlay_fp.json" when the path is empty).
void overlay_fp_log_set_enabled(bool on);
uint32_t overlay_context_crc(const CpuContext* ctx);
uint64_t overlay_fp_log_count();
int overlay_fp_log_write(const char* path, std::string* message);
const char* overlay_loader_last_message();
int overlay_native_registered_count();
struct OverlayLoaderStatus {
  int active = 0, registered = 0, regions_checked = 0, last_file_found = 0;
  uint32_t last_crc = 0;
};
OverlayLoaderStatus overlay_loader_status();
// The loader's set-up and what it looked at: the cache root and game identifier (owned by the loader, valid until
// the next start-up), the region bases a lazy load checked (the first `capacity` copied into `bases`; `regions`
// counts them all), the last CRC, and whether a lazy load was attempted.
struct OverlayLoaderInfo {
  bool active = false;
  int registered = 0, regions = 0;
  const char* cache_root = "";
  const char* game_id = "";
  uint32_t last_crc = 0;
  bool lazy_attempted = false;
};
OverlayLoaderInfo overlay_loader_info(uint32_t* bases, int capacity);
struct OverlayLoaderCounters {
  uint32_t loads = 0, invalidations = 0, revalidations = 0;
  uint64_t dispatch_native = 0, dispatch_interp_fallback = 0, stale_blocked = 0;
  uint64_t unregistered_funcs = 0, gen_fastpath = 0, candidate_overflow = 0, pair_aliases = 0;
  // Calls left to the interpreter because the candidate's code holds a mod's site hook or dispatch target or a
  // widescreen site row.
  uint64_t hook_declines = 0;
  // The last guest store that invalidated a region, and the revalidations tried, refused on their CRC, and the
  // CRC the last one computed.
  uint32_t last_write_pc = 0, last_write_address = 0, last_write_size = 0;
  uint64_t reval_attempts = 0, reval_crc_miss = 0;
  uint32_t last_reval_crc = 0;
};
OverlayLoaderCounters overlay_loader_counters();
// What revalidation did: candidates registered (valid) and in all, self-modify blacklistings, library loads, CRC
// recomputations and the misses among them, and the last CRC computed.
struct OverlayRevalidationCounters {
  int registered = 0, candidates = 0;
  uint32_t self_modify_blacklists = 0, loads = 0, last_crc = 0;
  uint64_t attempts = 0, crc_misses = 0;
};
OverlayRevalidationCounters overlay_loader_revalidation_counters();
// The candidate list as JSON ("[" ... "]"); the text's length.
size_t overlay_candidates_json(char* out, size_t capacity);
// Plain reads of the loader's tables and counters.
uint64_t overlay_gen_fastpath_hits();
int overlay_range_links();
bool overlay_range_index_overflow();
int overlay_lazy_manifests();
bool overlay_lazy_manifest_overflow();
uint64_t overlay_candidate_overflow();
uint64_t overlay_pair_aliases();
uint64_t overlay_segment_alias_interp();
uint64_t overlay_segment_native();
void overlay_loader_load_times(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
// The hottest native entry since the last call and its count; every count restarts at 0 (0 and 0 unless
// "PSX_RUNTIME_PERF_DIAG" is set).
void overlay_native_take_hottest(uint32_t* address, uint64_t* count);
// The JSON fragments the debug port wraps into its replies; each returns the text's length.
size_t overlay_native_ring_json(char* out, size_t capacity);
size_t overlay_shadow_dump_json(char* out, size_t capacity);
size_t overlay_shadow_detail_json(char* out, size_t capacity);
size_t overlay_candidates_index_json(uint32_t address, char* out, size_t capacity);
// The unloaded libraries' manifest entries at an address, with the region its code-dirty pages reach back to.
size_t overlay_region_entries_json(uint32_t address, char* out, size_t capacity);
// Why background compilation is degraded, or null (the first reason the compile runner recorded).
const char* overlay_autocompile_degraded_reason();
// The debug port's background-compile commands. The members of "autocompile_status" after "ok" (autocapture
// values, the writer's state, and "compile": the runner's status object), ready to go between
// "{\"id\":N,\"ok\":true," and "}\n"; the text's length. "wedged" is 1 when autocapture is enabled and no sample
// was taken for more than 30000 ms.
size_t overlay_autocompile_status_members(char* out, size_t capacity);
// "autocompile_run": starts a compile run through the compiler's operations; whether it started, and the
// backend's name in `backend`.
bool overlay_autocompile_run_request(const char** backend);
// "overlay_capture_dump": writes a snapshot of all of RAM ("shutdown-or-manual"); the pending device loads.
uint32_t overlay_capture_dump_request();
// A device load the capture noted (offset, length, bytes); the loader keeps nothing of it.
inline void overlay_capture_load_hook(uint32_t /*offset*/, uint32_t /*length*/, const uint8_t* /*bytes*/) {}
