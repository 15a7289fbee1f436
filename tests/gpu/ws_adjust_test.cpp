// The widescreen adjustments of primitives, driven through GP0 streams whose words carry their guest source
// addresses as linked-list DMA gives them.
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/widescreen/ws_ui_groups.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

using WsAdjust = WsGpu;
using Calls = std::vector<std::string>;

// Only stores the packet in guest memory; draw() is what sends it to the GPU.
void put_and_draw(uint32_t packet, const std::vector<uint32_t>& words) {
  // The header holds the word count in its top byte and the end-of-list link 0xFFFFFF below it.
  // The command words start 4 bytes later.
  bus_host_write32(packet, (static_cast<uint32_t>(words.size()) << 24) | 0xFFFFFFu);
  for (size_t i = 0; i < words.size(); ++i) bus_host_write32(packet + 4 + 4 * static_cast<uint32_t>(i), words[i]);
}

void draw(uint32_t packet, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    // Each word gets its own guest address, as DMA would supply it; the adjustments find a tagged
    // packet through that address.
    gpu_set_gp0_source(packet + 4 + 4 * static_cast<uint32_t>(i));
    gpu_gp0_write(words[i]);
  }
  // Without this, words written later without an address would still seem to come from this
  // packet.
  gpu_set_gp0_source(GP0_NO_SOURCE);
}

TEST_F(WsAdjust, HudGroupSquashesTowardsItsEdge) {
  ws_set_full_2d(true);
  wide(1);
  const std::vector<uint32_t> tri = {0x20000010u, xy(300, 10), xy(310, 10), xy(300, 20)};
  put_and_draw(0x2000, tri);
  ASSERT_EQ(ws_tag_sprite_packet(0x2000, 1), 0);
  draw(0x2000, tri);
  // 320 + nearest(-20 * 3 / 4) = 305; 320 + nearest(-10 * 3 / 4) = 312 (halves away from zero).
  EXPECT_EQ(calls, Calls{"flat_tri(305,10,312,10,305,20,0x0002)"});
  calls.clear();
  // Tagging the same packet again replaces the right edge with the left one: 300 * 3 / 4 = 225,
  // and 232.5 rounds to 233.
  ASSERT_EQ(ws_tag_sprite_packet(0x2000, -1), 0);
  draw(0x2000, tri);
  EXPECT_EQ(calls, Calls{"flat_tri(225,10,233,10,225,20,0x0002)"}) << "about the left edge";
}

TEST_F(WsAdjust, NativeWideHudCornersMoveByThirds) {
  ws_set_full_2d(true);
  ws_set_nw_hud_corners(true);
  wide(2);
  // One x in each third of the 320-pixel screen. The outer thirds move outwards by the 53-pixel
  // margin and the middle one stays.
  struct Row {
    int32_t x, shift;
  } rows[] = {{10, -53}, {150, 0}, {300, 53}};
  for (const Row& r : rows) {
    calls.clear();
    gpu_gp0_write(0x78000000u | 0x1F);  // 16 x 16 monochrome sprite
    gpu_gp0_write(xy(r.x, 40));
    char want[64];
    // Only x changes; the sprite keeps its 16-pixel width.
    std::snprintf(want, sizeof want, "flat_rect(%d,40,16,16,0x0003)", r.x + r.shift);
    EXPECT_EQ(calls, Calls{want}) << r.x;
  }
}

TEST_F(WsAdjust, FullScreenRectangleWidensTo426) {
  ws_set_full_2d(true);
  wide(2);
  gpu_gp0_write(0x60000000u);
  gpu_gp0_write(xy(0, 0));
  // Height 240 and width 320. With 53 pixels added on each side it starts at -53 and is 320 + 106
  // = 426 wide.
  gpu_gp0_write(0x00F00140u);
  EXPECT_EQ(calls, Calls{"flat_rect(-53,0,426,240,0x0000)"});
  calls.clear();
  ws_set_full_2d(false);
  set_frame(1500);  // no gameplay evidence: a 2D frame
  gpu_gp0_write(0x60000000u);
  gpu_gp0_write(xy(0, 0));
  gpu_gp0_write(0x00F00140u);
  EXPECT_EQ(calls, Calls{"flat_rect(0,0,320,240,0x0000)"});
}

TEST_F(WsAdjust, BackdropQuadSpreadsIntoTheMargins) {
  ws_set_full_2d(true);
  ws_set_nw_backdrop(true);
  wide(2);
  int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
  ws_widen_edge_quad(xs, ys);
  EXPECT_EQ(xs[0], -53);
  EXPECT_EQ(xs[1], 373);
  int32_t short_xs[4] = {0, 320, 0, 320}, short_ys[4] = {0, 0, 40, 40};
  ws_widen_edge_quad(short_xs, short_ys);
  EXPECT_EQ(short_xs[0], 0) << "lower than 64 rows: no backdrop";
  ws_set_nw_backdrop(false);
  // The first call changed xs in place, so the disabled case needs fresh coordinates.
  int32_t off_xs[4] = {0, 320, 0, 320};
  ws_widen_edge_quad(off_xs, ys);
  EXPECT_EQ(off_xs[1], 320);
}

TEST_F(WsAdjust, StretchTagScalesAboutTheViewCentre) {
  ws_set_full_2d(true);
  wide(2);
  const std::vector<uint32_t> quad = {0x28000000u, xy(100, 100), xy(140, 100), xy(100, 140), xy(140, 140)};
  put_and_draw(0x2400, quad);
  // Each coordinate moves to centre + 2 * (value - centre): x 100 gives 160 - 120 = 40, y 100
  // gives 120 - 40 = 80.
  ASSERT_EQ(ws_tag_stretch_packet(0x2400, 2.0f), 0);
  draw(0x2400, quad);
  // Scaled by 2 about the view centre (160, 120).
  EXPECT_EQ(calls, (Calls{"flat_tri(40,80,120,80,40,160,0x0000)", "flat_tri(40,160,120,80,120,160,0x0000)"}));
  // Calling ws_stretch_quad directly skips the GP0 path, so the state it would leave is set by
  // hand: the address of the first command word, just after the header at 0x2400, and the five
  // words (20 bytes) of the command.
  gpu_state.gp0_cmd_source_addr = 0x2404;
  std::memcpy(gpu_state.gp0_cmd_buf, quad.data(), 20);
  int32_t xs[4] = {100, 140, 100, 140}, ys[4] = {100, 100, 140, 140};
  EXPECT_EQ(ws_stretch_quad(xs, ys), 1);
  ws_set_margin_override(0);
  EXPECT_EQ(ws_stretch_quad(xs, ys), 0) << "no margin, no stretch";
}

TEST_F(WsAdjust, UiGroupItemSquashesAboutItsAnchorAndAChangedPacketEmptiesTheGroups) {
  ws_set_full_2d(true);
  ws_set_auto_ui_squash(true);
  wide(1);
  // An empty slot, then a small rectangle near the right edge.
  bus_host_write32(0x3000, 0x3010u);
  // The rectangle is 32 x 16 at (280, 20).
  const std::vector<uint32_t> rect = {0x60000000u, xy(280, 20), 0x00100020u};
  bus_host_write32(0x3010, (3u << 24) | 0xFFFFFFu);
  for (int i = 0; i < 3; ++i) bus_host_write32(0x3014 + 4 * i, rect[i]);
  // The scan must run while memory still holds the packet as it will be drawn, since the groups
  // are built from it.
  ws_scan_ordering_table(0x3000);
  ASSERT_EQ(ui_scan.n, 1u);
  const int32_t anchor = ui_scan_items()[0].anchor;
  draw(0x3010, rect);
  ASSERT_EQ(calls.size(), 1u);
  // The expected place is computed from the anchor that the scan chose, so this checks that the
  // draw applies it, not which anchor is right.
  const int32_t x = ws_squash_x(280, anchor), w = ws_squash_width(32);
  char want[64];
  std::snprintf(want, sizeof want, "flat_rect(%d,20,%d,16,0x0000)", x, w);
  EXPECT_EQ(calls[0], want);
  EXPECT_EQ(ws_ui_stats.hits, 1u);
  EXPECT_EQ(ws_ui_stats.squashed, 1u);
  const uint32_t stale = ui_scan.stale;
  // 0x3018 holds the position word. Moving it after the scan makes the packet differ from what was
  // grouped.
  bus_host_write32(0x3018, xy(200, 20));
  draw(0x3010, {0x60000000u, xy(200, 20), 0x00100020u});
  EXPECT_EQ(ui_scan.stale, stale + 1);
  // One mismatch discards all the groups, and the rectangle is then drawn where the game put it,
  // at full width.
  EXPECT_EQ(ui_scan.n, 0u);
  EXPECT_EQ(calls.back(), "flat_rect(200,20,32,16,0x0000)");
}

}  // namespace
}  // namespace gpu_test
