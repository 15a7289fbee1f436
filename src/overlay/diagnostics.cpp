// What the native overlay system reports: the loader's status and counters, and the candidate list as JSON.
#include <cstdio>

#include "base/text_builder.h"
#include "core/mips_register_names.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

// Copies the native loader's shared state, overlay_native, into plain structs and JSON text for
// callers that want to inspect it. The JSON functions share one pattern: they open a FixedText
// over the caller's buffer, add elements while a set amount of room remains, close the brackets
// and return the text's length. A list that runs short of room ends early, with no mark in the
// reply. The shadow functions take their data from the shadow module instead, and
// overlay_native_take_hottest() clears the counts it reads, so calling it changes what the next
// call sees.
OverlayLoaderStatus overlay_loader_status() {
  const OverlayNativeState& s = overlay_native;
  OverlayLoaderStatus r;
  r.active = overlay_native_active ? 1 : 0;
  r.registered = s.c.registered;
  r.regions_checked = s.regions_checked_count;
  r.last_file_found = s.lazy_attempted ? 1 : 0;
  r.last_crc = s.last_crc;
  return r;
}

// The caller may pass null bases to get the other fields alone. cache_root and game_id point into
// the strings held by overlay_native, so they must not be kept past a change to those strings.
OverlayLoaderInfo overlay_loader_info(uint32_t* bases, int capacity) {
  const OverlayNativeState& s = overlay_native;
  OverlayLoaderInfo r;
  r.active = overlay_native_active;
  r.registered = s.c.registered;
  // This is the full count, not the number copied: with 10 regions and a capacity of 4, regions is
  // 10 and bases receives 4, so a caller must bound its own loop by its capacity.
  r.regions = s.regions_checked_count;
  r.cache_root = s.cache_root.c_str();
  r.game_id = s.game_id.c_str();
  r.last_crc = s.last_crc;
  r.lazy_attempted = s.lazy_attempted;
  for (int i = 0; bases != nullptr && i < capacity && i < s.regions_checked_count; ++i) bases[i] = s.regions_checked[i];
  return r;
}

OverlayLoaderCounters overlay_loader_counters() {
  const OverlayNativeCounters& c = overlay_native.c;
  OverlayLoaderCounters r;
  r.loads = c.loads;
  r.invalidations = c.invalidations;
  r.revalidations = c.revalidations;
  r.dispatch_native = c.dispatch_native;
  r.dispatch_interp_fallback = c.dispatch_interp_fallback;
  r.stale_blocked = c.stale_blocked;
  r.unregistered_funcs = c.unregistered_funcs;
  r.gen_fastpath = c.gen_fastpath;
  r.candidate_overflow = c.candidate_overflow;
  r.pair_aliases = c.pair_aliases;
  r.hook_declines = c.hook_declines;
  r.last_write_pc = c.last_write_pc;
  r.last_write_address = c.last_write_address;
  r.last_write_size = c.last_write_size;
  r.reval_attempts = c.reval_attempts;
  r.reval_crc_miss = c.reval_crc_miss;
  r.last_reval_crc = c.last_reval_crc;
  return r;
}

// Gathers the figures about checking candidates again. last_crc here is the CRC of the last
// revalidation (last_reval_crc), whereas the field of the same name in overlay_loader_status() and
// overlay_loader_info() comes from the loader's own last_crc.
OverlayRevalidationCounters overlay_loader_revalidation_counters() {
  const OverlayNativeState& s = overlay_native;
  OverlayRevalidationCounters r;
  r.registered = s.c.registered;
  r.candidates = s.count;
  r.self_modify_blacklists = s.c.self_modify_blacklists;
  r.loads = s.c.loads;
  r.last_crc = s.c.last_reval_crc;
  r.attempts = s.c.reval_attempts;
  r.crc_misses = s.c.reval_crc_miss;
  return r;
}

uint64_t overlay_gen_fastpath_hits() { return overlay_native.c.gen_fastpath; }
int overlay_range_links() { return overlay_native.link_count; }
bool overlay_range_index_overflow() { return overlay_native.link_overflow; }
int overlay_lazy_manifests() { return static_cast<int>(overlay_native.lazy.size()); }
bool overlay_lazy_manifest_overflow() { return overlay_native.lazy_overflow; }
uint64_t overlay_candidate_overflow() { return overlay_native.c.candidate_overflow; }
uint64_t overlay_pair_aliases() { return overlay_native.c.pair_aliases; }
uint64_t overlay_segment_alias_interp() { return overlay_native.c.segment_alias_interp; }
uint64_t overlay_segment_native() { return overlay_native.c.segment_native; }

// Each pointer may be null when the caller does not want that value.
void overlay_loader_load_times(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
  const OverlayNativeState& s = overlay_native;
  if (total_us != nullptr) *total_us = s.load_us_total;
  if (max_us != nullptr) *max_us = s.load_us_max;
  if (last_us != nullptr) *last_us = s.load_us_last;
}

// Finds the entry with the highest count since the previous call and starts a new counting period.
// Either pointer may be null, but the counts are cleared all the same. With nothing counted, both
// results are 0.
void overlay_native_take_hottest(uint32_t* address, uint64_t* count) {
  uint32_t best_addr = 0;
  uint64_t best = 0;
  for (auto& h : overlay_native.hot) {
    // Strictly greater, so on a tie the earlier entry wins: counts 3, 7, 7 pick the second.
    if (h.count > best) {
      best = h.count;
      best_addr = h.addr;
    }
    // Cleared within the same pass, for losers as well as the winner, so the next call compares
    // only newer counts.
    h.count = 0;
  }
  if (address != nullptr) *address = best_addr;
  if (count != nullptr) *count = best;
}

namespace {

// Formatted text appended to a fixed buffer; an element that does not fit whole is dropped.
// The candidate's live CRC and page-generation sum.
void live_state(const NativeCandidate& c, uint32_t* live, uint32_t* gen) {
  *live = overlay_ranges_crc(c.range_start, c.range_len, c.nranges);
  *gen = overlay_ranges_generation(c.range_start, c.range_len, c.nranges);
}

}  // namespace

// Lists the candidate table in index order. The live CRC is computed for each element from its
// ranges as they are now, so a long table costs a CRC pass per candidate, and "match" can change
// between two calls.
size_t overlay_candidates_json(char* out, size_t capacity) {
  const OverlayNativeState& s = overlay_native;
  FixedText j = fixed_text(out, capacity);
  text_printf(j, "[");
  for (int32_t i = 0; i < s.count && text_room(j) >= 160; ++i) {
    const NativeCandidate& c = s.cand[i];
    uint32_t live, gen;
    live_state(c, &live, &gen);
    // "match" needs a nonzero live CRC as well as equality, so a live value of 0 reports 0 even if
    // the stored CRC is also 0. "val_gen" beside "gen" shows the stored generation against the
    // current sum.
    text_printf(
        j,
        "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
        "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
        i == 0 ? "" : ",", c.addr, static_cast<int>(c.state), c.nranges, c.crc, live, live != 0 && live == c.crc,
        c.val_gen, gen, static_cast<int>(c.dll), c.diff_passes);
  }
  text_printf(j, "]");
  return j.length;
}

// Lists the candidates for one address by following the hash chain instead of scanning the table.
// "index" is the position in the candidate table, so it can be matched with the order of
// overlay_candidates_json().
size_t overlay_candidates_index_json(uint32_t address, char* out, size_t capacity) {
  const OverlayNativeState& s = overlay_native;
  FixedText j = fixed_text(out, capacity);
  text_printf(j, "[");
  bool first = true;
  // The mask drops the top three address bits, so 0x80012340 and 0xA0012340 both look up
  // 0x00012340. A negative index ends the chain, and an address with no candidate yields "[]".
  for (int32_t i = overlay_hash_first(address & 0x1FFFFFFFu); i >= 0 && text_room(j) >= 180;
       i = s.cand[i].next_same_addr) {
    const NativeCandidate& c = s.cand[i];
    uint32_t live, gen;
    live_state(c, &live, &gen);
    text_printf(j,
                "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
                "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
                "\"device_touch\":%d}",
                first ? "" : ",", i, c.addr, c.seg, static_cast<int>(c.state), c.nranges, c.crc, live,
                live != 0 && live == c.crc, c.val_gen, gen, static_cast<int>(c.dll), c.diff_passes,
                static_cast<int>(c.device_touch));
    first = false;
  }
  text_printf(j, "]");
  return j.length;
}

// Lists recent native calls newest first, after the totals and the address held in in_progress.
size_t overlay_native_ring_json(char* out, size_t capacity) {
  const OverlayNativeState& s = overlay_native;
  FixedText j = fixed_text(out, capacity);
  text_printf(j, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
              s.native_enabled ? 1 : 0, static_cast<unsigned long long>(s.c.calls_total),
              static_cast<unsigned long long>(s.c.would_run), s.in_progress);
  bool first = true;
  // k counts back from the newest record: with a total of 5, k = 0 reads slot 4 and k = 4 reads
  // slot 0. At most 16383 records are visited, and the test against the total keeps the
  // subtraction from wrapping.
  for (uint64_t k = 0; k < 16383 && k < s.ring.total() && text_room(j) >= 140; ++k) {
    const auto& r = s.ring.slot(s.ring.total() - 1 - k);
    // A record with seq 0 is left out but still uses up a step of k. The comma therefore depends
    // on first, not on k.
    if (r.seq == 0) continue;
    text_printf(j, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                first ? "" : ",", r.addr, r.crc, r.frame, static_cast<unsigned long long>(r.seq),
                static_cast<int>(r.returned));
    first = false;
  }
  text_printf(j, "]}");
  return j.length;
}

// Reports the shadow totals, then the divergence records in the order overlay_shadow_record()
// numbers them, for as long as 200 characters of room remain.
size_t overlay_shadow_dump_json(char* out, size_t capacity) {
  const OverlayShadowStats st = overlay_shadow_stats();
  FixedText j = fixed_text(out, capacity);
  text_printf(j,
              "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
              "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
              "\"records\":[",
              overlay_shadow_mode() ? 1 : 0, static_cast<unsigned long long>(st.shadow_calls),
              static_cast<unsigned long long>(st.divergences), static_cast<unsigned long long>(st.skipped_device),
              static_cast<unsigned long long>(st.interior_gated), overlay_shadow_active() ? 1 : 0,
              overlay_native.native_enabled ? 1 : 0, st.escapes, st.escapes_native);
  for (int i = 0; i < overlay_shadow_record_count() && text_room(j) >= 200; ++i) {
    const OverlayDivergence& d = *overlay_shadow_record(i);
    text_printf(j,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                i == 0 ? "" : ",", static_cast<unsigned long long>(d.seq), d.addr, d.kind, d.index, d.reg, d.reg_native,
                d.reg_interp, d.hi, d.lo, static_cast<long long>(d.ram_off), d.ram_native, d.ram_interp,
                static_cast<unsigned long long>(d.cycle_native), static_cast<unsigned long long>(d.cycle_interp),
                d.trace_ops, d.replay_ops, static_cast<int>(d.trace_kind), d.trace_pc, d.trace_addr, d.trace_expected,
                d.trace_actual);
  }
  text_printf(j, "]}");
  return j.length;
}

// Compares the two register sets of the captured divergence, native in regs[0] and interpreter in
// regs[1]. General registers appear only where they differ, while HI and LO are printed in every
// reply.
size_t overlay_shadow_detail_json(char* out, size_t capacity) {
  // regs is not initialised here, so each read of it below depends on captured; without a capture
  // the register list is empty and HI and LO print as 0. Slots 0 to 31 are the general registers,
  // 32 is HI and 33 is LO.
  uint32_t address = 0, regs[2][34];
  const bool captured = overlay_shadow_captured(&address, regs);
  FixedText j = fixed_text(out, capacity);
  text_printf(j, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", captured ? 1 : 0, address);
  bool first = true;
  for (int r = 0; captured && r < 32; ++r) {
    if (regs[0][r] == regs[1][r]) continue;
    text_printf(j, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
                mips_register_name(static_cast<uint32_t>(r)), regs[0][r], regs[1][r]);
    first = false;
  }
  text_printf(
      j, "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
      captured ? regs[0][32] : 0, captured ? regs[1][32] : 0, captured ? regs[0][33] : 0, captured ? regs[1][33] : 0);
  return j.length;
}

// Lists the library entries whose function starts exactly at the address, compared without the
// segment bits. An address inside a function's body gives an empty list, although recovered_region
// is still reported.
size_t overlay_region_entries_json(uint32_t address, char* out, size_t capacity) {
  OverlayNativeState& s = overlay_native;
  const uint32_t p = address & 0x1FFFFFFFu;
  FixedText j = fixed_text(out, capacity);
  text_printf(j, "{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_region_base(p));
  bool first = true;
  for (size_t li = 0; li < s.lazy.size() && text_room(j) >= 320; ++li) {
    LazyEntry& e = s.lazy[li];
    if ((e.cand.entry & 0x1FFFFFFFu) != p) continue;
    const OverlayLibraryEntry& lib = s.index[e.library];
    // Masked copies of the range starts, used for both the containment test and the live CRC. The
    // candidate's nranges must not exceed OVERLAY_MAX_RANGES, the size of this array.
    uint32_t starts[OVERLAY_MAX_RANGES];
    bool contains = false;
    for (int r = 0; r < e.cand.nranges; ++r) {
      starts[r] = e.cand.range_start[r] & 0x1FFFFFFFu;
      // Subtracting after the p >= start test avoids a start + length sum that could wrap. For a
      // range at 0x00010000 of length 0x100, 0x000100FF lies inside (0xFF < 0x100) and 0x00010100
      // does not.
      contains = contains || (p >= starts[r] && p - starts[r] < e.cand.range_len[r]);
    }
    const uint32_t live = overlay_ranges_crc(starts, e.cand.range_len, e.cand.nranges);
    // The file name is what follows the last '/'. With no '/' in the path, rfind gives npos,
    // adding 1 wraps to 0, and the whole path is printed.
    text_printf(
        j,
        "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
        "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
        first ? "" : ",", static_cast<int>(li), static_cast<int>(e.library), lib.region, e.cand.entry,
        lib.path.substr(lib.path.rfind('/') + 1).c_str(), lib.manifest_count, lib.indexed,
        overlay_library_loaded(lib.path) ? 1 : 0, e.cand.crc, live, live != 0 && live == e.cand.crc, contains ? 1 : 0);
    first = false;
  }
  text_printf(j, "]}");
  return j.length;
}
