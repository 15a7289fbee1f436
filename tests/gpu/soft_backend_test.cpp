// The software renderer table, its drawing state, the scale, dirty rows and the wide-surface cache.
#include "soft_fixture.h"

using SoftBackend = SoftRasterTest;
using SoftDirty = SoftRasterTest;
using SoftWide = SoftRasterTest;

TEST_F(SoftBackend, TableNameSlotsAndOptionalGaps) {
  const RendererBackend* ops = sw_backend_ops();
  EXPECT_STREQ(ops->name, "software");
  EXPECT_EQ(ops->set_dither, nullptr);
  EXPECT_EQ(ops->set_perspective_depths, nullptr);
  EXPECT_EQ(ops->hd_vram_notify, nullptr);
  EXPECT_EQ(ops->hd_upload, nullptr);
  EXPECT_NE(ops->render_wide_display, nullptr);
  // Every other slot is filled.
  const void* const* slots = reinterpret_cast<const void* const*>(&ops->init);
  int filled = 0;
  // Reads the table as 43 consecutive pointers starting at init: less the four null ones checked
  // above, 39 remain. A slot added within that range changes these numbers.
  for (int i = 0; i < 43; ++i) filled += slots[i] != nullptr;
  EXPECT_EQ(filled, 39);
  // Drawing through the table reaches the bound memory.
  ops->init(vram_.get());
  ops->draw_flat_triangle(0, 0, 4, 0, 0, 4, 3);
  EXPECT_EQ(ops->vram_read(0, 0), 3);
}

TEST_F(SoftBackend, InitRestoresDefaultsButKeepsScaleAndPlainMode) {
  sw_set_scale(2);
  sw_set_plain_mode(1);
  sw_set_blend_mode(1, 7);
  // There are four blend modes, 0 to 3, so the request for 7 ends as 3.
  EXPECT_EQ(sw_state.blend_mode, 3);
  sw_set_mask_bits(1, 1);
  sw_set_texture_window(0xFFFFF);
  sw_set_sprite_tint(8, 16, 24, 1);
  // Tints are kept divided by 8: 8 and 24 are stored as 1 and 3, and the 16 expected after sw_init
  // therefore stands for 128.
  EXPECT_EQ(sw_state.tint_r, 1);
  EXPECT_EQ(sw_state.tint_b, 3);
  sw_set_draw_area(-5, 600, 2000, -1);
  int32_t a[4];
  sw_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
  // Each edge is limited to the memory by itself, x to 0..1023 and y to 0..511. The corners are
  // not put in order, so the bottom edge can end above the top one, as here with 0 and 511.
  EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{0, 511, 1023, 0}));
  sw_init(vram_.get());
  EXPECT_EQ(sw_state.semi_transparency, 0);
  EXPECT_EQ(sw_state.set_mask, 0);
  EXPECT_EQ(sw_state.window_mask_x, 0);
  EXPECT_EQ(sw_state.tint_g, 16);
  EXPECT_EQ(sw_state.raw_texture, 0);
  EXPECT_EQ(sw_state.draw_x1, 1023);
  EXPECT_EQ(sw_get_scale(), 2);
  EXPECT_EQ(sw_plain_mode(), 1);
}

TEST_F(SoftBackend, FilterRequestAndPlainMode) {
  sw_set_plain_mode(1);
  // Plain mode accepts the request and remembers it, but the getter reports the filter in effect,
  // which is 0 until plain mode is left.
  EXPECT_EQ(sw_set_texture_filter(1), 1);
  EXPECT_EQ(sw_get_texture_filter(), 0);
  EXPECT_EQ(sw_set_plain_mode(0), 1);
  EXPECT_EQ(sw_get_texture_filter(), 1);
  sw_set_precise_vertices(1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(sw_state.precise_valid, 1);
  // Entering plain mode drops precise vertices that were already set, and new ones are refused
  // while it lasts.
  sw_set_plain_mode(1);
  EXPECT_EQ(sw_state.precise_valid, 0);
  sw_set_precise_vertices(1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(sw_state.precise_valid, 0);
}

TEST_F(SoftBackend, VertexDepthsNeedThreePositiveWeights) {
  // One zero weight turns down the whole triangle, and a triangle turned down this way is not
  // counted.
  EXPECT_EQ(sw_set_vertex_depths(1, 1.0f, 0.0f, 1.0f), 0);
  EXPECT_EQ(sw_state.depth_valid, 0);
  EXPECT_EQ(sw_state.perspective_count, 0);
  EXPECT_EQ(sw_set_vertex_depths(1, 1.0f, 2.0f, 3.0f), 1);
  EXPECT_EQ(sw_state.perspective_count, 1);
  sw_set_plain_mode(1);
  EXPECT_EQ(sw_set_vertex_depths(1, 1.0f, 2.0f, 3.0f), 0);
  EXPECT_EQ(sw_state.perspective_count, 2);  // counted in plain mode too
  sw_set_plain_mode(0);
}

TEST_F(SoftBackend, ScaleLimitsAndHighResolutionStartsBlack) {
  for (int request : {0, 1, -3}) {
    // Requests below 2 all end at scale 1, which keeps no separate pixel buffer and reports the
    // native width. Code that reads hires.pixels has to allow for null here.
    EXPECT_EQ(sw_set_scale(request), 1);
    EXPECT_EQ(sw_state.hires.pixels, nullptr);
    EXPECT_EQ(sw_state.hires.hires_width, 1024);
  }
  // Scale 4 is the upper limit, so 7 gives 4 * 1024 by 4 * 512.
  EXPECT_EQ(sw_set_scale(7), 4);
  EXPECT_EQ(sw_state.hires.hires_width, 4096);
  EXPECT_EQ(sw_state.hires.hires_height, 2048);
  px(3, 3) = 0x7FFF;
  EXPECT_EQ(sw_set_scale(2), 2);
  for (int i = 0; i < 2048 * 1024; i += 977) ASSERT_EQ(sw_state.hires.pixels[i], 0);
}

TEST_F(SoftBackend, RenderDisplayWrapsAndConverts) {
  for (int x = 0; x < 24; ++x) px(x, 5) = rgb15(31, 0, 0);
  px(1000, 5) = rgb15(0, 31, 0);
  std::vector<uint32_t> out(48 * 2, 0);
  // Columns 1000 to 1023 fill the first 24 outputs and the read then wraps to column 0, so out[24]
  // is the first red pixel. The pitch is in bytes, while the result counts pixels: 48 * 2 = 96.
  EXPECT_EQ(sw_render_display(out.data(), 48 * 4, 1000, 5, 48, 2), 96);
  EXPECT_EQ(out[0], 0xFF00FF00u);
  EXPECT_EQ(out[24], 0xFFFF0000u);
  EXPECT_EQ(out[47], 0xFFFF0000u);
  // The second row was never drawn: black still comes out with full alpha.
  EXPECT_EQ(out[48], 0xFF000000u);
  EXPECT_EQ(sw_render_display(out.data(), 48 * 4, 0, 0, 0, 2), 0);
}

TEST_F(SoftBackend, RenderDisplayHiresUsesTheScale) {
  sw_set_scale(2);
  // Native pixel (1, 0) becomes a 2 by 2 block at scale 2. In an output 4 pixels wide that is
  // columns 2 and 3 of both rows, indexes 2, 3, 6 and 7.
  sw_poke(1, 0, 0x7FFF);
  std::vector<uint32_t> out(4 * 2);
  EXPECT_EQ(sw_render_display_hires(out.data(), 16, 0, 0, 2, 1), 8);
  EXPECT_EQ(out[1], 0xFF000000u);
  EXPECT_EQ(out[2], 0xFFFFFFFFu);
  EXPECT_EQ(out[7], 0xFFFFFFFFu);
  sw_set_scale(1);
  EXPECT_EQ(sw_render_display_hires(out.data(), 16, 0, 0, 2, 1), 2);
}

TEST_F(SoftDirty, RowsWrapAndTrackingOffCountsAll) {
  EXPECT_EQ(vram_dirty_count(), 512);
  vram_dirty_clear();
  // A clear while tracking is off sets no baseline, so enabling it afterwards still reports every
  // row. Only a clear made with tracking on brings the count to 0.
  EXPECT_EQ(vram_dirty_count(), 512);
  EXPECT_TRUE(vram_dirty_any());
  vram_dirty_enable(true);
  EXPECT_EQ(vram_dirty_count(), 512);  // no baseline yet
  vram_dirty_clear();
  EXPECT_EQ(vram_dirty_count(), 0);
  EXPECT_FALSE(vram_dirty_any());
  // Rows 500 to 519 run past the last row, 511, so 12 rows are marked at the end and 8 at the
  // start. Row 500 is bit 52 of word 7, as 7 * 64 + 52 = 500.
  vram_dirty_set_rect(0, 500, 4, 20);
  EXPECT_EQ(vram_dirty_count(), 20);
  const uint64_t* bits = vram_dirty_bitmap();
  EXPECT_EQ(bits[7] >> 52, 0xFFFu);  // rows 500..511
  EXPECT_EQ(bits[0], 0xFFu);         // rows 0..7
  vram_dirty_set_rect(0, 0, 4, 512);
  EXPECT_EQ(vram_dirty_count(), 512);
  // Marking all the rows gives up the baseline, as if none had been taken yet.
  EXPECT_EQ(vram_dirty_rows.baseline_valid, 0);
  vram_dirty_set_rows(3, 0);
  vram_dirty_enable(false);
}

TEST_F(SoftDirty, OnlyWritesIntoTheBoundMemorySetRows) {
  vram_dirty_enable(true);
  vram_dirty_clear();
  sw_set_scale(2);
  // Rows are counted in native units: a rectangle 2 rows high counts as 2, though it covers 4 rows
  // at this scale.
  sw_draw_flat_rect(0, 40, 4, 2, 1);
  EXPECT_EQ(vram_dirty_count(), 2);
  // A mirror bound in place of the memory takes the native writes and their rows.
  auto mirror = std::make_unique<Vram>();
  sw_bind_vram(mirror.get());
  vram_dirty_clear();
  sw_draw_line(0, 77, 3, 77, 1);
  EXPECT_EQ(vram_dirty_count(), 1);
  EXPECT_EQ(mirror->pixels[77 * 1024], 1);
  EXPECT_EQ(px(0, 77), 0);
  sw_bind_vram(vram_.get());
  // Protected pixels are not written and set no row.
  vram_dirty_clear();
  // A store through px goes round the tracking, so the count below judges the rectangle alone. Bit
  // 15 is what protects the pixel once checking is on.
  px(0, 90) = 0x8000;
  sw_set_mask_bits(0, 1);
  sw_draw_flat_rect(0, 90, 1, 1, 1);
  EXPECT_EQ(vram_dirty_count(), 0);
  vram_dirty_enable(false);
}

TEST_F(SoftWide, FourBuffersAndNoEviction) {
  sw_set_wide_size(400, 40);
  void* first[4];
  // Keys 0, 320, 640 and 960 take all four places. A fifth key gets null instead of pushing one
  // out, while a known key still finds its own buffer.
  for (int i = 0; i < 4; ++i) {
    first[i] = sw_select_wide_buffer(i * 320);
    EXPECT_NE(first[i], nullptr);
  }
  EXPECT_EQ(sw_select_wide_buffer(5), nullptr);
  EXPECT_EQ(sw_select_wide_buffer(320), first[1]);
  sw_set_wide_size(400, 50);  // same width: kept
  EXPECT_EQ(sw_wide.margin, 50);
  EXPECT_EQ(sw_select_wide_buffer(0), first[0]);
  // A new width drops the buffers and the current selection, so key 5, refused before, now finds a
  // place. A pointer from an earlier selection must not be used past this point.
  sw_set_wide_size(420, 50);
  EXPECT_EQ(sw_wide.current, nullptr);
  EXPECT_NE(sw_select_wide_buffer(5), nullptr);
}

TEST_F(SoftWide, SameWidthKeepsContents) {
  sw_set_wide_size(400, 40);
  sw_select_wide_buffer(0);
  sw_wide.current[123] = 0x55;
  sw_set_wide_size(400, 30);
  sw_select_wide_buffer(0);
  EXPECT_EQ(sw_wide.current[123], 0x55);
}

TEST_F(SoftWide, ClearRowsAllocatesAndMarginsFill) {
  sw_set_wide_size(100, 10);
  // Clearing creates the buffer for key 64 without a selection before it, and returns the number
  // of rows cleared, here rows 2 to 4.
  EXPECT_EQ(sw_clear_wide_rows(64, 2, 3, 0x11), 3);
  // The last argument picks the sides by bit: 1 is the left margin, columns 0 to 9, and 2 the
  // right one, columns 90 to 99.
  sw_fill_wide_margins(64, 0, 512, 0x22, 1);
  uint16_t* buffer = static_cast<uint16_t*>(sw_select_wide_buffer(64));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[2 * 100 + 50], 0x11);
  EXPECT_EQ(buffer[5 * 100 + 50], 0);
  EXPECT_EQ(buffer[0 * 100 + 9], 0x22);
  EXPECT_EQ(buffer[0 * 100 + 10], 0);
  EXPECT_EQ(buffer[0 * 100 + 95], 0);
  sw_fill_wide_margins(64, 0, 1, 0x33, 2);
  EXPECT_EQ(buffer[90], 0x33);
  EXPECT_EQ(buffer[89], 0);
}

TEST_F(SoftWide, RenderRepeatsEdgeRowsAndDumpChecksCapacity) {
  sw_set_wide_size(8, 2);
  sw_clear_wide_rows(0, 0, 1, 0x7FFF);
  sw_clear_wide_rows(0, 511, 1, 0x001F);
  std::vector<uint32_t> out(8 * 4);
  EXPECT_EQ(sw_render_wide_display(out.data(), 32, 0, -1, 2), 16);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);  // row -1 repeats row 0
  EXPECT_EQ(out[8], 0xFFFFFFFFu);
  EXPECT_EQ(sw_render_wide_display(out.data(), 32, 0, 511, 2), 16);
  EXPECT_EQ(out[8], 0xFFFF0000u);  // row 512 repeats row 511
  EXPECT_EQ(sw_render_wide_display(out.data(), 32, 99, 0, 1), 0);  // no buffer: no allocation
  std::vector<uint32_t> dump(8 * 512);
  int32_t w = 0, h = 0;
  // The capacity counts pixels, and one short of 8 * 512 is enough for the dump to be refused with
  // 0.
  EXPECT_EQ(sw_wide_dump_full(dump.data(), 8 * 512 - 1, &w, &h, 0), 0);
  EXPECT_EQ(sw_wide_dump_full(dump.data(), 8 * 512, &w, &h, 0), 8 * 512);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 512);
}

TEST_F(SoftWide, WidePassShiftsAndClipsToInsets) {
  sw_set_wide_size(20, 4);
  sw_set_wide_view(1, 1, 3, 2);
  sw_select_wide_buffer(100);
  // O = view_x_shift + margin - key = 1 + 4 - 100: native x 100 lands at wide column 5.
  sw_draw_flat_rect(100, 0, 2, 1, 1);
  EXPECT_EQ(sw_wide.current[5], 1);
  EXPECT_EQ(sw_wide.current[6], 1);
  EXPECT_EQ(sw_wide.current[7], 0);
  // Insets clip: columns below 3 and from 18 on stay empty.
  sw_draw_flat_rect(95, 1, 2, 1, 1);   // columns 0, 1
  sw_draw_flat_rect(111, 1, 4, 1, 1);  // columns 16..19
  // Rows lie one surface width apart, so row 1 begins at index 20.
  EXPECT_EQ(sw_wide.current[20 + 0], 0);
  EXPECT_EQ(sw_wide.current[20 + 16], 1);
  EXPECT_EQ(sw_wide.current[20 + 17], 1);
  EXPECT_EQ(sw_wide.current[20 + 18], 0);
  // Lines are widened the same way; the view off takes the values as 0.
  sw_draw_line(100, 3, 100, 3, 2);
  EXPECT_EQ(sw_wide.current[3 * 20 + 5], 2);
  EXPECT_EQ(sw_set_wide_view(0, 5, 5, 5), 0);
  EXPECT_EQ(sw_wide.view.view_x_shift, 0);
}
