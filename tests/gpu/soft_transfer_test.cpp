// Lines, fills, VRAM-to-VRAM copies, pokes and rectangle moves, at native and higher scales.
#include "soft_fixture.h"

using SoftLine = SoftRasterTest;
using SoftTransfer = SoftRasterTest;

// A line has max(|dx|, |dy|) + 1 points including both ends: 4 for (0,0)-(3,1), and 1 when the
// ends coincide. The memory is cleared between cases so that each count belongs to one line.
TEST_F(SoftLine, BresenhamPointSets) {
  sw_draw_line(0, 0, 3, 1, 1);
  EXPECT_EQ(picture(0, 0, 5, 2), (std::vector<std::string>{"##...", "..##."}));
  EXPECT_EQ(count_nonzero(), 4);
  std::fill(std::begin(vram_->pixels), std::end(vram_->pixels), uint16_t{0});
  sw_draw_line(5, 5, 5, 5, 1);
  EXPECT_EQ(count_nonzero(), 1);
  EXPECT_EQ(px(5, 5), 1);
  std::fill(std::begin(vram_->pixels), std::end(vram_->pixels), uint16_t{0});
  sw_draw_line(3, 1, 0, 0, 1);  // reversed: both end points, same count
  EXPECT_EQ(count_nonzero(), 4);
  EXPECT_EQ(px(3, 1), 1);
  EXPECT_EQ(px(0, 0), 1);
}

// Column -1 is dropped without shifting the points after it, and rows 512 and 513 are dropped
// rather than wrapped to the top.
TEST_F(SoftLine, PointsOffTheSurfaceAreSkippedButTheWalkGoesOn) {
  sw_draw_line(-1, 3, 2, 3, 1);
  EXPECT_EQ(picture(0, 3, 4, 1)[0], "###.");
  sw_draw_line(7, 510, 7, 513, 1);
  EXPECT_EQ(px(7, 510), 1);
  EXPECT_EQ(px(7, 511), 1);
  EXPECT_EQ(px(7, 0), 0);  // y 512 is not wrapped
  sw_set_draw_area(0, 0, 10, 10);
  sw_draw_line(9, 20, 12, 20, 1);
  EXPECT_EQ(px(9, 20), 0);
}

// Over 31 steps red rises and green falls by exactly one per pixel, so any drift in the
// interpolation shows.
TEST_F(SoftLine, ShadedLineStepsChannels) {
  sw_draw_shaded_line(0, 0, rgb15(0, 31, 0), 31, 0, rgb15(31, 0, 0));
  for (int k = 0; k <= 31; ++k) {
    EXPECT_EQ(px(k, 0) & 31, k);
    EXPECT_EQ((px(k, 0) >> 5) & 31, 31 - k);
  }
  // A line of length zero draws its single pixel in the first colour.
  sw_draw_shaded_line(0, 2, rgb15(4, 0, 0), 0, 2, rgb15(20, 0, 0));
  EXPECT_EQ(px(0, 2), rgb15(4, 0, 0));
  sw_draw_shaded_line(0, 4, rgb15(0, 0, 0), 2, 4, rgb15(3, 0, 0));  // n 2: 0, 1, 3
  EXPECT_EQ(px(0, 4), 0);
  EXPECT_EQ(px(1, 4), 1);
  EXPECT_EQ(px(2, 4), 3);
}

// The walk is done in native pixels and each point becomes a 2 x 2 block: (0,0), (1,0), (2,1),
// (3,1). A walk at the high resolution would give finer steps than these rows.
TEST_F(SoftLine, HighResolutionLinesAreWidenedBlocks) {
  sw_set_scale(2);
  sw_draw_line(0, 0, 3, 1, 7);
  const char* rows[4] = {"1111....", "1111....", "....1111", "....1111"};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(hires_px(x, y), rows[y][x] == '1' ? 7 : 0) << x << "," << y;
}

TEST_F(SoftTransfer, FillWrapsAndIgnoresAreaAndMask) {
  sw_set_draw_area(100, 100, 200, 200);
  sw_set_mask_bits(1, 1);
  sw_set_blend_mode(1, 1);
  // With mask checking on, this pixel would be protected from a drawing command; the fill has to
  // replace it all the same.
  px(1021, 3) = 0x8000;
  sw_fill_rect(1020, 3, 8, 2, 0x1234);
  for (int y = 3; y < 5; ++y) {
    for (int x = 1020; x < 1024; ++x) EXPECT_EQ(px(x, y), 0x1234) << x;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, y), 0x1234) << x;
    EXPECT_EQ(px(4, y), 0);
    EXPECT_EQ(px(1019, y), 0);
  }
  // 8 x 2 pixels and no more, which also rules out stray writes elsewhere.
  EXPECT_EQ(count_nonzero(), 16);
  sw_fill_rect(0, 510, 1, 4, 0x8001);  // rows 510, 511, 0, 1
  EXPECT_EQ(px(0, 511), 0x8001);
  EXPECT_EQ(px(0, 1), 0x8001);
  EXPECT_EQ(px(0, 2), 0);
}

// Native column 1023 becomes columns 2046 and 2047, and the second pixel wraps to the block at
// column 0.
TEST_F(SoftTransfer, FillAtScaleTwoCoversTheBlocks) {
  sw_set_scale(2);
  sw_fill_rect(1023, 0, 2, 1, 9);
  EXPECT_EQ(hires_px(2046, 0), 9);
  EXPECT_EQ(hires_px(2047, 1), 9);
  EXPECT_EQ(hires_px(0, 0), 9);
  EXPECT_EQ(hires_px(1, 1), 9);
  EXPECT_EQ(hires_px(2, 0), 0);
}

TEST_F(SoftTransfer, CopyHonoursMaskBitsInBothSurfaces) {
  sw_set_scale(2);
  sw_fill_rect(0, 0, 4, 1, 0x0005);
  // The source and the protected pixel are placed before the mask rules are switched on, so that
  // only the copy runs under them.
  sw_poke(11, 20, 0x8001);
  sw_set_mask_bits(1, 1);
  sw_copy_rect(0, 0, 10, 20, 4, 1);
  EXPECT_EQ(px(10, 20), 0x8005);
  EXPECT_EQ(px(11, 20), 0x8001);  // protected
  EXPECT_EQ(px(12, 20), 0x8005);
  EXPECT_EQ(hires_px(20, 40), 0x8005);
  EXPECT_EQ(hires_px(21, 41), 0x8005);
  EXPECT_EQ(hires_px(22, 40), 0x8001);  // block of the protected pixel unchanged
  EXPECT_EQ(hires_px(23, 41), 0x8001);
  EXPECT_EQ(hires_px(24, 41), 0x8005);
}

// The copy works in place from the top row down, so each row read has just been overwritten. A
// copy that buffered its source would leave 1, 1, 2, 3.
TEST_F(SoftTransfer, OverlappingCopyDownwardsRepeatsTheFirstRow) {
  for (int x = 0; x < 4; ++x) {
    px(x, 0) = 1;
    px(x, 1) = 2;
    px(x, 2) = 3;
    px(x, 3) = 4;
  }
  sw_copy_rect(0, 0, 0, 1, 4, 3);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(px(0, y), 1) << y;
  EXPECT_EQ(px(3, 3), 1);
}

TEST_F(SoftTransfer, CopyWrapsBothAxes) {
  px(1023, 511) = 0x77;
  px(0, 0) = 0x66;
  // Only the source wraps here: its lower right pixel is (0, 0), which lands at (101, 101).
  sw_copy_rect(1023, 511, 100, 100, 2, 2);
  EXPECT_EQ(px(100, 100), 0x77);
  EXPECT_EQ(px(101, 101), 0x66);
}

TEST_F(SoftTransfer, PokeReadAndRectangles) {
  sw_poke(1025, 513, 0xBEEF);
  EXPECT_EQ(px(1, 1), 0xBEEF);
  EXPECT_EQ(sw_vram_read(1025, 513), 0xBEEF);
  EXPECT_EQ(sw_vram_read(1, 1), 0xBEEF);
  // Rows follow each other without padding: with width 3, the second row starts at entry 3.
  const uint16_t block[6] = {1, 2, 3, 4, 5, 6};
  sw_vram_write_rect(1022, 511, 3, 2, block);  // wraps both ways
  EXPECT_EQ(px(1022, 511), 1);
  EXPECT_EQ(px(1023, 511), 2);
  EXPECT_EQ(px(0, 511), 3);
  EXPECT_EQ(px(1022, 0), 4);
  EXPECT_EQ(px(0, 0), 6);
  uint16_t back[6] = {};
  sw_vram_read_rect(1022, 511, 3, 2, back);
  EXPECT_EQ(std::vector<uint16_t>(back, back + 6), std::vector<uint16_t>(block, block + 6));
  sw_vram_write_rect(10, 10, 3, 2, block);
  uint16_t inner[6] = {};
  sw_vram_read_rect(10, 10, 3, 2, inner);
  EXPECT_EQ(std::vector<uint16_t>(inner, inner + 6), std::vector<uint16_t>(block, block + 6));
  // A null source and a zero width must simply return.
  sw_vram_write_rect(10, 10, 3, 2, nullptr);  // ignored
  sw_vram_read_rect(10, 10, 0, 2, inner);      // ignored
}

TEST_F(SoftTransfer, WholeSurfaceWriteRebuildsHighResolutionBlocks) {
  sw_set_scale(3);
  std::vector<uint16_t> image(kVramWidth * kVramHeight);
  // The multiplication scatters the index, so neighbouring pixels differ and a shifted or swapped
  // block is noticed.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  sw_vram_write_rect(0, 0, kVramWidth, kVramHeight, image.data());
  // Steps of 7 and 5 share no factor with 3, so the samples reach each position inside the 3 x 3
  // blocks without checking every pixel.
  for (int y = 0; y < kVramHeight * 3; y += 7)
    for (int x = 0; x < kVramWidth * 3; x += 5) ASSERT_EQ(hires_px(x, y), image[(y / 3) * kVramWidth + x / 3]);
  std::vector<uint16_t> back(image.size());
  sw_vram_read_rect(0, 0, kVramWidth, kVramHeight, back.data());
  EXPECT_EQ(back, image);
}

// A small write must update its blocks too: native (5, 6) covers columns 10-11 and rows 12-13.
TEST_F(SoftTransfer, PartialWriteAtScaleTwoReachesHighResolution) {
  sw_set_scale(2);
  const uint16_t block[2] = {0x21, 0x42};
  sw_vram_write_rect(5, 6, 2, 1, block);
  EXPECT_EQ(hires_px(10, 12), 0x21);
  EXPECT_EQ(hires_px(11, 13), 0x21);
  EXPECT_EQ(hires_px(12, 12), 0x42);
  EXPECT_EQ(hires_px(13, 13), 0x42);
}
