// Where presented pictures go and how presentation settings are stored: output rectangles, short CPU frames,
// post gamma, the wide-aspect clamp, present tiles and the burst switch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "render_gl/present/present_layout.h"

namespace {

// With plain set, the rows expect 4:3 whatever num and den say, unless the aspect switch names
// another ratio. A fill of "1" takes the whole window, while "0" acts as if unset.
TEST(PresentLayout, OutputRectangles) {
  // The picture is the largest that fits, centred, with fractions dropped. For 21:9 in 1920x1080
  // the height is 1920 * 9 / 21 = 822.86, so 822, and y is (1080 - 822) / 2 = 129.
  const struct {
    int32_t W, H, num, den;
    bool plain;
    const char *fill, *aspect;
    GlOutputRect want;
  } rows[] = {
      {1920, 1080, 4, 3, false, nullptr, nullptr, {240, 0, 1440, 1080}},
      {1920, 1080, 4, 3, false, nullptr, "16:9", {0, 0, 1920, 1080}},
      {1920, 1080, 16, 9, true, nullptr, nullptr, {240, 0, 1440, 1080}},
      {1920, 1080, 4, 3, true, nullptr, "21:9", {0, 129, 1920, 822}},
      {1920, 1080, 4, 3, false, "1", nullptr, {0, 0, 1920, 1080}},
      {1920, 1080, 4, 3, false, "0", "4:3", {240, 0, 1440, 1080}},
      {640, 960, 4, 3, false, nullptr, nullptr, {0, 240, 640, 480}},
      {1001, 1000, 4, 3, false, nullptr, nullptr, {0, 125, 1001, 750}},
  };
  for (const auto& r : rows) {
    const GlOutputRect got =
        present_output_rect(r.W, r.H, r.num, r.den, r.plain, present_output_switches_parse(r.fill, r.aspect));
    EXPECT_EQ(got.x, r.want.x) << r.W << "x" << r.H;
    EXPECT_EQ(got.y, r.want.y) << r.W << "x" << r.H;
    EXPECT_EQ(got.w, r.want.w) << r.W << "x" << r.H;
    EXPECT_EQ(got.h, r.want.h) << r.W << "x" << r.H;
  }
  // A display aspect below 1 fills the window; present_fit_rect is the same rule for a given pair.
  const GlOutputRect whole = present_fit_rect(800, 600, 0, 3, false);
  EXPECT_EQ(whole.w, 800);
  EXPECT_EQ(whole.h, 600);
}

TEST(PresentLayout, ShortCpuFramesKeepTheirLineHeight) {
  // Frames under 192 lines are scaled as if 240 lines filled the rectangle: 960 / 240 = 4 output
  // rows per line. So 191 lines give 764 rows, centred at (960 - 764) / 2 = 98. From 192 lines up,
  // and for 0, the rectangle is unchanged.
  const struct {
    int32_t lines, y, h;
  } rows[] = {{160, 160, 640}, {191, 98, 764}, {192, 0, 960}, {240, 0, 960}, {0, 0, 960}, {1, 478, 4}};
  for (const auto& r : rows) {
    const GlOutputRect got = present_short_frame_rect(GlOutputRect{160, 0, 1280, 960}, r.lines);
    EXPECT_EQ(got.y, r.y) << r.lines;
    EXPECT_EQ(got.h, r.h) << r.lines;
    EXPECT_EQ(got.x, 160);
    EXPECT_EQ(got.w, 1280);
  }
}

TEST(PresentLayout, PostGamma) {
  // Values very near 1 snap to 1, as 1.004 does, while 0.994 is left alone. Finite values are held
  // to 0.5..3, but infinity becomes 1 like NaN, not 3.
  const struct {
    float in, want;
  } rows[] = {{1.004f, 1.0f},
              {std::numeric_limits<float>::quiet_NaN(), 1.0f},
              {std::numeric_limits<float>::infinity(), 1.0f},
              {5.0f, 3.0f},
              {0.1f, 0.5f},
              {0.994f, 0.994f},
              {2.2f, 2.2f}};
  for (const auto& r : rows) EXPECT_FLOAT_EQ(present_post_gamma_value(r.in), r.want) << r.in;
}

TEST(PresentLayout, WideAspectClamp) {
  // The columns needed are a * num / den * 3 / 4, and the room is max_dim / scale. A result of 1
  // means the pair was rewritten. For 21:9 the cap is 511 columns, and 2044:960 is stored in
  // lowest terms as 511:240.
  const struct {
    int32_t max_dim, scale, a, num, den, result, want_num, want_den;
  } rows[] = {
      {4096, 4, 320, 16, 9, 0, 16, 9},  // 426 columns fit in 1024
      {2048, 4, 320, 21, 9, 1, 511, 240},  // 560 columns > 512: (511 * 4) : (320 * 3)
      {2048, 4, 600, 16, 9, 1, 4, 3},  // no room at all beside the base width
      {2048, 4, 320, 4, 3, 0, 4, 3},  // not wide
      {1600, 4, 320, 16, 9, 1, 4, 3},  // below 512 * scale: the widest surface is one column
      {0, 4, 320, 16, 9, 0, 16, 9},  // no limit known
      {2048, 4, 0, 16, 9, 0, 16, 9},  // no base width
      {2048, 0, 320, 21, 9, 0, 21, 9},  // scale 0 counts as 1: 2048 columns
  };
  for (const auto& r : rows) {
    int32_t num = r.num, den = r.den;
    EXPECT_EQ(present_clamp_wide_aspect(r.max_dim, r.scale, r.a, &num, &den), r.result) << r.max_dim << " " << r.a;
    EXPECT_EQ(num, r.want_num) << r.max_dim << " " << r.a;
    EXPECT_EQ(den, r.want_den) << r.max_dim << " " << r.a;
  }
  // Null pointers are accepted and count as nothing clamped.
  EXPECT_EQ(present_clamp_wide_aspect(2048, 4, 320, nullptr, nullptr), 0);
}

TEST(PresentLayout, AreaResolvePastOneAndAQuarter) {
  // The ratio is scale * source / output. One axis is enough: 1280 / 1020 is about 1.255 while the
  // height stays at 1. Scale 1 and an empty source give false.
  const struct {
    int32_t scale, sw, sh, dw, dh;
    bool want;
  } rows[] = {{4, 320, 240, 1280, 960, false}, {4, 320, 240, 1440, 1080, false}, {4, 640, 480, 1280, 960, true},
              {4, 320, 240, 1020, 960, true},  {1, 640, 480, 100, 100, false},   {4, 320, 0, 1280, 960, false}};
  for (const auto& r : rows) EXPECT_EQ(present_minified(r.scale, r.sw, r.sh, r.dw, r.dh), r.want) << r.dw;
}

TEST(PresentLayout, HalfTexelInset) {
  float uv[4];
  // Edges move inward by half a texel, so sampling at the border does not reach the neighbouring
  // pixels.
  present_uv_rect(1024.0f, 512.0f, 0, 0, 640, 480, 1, true, uv);
  EXPECT_FLOAT_EQ(uv[0], 0.5f / 1024.0f);
  EXPECT_FLOAT_EQ(uv[1], 0.5f / 512.0f);
  EXPECT_FLOAT_EQ(uv[2], 639.5f / 1024.0f);
  EXPECT_FLOAT_EQ(uv[3], 479.5f / 512.0f);
  // At scale 4 a texel is a quarter of a unit, so the inset is 0.125. The bottom edge is 8 + 240 -
  // 0.125 = 247.875.
  present_uv_rect(1024.0f, 512.0f, 16, 8, 320, 240, 4, false, uv);
  EXPECT_FLOAT_EQ(uv[0], 16.125f / 1024.0f);
  EXPECT_FLOAT_EQ(uv[1], 247.875f / 512.0f);  // a window copy: the bottom row first
  EXPECT_FLOAT_EQ(uv[3], 8.125f / 512.0f);
}

TEST(PresentLayout, Tiles) {
  // One bit covers 16 columns, so 64 bits span 1024. Both ends are inclusive: 16..47 touches bits
  // 1 and 2, which is 6.
  EXPECT_EQ(present_tile_mask(0, 15), 1u);
  EXPECT_EQ(present_tile_mask(16, 47), 6u);
  EXPECT_EQ(present_tile_mask(0, 1023), ~0ull);
  EXPECT_EQ(present_tile_mask(1008, 1023), 1ull << 63);
  uint64_t tiles[32] = {};
  tiles[2] = 1ull << 63;  // VRAM columns 1008..1023, lines 32..47
  const struct {
    int32_t x, y, w, h;
    bool any;
  } rows[] = {{1000, 40, 100, 1, true}, {1000, 48, 100, 100, false}, {0, 0, 1008, 512, false},
              {1020, 47, 0, 4, false},   {-50, -50, 2000, 2000, true}, {1024, 0, 16, 16, false}};
  for (const auto& r : rows) EXPECT_EQ(present_tiles_any(tiles, r.x, r.y, r.w, r.h), r.any) << r.x << "," << r.y;
  // Clearing a single pixel drops the whole tile's bit.
  present_tiles_clear(tiles, 1010, 45, 1, 1);
  EXPECT_EQ(tiles[2], 0u);
}

TEST(PresentLayout, BurstSwitch) {
  // Unset and empty text mean 0 without a message. A count above 240 is held to 240 and reported;
  // "0", a negative or trailing letters give 0 and are reported.
  const struct {
    const char* text;
    int32_t want;
    bool message;
  } rows[] = {{nullptr, 0, false}, {"", 0, false},  {"3", 3, false},    {"240", 240, false},
              {"0", 0, true},      {"241", 240, true}, {"abc", 0, true}, {"-2", 0, true}, {"5x", 0, true}};
  for (const auto& r : rows) {
    std::string message;
    EXPECT_EQ(present_burst_count_parse(r.text, &message), r.want) << (r.text ? r.text : "(unset)");
    EXPECT_EQ(!message.empty(), r.message) << (r.text ? r.text : "(unset)");
  }
}

}  // namespace
