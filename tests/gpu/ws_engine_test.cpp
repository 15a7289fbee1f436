// The widescreen engine's mode, ratio and margins, and the 2D-screen detector's decisions frame by frame.
#include <cmath>

#include "core/bus.h"
#include "gpu/widescreen/ws_detectors.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

using WsEngine = WsGpu;

// One aspect and mode with the results they must give. The ratio is the squash factor: 16:9 over
// 4:3 is 4/3 in mode 1, and 1/1 in mode 2, which widens the surface instead.
struct MarginRow {
  const char* name;
  int32_t num, den, mode, guard;
  bool full_2d;
  int32_t ratio_num, ratio_den, extra, native, total, wide_width;
};

TEST_F(WsEngine, MarginsByModeAndAspect) {
  // A third more than 320 is 426, so 106 extra pixels or 53 per side. The guard adds to the extra
  // only: 53 + 7 = 60, while the native margin stays 53. On a 2D frame mode 1 drops its extra,
  // guard included; mode 2 keeps 53 + 5 = 58 but its total falls to 0 and its width to 320.
  const MarginRow rows[] = {
      {"x-squash 16:9", 16, 9, 1, 0, true, 4, 3, 53, 0, 0, 320},
      {"x-squash 16:9 guard 7", 16, 9, 1, 7, true, 4, 3, 60, 0, 0, 320},
      {"x-squash 16:9 on a 2D frame", 16, 9, 1, 7, false, 4, 3, 0, 0, 0, 320},
      {"native-wide 16:9", 16, 9, 2, 0, true, 1, 1, 53, 53, 106, 426},
      {"native-wide 16:9 on a 2D frame", 16, 9, 2, 5, false, 1, 1, 58, 53, 0, 320},
      {"native-wide 4:3", 4, 3, 2, 0, true, 1, 1, 0, 0, 0, 320},
      {"off", 16, 9, 0, 0, true, 1, 1, 0, 0, 0, 320},
      {"aspect 0:0 is 4:3", 0, 0, 1, 0, true, 1, 1, 0, 0, 0, 320},
  };
  for (const MarginRow& r : rows) {
    SCOPED_TRACE(r.name);
    ws_set_full_2d(r.full_2d);
    ws_set_guard_pixels(r.guard);
    ws_configure(r.num, r.den, 0, 0, r.mode);
    EXPECT_EQ(ws_engine.ratio_num, r.ratio_num);
    EXPECT_EQ(ws_engine.ratio_den, r.ratio_den);
    EXPECT_EQ(ws_extra_per_side(), r.extra);
    EXPECT_EQ(ws_native_margin(), r.native);
    EXPECT_EQ(ws_total_extra_width(), r.total);
    EXPECT_EQ(ws_wide_width(), r.wide_width);
    // Native-wide counts as active even at 4:3, where the margin is 0, so active does not imply a
    // wider surface.
    EXPECT_EQ(ws_native_wide_active(), r.mode == 2 && r.full_2d ? 1 : 0);
  }
}

TEST_F(WsEngine, ReportCarriesTheRatioAsDenominatorThenNumerator) {
  ws_set_full_2d(true);
  wide(1);
  WidescreenReport r{};
  ws_state_report(&r);
  EXPECT_EQ(r.ratio_den, 3);
  EXPECT_EQ(r.ratio_num, 4);
  EXPECT_EQ(r.ratio_active, 1);
  EXPECT_EQ(r.squash_active, 1);
  EXPECT_EQ(r.x_margin, 53);
  EXPECT_EQ(r.mode, 1);
  // A null report leaves nothing to compare; the call only has to return.
  ws_state_report(nullptr);
}

TEST_F(WsEngine, MarginOverrideForcesTheExtraWidth) {
  ws_set_full_2d(true);
  wide(2);
  // Zero is a real override that removes the margin; a negative value, as below, withdraws the
  // override and brings the computed 53 back.
  ws_set_margin_override(0);
  EXPECT_EQ(ws_extra_per_side(), 0);
  EXPECT_EQ(ws_activation_margin(), 0);
  ws_set_margin_override(2147483647);
  EXPECT_EQ(ws_extra_per_side(), 2147483647);
  ws_set_margin_override(-1);
  EXPECT_EQ(ws_extra_per_side(), 53);
  ws_set_activation_guard_pixels(4);
  // The activation guard comes on top of the extra width: 53 + 4 = 57.
  EXPECT_EQ(ws_activation_margin(), 57);
}

TEST_F(WsEngine, GameplayStateWordDecidesBeforeFull2d) {
  ws_set_full_2d(true);
  wide(1);
  const uint32_t values[] = {7, 9};
  ws_set_gameplay_state(0x80001000u, values, 2);
  // 8 is not among the listed values, so the frame is 2D although full 2D is on. The host write to
  // 0x1000 reaches the same RAM word as 0x80001000.
  bus_host_write32(0x1000, 8);
  EXPECT_EQ(ws_frame_is_2d(), 1);
  EXPECT_EQ(ws_extra_per_side(), 0);
  bus_host_write32(0x1000, 9);
  EXPECT_EQ(ws_frame_is_2d(), 0);
  EXPECT_EQ(ws_extra_per_side(), 53);
}

TEST_F(WsEngine, TwentyFourBitDisplayIsAMovieEvenWithFull2d) {
  ws_set_full_2d(true);
  wide(1);
  EXPECT_EQ(ws_frame_is_2d(), 0);
  // Bit 4 selects 24-bit colour; the low bits keep the 320-dot width.
  gpu_gp1_write(0x08000011u);
  set_frame(1001);
  EXPECT_EQ(ws_frame_is_2d(), 1);
}

TEST_F(WsEngine, CallbacksForce2dAndDeclareGameplay) {
  wide(2);
  ws_set_force_2d_callback([] { return 1; });
  EXPECT_EQ(ws_frame_is_2d(), 1);
  ws_set_force_2d_callback(nullptr);
  // Removing the callback does not widen the frame: the detector's own answer is 2D too, until the
  // gameplay callback supplies the evidence.
  EXPECT_EQ(ws_frame_is_2d(), 1) << "no gameplay evidence yet";
  ws_set_gameplay_callback([] { return 1; });
  EXPECT_EQ(ws_in_gameplay_state(), 1);
  EXPECT_EQ(ws_frame_is_2d(), 0);
  ws_set_gameplay_callback(nullptr);
}

// Draws four polygons reaching past the left edge in the current frame.
void offscreen_burst() {
  for (int i = 0; i < 4; ++i) {
    gpu_gp0_write(0x20000000u);
    // -60 is cut to the 11-bit vertex field, 0x7C4, with Y 0.
    gpu_gp0_write(0x00000000u | (static_cast<uint32_t>(-60) & 0x7FFu));
    gpu_gp0_write(0x00100000u);
    gpu_gp0_write(0x00100010u);
  }
}

struct HistoryRow {
  uint32_t burst, last_48, first_2d;
};

// The first 2D frame is max(B + 13, L + 9). B 1010 with L 1020 gives max(1023, 1029) = 1029; L
// 1014 ties at 1023, and L 1015 is the first to push it to 1024. L 1005 lies before the loop
// starts at 1009, so that row tests the burst alone.
TEST_F(WsEngine, HistoryWidensFromABurstUntilMaxOfBurstPlus13AndHeavyProjectionPlus9) {
  // The burst is confirmed in its second frame B; the last frame of 48 projections is L.
  const HistoryRow rows[] = {{1010, 1005, 1023}, {1010, 1020, 1029}, {1010, 1014, 1023}, {1010, 1015, 1024}};
  for (const HistoryRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "B " << r.burst << " L " << r.last_48);
    set_frame(1000);
    ws_reset_trackers();
    wide(1);
    uint32_t first_2d = 0;
    // Starts one frame before B because confirmation takes bursts in two successive frames. If no
    // 2D frame comes within 40, first_2d stays 0 and the row fails.
    for (uint32_t f = r.burst - 1; f < r.burst + 40 && first_2d == 0; ++f) {
      set_frame(f);
      ws_trackers.last_sprite_tag = f;  // a sprite tag each frame keeps the gameplay gate open
      if (f == r.burst - 1 || f == r.burst) offscreen_burst();
      if (f <= r.last_48) {
        // 16 calls of 3 make the 48 projections that mark a heavy frame.
        for (int k = 0; k < 16; ++k) ws_count_gte_projections(3);
      }
      const int is_2d = ws_frame_is_2d();
      if (f == r.burst) {
        EXPECT_EQ(is_2d, 0);
      }
      // Answers before B are ignored, since the burst is not yet confirmed there.
      if (f > r.burst && is_2d) first_2d = f;
    }
    EXPECT_EQ(first_2d, r.first_2d);
  }
}

TEST_F(WsEngine, AFrameCounterStepBackClearsTheHold) {
  wide(1);
  for (uint32_t f = 1009; f <= 1016; ++f) {
    set_frame(f);
    ws_trackers.last_sprite_tag = f;
    if (f <= 1010) offscreen_burst();
    if (f >= 1010) {
      EXPECT_EQ(ws_frame_is_2d(), 0);
    }
  }
  // Back to an earlier frame (a state load) whose heavy projections would otherwise keep the hold.
  set_frame(1012);
  // With the burst wiped, only the heavy frame 1011 could hold, and 1011 + 9 = 1020 would still
  // cover 1012. A 2D answer therefore shows that stepping from 1016 back to 1012 dropped the hold.
  ws_offscreen.confirmed = 0;
  ws_trackers.last_sprite_tag = 1012;
  ws_trackers.last_48_proj = 1011;
  EXPECT_EQ(ws_frame_is_2d(), 1);
}

TEST_F(WsEngine, ProjectionCounterTracksFramesOfFortyEight) {
  set_frame(2000);
  // Counts add up within a frame: 47 stays below the mark and one more reaches it. Frame 2001 then
  // follows directly with 48 of its own, which makes it the second heavy frame in a row.
  ws_count_gte_projections(47);
  EXPECT_NE(ws_trackers.last_48_proj, 2000u);
  ws_count_gte_projections(1);
  EXPECT_EQ(ws_trackers.last_48_proj, 2000u);
  set_frame(2001);
  ws_count_gte_projections(48);
  EXPECT_EQ(ws_trackers.proj_prev, 48u);
  EXPECT_EQ(ws_trackers.last_double_48, 2001u);
  set_frame(2003);
  ws_count_gte_projections(1);
  EXPECT_EQ(ws_trackers.proj_prev, 0u) << "a skipped frame leaves no previous count";
}

// Kept at namespace scope so that the callback lambda can read it without a capture.
int g_class = 0;

// Class 1 arms the hold and stores the detector's answer r, class 2 reuses the stored answer while
// armed, and class 0 disarms. The order of the steps matters, as each depends on the state the one
// before left.
TEST_F(WsEngine, FrameClassCallbackHoldsItsDecisionWhileArmed) {
  wide(2);
  ws_set_frame_class_callback([] { return g_class; });
  // No gameplay evidence: the detector says 2D (r = 1).
  g_class = 1;
  EXPECT_EQ(ws_frame_is_2d(), 1) << "armed: r cached";
  // Every frame widened now (r = 0), but the armed decision holds for class 2 on the same display.
  ws_set_full_2d(true);
  g_class = 2;
  EXPECT_EQ(ws_frame_is_2d(), 1);
  g_class = 0;
  EXPECT_EQ(ws_frame_is_2d(), 0) << "disarmed: r";
  g_class = 2;
  EXPECT_EQ(ws_frame_is_2d(), 0) << "class 2 without arming: r";
  ws_set_frame_class_callback(nullptr);
}

}  // namespace
}  // namespace gpu_test
