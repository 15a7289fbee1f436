// The textured program's sampling modes beyond nearest and bilinear: stable supersampling (mode 2), edge-directed
// magnification (mode 3) and level-of-detail sampling, drawn on llvmpipe and read back; and the filter code each
// primitive carries (screen-flat primitives take neither mode 2 nor level of detail).
#include <array>
#include <cstdlib>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

constexpr int32_t kPageX = 512;              // a 15-bit texture page at (512, 0)
constexpr uint32_t kPage = 8 | 2 << 7;       // page x 512 / 64, 15-bit texels
constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;

class Filtering : public GlPipeline {
 protected:
  // The texture page from `texel(u, v)`, uploaded; the surface cleared to black.
  template <typename F>
  void texture(F texel) {
    for (int v = 0; v < 256; ++v) {
      for (int u = 0; u < 256; ++u) word(kPageX + u, v) = texel(u, v);
    }
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) word(x, y) = 0;
    }
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
    table->set_sprite_tint(128, 128, 128, 1);
  }
  // A 64 x 64 square at (0, 0) showing texels u 0..us, v 0..vs; `precise` passes its corners as precise vertices,
  // which makes it not screen-flat.
  void square(int32_t us, int32_t vs, bool precise) {
    const int32_t x[4] = {0, 64, 0, 64}, y[4] = {0, 0, 64, 64}, u[4] = {0, us, 0, us}, v[4] = {0, 0, vs, vs};
    for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 2, 3}}) {
      if (precise) {
        table->set_precise_vertices(1, x[t[0]] << 16, y[t[0]] << 16, x[t[1]] << 16, y[t[1]] << 16, x[t[2]] << 16,
                                    y[t[2]] << 16);
      }
      table->draw_textured_triangle(x[t[0]], y[t[0]], u[t[0]], v[t[0]], x[t[1]], y[t[1]], u[t[1]], v[t[1]], x[t[2]],
                                    y[t[2]], u[t[2]], v[t[2]], 0, 0, kPage);
    }
    sync_cpu();
  }
  static int red(uint16_t w) { return w & 31; }
  static int blue(uint16_t w) { return (w >> 10) & 31; }
};

// Stripes one texel wide, shown four texels to a pixel: nearest sampling keeps pure stripe colours, the
// supersampled and level-of-detail modes average them (15.5 of 31 in red and blue, within the resolve's step).
TEST_F(Filtering, MinifiedStripesAverageUnderSupersamplingAndLevelOfDetail) {
  const struct {
    const char* name;
    int mode, lod;
    bool precise, averaged;
  } rows[] = {
      {"nearest", 0, 0, true, false},
      {"supersampled", 2, 0, true, true},
      {"supersampled, screen-flat: nearest", 2, 0, false, false},
      {"level of detail", 0, 1, true, true},
      {"level of detail, screen-flat: nearest", 0, 1, false, false},
      {"level of detail over supersampling", 2, 1, true, true},
  };
  for (const auto& r : rows) {
    start(1);
    texture_lod(r.lod, 1);
    table->texture_filter(r.mode);
    texture([](int u, int) { return (u & 1) != 0 ? kBlue : kRed; });
    square(256, 64, r.precise);
    int pure = 0, mixed = 0, other = 0;
    for (int y = 2; y < 62; ++y) {
      for (int x = 2; x < 62; ++x) {
        const uint16_t w = word(x, y);
        if (w == kRed || w == kBlue) ++pure;
        else if (std::abs(red(w) - 15) <= 2 && std::abs(blue(w) - 15) <= 2 && red(w) + blue(w) >= 29) ++mixed;
        else ++other;
      }
    }
    EXPECT_EQ(other, 0) << r.name;
    EXPECT_EQ(r.averaged ? mixed : pure, 60 * 60) << r.name;
    gl_renderer_shutdown();
  }
}

// A diagonal edge between two colours magnified 4x: nearest sampling steps along it; the edge-directed mode blends
// pixels next to the diagonal toward the other colour and leaves every pixel away from it as nearest draws it.
// Magnified, level of detail changes nothing.
TEST_F(Filtering, EdgeDirectedMagnificationSmoothsTheDiagonalOnly) {
  const auto edge = [](int u, int v) { return u > v ? kRed : kBlue; };
  std::vector<uint16_t> nearest;
  for (int mode : {0, 3, 4}) {
    start(1);
    if (mode == 4) texture_lod(1, 16);
    table->texture_filter(mode == 4 ? 0 : mode);
    texture(edge);
    square(16, 16, true);
    std::vector<uint16_t> got;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) got.push_back(word(x, y));
    }
    gl_renderer_shutdown();
    if (mode == 0) {
      nearest = got;
      continue;
    }
    if (mode == 4) {
      EXPECT_TRUE(got == nearest) << "level of detail under magnification";
      continue;
    }
    int blended = 0;
    for (int y = 1; y < 63; ++y) {
      for (int x = 1; x < 63; ++x) {
        const uint16_t w = got[y * 64 + x];
        if (w == nearest[y * 64 + x]) continue;
        // Texel coordinates of the pixel: a quarter of its position.
        EXPECT_LE(std::abs(x - y), 8) << x << "," << y << " changed away from the diagonal";
        EXPECT_EQ(red(w) + blue(w) >= 29 && red(w) + blue(w) <= 33, true) << x << "," << y << " " << w;
        ++blended;
      }
    }
    EXPECT_GT(blended, 30);
  }
}

// The filter code in each textured vertex: the mode, 2 dropped and level of detail never added for screen-flat
// primitives (rectangles, and triangles without precise vertices or perspective weights).
TEST_F(Filtering, FilterCodePerPrimitive) {
  const struct {
    int mode, lod;
    bool precise, rect;
    float code;
  } rows[] = {
      {0, 0, false, false, 0}, {1, 0, false, false, 1},  {2, 0, false, false, 0}, {2, 0, true, false, 2},
      {3, 1, false, false, 3}, {3, 1, true, false, 19},  {0, 1, true, false, 16}, {2, 1, true, true, 0},
      {1, 1, false, true, 1},
  };
  start(1);
  flush_cpu_uploads();
  for (const auto& r : rows) {
    texture_lod(r.lod, 4);
    table->texture_filter(r.mode);
    if (r.precise) table->set_precise_vertices(1, 0, 0, 10 << 16, 0, 0, 10 << 16);
    if (r.rect) table->draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, kPage);
    else table->draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, kPage);
    ASSERT_GE(gl_renderer.tex_count, 3);
    EXPECT_EQ(gl_renderer.store->textured[gl_renderer.tex_count - 1].filter, r.code)
        << r.mode << " " << r.lod << " " << r.precise << " " << r.rect;
    table->set_precise_vertices(0, 0, 0, 0, 0, 0, 0);
    flush_cpu_uploads();
  }
}

}  // namespace
