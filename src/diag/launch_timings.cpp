// The launch-timing reader: copies start-up's ring of timed launch stages (read under the ring's mutex by
// launch_timing_read) into the fixed entries the debug command prints. Stage names come from start-up's table.
#include <cstring>

#include "app/startup/launch_timing.h"
#include "diag/trace_rings.h"

uint32_t launch_timings_copy(LaunchTimingEntry* out, uint32_t max, uint64_t* total, uint64_t* overwritten) {
  const LaunchTimingSnapshot s = launch_timing_read(out != nullptr ? max : 0);
  if (total) *total = s.total;
  if (overwritten) *overwritten = s.overwritten;
  if (out == nullptr) return 0;
  const uint32_t n = static_cast<uint32_t>(s.records.size());
  for (uint32_t i = 0; i < n; ++i) {
    const LaunchTimingRecord& r = s.records[i];
    LaunchTimingEntry& e = out[i];
    std::memset(&e, 0, sizeof e);
    e.seq = s.sequence[i];
    e.scope_id = r.scope_id;
    e.parent_id = r.parent_id;
    e.start_us = r.start_us;
    e.duration_us = r.duration_us;
    e.stage = r.stage;
    e.ok = r.ok;
    e.labels_truncated = r.labels_truncated;
    std::memcpy(e.label1, r.package, sizeof e.label1);
    std::memcpy(e.label2, r.feature, sizeof e.label2);
    e.label1[63] = e.label2[63] = '\0';
  }
  return n;
}
