// Frame generation's per-real-frame arithmetic over a keyed mesh of 5,000 triangles (a 50 x 50 grid of quads whose
// vertices are shared, as a game's meshes are): the camera solve between two frames and the motion field at the
// first generated phase (goal under 2 ms together).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "render_gl/framegen/camera_solve.h"
#include "render_gl/framegen/motion_field.h"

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

}  // namespace

BENCHMARK_MAIN();
