// The local viewport: when one half of a split display becomes the widened view, what the engine derives from
// it, the width-site rescale, the split flag, the own-view gate and the wide buffer a split-screen stream picks.
#include <string>
#include <vector>

#include "core/bus.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

// The recording lambdas in SetUp capture nothing, so they cannot reach a fixture member; the log
// therefore sits at file scope, and SetUp empties it for each test.
std::vector<std::string> wide_calls;

// Starts from a copy of the shared recorder table and replaces just the two wide-buffer entries,
// so a test can read which buffer the GP0 stream picked without a real renderer. Each test begins
// with the split on and both halves freshly seen; enabling the viewport is left to the test.
class WsLocalView : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    table_ = kRecorder;
    table_.select_wide_buffer = [](int32_t key) -> void* {
      wide_calls.push_back("select(" + std::to_string(key) + ")");
      return nullptr;
    };
    table_.release_wide_buffer = [] { wide_calls.push_back("release"); };
    renderer_install(&table_, RendererKind::software);
    // Cleared after the install, so that calls made while the table is put in place do not count
    // as a test's own.
    wide_calls.clear();
    ws_set_viewport_split(true, true);
    open_gate();
  }
  void TearDown() override {
    // These settings would otherwise carry over into the next test, so they are undone before the
    // base teardown.
    ws_set_local_viewport(false, 0);
    ws_set_viewport_split(false, false);
    ws_set_own_view_pass(0);
    WsGpu::TearDown();
  }
  // An age counts the blanks since a half was last seen; zero in both opens the gate, and the
  // tests close it with 9.
  static void open_gate() { gpu_split.left_age = gpu_split.right_age = 0; }
  RendererBackend table_{};
};

struct Viewport {
  int active;
  int32_t left, width, wide, margin;
};
// Gathers the return value and the four out-parameters, so one call gives a consistent snapshot.
Viewport viewport() {
  Viewport v{};
  v.active = ws_local_viewport(&v.left, &v.width, &v.wide, &v.margin);
  return v;
}

// The widened width is the half plus a whole margin on either side: 160 + 2 x 133 = 426, one less
// than the 427 computed, because the odd pixel of 267 is dropped. Side -1 is still active and
// gives the left half's numbers.
TEST_F(WsLocalView, HalfOfA320DisplayAt16By9) {
  wide(2);
  struct Row {
    int32_t side;
    int32_t left;
  };
  // h = 160, wide = (320·48 + 18)/36 = 427, e = 267: widened width 426, margin 133; the right half only moves.
  for (const Row r : {Row{0, 0}, Row{1, 160}, Row{-1, 0}}) {
    ws_set_local_viewport(true, r.side);
    const Viewport v = viewport();
    EXPECT_EQ(v.active, 1) << r.side;
    EXPECT_EQ(v.left, r.left) << r.side;
    EXPECT_EQ(v.width, 160);
    EXPECT_EQ(v.wide, 426);
    EXPECT_EQ(v.margin, 133);
    EXPECT_EQ(ws_viewport_left(), r.left);
    EXPECT_EQ(ws_viewport_wide_width(), 426);
  }
  // The rest of the engine works in the viewport.
  ws_set_local_viewport(true, 1);
  // With the viewport active the margin is the half's 133 instead of the 53 that the whole
  // 320-pixel display gets.
  EXPECT_EQ(ws_native_margin(), 133);
  EXPECT_EQ(ws_base_width(), 160);
  EXPECT_EQ(ws_wide_width(), 426);
  EXPECT_EQ(ws_view().left, 160);
  EXPECT_EQ(ws_view().width, 160);
  EXPECT_EQ(ws_extra_per_side(), 133);
  EXPECT_EQ(ws_stretch_x_viewport(426), 160);  // h over the widened width
  // The factor is 160/426, so -213 gives exactly -80; negative positions scale the same way.
  EXPECT_EQ(ws_stretch_x_viewport(-213), -80);
}

// Each row breaks one condition and must switch off the active flag as well as the derived left
// edge and width, which fall to 0.
TEST_F(WsLocalView, ConditionsThatDeactivateIt) {
  struct Row {
    const char* what;
    void (*setup)();
  };
  const Row rows[] = {
      {"not enabled", [] { ws_set_local_viewport(false, 0); }},
      {"X-squash mode", [] { ws_configure(16, 9, 0, 0, 1); }},
      {"4:3", [] { ws_configure(4, 3, 0, 0, 2); }},
      {"24-bit display", [] { gpu_gp1_write(0x08000011u); }},
      {"display off", [] { gpu_gp1_write(0x03000001u); }},
      {"left half unseen for nine blanks", [] { gpu_split.left_age = 9; }},
      {"right half unseen for nine blanks", [] { gpu_split.right_age = 9; }},
      {"state word holds none of the values",
       [] {
         // This array is gone once the lambda returns, yet the check after the loop still expects
         // 4 to match, so the setter has to keep its own copy.
         const uint32_t values[] = {3, 4};
         bus_host_write32(0x80001000u, 5);
         ws_set_viewport_state(0x80001000u, values, 2);
       }},
  };
  for (const Row& r : rows) {
    // Restores everything an earlier row may have changed: mode, colour depth, display enable,
    // state word and ages. The ASSERT below proves the viewport was active before the row's own
    // change.
    wide(2);
    gpu_gp1_write(0x08000001u);
    gpu_gp1_write(0x03000000u);
    ws_set_viewport_state(0, nullptr, 0);
    open_gate();
    ws_set_local_viewport(true, 1);
    ASSERT_EQ(viewport().active, 1) << r.what;
    r.setup();
    EXPECT_EQ(viewport().active, 0) << r.what;
    EXPECT_EQ(ws_viewport_left(), 0) << r.what;
    EXPECT_EQ(ws_viewport_wide_width(), 0) << r.what;
  }
  // The state word holding one of the values opens the gate again.
  bus_host_write32(0x80001000u, 4);
  EXPECT_EQ(viewport().active, 1);
}

// The split flag is the AND of both arguments, while the first argument is also kept by itself,
// even when no split results.
TEST_F(WsLocalView, SplitFlagOnlyFromBothArguments) {
  struct Row {
    bool non_projection, split, want;
  };
  for (const Row r : {Row{false, false, false}, Row{true, false, false}, Row{false, true, false},
                      Row{true, true, true}}) {
    ws_set_viewport_split(r.non_projection, r.split);
    EXPECT_EQ(ws_local_view_setting().split, r.want) << r.non_projection << r.split;
    EXPECT_EQ(ws_local_view_setting().split_non_projection, r.non_projection);
  }
}

TEST_F(WsLocalView, WidthSiteRescaleInXSquash) {
  const uint32_t sites[] = {0x80012000u};
  ws_set_viewport_width_sites(sites, 1);
  // The same physical address through another segment still matches; the next instruction does
  // not.
  EXPECT_EQ(ws_is_viewport_width_site(0xA0012000u), 1);
  EXPECT_EQ(ws_is_viewport_width_site(0x80012004u), 0);
  wide(1);  // ratio 4:3
  ws_set_local_viewport(true, 0);
  struct Row {
    int32_t in, want;
  };
  // Just the exact width of a half is rescaled: 160 x 4/3 = 213.33 comes out as 214, while 150,
  // -160 and the full 320 pass through.
  for (const Row r : {Row{160, 214}, Row{150, 150}, Row{0, 0}, Row{-160, -160}, Row{320, 320}}) {
    EXPECT_EQ(ws_viewport_width(r.in), r.want) << r.in;
  }
  gpu_split.right_age = 9;
  EXPECT_EQ(ws_viewport_width(160), 160) << "gate closed";
  // Reopened so that the next expectation depends on the mode alone.
  open_gate();
  wide(2);
  EXPECT_EQ(ws_viewport_width(160), 160) << "native-wide";
}

// No local viewport is set here, so the margin is that of the full display, (426 - 320) / 2 = 53.
// With the gate on, it appears just between the start and end of a pass.
TEST_F(WsLocalView, OwnViewGateHoldsWideningBackOutsideAPass) {
  wide(2);
  ws_set_own_view_gate(1);
  EXPECT_EQ(ws_extra_per_side(), 0);
  EXPECT_EQ(ws_own_view_gate(), 1);
  ws_set_own_view_pass(1);
  EXPECT_EQ(ws_extra_per_side(), 53);
  ws_set_own_view_pass(0);
  EXPECT_EQ(ws_extra_per_side(), 0);
  ws_set_own_view_gate(0);
  EXPECT_EQ(ws_extra_per_side(), 53);
}

TEST_F(WsLocalView, SplitStreamSelectsTheWideBufferAtTheViewportsLeftEdge) {
  wide(2);
  ws_set_local_viewport(true, 1);
  // Drops whatever the mode and viewport setup logged, leaving the calls caused by the draw-area
  // commands.
  wide_calls.clear();
  // One frame of a split screen: the left half's draw area, then the right half's.
  words({0xE3000000u, 0xE4000000u | (239u << 10) | 159u});
  words({0xE3000000u | 160u, 0xE4000000u | (239u << 10) | 319u});
  // Must stop the test here if nothing was logged, since back() on an empty vector is undefined.
  ASSERT_GE(wide_calls.size(), 2u);
  EXPECT_EQ(wide_calls.back(), "select(160)");
  EXPECT_NE(std::find(wide_calls.begin(), wide_calls.end(), "select(160)"), wide_calls.end());
  // Only the right half's area overlaps the viewport; the left half's releases the buffer.
  wide_calls.clear();
  // This area covers x 0 to 159 and the viewport starts at 160, so they share no pixel.
  words({0xE3000000u, 0xE4000000u | (239u << 10) | 159u});
  EXPECT_EQ(wide_calls.back(), "release");
}

}  // namespace
}  // namespace gpu_test
