// Rectangles and sprites, at native and higher scales, and their wide pass.
#include "soft_fixture.h"

#include "gpu/backdrop_stretch.h"

using SoftRect = SoftRasterTest;

TEST_F(SoftRect, FlatRectangleEmptyAndClipped) {
  sw_draw_flat_rect(5, 5, 0, 4, 1);
  sw_draw_flat_rect(5, 5, 4, 0, 1);
  EXPECT_EQ(count_nonzero(), 0);
  sw_set_draw_area(2, 2, 4, 3);
  sw_draw_flat_rect(0, 0, 10, 10, 1);
  EXPECT_EQ(picture(0, 0, 6, 5), (std::vector<std::string>{"......", "......", "..###.", "..###.", "......"}));
}

TEST_F(SoftRect, SpriteCopiesTexelsAndWrapsU) {
  const uint32_t page = 15 | (2 << 7);  // column 960
  for (int u = 0; u < 64; ++u) px(960 + u, 7) = static_cast<uint16_t>(u + 1);
  px(0, 7) = 0x7000;  // u 64 of page 15 is column 0
  sw_draw_textured_rect(100, 200, 4, 1, 62, 7, 0, 0, page);
  EXPECT_EQ(px(100, 200), 63);
  EXPECT_EQ(px(101, 200), 64);
  EXPECT_EQ(px(102, 200), 0x7000);
  // u wraps at 256 within the page: u 255 then 0.
  px(960 + 0, 8) = 9;
  sw_draw_textured_rect(100, 201, 2, 1, 255, 8, 0, 0, page);
  EXPECT_EQ(px(101, 201), 9);
}

TEST_F(SoftRect, MirroredScaledSpriteReadsTexelsBackwards) {
  const uint32_t page = 8 | (2 << 7);
  for (int u = 0; u < 16; ++u) px(512 + u, 0) = static_cast<uint16_t>(u + 1);
  sw_draw_scaled_textured_rect(0, 50, 16, 1, 15, 0, -1, 0, 0, 0, page);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, 50), 16 - x) << x;  // texels 15 .. 0
  // Twice as wide: each texel covers two pixels; the end texel is never sampled.
  sw_draw_scaled_textured_rect(0, 51, 8, 1, 0, 0, 4, 0, 0, 0, page);
  EXPECT_EQ(picture(0, 51, 9, 1)[0], "########.");
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 51), x / 2 + 1) << x;
}

TEST_F(SoftRect, ScaleTwoSpriteShowsEachTexelAsABlock) {
  sw_set_scale(2);
  const uint32_t page = 8 | (2 << 7);
  px(512, 0) = 0x11;
  px(513, 0) = 0x22;
  px(512, 1) = 0x33;
  px(513, 1) = 0x44;
  sw_draw_textured_rect(10, 20, 2, 2, 0, 0, 0, 0, page);
  const uint16_t expect[4][4] = {{0x11, 0x11, 0x22, 0x22}, {0x11, 0x11, 0x22, 0x22}, {0x33, 0x33, 0x44, 0x44},
                                 {0x33, 0x33, 0x44, 0x44}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(hires_px(20 + x, 40 + y), expect[y][x]) << x << "," << y;
  EXPECT_EQ(hires_px(24, 40), 0);
  // Flat rectangles and triangles scale their coordinates; the native pass is unchanged.
  sw_draw_flat_rect(1, 1, 1, 1, 5);
  EXPECT_EQ(hires_px(2, 2), 5);
  EXPECT_EQ(hires_px(3, 3), 5);
  EXPECT_EQ(hires_px(4, 4), 0);
  EXPECT_EQ(px(1, 1), 5);
}

TEST_F(SoftRect, FilteredSpriteAtScaleTwoBlendsAcrossBlockEdges) {
  sw_set_scale(2);
  sw_set_texture_filter(1);
  const uint32_t page = 8 | (2 << 7);
  px(512, 0) = rgb15(0, 0, 0) | 0x8000;
  px(513, 0) = rgb15(30, 0, 0);
  px(512, 1) = px(512, 0);
  px(513, 1) = px(513, 0);
  sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, page);
  EXPECT_EQ(sw_state.uv_box.umin, 0);
  EXPECT_EQ(sw_state.uv_box.umax, 1);
  // High-resolution column 1 samples between texel 0 and texel 1.
  const int red = hires_px(1, 0) & 31;
  EXPECT_GT(red, 0);
  EXPECT_LT(red, 30);
}

TEST_F(SoftRect, FullWidthFlatRectangleFillsTheWholeWideSurface) {
  sw_set_wide_size(424, 52);
  ASSERT_NE(sw_select_wide_buffer(0), nullptr);
  // D = 320; from key - 8 with width D + 16.
  sw_draw_flat_rect(-8, 10, 336, 2, 0x1F);
  for (int x = 0; x < 424; ++x) ASSERT_EQ(sw_wide.current[10 * 424 + x], 0x1F) << x;
  EXPECT_EQ(sw_wide.current[12 * 424], 0);
  // The same rectangle textured stays at its native extent plus the shift O = margin.
  px(512, 0) = 0x3E0;
  for (int i = 0; i < 400; ++i) px(512 + (i % 64), 0) = 0x3E0;
  sw_draw_textured_rect(0, 20, 8, 1, 0, 0, 0, 0, 8 | (2 << 7));
  EXPECT_EQ(sw_wide.current[20 * 424 + 51], 0);
  EXPECT_EQ(sw_wide.current[20 * 424 + 52], 0x3E0);
  EXPECT_EQ(sw_wide.current[20 * 424 + 59], 0x3E0);
  EXPECT_EQ(sw_wide.current[20 * 424 + 60], 0);
}

TEST_F(SoftRect, BackdropStretchKeepsTheCentre) {
  sw_set_wide_size(424, 52);
  sw_select_wide_buffer(0);
  // No primitive is of a stretch class until the widescreen engine tags it.
  EXPECT_FALSE(sw_wide_stretch().eligible);
  WideStretch automatic{true, 424.0f / 320.0f, 160.0f};
  EXPECT_FLOAT_EQ(automatic.factor, 1.325f);
  EXPECT_EQ(sw_stretch_x(automatic, 160), 160);
  EXPECT_EQ(sw_stretch_x(automatic, 0), -52);
  EXPECT_EQ(sw_stretch_x(automatic, 320), 372);
  WideStretch percent{true, 150 / 100.0f, 160.0f};
  // A rectangle 100..220 centred on 160 grows to 1.5 times its width about the centre.
  EXPECT_EQ(sw_stretch_x(percent, 100), 70);
  EXPECT_EQ(sw_stretch_x(percent, 220), 250);
  // Halves round away from zero, also below zero.
  WideStretch half{true, 1.5f, 0.0f};
  EXPECT_EQ(sw_stretch_x(half, 1), 2);
  EXPECT_EQ(sw_stretch_x(half, -1), -2);
  EXPECT_EQ(backdrop_stretch_get_enabled(), 1);
}
