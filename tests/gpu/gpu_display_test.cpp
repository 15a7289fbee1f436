// Display info from the display registers, the 24-bit upload edge and the pixel readers.
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

// The GP1 words to send after the fixture's reset, and the display info they must give. The want
// values are listed by position: start x and y, width, height, frame height, top, skipped lines,
// vertical offset, 24-bit flag, disabled flag.
struct InfoCase {
  const char* what;
  std::vector<uint32_t> gp1;
  DisplayInfo want;
};

class Info : public Gpu, public testing::WithParamInterface<InfoCase> {};

TEST_P(Info, FromTheRegisters) {
  for (uint32_t w : GetParam().gp1) gpu_gp1_write(w);
  DisplayInfo d;
  gpu_display_info(&d);
  const DisplayInfo& e = GetParam().want;
  EXPECT_EQ(d.display_x, e.display_x);
  EXPECT_EQ(d.display_y, e.display_y);
  EXPECT_EQ(d.width, e.width);
  EXPECT_EQ(d.height, e.height);
  EXPECT_EQ(d.frame_height, e.frame_height);
  EXPECT_EQ(d.top, e.top);
  EXPECT_EQ(d.skipped_lines, e.skipped_lines);
  EXPECT_EQ(d.screen_offset_y, e.screen_offset_y);
  EXPECT_EQ(d.depth24, e.depth24);
  EXPECT_EQ(d.disabled, e.disabled);
}

// GP1 display range words: two 12-bit fields horizontally, two 10-bit fields vertically. The
// arguments are not masked, so a value that is too large would spill into the neighbouring field
// or the command code.
constexpr uint32_t hrange(uint32_t x1, uint32_t x2) { return 0x06000000u | (x2 << 12) | x1; }
constexpr uint32_t vrange(uint32_t y1, uint32_t y2) { return 0x07000000u | (y2 << 10) | y1; }

INSTANTIATE_TEST_SUITE_P(
    Gpu, Info,
    testing::Values(
        InfoCase{"after reset", {}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        InfoCase{"320 wide", {0x08000001u, hrange(0x260, 0xC60), 0x03000000u, 0x05000000u | (16u << 10) | 64u},
                 {64, 16, 320, 240, 240, 0, 0, 0, 0, 0}},
        InfoCase{"x2 not above x1 gives the mode's width", {0x08000040u, hrange(0xC00, 0x200)},
                 {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}},
        InfoCase{"narrow range gives 4", {0x08000000u, hrange(0x200, 0x201)}, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
        InfoCase{"640 cap", {0x08000003u, hrange(0, 0xFFF)}, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
        InfoCase{"ntsc 40..240", {vrange(40, 240)}, {0, 0, 256, 200, 200, 0, 0, 4, 0, 1}},
        InfoCase{"pal 20..308", {0x08000008u, vrange(20, 308)}, {0, 0, 256, 288, 288, 0, 0, 1, 0, 1}},
        InfoCase{"empty range shows 240", {vrange(100, 100)}, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        InfoCase{"range below the first line shows nothing", {vrange(2, 10)}, {0, 0, 256, 0, 0, 0, 0, 0, 0, 1}},
        InfoCase{"480-line mode doubles", {0x08000004u, vrange(40, 240)}, {0, 0, 256, 400, 400, 0, 0, 8, 0, 1}},
        InfoCase{"480-line 15-bit height caps at 512", {0x0800002Cu, vrange(0, 1000)}, {0, 0, 256, 512, 512, 0, 0, 2, 0, 1}},
        InfoCase{"24-bit 40..200", {0x08000010u, vrange(40, 200)}, {0, 0, 256, 160, 240, 24, 0, -16, 1, 1}},
        InfoCase{"24-bit from line 8", {0x08000010u, vrange(8, 200)}, {0, 0, 256, 184, 240, 0, 8, -28, 1, 1}}),
    NameByWhat());

// The upload edge counts 16-bit VRAM units while a 24-bit pixel takes three bytes, so the visible
// width is edge * 2 / 3: 480 gives 320 and 300 gives 200. The loop sends 240 words because each
// carries two of the 480 units.
TEST_F(Gpu, FmvVisibleWidthFollowsTheUploadEdge) {
  EXPECT_EQ(gpu_fmv_visible_width(0, 320), 320) << "15-bit display";
  gpu_gp1_write(0x08000010u);
  EXPECT_EQ(gpu_fmv_visible_width(0, 320), 0) << "nothing uploaded yet";
  gp0({0xA0000000u, 0, (1u << 16) | 480u});
  for (int i = 0; i < 240; ++i) gpu_gp0_write(0);
  EXPECT_EQ(gpu_state.fmv_upload_edge, 480u);
  EXPECT_EQ(gpu_fmv_visible_width(0, 320), 320);
  gpu_state.fmv_upload_edge = 300;
  EXPECT_EQ(gpu_fmv_visible_width(0, 320), 200);
  EXPECT_EQ(gpu_fmv_visible_width(0, 0), 0);
  gpu_gp1_write(0x08000000u);
  EXPECT_EQ(gpu_state.fmv_upload_edge, 0u) << "a depth change clears the edge";
}

// The edge is set by hand after the first range, so only the change from 240 to 160 lines can
// clear it. Each take uses up one held frame, and the fourth finds none left.
TEST_F(Gpu, LineCountChangeWhile24BitHoldsThreeFrames) {
  gpu_gp1_write(0x08000010u);
  gpu_gp1_write(vrange(16, 256));
  gpu_state.fmv_upload_edge = 640;
  gpu_gp1_write(vrange(40, 200));
  EXPECT_EQ(gpu_state.fmv_upload_edge, 0u);
  EXPECT_EQ(gpu_take_fmv_hold(), 1);
  EXPECT_EQ(gpu_take_fmv_hold(), 1);
  EXPECT_EQ(gpu_take_fmv_hold(), 1);
  EXPECT_EQ(gpu_take_fmv_hold(), 0);
}

// The pixel sits at x 12, the display start 10 plus column 2. Five bits become eight by repeating
// the top three at the bottom, so 0x1F reaches 0xFF and 0x10 becomes 0x80 | 0x04 = 0x84.
TEST_F(Gpu, FifteenBitPixelsExpandWithTheirHighBits) {
  gpu_vram()->pixels[3 * 1024 + 12] = static_cast<uint16_t>(0x1F | (0x10 << 5) | (0x01 << 10));
  gpu_gp1_write(0x05000000u | (3u << 10) | 10u);
  DisplayInfo d;
  gpu_display_info(&d);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&d, 2, 0, &r, &g, &b);
  EXPECT_EQ(r, 0xFF);
  EXPECT_EQ(g, (0x10 << 3) | (0x10 >> 2));
  EXPECT_EQ(b, (0x01 << 3) | (0x01 >> 2));
  EXPECT_EQ(gpu_display_pixel_argb(&d, 2, 0), 0xFF000000u | 0xFF0000u | (0x84u << 8) | 0x08u);
}

// The start x of 2 is in 16-bit units, so the row begins at byte 4 and pixel 1 uses bytes 7, 8 and
// 9. Pixel 681 starts at byte 4 + 2043 = 2047 and would need two bytes beyond the row, so all of
// it is black rather than partly taken from the next row. The factor 7 makes neighbouring bytes
// differ, so a shifted read shows.
TEST_F(Gpu, TwentyFourBitPixelsAndRows) {
  uint8_t* row = reinterpret_cast<uint8_t*>(gpu_vram()->pixels + 5 * 1024);
  for (int i = 0; i < 2048; ++i) row[i] = static_cast<uint8_t>(i * 7);
  gpu_gp1_write(0x08000010u);
  gpu_gp1_write(0x05000000u | (5u << 10) | 2u);
  DisplayInfo d;
  gpu_display_info(&d);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&d, 1, 0, &r, &g, &b);
  EXPECT_EQ(r, static_cast<uint8_t>(7 * 7));
  EXPECT_EQ(g, static_cast<uint8_t>(8 * 7));
  EXPECT_EQ(b, static_cast<uint8_t>(9 * 7));
  gpu_display_pixel_rgb(&d, 681, 0, &r, &g, &b);
  EXPECT_EQ(r | g | b, 0) << "bytes past the row end read as black";
  uint32_t out[700];
  gpu_display_row_argb(&d, 0, out, 700);
  EXPECT_EQ(out[1], 0xFF000000u | (49u << 16) | (56u << 8) | 63u);
  const uint32_t last = (2045 - 4) / 3;  // pixel whose three bytes end at the row's last byte
  EXPECT_NE(out[last], 0xFF000000u);
  EXPECT_EQ(out[last + 1], 0xFF000000u);
}

}  // namespace
}  // namespace gpu_test
