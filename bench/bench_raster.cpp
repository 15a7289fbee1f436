// Pixels per second of the software rasteriser per primitive kind, at internal scales 1, 2 and 4. Each
// iteration draws one quad of two 64 x 64 triangles (4096 native pixels) textured one texel per pixel from a
// four-bit page, or one 64 x 64 rectangle (a sprite; a scaled sprite mirrored from 48 x 48 texels; a blended flat
// rectangle); the count covers every surface written (native, plus scale x scale high-resolution pixels per
// native pixel).
#include <benchmark/benchmark.h>

#include <memory>

#include "gpu/soft/raster_state.h"
#include "gpu/soft/rect_raster.h"
#include "gpu/software_raster.h"
#include "gpu/soft/triangle_raster.h"
#include "gpu/soft/wide_cache.h"

namespace {

// The semi-transparent kind is a textured Gouraud quad in blend mode 0 whose texels all carry bit 15.
enum Kind { kFlat, kGouraud, kTextured, kTexturedGouraud, kSemiTransparent, kSprite, kScaledSprite, kBlendedRect };

constexpr uint32_t kPage4 = 8;  // four-bit page at column 512, CLUT at (0, 480)

std::unique_ptr<Vram> make_vram() {
  auto vram = std::make_unique<Vram>();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 64; ++x) vram->pixels[y * 1024 + 512 + x] = static_cast<uint16_t>(x * 0x1357 + y * 0x2468 + 1);
  for (int i = 0; i < 16; ++i) vram->pixels[480 * 1024 + i] = static_cast<uint16_t>(0x8000 | (i * 0x0842 + 0x0421));
  return vram;
}

void draw_quad(Kind kind, int32_t x, int32_t y) {
  const int32_t s = 64;
  switch (kind) {
    case kFlat:
      sw_draw_flat_triangle(x, y, x + s, y, x, y + s, 0x1234);
      sw_draw_flat_triangle(x + s, y, x, y + s, x + s, y + s, 0x1234);
      break;
    case kGouraud:
      sw_draw_shaded_triangle(x, y, 0x001F, x + s, y, 0x03E0, x, y + s, 0x7C00);
      sw_draw_shaded_triangle(x + s, y, 0x03E0, x, y + s, 0x7C00, x + s, y + s, 0x7FFF);
      break;
    case kTextured:
      sw_draw_textured_triangle(x, y, 0, 0, x + s, y, 63, 0, x, y + s, 0, 63, 0, 480, kPage4);
      sw_draw_textured_triangle(x + s, y, 63, 0, x, y + s, 0, 63, x + s, y + s, 63, 63, 0, 480, kPage4);
      break;
    case kTexturedGouraud:
    case kSemiTransparent:
      sw_draw_textured_shaded_triangle(x, y, 0, 0, 0x808080, x + s, y, 63, 0, 0x4080C0, x, y + s, 0, 63, 0xC08040,
                                       0, 480, kPage4, 0);
      sw_draw_textured_shaded_triangle(x + s, y, 63, 0, 0x4080C0, x, y + s, 0, 63, 0xC08040, x + s, y + s, 63, 63,
                                       0x808080, 0, 480, kPage4, 0);
      break;
    case kSprite:
      sw_draw_textured_rect(x, y, s, s, 0, 0, 0, 480, kPage4);
      break;
    case kScaledSprite:
      sw_draw_scaled_textured_rect(x, y, s, s, 47, 0, -1, 48, 0, 480, kPage4);
      break;
    case kBlendedRect:
      sw_draw_flat_rect(x, y, s, s, 0x1234);
      break;
  }
}

void BM_Raster(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const int scale = static_cast<int>(state.range(1));
  auto vram = make_vram();
  sw_set_scale(scale);
  sw_init(vram.get());
  if (kind == kSemiTransparent || kind == kBlendedRect) sw_set_blend_mode(1, kind == kBlendedRect ? 1 : 0);
  int32_t step = 0;
  for (auto _ : state) {
    // Walk the quad over a 256 x 256 area of the drawing surface.
    const int32_t x = (step * 37) & 191, y = (step * 23) & 191;
    draw_quad(kind, x, y);
    ++step;
    benchmark::ClobberMemory();
  }
  const int64_t per_quad = 64 * 64 * (1 + (scale > 1 ? scale * scale : 0));
  state.SetItemsProcessed(state.iterations() * per_quad);  // items_per_second: pixels per second
  static const char* const kNames[] = {"flat",   "gouraud",       "textured",     "textured+gouraud", "semi-transparent",
                                       "sprite", "scaled sprite", "blended rect"};
  state.SetLabel(kNames[kind]);
  sw_set_scale(1);
  sw_bind_vram(nullptr);
}

void kinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "scale"});
  for (int kind : {kFlat, kGouraud, kTextured, kTexturedGouraud, kSemiTransparent, kSprite, kScaledSprite, kBlendedRect})
    for (int scale : {1, 2, 4}) b->Args({kind, scale});
}

}  // namespace

BENCHMARK(BM_Raster)->Apply(kinds);

BENCHMARK_MAIN();
