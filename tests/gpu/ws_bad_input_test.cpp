// Outside values at the widescreen engine's edges: extreme margins, vertices at the 11-bit limits, display
// widths at both ends. Nothing overflows (the sanitizer legs run these), nothing reads outside RAM, and the
// answers stay the engine's stated ones.
#include <climits>

#include "core/bus.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/widescreen/ws_detectors.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

using WsBadInput = WsGpu;

TEST_F(WsBadInput, LargestMarginOverrideStaysInRange) {
  ws_set_full_2d(true);
  ws_set_nw_hud_corners(true);
  ws_set_nw_backdrop(true);
  ws_set_activation_guard_pixels(256);
  wide(2);
  ws_set_margin_override(INT32_MAX);
  EXPECT_EQ(ws_extra_per_side(), INT32_MAX);
  EXPECT_EQ(ws_activation_margin(), INT32_MAX);
  EXPECT_EQ(ws_widen_signed_x(5), INT32_MAX);
  EXPECT_EQ(ws_widen_signed_x(-5), -INT32_MAX - 1);
  EXPECT_EQ(ws_widen_clip_edge(320, 320), INT32_MAX);
  EXPECT_EQ(ws_widen_clip_edge(0, 320), -INT32_MAX);
  EXPECT_EQ(ws_scale_to_wide(INT32_MAX), INT32_MAX);
  EXPECT_EQ(ws_scale_by_half_extent(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(ws_x_in_wide_span(-20, 320), 0) << "320 + 2e wraps as in the guest's unsigned compare";
  EXPECT_EQ(ws_x16_in_wide_span(-20, 0x2C410140u), 0);
  EXPECT_EQ(ws_x_left_of_wide_right(INT32_MAX, 320), 1);
  EXPECT_EQ(ws_x_beyond_wide_left(INT32_MIN), 1);
  EXPECT_LE(ws_cull_angle_value(1023), 1023);
  EXPECT_NE(ws_widen_x_hi16(0x7FFF), 0);
  // Every primitive kind through the adjustments and detectors, vertices at both 11-bit limits.
  const int lim[2] = {-1024, 1023};
  for (int a : lim) {
    for (int b : lim) {
      words({0x20000000u, xy(a, b), xy(b, a), xy(a, a)});
      words({0x28000000u, xy(a, 0), xy(b, 0), xy(a, 240), xy(b, 240)});
      words({0x60000000u, xy(a, b), 0x01FF03FFu});
      words({0x78000000u, xy(a, b)});
      words({0x40000000u, xy(a, b), xy(b, a)});
    }
  }
  int32_t xs[4] = {INT32_MIN, INT32_MAX, 0, 320}, ys[4] = {0, 0, 240, 240};
  ws_widen_edge_quad(xs, ys);
  int32_t x = INT32_MIN, y = 0, w = INT32_MAX, h = 240;
  ws_widen_full_rect(&x, &y, &w, &h);
  int32_t left = 0, right = 0;
  ws_widened_area_x(&left, &right);
  EXPECT_LE(left, 0);
  EXPECT_EQ(ws_squash_x(INT32_MAX, INT32_MIN), INT32_MAX) << "1:1 outside X squash";
}

TEST_F(WsBadInput, DisplayWidthsAtBothEnds) {
  ws_set_full_2d(true);
  wide(2);
  gpu_gp1_write(0x06000000u);  // an empty horizontal range: the dot clock's own width
  EXPECT_GT(ws_base_width(), 0);
  EXPECT_EQ(ws_wide_width(), ws_base_width() + 2 * ws_native_margin());
  gpu_gp1_write(0x08000040u);  // 368 dots
  gpu_gp1_write(0x06000000u | (0xFFFu << 12));
  EXPECT_LE(ws_base_width(), 640);
  EXPECT_EQ(ws_total_extra_width(), 2 * ws_native_margin());
  ws_coverage_step(0x64);
  EXPECT_LE(ws_grid.columns, 1024);
  EXPECT_EQ(ws_third_anchor(INT32_MAX, INT32_MAX, 1024), 1024);
  EXPECT_EQ(ws_third_anchor(INT32_MIN, 0, 0), 0);
}

TEST_F(WsBadInput, TagsNeverReadPastRam) {
  wide(2);
  // A packet whose command runs past the end of RAM: the first word is a 12-word quad at the last word.
  bus_host_write32(0x1FFFFC, 0x3C000000u);
  EXPECT_NE(ws_tag_sprite_packet(0x801FFFF8u, 1), 0);
  EXPECT_NE(ws_tag_poly_packet(0x801FFFF8u), 0);
  EXPECT_NE(ws_tag_stretch_packet(0x801FFFF8u, 2.0f), 0);
  EXPECT_NE(ws_tag_backdrop_packet(0x801FFFF8u), 0);
  EXPECT_NE(ws_tag_rect_packet(0x801FFFF8u), 0);
  EXPECT_NE(ws_tag_sized_rect_packet(0xFFFFFFFCu, 3), 0);
  EXPECT_NE(ws_tag_generic_range(0x2000, 5, 5, 0, 0), 0) << "an empty range";
  EXPECT_NE(ws_tag_generic_checked(0x2000, 0, 10, 300), 0);
  EXPECT_NE(ws_tag_anchor_side(0x1F800000u, 1), 0) << "the scratchpad is no RAM";
  gpu_state.gp0_cmd_source_addr = 0xFFFFFFFCu;
  EXPECT_EQ(ws_draw_is_tagged(), 0);
  EXPECT_EQ(ws_draw_is_anchored(), 0);
  EXPECT_EQ(ws_draw_class(), 0);
}

}  // namespace
}  // namespace gpu_test
