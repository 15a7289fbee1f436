// Small scenes of the software rasteriser whose pixels are pinned by a SHA-256 (golden_check.h).
#include <string>

#include "golden_check.h"
#include "soft_fixture.h"

namespace {

// A 4-bit checker texture at page 12 (column 768) with a 16-entry CLUT at (0, 480); entries 8..15 carry
// bit 15 (semi-transparent), entry 0 is transparent.
void load_textures(uint16_t* vram) {
  // Entry 0 is not written and relies on the caller's memory being zeroed. Entry 9, for example,
  // has red 18, green 13, blue 4 and bit 15: 0x91B2.
  for (int i = 1; i < 16; ++i)
    vram[480 * 1024 + i] = static_cast<uint16_t>(((i * 2) & 31) | ((31 - i * 2) & 31) << 5 | (i & 7) << 12 |
                                                  (i >= 8 ? 0x8000 : 0));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 8; ++x) {
      uint16_t word = 0;
      for (int n = 0; n < 4; ++n) {
        const int u = x * 4 + n;
        // Cells of 4 by 4 texels alternate between index 0 and a running index. In row 0, texels 4
        // to 7 hold 4, 5, 6, 7 and pack into 0x7654, the leftmost in the lowest bits.
        const int idx = ((u / 4 + y / 4) & 1) ? (u + y) % 16 : 0;
        word |= static_cast<uint16_t>(idx << (n * 4));
      }
      vram[y * 1024 + 768 + x] = word;
    }
}

void draw_scene() {
  constexpr uint32_t page = 12;
  // The order of the calls is part of the pinned picture, since later shapes blend with or cover
  // earlier ones.
  sw_draw_shaded_triangle(0, 0, 0x001F, 64, 0, 0x03E0, 0, 64, 0x7C00);
  sw_draw_shaded_triangle(64, 0, 0x03E0, 0, 64, 0x7C00, 64, 64, 0x7FFF);
  sw_draw_textured_shaded_triangle(4, 4, 0, 0, 0x808080, 40, 8, 31, 0, 0xF0F020, 8, 44, 0, 31, 0x2080F0, 0, 480, page, 0);
  sw_set_sprite_tint(0x80, 0x80, 0x80, 0);
  // One tile for each blend mode, at (36, 36), (50, 36), (36, 50) and (50, 50).
  for (int mode = 0; mode < 4; ++mode) {
    sw_set_blend_mode(1, mode);
    sw_draw_textured_rect(36 + (mode & 1) * 14, 36 + (mode >> 1) * 14, 12, 12, 4, 4, 0, 480, page);
  }
  sw_set_blend_mode(1, 1);
  sw_draw_flat_rect(2, 50, 20, 6, 0x0C63);
  sw_set_blend_mode(0, 0);
  sw_draw_scaled_textured_rect(44, 2, 16, 8, 15, 0, -1, 8, 0, 480, page);
  sw_draw_line(0, 63, 63, 30, 0x7FFF);
  sw_draw_shaded_line(2, 20, 0x001F, 30, 60, 0x7C00);
  // The rectangle is black but stored with bit 15 set, so the overlapping copy below, which lands
  // on 22 to 29 in both directions, has to leave its 16 pixels alone.
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(24, 24, 4, 4, 0x0000);
  sw_set_mask_bits(0, 1);
  sw_copy_rect(20, 20, 22, 22, 8, 8);
  // Leaves both mask settings off for whatever a test draws after the scene.
  sw_set_mask_bits(0, 0);
}

class SoftGolden : public SoftRasterTest {
 protected:
  void check(const std::string& name, const std::vector<uint32_t>& argb, int w, int h, const char* want_sha) {
    golden_check(name, argb, w, h, want_sha);
  }
};

}  // namespace

TEST_F(SoftGolden, SceneAtNativeScale) {
  load_textures(vram_->pixels);
  draw_scene();
  std::vector<uint32_t> out(64 * 64);
  ASSERT_EQ(sw_render_display(out.data(), 64 * 4, 0, 0, 64, 64), 64 * 64);
  check("soft_scene_1x", out, 64, 64, "271cc01bd8937c42f5a5c26e3a0c7a9d005ddde2124bc63a819bfebec7dc12a3");
}

TEST_F(SoftGolden, SceneAtScaleTwo) {
  sw_set_scale(2);
  std::vector<uint16_t> image(kVramWidth * kVramHeight, 0);
  load_textures(image.data());
  // The textures go in through an upload, after the scale is set, because the high resolution
  // buffer starts black and a direct store into vram_ would not reach it.
  sw_vram_write_rect(0, 0, kVramWidth, kVramHeight, image.data());
  draw_scene();
  std::vector<uint32_t> out(128 * 128);
  ASSERT_EQ(sw_render_display_hires(out.data(), 128 * 4, 0, 0, 64, 64), 128 * 128);
  check("soft_scene_2x", out, 128, 128, "a32c675a137b303e424d45cc981408267c3710efcd410be734a38d6eedb3b5a3");
}

TEST_F(SoftGolden, WideSceneWithMargins) {
  load_textures(vram_->pixels);
  sw_set_wide_size(96, 16);  // a 64-pixel display widened by 16 on each side
  // With key 0 and the view off, native x lands at column x + 16.
  sw_select_wide_buffer(0);
  sw_fill_wide_margins(0, 0, 64, 0x0421, 3);
  draw_scene();
  sw_draw_flat_rect(-4, 58, 72, 4, 0x7C1F);  // spans the display: widened to the whole surface
  std::vector<uint32_t> out(96 * 64);
  ASSERT_EQ(sw_render_wide_display(out.data(), 96 * 4, 0, 0, 64), 96 * 64);
  check("soft_scene_wide", out, 96, 64, "a6d171195a6d694ffd6a8f26bc80da28c00dae23b55965b521f5d1f344622c47");
}
