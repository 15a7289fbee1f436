// Presents per second of the OpenGL renderer on Mesa's llvmpipe (EGL, no display): a 320 x 240 display area
// drawn at 4x into a 1920 x 1080 window (its 1280 x 960 texels shown 1440 x 1080 between bars), each present
// ended with the GPU finished; the same picture held (present_hold_last draws it again from the kept texels); and
// the cost of a present skipped as unchanged; the drawn present with bloom (its glow sources flagged by the
// drawing) and with FXAA; and a dynamic-resolution switch from 4x to 2x with its phases (each phase finished on
// the GPU); and temporal blending's presents at a 120 Hz host (two blended presents per guest frame). Counter cpu_ms: processor time of the whole process (the driver's threads included) per present,
// which a loaded machine does not inflate as it does the wall clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "render_gl/egl_context.h"
#include "render_gl/gl_backend.h"
#include "process_cpu.h"

namespace {

// A 4x pipeline on a 1920 x 1080 pbuffer with a drawn display area; false (with the reason set) when none.
// `before_drawing` runs once the pipeline is up (settings the drawing must see).
bool start(benchmark::State& state, std::unique_ptr<Vram>* vram, const std::function<void()>& before_drawing = {}) {
  std::string why;
  if (!egl_platform_install(&why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  gl_renderer_reset();
  gl_request_scale(4);
  void* window = egl_window_sized(1920, 1080);
  if (window == nullptr || gl_renderer_init_window(window) != 1 ||
      egl_renderer_name().find("llvmpipe") == std::string::npos) {
    state.SkipWithError("no OpenGL pipeline on llvmpipe");
    gl_renderer_shutdown();
    return false;
  }
  *vram = std::make_unique<Vram>();
  const RendererBackend& t = *gl_backend_ops();
  t.init(vram->get());
  if (before_drawing) before_drawing();
  t.set_draw_area(0, 0, 319, 239);
  t.draw_shaded_triangle(0, 0, 0x001F, 320, 0, 0x03E0, 0, 240, 0x7C00);
  t.draw_shaded_triangle(320, 0, 0x03E0, 0, 240, 0x7C00, 320, 240, 0x7FFF);
  flush_cpu_uploads();
  return true;
}

void stop() {
  gl_renderer_shutdown();
  gl_renderer_reset();
}

// Drawn presents, every one redrawn and finished on the GPU.
void drawn_presents(benchmark::State& state, const std::function<void()>& before_drawing, const char* label) {
  std::unique_ptr<Vram> vram;
  if (!start(state, &vram, before_drawing)) return;
  present_display(0, 0, 320, 240, 0, 0);  // the driver builds its programs on first use
  egl_finish();
  const double c0 = process_cpu_seconds();
  for (auto _ : state) {
    invalidate_present();  // every present draws
    present_display(0, 0, 320, 240, 0, 0);
    egl_finish();
  }
  state.counters["cpu_ms"] = (process_cpu_seconds() - c0) * 1e3 / static_cast<double>(state.iterations());
  stop();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(label);
}

void BM_PresentDisplayDrawn(benchmark::State& state) { drawn_presents(state, {}, "drawn presents"); }

void BM_PresentDisplayBloom(benchmark::State& state) {
  drawn_presents(state, [] { set_bloom(1.0f); }, "drawn presents with bloom");
}

void BM_PresentDisplayFxaa(benchmark::State& state) {
  drawn_presents(state, [] { post_aa(1); }, "drawn presents with FXAA");
}

// One switch from 4x to 2x (the way back up is not timed), with the mean of each phase as reported by the
// switch: drain, the 1x copy with the reseed, the rectangles back, the wide surfaces.
void BM_DynresSwitchFourToTwo(benchmark::State& state) {
  setenv("PSX_DYNRES_TIMING", "1", 1);
  std::unique_ptr<Vram> vram;
  if (!start(state, &vram, [] { set_dynamic_resolution(1); })) return;
  if (dynres_ceiling() != 4) {
    state.SkipWithError("dynamic resolution did not arm");
    stop();
    return;
  }
  double phases[4] = {};
  for (auto _ : state) {
    dynres_step_to(2);
    state.PauseTiming();
    DynresSnapshot s{};
    dynres_snapshot(&s);
    phases[0] += s.last_prep_ms;
    phases[1] += s.last_seed_ms;
    phases[2] += s.last_rects_ms;
    phases[3] += s.last_wide_ms;
    dynres_step_to(4);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["drain_ms"] = phases[0] / n;
  state.counters["seed_ms"] = phases[1] / n;
  state.counters["rects_ms"] = phases[2] / n;
  state.counters["wide_ms"] = phases[3] / n;
  stop();
  unsetenv("PSX_DYNRES_TIMING");
  state.SetLabel("4x to 2x switches");
}

// Temporal blending at a 120 Hz host over 60 guest frames: each present of the display area is captured and the
// presenter shows the frame's two refresh slots blended, waiting for each on the host clock. presents_per_s is
// blended presents over the wall time: 120 when every blended present keeps up with its slot.
void BM_PresentBlended(benchmark::State& state) {
  std::unique_ptr<Vram> vram;
  if (!start(state, &vram, [] { set_interpolation(1, 120, 0, 60, 0); })) return;
  present_display(0, 0, 320, 240, 0, 0);
  egl_finish();
  const uint64_t s0 = gl_swap_count();
  const double c0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    present_display(0, 0, 320, 240, 0, 0);
    egl_finish();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double presents = static_cast<double>(gl_swap_count() - s0);
  state.counters["presents_per_s"] = wall > 0.0 ? presents / wall : 0.0;
  state.counters["cpu_ms"] = (process_cpu_seconds() - c0) * 1e3 / std::max(presents, 1.0);
  set_interpolation(0, 120, 0, 60, 0);
  stop();
  state.SetItemsProcessed(static_cast<int64_t>(presents));
  state.SetLabel("blended presents");
}

void BM_PresentHoldLast(benchmark::State& state) {
  std::unique_ptr<Vram> vram;
  if (!start(state, &vram)) return;
  present_display(0, 0, 320, 240, 0, 0);
  present_hold_last();
  egl_finish();
  const double c0 = process_cpu_seconds();
  for (auto _ : state) {
    if (present_hold_last() != 1) {
      state.SkipWithError("no last picture");
      break;
    }
    egl_finish();
  }
  state.counters["cpu_ms"] = (process_cpu_seconds() - c0) * 1e3 / static_cast<double>(state.iterations());
  stop();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("held presents");
}

void BM_PresentDisplaySkipped(benchmark::State& state) {
  std::unique_ptr<Vram> vram;
  if (!start(state, &vram)) return;
  present_display(0, 0, 320, 240, 0, 0);
  egl_finish();
  for (auto _ : state) present_display(0, 0, 320, 240, 0, 0);
  stop();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("skipped presents");
}

BENCHMARK(BM_PresentDisplayDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentDisplayBloom)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentDisplayFxaa)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DynresSwitchFourToTwo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentBlended)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentHoldLast)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentDisplaySkipped)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
