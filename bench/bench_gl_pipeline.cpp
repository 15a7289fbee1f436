// Scenes per second of the OpenGL renderer's direct table on Mesa's llvmpipe (EGL, no display) against the
// software rasteriser, at internal scales 1 and 4. One scene is a frame like the default title's: a 320 x 240
// fill, a Gouraud backdrop, 128 four-bit sprites, 64 modulated textured triangles (16 of them additive), a flat
// triangle fan and 8 lines; the GL run ends each scene with the pending work drawn and the GPU finished. Second
// argument 1: the sprites are drawn with mask checking on, which every scene turns on and off again (the GL
// renderer then brings the mask stencil up to date over what the scene drew so far). Counter cpu_ms: processor
// time of the whole process (the driver's threads included) per scene, which a loaded machine does not inflate
// as it does the wall clock. Counters flat_batches and textured_batches: batches each table flushed per scene (its
// break sites' counts), the work the renderer asked of the driver, which no load moves: a change of time with the
// same counts lies in the drawing, not in how the scene was cut into draws.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gpu/backdrop_stretch.h"
#include "gpu/software_raster.h"
#include "render_gl/egl_context.h"
#include "render_gl/gl_backend.h"
#include "process_cpu.h"

namespace {

constexpr uint32_t kPage4 = 8;  // four-bit page at column 512, palette at (0, 480)

std::unique_ptr<Vram> make_vram() {
  auto vram = std::make_unique<Vram>();
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 64; ++x) vram->pixels[y * 1024 + 512 + x] = static_cast<uint16_t>(x * 0x1357 + y * 0x2468 + 1);
  }
  for (int i = 0; i < 16; ++i) vram->pixels[480 * 1024 + i] = static_cast<uint16_t>(i * 0x0842 + 0x0421);
  return vram;
}

void draw_scene(const RendererBackend& t, bool mask_checked_sprites) {
  t.set_draw_area(0, 0, 319, 239);
  t.set_blend_mode(0, 0);
  t.set_mask_bits(0, 0);
  t.fill_rect(0, 0, 320, 240, 0x0842);
  t.draw_shaded_triangle(0, 0, 0x001F, 320, 0, 0x03E0, 0, 240, 0x7C00);
  t.draw_shaded_triangle(320, 0, 0x03E0, 0, 240, 0x7C00, 320, 240, 0x7FFF);
  t.set_sprite_tint(128, 128, 128, 0);
  if (mask_checked_sprites) t.set_mask_bits(0, 1);
  for (int i = 0; i < 128; ++i) t.draw_textured_rect((i * 37) % 300, (i * 23) % 220, 16, 16, 0, 0, 0, 480, kPage4);
  if (mask_checked_sprites) t.set_mask_bits(0, 0);
  for (int i = 0; i < 64; ++i) {
    if (i == 48) t.set_blend_mode(1, 1);
    const int32_t x = (i * 41) % 280, y = (i * 29) % 200;
    t.draw_textured_shaded_triangle(x, y, 0, 0, 0x808080, x + 40, y, 63, 0, 0x4080C0, x, y + 40, 0, 63, 0xC08040, 0,
                                    480, kPage4, 0);
  }
  t.set_blend_mode(0, 0);
  for (int i = 0; i < 32; ++i) t.draw_flat_triangle(160, 120, 160 + (i * 7) % 150, 10, 300, 10 + i * 6, 0x1CE7);
  for (int i = 0; i < 8; ++i) t.draw_line(10, 10 + i * 25, 310, 230 - i * 25, 0x7FFF);
}

void BM_SoftwareScene(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  auto vram = make_vram();
  const RendererBackend& t = *sw_backend_ops();
  t.init(vram.get());
  t.set_scale(scale);
  const double c0 = process_cpu_seconds();
  const bool mask = state.range(1) != 0;
  for (auto _ : state) draw_scene(t, mask);
  state.counters["cpu_ms"] = (process_cpu_seconds() - c0) * 1e3 / static_cast<double>(state.iterations());
  t.set_scale(1);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("scenes");
}

// The pipeline on llvmpipe at `scale`; false (the run skipped) without one.
bool start_pipeline(benchmark::State& state, int scale) {
  std::string why;
  if (!egl_platform_install(&why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  gl_renderer_reset();
  gl_request_scale(scale);
  if (gl_renderer_init_window(egl_window()) != 1 || egl_renderer_name().find("llvmpipe") == std::string::npos) {
    state.SkipWithError("no OpenGL pipeline on llvmpipe");
    gl_renderer_shutdown();
    return false;
  }
  return true;
}

// Batches the textured (0) or flat (1) table flushed since the renderer started: the sum of its break sites.
uint64_t batches_flushed(int32_t table) {
  int32_t ids[128];
  uint64_t counts[128];
  const int32_t n = batch_sites(table, ids, counts, 128);
  uint64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += counts[i];
  return sum;
}

// Scenes drawn through the direct table (native-wide with a 426-column wide surface, 53 columns each side, selected
// for the display buffer at 0, when `wide`), each ended with the pending work drawn and the GPU finished.
void run_scenes(benchmark::State& state, bool wide, bool mask) {
  auto vram = make_vram();
  const RendererBackend& t = *gl_backend_ops();
  t.init(vram.get());
  if (wide) {
    t.set_wide_size(426, 53);
    t.select_wide_buffer(0);
  }
  const double c0 = process_cpu_seconds();
  const uint64_t textured0 = batches_flushed(0), flat0 = batches_flushed(1);
  for (auto _ : state) {
    draw_scene(t, mask);
    flush_cpu_uploads();
    egl_finish();
  }
  const double scenes = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = (process_cpu_seconds() - c0) * 1e3 / scenes;
  state.counters["flat_batches"] = static_cast<double>(batches_flushed(1) - flat0) / scenes;
  state.counters["textured_batches"] = static_cast<double>(batches_flushed(0) - textured0) / scenes;
  gl_renderer_shutdown();
  gl_renderer_reset();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("scenes");
}

void BM_OpenGlScene(benchmark::State& state) {
  if (start_pipeline(state, static_cast<int>(state.range(0)))) run_scenes(state, false, state.range(1) != 0);
}

// The same scene native-wide, through the wide queue (second argument 1) or at once (0, PSX_GL_WIDE_QUEUE=0).
// Third argument 0: the batches keep their place (no widescreen engine classifies them), all inside the 4:3 area,
// so none is drawn again. 1: every primitive near the 4:3 area counts as a backdrop (stretch mode 0) and each batch
// is drawn again, stretched across the wide surface: the most the wide step can cost.
void BM_OpenGlWideScene(benchmark::State& state) {
  setenv("PSX_GL_WIDE_QUEUE", state.range(1) != 0 ? "1" : "0", 1);
  const int32_t mode = backdrop_stretch_mode;
  if (state.range(2) != 0) backdrop_stretch_mode = 0;
  if (start_pipeline(state, static_cast<int>(state.range(0)))) run_scenes(state, true, false);
  backdrop_stretch_mode = mode;
  unsetenv("PSX_GL_WIDE_QUEUE");
}

BENCHMARK(BM_SoftwareScene)->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGlScene)->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGlWideScene)
    ->Args({4, 1, 0})
    ->Args({4, 0, 0})
    ->Args({4, 1, 1})
    ->Args({4, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
