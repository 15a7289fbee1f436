#include "enhance/pass_diagnostics.h"

#include "core/bus.h"
#include "core/render_pass_guard.h"

void render_pass_stats_copy(RenderPassStats* out) {
  *out = RenderPassStats{};
  for (int i = 0; i < 6; ++i) out->dropped[i] = bus_counters.pass_refused_stores[i];
}
void render_pass_last_failure(RenderPassFailure* out) { *out = RenderPassFailure{}; }
void pass_range_result(PassRangeResult* out) { *out = PassRangeResult{}; }
uint32_t render_pass_status() { return 0; }
uint32_t local_view_status() { return 0; }

void stereo_stats_snapshot(StereoStats* out) { *out = StereoStats{}; }
uint32_t stereo_status() { return 0; }
