// 60 FPS smoothing per present at 320 x 240 and 1280 x 960: the blend of a new frame after a repeated one (goal
// under 2 ms at 1280 x 960) and the check of a repeated frame (goal under 1 ms); and the frame diagnostics with
// every switch off (goal under 200 ns per frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_smoothing.h"
#include "app/frame/host_control.h"

namespace {

void fill(std::vector<uint32_t>* v, uint32_t seed) {
  for (size_t i = 0; i < v->size(); ++i)
    (*v)[i] = 0xFF000000u | static_cast<uint32_t>((i * 2654435761u + seed) & 0x3F3F3F);
}

void BM_SmoothingBlend(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  host_set_smooth_60fps(true);
  std::vector<uint32_t> a(size_t{w} * h), b(a.size()), frame(a.size());
  fill(&a, 1);
  fill(&b, 2);
  uint32_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A repeated frame, then the new one that blends.
    smooth_60fps_reset();
    frame = a;
    smooth_60fps_apply(frame.data(), w, h, true);
    frame = a;
    smooth_60fps_apply(frame.data(), w, h, true);
    frame = (++n & 1) ? b : a;
    state.ResumeTiming();
    smooth_60fps_apply(frame.data(), w, h, true);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_SmoothingBlend)->Args({320, 240})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

void BM_SmoothingRepeatedFrame(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  host_set_smooth_60fps(true);
  smooth_60fps_reset();
  std::vector<uint32_t> a(size_t{w} * h);
  fill(&a, 3);
  smooth_60fps_apply(a.data(), w, h, true);
  for (auto _ : state) {
    smooth_60fps_apply(a.data(), w, h, true);  // equal to the history: compared, unchanged
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_SmoothingRepeatedFrame)->Args({320, 240})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

void BM_DiagnosticsAllOff(benchmark::State& state) {
  frame_diagnostics_set_clock(nullptr);
  int local = 0;
  for (auto _ : state) {
    frame_report_tick();
    runtime_perf_diag_tick();
    fps_telemetry_tick();
    stack_profile_sample(&local);
    runtime_perf_diag_frame_end();
  }
}
BENCHMARK(BM_DiagnosticsAllOff);

}  // namespace

BENCHMARK_MAIN();
