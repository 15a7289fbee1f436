// The pixel rules: blending, mask bits, modulation, texel fetch at every depth, the texture window and the
// bilinear filter.
#include "soft_fixture.h"

using SoftPixel = SoftRasterTest;

TEST(SoftBlend, ModesPerChannel) {
  struct Case {
    int mode, back, front, out;
  } cases[] = {{0, 31, 30, 30}, {0, 0, 31, 15}, {1, 20, 20, 31}, {1, 3, 4, 7}, {2, 5, 9, 0},
               {2, 9, 5, 4},    {3, 30, 7, 31}, {3, 10, 7, 11},  {3, 10, 3, 10}};
  for (const Case& c : cases) {
    const uint16_t back = rgb15(c.back, c.back, c.back) | 0x8000;
    const uint16_t front = rgb15(c.front, c.front, c.front);
    EXPECT_EQ(sw_blend(back, front, c.mode), rgb15(c.out, c.out, c.out)) << c.mode << " " << c.back << " " << c.front;
  }
  // Channels stay independent.
  EXPECT_EQ(sw_blend(rgb15(31, 0, 10), rgb15(31, 31, 4), 1), rgb15(31, 31, 14));
}

TEST_F(SoftPixel, SemiTransparentFlatPixelsBlendEveryPixel) {
  px(0, 0) = rgb15(10, 20, 30);
  sw_set_blend_mode(1, 0);
  sw_draw_flat_rect(0, 0, 1, 1, rgb15(20, 0, 2));
  EXPECT_EQ(px(0, 0), rgb15(15, 10, 16));
  sw_set_blend_mode(1, 2);
  sw_draw_flat_rect(0, 0, 1, 1, rgb15(20, 0, 2));
  EXPECT_EQ(px(0, 0), rgb15(0, 10, 14));
}

TEST_F(SoftPixel, MaskSetAndCheck) {
  sw_set_mask_bits(1, 0);
  sw_set_blend_mode(1, 1);
  sw_draw_flat_rect(0, 0, 2, 1, rgb15(1, 1, 1));
  EXPECT_EQ(px(0, 0), 0x8000 | rgb15(1, 1, 1));  // set after blending too
  sw_set_mask_bits(0, 1);
  sw_draw_flat_rect(0, 0, 3, 1, rgb15(5, 5, 5));
  EXPECT_EQ(px(0, 0), 0x8000 | rgb15(1, 1, 1));  // protected: neither blended nor overwritten
  EXPECT_EQ(px(2, 0), rgb15(5, 5, 5));
}

class SoftTexel : public SoftRasterTest {
 protected:
  void SetUp() override {
    SoftRasterTest::SetUp();
    // Page at column 320 (page x 5), row 0. CLUT at (64, 500): entry i = colour i + 1, entry 3 has bit 15.
    for (int i = 0; i < 256; ++i) px(64 + i, 500) = static_cast<uint16_t>(i + 1);
    px(64 + 3, 500) = 0x8000 | 4;
  }
  static constexpr uint32_t kPage4 = 5;
  static constexpr uint32_t kPage8 = 5 | (1 << 7);
  static constexpr uint32_t kPage15 = 5 | (2 << 7);
};

TEST_F(SoftTexel, FourBitTexelsReadNibbles) {
  px(320, 0) = 0x4321;
  px(321, 0) = 0x8765;
  for (int u = 0; u < 8; ++u) EXPECT_EQ(sw_fetch_texel(u, 0, kPage4, 64, 500) & 0x7FFF, u + 2) << u;
  // u 5: column base + 1, bits 4-7.
  px(321, 0) = 0x00A0;
  EXPECT_EQ(sw_fetch_texel(5, 0, kPage4, 64, 500), 10 + 1);
}

TEST_F(SoftTexel, EightBitTexelsReadBytes) {
  px(320, 0) = 0x0201;
  px(321, 0) = 0xFF10;
  EXPECT_EQ(sw_fetch_texel(0, 0, kPage8, 64, 500), 2);
  EXPECT_EQ(sw_fetch_texel(1, 0, kPage8, 64, 500), 3);
  EXPECT_EQ(sw_fetch_texel(2, 0, kPage8, 64, 500), 0x11);
  EXPECT_EQ(sw_fetch_texel(3, 0, kPage8, 64, 500), 0x100);
}

TEST_F(SoftTexel, FifteenBitTexelsAndPageRows) {
  px(320 + 7, 3) = 0x1234;
  px(320 + 7, 256 + 3) = 0x4321;
  EXPECT_EQ(sw_fetch_texel(7, 3, kPage15, 0, 0), 0x1234);
  EXPECT_EQ(sw_fetch_texel(7, 3, kPage15 | 0x10, 0, 0), 0x4321);
  EXPECT_EQ(sw_fetch_texel(7, 3, kPage15 | 0x100 | 3u << 7, 0, 0), 0x1234);  // depth 3 is direct too
  px(1023, 0) = 0x5555;  // page 15 + u 63 → column 1023; u 64 wraps to column 0
  px(0, 0) = 0x6666;
  EXPECT_EQ(sw_fetch_texel(63, 0, 15 | (2 << 7), 0, 0), 0x5555);
  EXPECT_EQ(sw_fetch_texel(64, 0, 15 | (2 << 7), 0, 0), 0x6666);
}

TEST_F(SoftTexel, TextureWindowForcesCoordinateBits) {
  for (int u = 0; u < 256; ++u) px(320 + (u >> 2), 0) = 0;  // clear the 4-bit row
  for (int u = 0; u < 32; ++u) px(320 + u, 0) = static_cast<uint16_t>(0x100 + u);
  sw_set_texture_window(0x1F | (0x02 << 10));  // mask_x 0x1F, offset_x 2
  for (int u = 0; u < 256; u += 7) {
    const int forced = (u & 7) | 16;
    EXPECT_EQ(sw_fetch_texel(u, 0, kPage15, 0, 0), 0x100 + forced) << u;
  }
  sw_set_texture_window(0);
  EXPECT_EQ(sw_fetch_texel(3, 0, kPage15, 0, 0), 0x103);
}

TEST_F(SoftTexel, TexturedWritesKeepTexelMaskBitAndSkipOnlyZero) {
  px(320, 0) = 0x8000;                       // black with bit 15: drawn
  px(321, 0) = 0;                            // transparent
  px(322, 0) = 0x8000 | rgb15(10, 10, 10);   // semi-transparent texel
  px(323, 0) = rgb15(10, 10, 10);            // opaque texel
  for (int x = 0; x < 4; ++x) px(x, 10) = rgb15(20, 20, 20);
  sw_set_blend_mode(1, 0);
  sw_draw_textured_rect(0, 10, 4, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(px(0, 10), 0x8000 | rgb15(10, 10, 10));  // blended with black, bit 15 carried
  EXPECT_EQ(px(1, 10), rgb15(20, 20, 20));          // untouched
  EXPECT_EQ(px(2, 10), 0x8000 | rgb15(15, 15, 15));  // blended
  EXPECT_EQ(px(3, 10), rgb15(10, 10, 10));           // opaque: not blended, no bit 15
  sw_set_blend_mode(0, 0);
  sw_set_mask_bits(1, 0);
  sw_draw_textured_rect(0, 11, 4, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(px(3, 11), 0x8000 | rgb15(10, 10, 10));
}

TEST_F(SoftTexel, ModulationAndRaw) {
  px(320, 0) = rgb15(16, 8, 31);
  sw_draw_textured_rect(0, 20, 1, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(px(0, 20), rgb15(16, 8, 31));  // tint 16: unchanged
  sw_set_sprite_tint(0xF8, 0x40, 0x00, 0);  // five-bit 31, 8, 0
  sw_draw_textured_rect(0, 21, 1, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(px(0, 21), rgb15(31, 4, 0));  // 16*31 = 496 saturates
  sw_set_sprite_tint(0, 0, 0, 1);
  sw_draw_textured_rect(0, 22, 1, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(px(0, 22), rgb15(16, 8, 31));
}

TEST_F(SoftTexel, CheckMaskProtectsFromTexturedWrites) {
  px(320, 0) = rgb15(3, 3, 3);
  px(0, 30) = 0x8000 | 7;
  sw_set_mask_bits(0, 1);
  sw_draw_textured_rect(0, 30, 2, 1, 0, 0, 0, 0, kPage15);
  EXPECT_EQ(px(0, 30), 0x8000 | 7);
}

TEST_F(SoftTexel, BilinearMainTexelDecidesTransparencyAndNeighboursDoNotDarken) {
  for (int u = 0; u < 4; ++u) px(320 + u, 0) = rgb15(20, 20, 20);
  px(321, 0) = 0;
  // Exactly on texel 1 (transparent): 0 whatever the neighbours.
  EXPECT_EQ(sw_sample_bilinear(1.5f, 0.5f, kPage15, 0, 0), 0);
  // Between texel 2 (opaque) and texel 1 (transparent): the transparent one gets no weight.
  EXPECT_EQ(sw_sample_bilinear(2.2f, 0.5f, kPage15, 0, 0), rgb15(20, 20, 20));
  // Between two opaque texels of 0 and 31 red: halfway gives 15 (integer division).
  px(330, 0) = rgb15(1, 0, 0);
  px(331, 0) = rgb15(31, 0, 0);
  px(330, 1) = rgb15(1, 0, 0);
  px(331, 1) = rgb15(31, 0, 0);
  EXPECT_EQ(sw_sample_bilinear(11.0f, 0.5f, kPage15, 0, 0), rgb15(16, 0, 0));
}

TEST_F(SoftPixel, OutputConversionExpandsChannels) {
  EXPECT_EQ(sw_pixel_to_rgb32(0x7FFF), 0xFFFFFFFFu);
  EXPECT_EQ(sw_pixel_to_rgb32(0x8000), 0xFF000000u);
  EXPECT_EQ(sw_pixel_to_rgb32(rgb15(1, 16, 30)), 0xFF000000u | (0x08u << 16) | (0x84u << 8) | 0xF7u);
}
