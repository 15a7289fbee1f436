// What the native overlay system reports: the loader's status and counters, and the candidate list as JSON.
#include <cstdio>

#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

OverlayLoaderStatus overlay_loader_status() {
  const OverlayNativeState& s = overlay_native;
  OverlayLoaderStatus r;
  r.active = s.active ? 1 : 0;
  r.registered = s.c.registered;
  r.regions_checked = s.regions_checked_count;
  r.last_file_found = s.lazy_attempted ? 1 : 0;
  r.last_crc = s.last_crc;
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
  return r;
}

size_t overlay_candidates_json(char* out, size_t capacity) {
  const OverlayNativeState& s = overlay_native;
  if (capacity < 3) return 0;
  size_t n = static_cast<size_t>(std::snprintf(out, capacity, "["));
  for (int32_t i = 0; i < s.count && capacity - n >= 160; ++i) {
    const NativeCandidate& c = s.cand[i];
    const uint32_t live = overlay_ranges_crc(c.range_start, c.range_len, c.nranges);
    const uint32_t gen = overlay_ranges_generation(c.range_start, c.range_len, c.nranges);
    const int written = std::snprintf(
        out + n, capacity - n,
        "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
        "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
        i == 0 ? "" : ",", c.addr, static_cast<int>(c.state), c.nranges, c.crc, live, live == c.crc ? 1 : 0,
        c.val_gen, gen, static_cast<int>(c.dll), c.diff_passes);
    if (written < 0 || static_cast<size_t>(written) >= capacity - n) break;
    n += static_cast<size_t>(written);
  }
  n += static_cast<size_t>(std::snprintf(out + n, capacity - n, "]"));
  return n;
}
