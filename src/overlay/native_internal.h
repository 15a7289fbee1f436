// The native overlay system's state, shared by the files of src/overlay only: the candidate table and its
// indexes, the dispatcher's caches and call state, the library index and the loader's counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/trace_ring.h"
#include "core/mod_hooks.h"
#include "gpu/widescreen_handover.h"
#include "guest/overlay_abi.h"
#include "overlay/manifest.h"

constexpr int OVERLAY_CANDIDATE_CAP = 0x8000;
constexpr int OVERLAY_OWNER_SLOTS = 4096;
constexpr int OVERLAY_INDEX_CAP = 4096;
constexpr int OVERLAY_LAZY_CAP = 65536;
constexpr int OVERLAY_CALL_STACK = 64;
constexpr int OVERLAY_BLOCK_CAP = 64;
constexpr uint32_t OVERLAY_RAM_WINDOW = 0x800000u;
constexpr int OVERLAY_PAGES = 2048;

enum : uint32_t { CANDIDATE_VALID = 0, CANDIDATE_RAM_DIFFERS = 1, CANDIDATE_BLACKLISTED = 2 };

struct NativeCandidate {
  uint32_t addr;  // physical entry
  uint32_t seg;   // 0, 0x80000000 or 0xA0000000
  OverlayNativeFn native_fn;
  uint32_t range_start[OVERLAY_MAX_RANGES];  // physical
  uint32_t range_len[OVERLAY_MAX_RANGES];
  int32_t nranges;
  uint32_t crc;
  uint32_t val_gen;
  uint32_t state;
  uint32_t dll;
  uint8_t priority;
  // Whether its ranges hold a hook or site row only the interpreter applies, as decided at these generations of
  // the mods' hook tables and the widescreen site lists.
  uint8_t hooked;
  int32_t next_same_addr;
  uint32_t diff_passes;
  uint32_t device_touch;
  uint32_t last_crc;  // what its last CRC computation found
  uint32_t hook_gen, row_gen;
};

struct OverlayLibraryEntry {
  uint32_t region, key, segment;
  int64_t write_time;
  int32_t manifest_count, indexed;
  uint8_t priority, manifest_valid, load_failed;
  uint32_t resident, suppressed;
  std::string path;
};

struct LazyEntry {
  int32_t library;
  ManifestCandidate cand;
  uint32_t gen_sum;
  uint8_t check;  // 0 unknown, 1 matching, 2 not matching
  int32_t next_hash;
};

struct OverlayNativeCounters {
  uint64_t dispatch_native, dispatch_interp_fallback, stale_blocked, calls_total, would_run, block_hits;
  uint64_t gen_fastpath, reval_attempts, reval_crc_miss, segment_native, segment_alias_interp;
  uint64_t candidate_overflow, unregistered_funcs, pair_aliases, hook_declines;
  uint32_t loads, invalidations, revalidations, self_modify_blacklists;
  uint32_t last_reval_crc, last_write_pc, last_write_address, last_write_size;
  int32_t registered;
};

// Everything, in one record: dispatch reads it per call. Whether the loader runs is core's flag,
// overlay_native_active, which the face tests before it calls in.
struct OverlayNativeState {
  bool native_enabled, frozen, hot_table_on, unit_defer;
  NativeCandidate cand[OVERLAY_CANDIDATE_CAP];
  int32_t count;
  struct HashSlot {
    uint32_t addr;
    int32_t first;
  } hash[65536];
  uint32_t entry_bits[OVERLAY_RAM_WINDOW / 4 / 32];
  int32_t page_head[OVERLAY_PAGES];
  struct PageLink {
    int32_t cand, next;
  } links[0x40000];
  int32_t link_count;
  bool link_overflow;
  struct OwnerCacheEntry {
    uint32_t key, gen;
    int32_t result;
  } owner_cache[16384];
  uint32_t cand_gen;
  struct MissEntry {
    uint32_t addr;
    uint64_t dirty_gen;
    uint32_t write_gen, load_gen;
  } miss[16384];
  uint32_t write_gen, load_gen;
  int32_t stack[OVERLAY_CALL_STACK];
  int32_t depth;
  uint32_t in_progress;
  OverlayLibraryFlushFn pending_flush;
  OverlayLibraryFlushFn owners[OVERLAY_OWNER_SLOTS];
  struct RingRecord {
    uint32_t addr, crc, frame;
    uint64_t seq;  // the push's sequence number plus one (a zero slot was never written)
    uint32_t returned;
  };
  TraceRing<RingRecord, 16384> ring;
  struct HotSlot {
    uint32_t addr;
    uint64_t count;
  } hot[256];
  uint32_t block[OVERLAY_BLOCK_CAP];
  int32_t block_count;
  uint32_t last_crc;
  OverlayNativeCounters c;
  // Library cache.
  std::string cache_root, game_id;
  uint32_t config_hash;
  std::vector<OverlayLibraryEntry> index;
  std::vector<LazyEntry> lazy;
  int32_t lazy_hash[65536];
  bool lazy_overflow;
  std::vector<std::string> loaded_paths;
  uint32_t regions_checked[256];
  int32_t regions_checked_count;
  bool lazy_attempted;
  uint64_t load_us_total, load_us_max, load_us_last;
};
extern OverlayNativeState overlay_native;

// The loader's last message (Part of the diagnostics): formatted, truncated to 255 characters, replacing the
// previous one; never printed.
void overlay_loader_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Validation of one candidate against guest RAM (page generations first, then the CRC); true when it may run.
bool overlay_candidate_validate(NativeCandidate* c);
// CRC-32 of ranges as one stream (0 when a range is unreadable) and their page-generation sum.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count);
uint32_t overlay_ranges_generation(const uint32_t* starts, const uint32_t* lengths, int count);
// The code check that guards every validation and registration.
bool overlay_ranges_plausible(const uint32_t* starts, const uint32_t* lengths, int count);
// Whether a physical address lies in the candidate's ranges; whether the candidate may own it in
// continuation-passing dispatch, its validation aside (not blacklisted, of the segment, its entry at its lowest
// range start).
bool overlay_candidate_contains(const NativeCandidate& c, uint32_t p);
bool overlay_candidate_may_own(const NativeCandidate& c, uint32_t seg, uint32_t p);
// Whether a mod's site hook or dispatch target, or a widescreen site row, may lie in any code: one count test per
// dispatch while none is registered.
inline bool overlay_code_hooks_possible() {
  return (mod_site_hooks_active | mod_dispatch_hooks_active | ws_site_row_count) != 0;
}
// Whether the candidate's ranges hold one of them (decided again after a table changes): only the interpreter
// applies them, so the call is left to it.
bool overlay_candidate_hooked(NativeCandidate& c);
// First candidate for a physical address (-1 none).
int32_t overlay_hash_first(uint32_t physical);
void overlay_entry_bit_set(uint32_t physical);
void overlay_bump_load_generation();
// Owner lookup for continuation entries inside a function (-1 none).
int32_t overlay_owner_lookup(uint32_t seg, uint32_t physical);
// Appends a candidate for one exported function: 1 registered, 0 refused (table full, incomplete manifest entry).
int overlay_candidates_register(uint32_t addr, OverlayNativeFn fn, const ManifestCandidate& m, uint32_t owner_slot,
                                uint8_t priority);
int overlay_lazy_load(uint32_t seg, uint32_t physical);
bool overlay_lazy_has_entry(uint32_t address);
// The region base of a physical address: the walk back over code-dirty pages, not below the main program.
uint32_t overlay_region_base(uint32_t physical);
bool overlay_library_loaded(const std::string& path);
// A lazy entry's match against guest RAM now (CRC and plausibility), remembered until its pages change.
bool overlay_lazy_entry_validate(LazyEntry& e);
// The shadow diff's selection (1 run it, 0 call natively, -1 not handled) and its run (always handled).
int overlay_shadow_select(int32_t index, uint32_t address);
int overlay_shadow_run(CpuContext* ctx, int32_t index, uint32_t address);
void overlay_shadow_reset();
// The shadow diff's mode and the registers of its first divergence ([0] native, [1] interpreted: r0..r31, HI,
// LO); false when none was captured.
bool overlay_shadow_mode();
bool overlay_shadow_captured(uint32_t* address, uint32_t regs[2][34]);
// 1 when the indexed library cannot have `needed` candidate slots (it is then suppressed).
int overlay_shortfall_check(int32_t index, int needed);
void overlay_pair_bundles_reset();
// The warm-load thread: queued from the index at start-up, stopped (and joined) before the tables are cleared.
// A claim takes a library from it before the main thread loads it: the warm thread's extra mapping when it had
// loaded it (the caller releases it after its own load), else null.
void overlay_warm_start();
void overlay_warm_stop();
void* overlay_warm_claim(const std::string& path);
void overlay_publication_reset_root();
// True when the path resolves inside the cache root and names a library file; its canonical form in `out`.
bool overlay_path_canonical(const char* path, std::string* out);
// Clears every table (start-up and tests).
void overlay_native_reset_state();

// What fills core's native overlay face (core/native_overlay.h), each behind its slot of the same name: the
// dispatch of a target to a valid candidate, the interpreter's indirect calls, the entry bitmap and the last
// validation CRC; the code guard's store hooks; the shadow diff's steps at an unwound dispatch; the
// function-pointer log.
int overlay_native_run(CpuContext* ctx, uint32_t target);
int overlay_native_run_indirect(CpuContext* ctx, uint32_t target);
bool overlay_native_entry_known(uint32_t address);
uint32_t overlay_native_validation_crc(uint32_t physical, uint8_t* kind);
void overlay_miss_cache_note_write();
int overlay_self_modify_blacklist(uint32_t address, uint32_t size);
void overlay_candidates_recheck();
void overlay_shadow_dispatch_resumed();
void overlay_shadow_unwound(uint64_t delivery_count);
bool overlay_shadow_escape();
void overlay_fp_regs_capture(const CpuContext* ctx, uint32_t captured[34]);
uint32_t overlay_fp_record(uint32_t address, const uint32_t captured[34], const CpuContext* ctx, bool native);
