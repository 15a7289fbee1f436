// Widescreen pictures at 16:9 drawn by GP0 streams through the widescreen engine into the software rasteriser:
// native-wide (the wide surface 426 pixels across) and X-squash (a UI group squashed about its anchor).
#include <vector>

#include "core/bus.h"
#include "gpu/software_raster.h"
#include "gpu/soft/wide_cache.h"
#include "gpu/core/gpu_state.h"
#include "gpu/widescreen/ot_prescan.h"
#include "golden_check.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

class WsGolden : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    renderer_install(sw_backend_ops(), RendererKind::software);
    gpu_reset(1);
    gpu_gp1_write(0x08000001u);
    gpu_gp1_write(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_gp1_write(0x07000000u | (64u << 10) | 16u);  // 48 lines keep the pictures small
    gpu_gp1_write(0x05000000u);  // display start (0, 0)
    gpu_gp1_write(0x03000000u);
  }
  void TearDown() override {
    renderer_install(nullptr, RendererKind::software);
    WsGpu::TearDown();
  }
  static void draw_area() { words({0xE3000000u, 0xE4000000u | (47u << 10) | 319u, 0xE5000000u}); }
};

TEST_F(WsGolden, NativeWideSceneFillsTheMargins) {
  ws_set_full_2d(true);
  ws_set_nw_hud_corners(true);
  ws_set_nw_phase_backdrop(true);
  wide(2);
  draw_area();
  ASSERT_EQ(sw_wide_width(), 426);
  words({0x60402010u, xy(0, 0), 0x00300140u});                          // full screen: widened to 426
  words({0x6000A0F0u, xy(40, 6), 0x000C0000u | 240u});                   // backdrop band: stretched
  words({0x30FF4040u, xy(-40, 20), 0x0040FF40u, xy(60, 18), 0x004040FFu, xy(10, 44)});  // into the margin
  words({0x7800F0F0u, xy(10, 2)});                                       // HUD at the left edge
  words({0x78F0F000u, xy(300, 2)});                                      // HUD at the right edge
  words({0x6800FFFFu, xy(160, 40)});                                     // a dot in the middle stays
  std::vector<uint32_t> out(426 * 48);
  ASSERT_EQ(sw_render_wide_display(out.data(), 426 * 4, 0, 0, 48), 426 * 48);
  golden_check("ws_native_wide", out, 426, 48, "415e70e53cd822c6c7468155ba8d26fbccb8bdf290139bf05ccc7e1b413d5c57");
}

TEST_F(WsGolden, XSquashSqueezesAUiGroupAboutItsAnchor) {
  ws_set_full_2d(true);
  ws_set_auto_ui_squash(true);
  wide(1);
  draw_area();
  // A list: an empty slot, then a three-piece HUD group near the right edge and one near the left.
  const std::vector<std::vector<uint32_t>> pieces = {
      {0x6000C0FFu, xy(250, 4), 0x000C0040u},
      {0x60FFC000u, xy(250, 18), 0x00080040u},
      {0x600000FFu, xy(292, 4), 0x00160010u},
      {0x6000FF00u, xy(8, 30), 0x00100030u},
  };
  uint32_t a = 0x6000;
  bus_host_write32(a, a + 0x10);
  for (size_t i = 0; i < pieces.size(); ++i) {
    a += 0x10;
    bus_host_write32(a, (3u << 24) | (i + 1 < pieces.size() ? a + 0x10 : 0xFFFFFFu));
    for (int k = 0; k < 3; ++k) bus_host_write32(a + 4 + 4 * k, pieces[i][k]);
  }
  words({0x02302020u, 0, 0x00300140u});  // clear the frame
  ws_scan_ordering_table(0x6000);
  ASSERT_EQ(ui_scan.n, pieces.size());
  a = 0x6000;
  for (const auto& p : pieces) {
    a += 0x10;
    for (int k = 0; k < 3; ++k) {
      gpu_set_gp0_source(a + 4 + 4 * k);
      gpu_gp0_write(p[k]);
    }
  }
  gpu_set_gp0_source(GP0_NO_SOURCE);
  std::vector<uint32_t> out(320 * 48);
  ASSERT_EQ(sw_render_display(out.data(), 320 * 4, 0, 0, 320, 48), 320 * 48);
  golden_check("ws_x_squash", out, 320, 48, "39392db22480671e0913c0b061129ad646ee229c814849041803a2cad22353b7");
}

TEST_F(WsGolden, SplitScreenRightHalfFillsTheWideView) {
  ws_set_full_2d(true);
  wide(2);
  ws_set_viewport_split(true, true);
  ws_set_local_viewport(true, 1);
  gpu_split.left_age = gpu_split.right_age = 0;
  // One split-screen frame: the left player's half, then the right player's, each with its own draw area.
  words({0xE3000000u, 0xE4000000u | (47u << 10) | 159u, 0xE5000000u});
  words({0x60402010u, xy(0, 0), 0x003000A0u});
  words({0xE3000000u | 160u, 0xE4000000u | (47u << 10) | 319u, 0xE5000000u | 160u});
  ASSERT_EQ(ws_viewport_left(), 160);
  ASSERT_EQ(sw_wide_width(), 426);
  words({0x60104020u, xy(0, 0), 0x003000A0u});    // the right half
  words({0x6000FFFFu, xy(-40, 10), 0x00100030u});  // reaching into the left margin
  words({0x60FF00FFu, xy(140, 30), 0x00080030u});  // and into the right one
  std::vector<uint32_t> out(426 * 48);
  ASSERT_EQ(sw_render_wide_display(out.data(), 426 * 4, 160, 0, 48), 426 * 48);
  ws_set_local_viewport(false, 0);
  ws_set_viewport_split(false, false);
  golden_check("ws_split_right_half", out, 426, 48,
               "0869046138b562dc3c768a2544f97bd527199b4851091561c0fe71159c0a1105");
}

}  // namespace
}  // namespace gpu_test
