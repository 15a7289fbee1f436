#include "enhance/pass_diagnostics.h"

#include <string>

#include "core/bus.h"
#include "core/render_pass_guard.h"

namespace {

struct DumpRequest {
  std::string path;
  int32_t count = 0;
};

DumpRequest g_pass_dump;
DumpRequest g_stereo_dump;
int32_t g_refuse = 0;

void arm(DumpRequest& request, const char* path, int32_t count) {
  const bool armed = path != nullptr && path[0] != '\0' && count > 0;
  request.path = armed ? path : "";
  request.count = armed ? count : 0;
}

}  // namespace

void render_pass_stats_copy(RenderPassStats* out) {
  *out = RenderPassStats{};
  for (int i = 0; i < 6; ++i) out->dropped[i] = bus_counters.pass_refused_stores[i];
}
void render_pass_last_failure(RenderPassFailure* out) { *out = RenderPassFailure{}; }
void pass_diag(PassDiag* out) { *out = PassDiag{}; }
void pass_cost_stats(PassCostStats* out) { *out = PassCostStats{}; }
void pass_range_result(PassRangeResult* out) { *out = PassRangeResult{}; }
uint64_t pass_journaled() { return 0; }

uint32_t pass_image_textures(uint64_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  return 0;
}

uint64_t pass_backups_reused() { return 0; }
uint32_t render_pass_status() { return 0; }
uint32_t local_view_status() { return 0; }
void pass_force_refuse(int32_t on) { g_refuse = on != 0 ? 1 : 0; }
void pass_dump_arm(const char* path, int32_t count) { arm(g_pass_dump, path, count); }

int32_t stereo_capture_records(StereoCaptureRecord*, int32_t) { return 0; }
void stereo_stats_snapshot(StereoStats* out) { *out = StereoStats{}; }
void stereo_diag(StereoDiag* out) { *out = StereoDiag{}; }
uint32_t stereo_status() { return 0; }
void stereo_dump_arm(const char* path, int32_t count) { arm(g_stereo_dump, path, count); }
