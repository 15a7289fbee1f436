// The per-command steps of GP0 execution that the widened view adds: set_wide_view for every command while
// the camera addresses are set, and the HUD double pass that draws a centred split-screen element once in
// each half.
#include <algorithm>
#include <string>
#include <vector>

#include "core/bus.h"
#include "gpu/core/gpu_state.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/widescreen/ws_bg2d.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

std::vector<std::string> views;

class WsPasses : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    table_ = kRecorder;
    table_.set_wide_view = [](int enabled, int32_t shift, int32_t left, int32_t right) {
      views.push_back("view(" + std::to_string(enabled) + "," + std::to_string(shift) + "," + std::to_string(left) +
                      "," + std::to_string(right) + ")");
      return 0;
    };
    renderer_install(&table_, RendererKind::software);
    views.clear();
    ws_set_full_2d(true);
  }
  void TearDown() override {
    bg2d_reset();
    ws_set_local_viewport(false, 0);
    ws_set_viewport_split(false, false);
    WsGpu::TearDown();
  }
  RendererBackend table_{};
};

TEST_F(WsPasses, WideViewPerCommandWhileTheCameraAddressesAreSet) {
  wide(2);
  words({0x68000000u, xy(10, 10)});
  EXPECT_TRUE(views.empty()) << "no camera addresses: the step does not run";
  ws_set_camera_addresses(0x80005000u, 0x80005002u, 0x80005004u, 0x80005006u);
  bus_host_write16(0x80005000u, 30);
  bus_host_write16(0x80005002u, 0);
  bus_host_write16(0x80005004u, 60);
  bus_host_write8(0x80005006u, 1);
  ws_camera_margins_update();  // 30 of a level 60 wide: margins 30, 30 and splits 23, 23, 0
  views.clear();
  words({0x68000000u, xy(10, 10)});  // a dot
  words({0xE1000000u});              // a command that draws nothing gets the view as well
  EXPECT_EQ(views, (std::vector<std::string>{"view(1,23,23,0)", "view(1,23,23,0)"}));
  wide(1);  // not native-wide: disabled, with the plain margins' zero splits
  views.clear();
  words({0x68000000u, xy(10, 10)});
  EXPECT_EQ(views, (std::vector<std::string>{"view(0,0,0,0)"}));
}

TEST_F(WsPasses, HudPassOffsets) {
  struct Row {
    int32_t pass, want;
  };
  for (const Row r : {Row{-1, 0}, Row{0, -80}, Row{1, 80}}) {
    ws_set_hud_pass(r.pass);
    EXPECT_EQ(ws_hud_pass_offset(), r.want) << r.pass;
  }
  ws_set_hud_pass(-1);
}

TEST_F(WsPasses, CentredSplitScreenElementIsDrawnInEachHalf) {
  ws_set_auto_ui_squash(true);
  wide(1);  // X-squash 4:3
  ws_set_viewport_split(true, true);
  ws_set_local_viewport(true, 0);
  gpu_split.left_age = gpu_split.right_age = 0;
  words({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});  // a full-width draw area
  // The list: an empty slot, then a 40 x 16 rectangle straddling the middle.
  const std::vector<uint32_t> rect = {0x60000000u, xy(140, 20), 0x00100028u};
  bus_host_write32(0x3000, 0x3010u);
  bus_host_write32(0x3010, (3u << 24) | 0xFFFFFFu);
  for (int i = 0; i < 3; ++i) bus_host_write32(0x3014 + 4 * i, rect[i]);
  ws_scan_ordering_table(0x3000);
  ASSERT_EQ(ui_scan.n, 1u);
  ASSERT_EQ(ui_scan_items()[0].centred, 1);
  EXPECT_EQ(ui_scan_items()[0].anchor, 160);
  calls.clear();
  ws_ui_stats.hits = 0;
  for (int i = 0; i < 3; ++i) {
    gpu_set_gp0_source(0x3014 + 4 * static_cast<uint32_t>(i));
    gpu_gp0_write(rect[i]);
  }
  gpu_set_gp0_source(GP0_NO_SOURCE);
  // Squashed about 160 to x 145 and 30 wide, then moved by -80 and +80.
  EXPECT_EQ(calls, (std::vector<std::string>{"flat_rect(65,20,30,16,0x0000)", "flat_rect(225,20,30,16,0x0000)"}));
  EXPECT_EQ(ws_ui_stats.hits, 1u) << "one element drawn twice is one hit";
  EXPECT_EQ(ws_hud_pass_offset(), 0) << "the pass ends with the command";
  // The right half unseen for nine blanks: drawn once, squashed only.
  gpu_split.right_age = 9;
  calls.clear();
  for (int i = 0; i < 3; ++i) {
    gpu_set_gp0_source(0x3014 + 4 * static_cast<uint32_t>(i));
    gpu_gp0_write(rect[i]);
  }
  gpu_set_gp0_source(GP0_NO_SOURCE);
  EXPECT_EQ(calls, (std::vector<std::string>{"flat_rect(145,20,30,16,0x0000)"}));
}

}  // namespace
}  // namespace gpu_test
