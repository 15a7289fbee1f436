// Frame generation's per-real-frame arithmetic over a keyed mesh of 5,000 triangles (a 50 x 50 grid of quads whose
// vertices are shared, as a game's meshes are): the camera solve between two frames and the motion field at the
// first generated phase (goal under 2 ms together); and one generated frame of the source frame redrawn at 2x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gpu/renderer_backend.h"
#include "process_cpu.h"
#include "render_gl/egl_context.h"
#include "render_gl/frame_slot_fixture.h"
#include "render_gl/framegen/camera_solve.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/motion_field.h"
#include "render_gl/gl_backend.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

constexpr int kGrid = 50;
constexpr float kH = 256.0f;

// The grid's vertex (i, j) seen by a camera turned `angle` about the vertical axis and shifted by `shift`.
void vertex(int i, int j, double angle, double shift, float out[3]) {
  const double x = (i - kGrid / 2) * 24.0, y = (j - kGrid / 2) * 18.0 + 40.0 * std::sin(i * 0.3);
  const double z = 1500.0 + 300.0 * std::cos(j * 0.2) + i * 4.0;
  out[0] = static_cast<float>(std::cos(angle) * x + std::sin(angle) * z + shift);
  out[1] = static_cast<float>(y);
  out[2] = static_cast<float>(-std::sin(angle) * x + std::cos(angle) * z);
}

ProjectionLog mesh(double angle, double shift) {
  ProjectionLog log;
  const int corner[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}};
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      for (const auto& tri : corner) {
        ProjectionRecord r{};
        r.view_id = 1;
        r.rect[2] = 320;
        r.rect[3] = 240;
        for (int k = 0; k < 3; ++k) {
          const int vi = i + tri[k][0], vj = j + tri[k][1];
          r.keys[k] = static_cast<uint32_t>(1 + vi * (kGrid + 1) + vj);
          vertex(vi, vj, angle, shift, r.vertex_pos + 3 * k);
          r.h[k] = kH;
          r.x[k] = 160.0f + r.vertex_pos[3 * k] * kH / r.vertex_pos[3 * k + 2];
          r.y[k] = 120.0f + r.vertex_pos[3 * k + 1] * kH / r.vertex_pos[3 * k + 2];
        }
        projection_log_append(&log, r);
      }
    }
  }
  return log;
}

void BM_CameraSolveAndMotionField(benchmark::State& state) {
  ProjectionLog reference = mesh(0.0, 0.0), source = mesh(0.03, 12.0);
  std::vector<VertexPlacement> placements(3 * source.count);
  std::vector<float> xs(3 * source.count), ys(3 * source.count);
  CameraSolveParams params;
  camera_solve_defaults(&params);
  CameraSolveResult result{};
  int32_t usable = 0;
  for (auto _ : state) {
    usable = camera_solve(reference, source, params, &result, placements.data());
    motion_field_build(source, &result, placements.data(), 0.5, xs.data(), ys.data(), nullptr);
    benchmark::DoNotOptimize(xs.data());
  }
  state.counters["triangles"] = static_cast<double>(source.count);
  state.counters["usable"] = usable;
  state.counters["inliers"] = result.view[0].inliers;
  projection_log_free(&reference);
  projection_log_free(&source);
}
BENCHMARK(BM_CameraSolveAndMotionField)->Unit(benchmark::kMicrosecond);

// The two halves apart: where the time of the pair goes.
void BM_CameraSolveAlone(benchmark::State& state) {
  ProjectionLog reference = mesh(0.0, 0.0), source = mesh(0.03, 12.0);
  std::vector<VertexPlacement> placements(3 * source.count);
  CameraSolveParams params;
  camera_solve_defaults(&params);
  CameraSolveResult result{};
  for (auto _ : state) benchmark::DoNotOptimize(camera_solve(reference, source, params, &result, placements.data()));
  projection_log_free(&reference);
  projection_log_free(&source);
}
BENCHMARK(BM_CameraSolveAlone)->Unit(benchmark::kMicrosecond);

void BM_MotionFieldAlone(benchmark::State& state) {
  ProjectionLog reference = mesh(0.0, 0.0), source = mesh(0.03, 12.0);
  std::vector<VertexPlacement> placements(3 * source.count);
  std::vector<float> xs(3 * source.count), ys(3 * source.count);
  CameraSolveParams params;
  camera_solve_defaults(&params);
  CameraSolveResult result{};
  camera_solve(reference, source, params, &result, placements.data());
  for (auto _ : state) {
    motion_field_build(source, &result, placements.data(), 0.5, xs.data(), ys.data(), nullptr);
    benchmark::DoNotOptimize(xs.data());
  }
  projection_log_free(&reference);
  projection_log_free(&source);
}
BENCHMARK(BM_MotionFieldAlone)->Unit(benchmark::kMicrosecond);

// One redrawn generated frame of that slot at 2x on llvmpipe (goal under 8 ms): the replay of its 5,000 shaded
// triangles moved halfway between the two frames, then the present into the window, ended with the GPU finished.
// Counter cpu_ms: processor time of the whole process (the driver's threads included) per frame.
void BM_RedrawnGeneratedFrame(benchmark::State& state) {
  std::string why;
  if (!egl_platform_install(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  gl_renderer_reset();
  gl_request_scale(2);
  if (gl_renderer_init_window(egl_window()) != 1 || egl_renderer_name().find("llvmpipe") == std::string::npos) {
    state.SkipWithError("no OpenGL pipeline on llvmpipe");
    gl_renderer_shutdown();
    return;
  }
  auto vram = std::make_unique<Vram>();
  const RendererBackend& t = *gl_backend_ops();
  t.init(vram.get());
  ProjectionLog reference = mesh(0.0, 0.0), source = mesh(0.03, 12.0);
  TestSlot older, newer;
  for (TestSlot* s : {&older, &newer}) {
    const int32_t area[4] = {0, 0, 319, 239};
    s->add(20, area, sizeof area);
    const int32_t blend[2] = {0, 0};
    s->add(1, blend, sizeof blend);
  }
  for (int which = 0; which < 2; ++which) {
    const ProjectionLog& log = which == 0 ? reference : source;
    TestSlot* s = which == 0 ? &older : &newer;
    for (uint32_t i = 0; i < log.count; ++i) {
      const ProjectionRecord& r = log.records[i];
      int32_t p[9];
      for (int k = 0; k < 3; ++k) {
        p[3 * k] = static_cast<int32_t>(std::floor(r.x[k] + 0.5f));
        p[3 * k + 1] = static_cast<int32_t>(std::floor(r.y[k] + 0.5f));
        p[3 * k + 2] = static_cast<int32_t>(0x204060 + 0x010203 * (i % 64));
      }
      s->add(10, p, sizeof p, &r);
    }
    s->finish(0, 0, 320, 240);
  }
  CameraSolveParams params;
  camera_solve_defaults(&params);
  CameraSolveResult result{};
  const int32_t usable = camera_solve(reference, source, params, &result, newer.placements.data());
  const FrameGenPair pair = newer.pair(&result);
  // The newer frame as the guest drew it: the starting picture of the generated one.
  FrameJournalEntry e;
  for (uint32_t i = 0; frame_journal_entry(newer.slot.journal, i, &e); ++i) render_record_apply(e.op, e.payload, e.length);
  flush_cpu_uploads();
  egl_finish();
  ViewBorderGaps gaps;
  const double c0 = process_cpu_seconds();
  for (auto _ : state) {
    frame_gen_targets_ensure(0);
    frame_gen_replay(&older.slot, newer.slot, pair, 0.5, 0, &gaps);
    frame_gen_present(newer.slot, pair, 0, 0, 0, 1);
    egl_finish();
  }
  state.counters["cpu_ms"] = (process_cpu_seconds() - c0) * 1e3 / static_cast<double>(state.iterations());
  state.counters["triangles"] = static_cast<double>(source.count);
  state.counters["usable"] = usable;
  // The triangles the replay drew: every vertex at a finite place.
  uint32_t placed = 0;
  for (uint32_t i = 0; i < 3 * source.count && i < fg_passes.moved_positions; ++i) {
    placed += std::isfinite(fg_passes.moved_x[i]) && std::isfinite(fg_passes.moved_y[i]) ? 1 : 0;
  }
  state.counters["placed"] = placed / 3.0;
  frame_generation_release_passes();
  gl_renderer_shutdown();
  gl_renderer_reset();
  projection_log_free(&reference);
  projection_log_free(&source);
}
BENCHMARK(BM_RedrawnGeneratedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
