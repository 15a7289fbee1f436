// Window-side decisions: default window sizes, the aspect that follows the window, the scale that a target height
// asks for, refresh matching and the swap interval.
#include <gtest/gtest.h>

#include "param_case_name.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "app/frame/frame_env.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_frame.h"
#include "app/frame/sw_presenter.h"
#include "app/frame/window_display.h"

namespace {

// One row of the size table: the usable desktop area, the requested width (0 for no request), the
// aspect a:b, then the window size expected.
struct SizeCase {
  const char* what;
  bool have_bounds;
  int usable_w, usable_h, requested, a, b;
  int width, height;
};

class WindowDefaultSize : public testing::TestWithParam<SizeCase> {};

TEST_P(WindowDefaultSize, FitsTheUsableArea) {
  const SizeCase& c = GetParam();
  // The height goes in as -1, so the value checked below must come from the function and not from
  // the row.
  int w = c.requested, h = -1;
  window_default_size_in(c.have_bounds, c.usable_w, c.usable_h, &w, &h, c.a, c.b);
  EXPECT_EQ(w, c.width) << c.what;
  EXPECT_EQ(h, c.height) << c.what;
}



// Sizes truncate and the height is derived again from the truncated width. On 1920 x 1040, a
// request of 3000 is cut to 1040 * 4 / 3 = 1386, and 1386 * 3 / 4 gives 1039 rather than 1040. At
// 16:9 the base height of 480 gives 853, which leads back to 479. A usable height of 0 switches
// the clamp off, so 853 stands even beside a usable width of 300.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowDefaultSize,
    testing::Values(SizeCase{"1080p desktop 4:3", true, 1920, 1040, 0, 4, 3, 640, 480},
                    SizeCase{"1440p desktop 4:3", true, 2560, 1400, 0, 4, 3, 960, 720},
                    SizeCase{"small request grows", true, 1920, 1040, 500, 4, 3, 640, 480},
                    SizeCase{"large request limited by height", true, 1920, 1040, 3000, 4, 3, 1386, 1039},
                    SizeCase{"wide aspect", true, 1920, 1040, 0, 16, 9, 853, 479},
                    SizeCase{"no bounds", false, 0, 0, 0, 4, 3, 640, 480},
                    SizeCase{"no bounds request kept", false, 0, 0, 800, 4, 3, 800, 600},
                    SizeCase{"zero-height bounds, no clamp", true, 300, 0, 0, 16, 9, 853, 479},
                    SizeCase{"small display", true, 600, 400, 0, 4, 3, 533, 399}),
    case_name<SizeCase>);

// A window size and the widest aspect allowed, where 0:0 sets no limit, followed by the reduced
// fraction expected.
struct AspectCase {
  int w, h, widest_num, widest_den, num, den;
};

// Aspects narrower than 4:3 are raised to it, so 1280 x 1024 (5:4) gives 4:3. 2560 x 1080 reduces
// to 64:27 unless a 16:9 limit cuts it. 1001 x 750 still snaps to 4:3, while 1002 x 750 is far
// enough off to become 167:125.
TEST(FollowWindowAspect, Table) {
  const AspectCase cases[] = {
      {1000, 750, 0, 0, 4, 3},   {1280, 1024, 0, 0, 4, 3},  {1920, 1080, 0, 0, 16, 9}, {1920, 1080, 16, 9, 16, 9},
      {2560, 1080, 16, 9, 16, 9}, {2560, 1080, 0, 0, 64, 27}, {1001, 750, 0, 0, 4, 3},  {1002, 750, 0, 0, 167, 125},
  };
  for (const AspectCase& c : cases) {
    int num = 0, den = 0;
    ASSERT_TRUE(follow_window_aspect(c.w, c.h, c.widest_num, c.widest_den, &num, &den)) << c.w << "x" << c.h;
    EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
    EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
  }
  // The 7s are markers: a refused size returns false and must leave the caller's numerator as it
  // was.
  int num = 7, den = 7;
  EXPECT_FALSE(follow_window_aspect(0, 480, 0, 0, &num, &den));
  EXPECT_FALSE(follow_window_aspect(640, -1, 0, 0, &num, &den));
  EXPECT_EQ(num, 7);
}

// Arguments are the target height, the guest lines, the output height, the largest scale and the
// supersampling in thousandths. 1080 / 240 = 4.5 becomes 5. A target of -1 takes the output height
// times the supersampling: 1080 * 2 / 240 = 9. Targets of 0 and 1 still give scale 1.
TEST(InternalScale, FromTargetHeight) {
  EXPECT_EQ(internal_scale_for_target(1080, 240, 0, 32, 1000), 5);
  EXPECT_EQ(internal_scale_for_target(720, 240, 0, 32, 1000), 3);
  EXPECT_EQ(internal_scale_for_target(240, 240, 0, 32, 1000), 1);
  EXPECT_EQ(internal_scale_for_target(4320, 240, 0, 4, 1000), 4);    // capped
  EXPECT_EQ(internal_scale_for_target(1080, 0, 0, 32, 1000), 5);     // lines 0 reads as 240
  EXPECT_EQ(internal_scale_for_target(-1, 240, 1440, 32, 1000), 6);  // the output's height
  EXPECT_EQ(internal_scale_for_target(-1, 240, 1080, 32, 2000), 9);  // supersampled 2160
  EXPECT_EQ(internal_scale_for_target(1080, 240, 0, 32, 9000), 18);  // supersampling capped at 4x
  EXPECT_EQ(internal_scale_for_target(0, 240, 1080, 32, 1000), 1);
  EXPECT_EQ(internal_scale_for_target(1, 240, 1080, 32, 1000), 1);
}

class PacingTest : public testing::Test {
 protected:
  // The decisions under test read these globals, so each test starts from their default values and
  // changes just the fields it is about.
  void SetUp() override { g_pacing = PacingValues{}; g_present = PresentSettings{}; }
  void TearDown() override { g_pacing = PacingValues{}; }
};

// Each step changes what the previous one left, so the order matters: a field is put back to a
// matching value before the next one is spoiled, which leaves one reason for each 0.
TEST_F(PacingTest, SwapIntervalOnlyWhenThePanelMatchesTheGuest) {
  g_pacing.host_refresh_hz = 60.0;
  EXPECT_EQ(swap_interval_choose(), 1);
  g_pacing.vsync_mode = -1;
  EXPECT_EQ(swap_interval_choose(), -1);
  g_pacing.vsync_mode = 2;  // variable refresh never gives a swap interval
  EXPECT_EQ(swap_interval_choose(), 0);
  g_pacing.vsync_mode = 1;
  g_pacing.host_refresh_hz = 144.0;
  EXPECT_EQ(swap_interval_choose(), 0);
  g_pacing.host_refresh_hz = 60.0;
  g_pacing.vsync_stall_fallback = true;
  EXPECT_EQ(swap_interval_choose(), 0);
  g_pacing.vsync_stall_fallback = false;
  // An interval of 0 is uncapped pacing, where waiting for the panel would bring a cap back.
  g_pacing.pacer_interval_ms = 0.0;
  EXPECT_EQ(swap_interval_choose(), 0);
  g_pacing.pacer_interval_ms = 16.0;
  // A refresh of 0 means unknown, which cannot count as a match.
  g_pacing.host_refresh_hz = 0.0;
  EXPECT_EQ(swap_interval_choose(), 0);
}

// Against a guest near 59.94 Hz, 61.3 Hz is about 2.3 percent off and 60 Hz about 0.1 percent.
// Modes 2 and 0 refuse even at the matching rate.
TEST_F(PacingTest, DriverVsyncMatchesWithinTwoPercent) {
  g_pacing.host_refresh_hz = 61.3;
  EXPECT_FALSE(present_vsync_matches_guest());
  g_pacing.host_refresh_hz = 60.0;
  EXPECT_TRUE(present_vsync_matches_guest());
  g_pacing.vsync_mode = 2;
  EXPECT_FALSE(present_vsync_matches_guest());
  g_pacing.vsync_mode = 0;
  EXPECT_FALSE(present_vsync_matches_guest());
}

TEST_F(PacingTest, RefreshDecidesThePacerInterval) {
  // Values from the caller's environment could replace the rates passed in below, so both are
  // removed and the settings read again.
  unsetenv("PSX_HOST_REFRESH_HZ");
  unsetenv("PSX_HOST_REFRESH_MAX_HZ");
  frame_env_reload();
  testing::internal::CaptureStdout();
  host_refresh_apply(60.0, 144.0, true, false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(g_pacing.pacer_interval_ms, 16.6667, 1e-4);
  EXPECT_EQ(g_pacing.host_refresh_max_hz, 144.0);
  EXPECT_NE(out.find("corvaline: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)"), std::string::npos);
  EXPECT_EQ(swap_interval_choose(), 1);

  testing::internal::CaptureStdout();
  // 144 Hz is no match, so the pacer falls back to 1000 / 59.94 = 16.6834 ms instead of keeping
  // the 16.6667 ms of the call before.
  host_refresh_apply(144.0, 0.0, true, false);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(g_pacing.pacer_interval_ms, 16.6834, 1e-4);
  EXPECT_NE(out.find("host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing"),
            std::string::npos);
  EXPECT_EQ(swap_interval_choose(), 0);

  // An unchanged display within 0.05 Hz logs nothing.
  testing::internal::CaptureStdout();
  // Depends on the 144.0 Hz applied above: the difference is 0.04 Hz, and the third argument is
  // now false.
  host_refresh_apply(144.04, 0.0, false, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  host_refresh_apply(0.0, 0.0, true, false);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("host refresh unknown; keeping 59.94 Hz pacing"), std::string::npos);

  // The variable stands in for a refresh the display does not report: 0.0 is passed, yet 60.0 is
  // stored.
  setenv("PSX_HOST_REFRESH_HZ", "60", 1);
  frame_env_reload();
  testing::internal::CaptureStdout();
  host_refresh_apply(0.0, 0.0, true, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_pacing.host_refresh_hz, 60.0);
  // TearDown restores the pacing values but not the environment, so the variable is removed here
  // and the settings reloaded.
  unsetenv("PSX_HOST_REFRESH_HZ");
  frame_env_reload();
}

// Of the aspects tried, 16:9 and 21:9 are taken, while 4:3, 16:10 and an unset variable give 0:0.
TEST(FrameEnv, SwitchesAndTheOutputAspect) {
  struct Case {
    const char* fill;
    const char* aspect;
    bool fill_on;
    int num, den;
  } cases[] = {{"1", "16:9", true, 16, 9}, {"0", "21:9", false, 21, 9}, {"10", "4:3", true, 0, 0},
               {"", "16:10", false, 0, 0}, {nullptr, nullptr, false, 0, 0}};
  for (const Case& c : cases) {
    // A null entry stands for an unset variable, which needs unsetenv because setenv must be given
    // a string.
    if (c.fill) setenv("PS1_TREVAND_FILL_SCREEN", c.fill, 1);
    else unsetenv("PS1_TREVAND_FILL_SCREEN");
    if (c.aspect) setenv("PS1_TREVAND_OUTPUT_ASPECT", c.aspect, 1);
    else unsetenv("PS1_TREVAND_OUTPUT_ASPECT");
    const PresentOutputSwitches sw = present_output_switches();
    EXPECT_EQ(sw.fill_screen, c.fill_on) << (c.fill ? c.fill : "unset");
    EXPECT_EQ(sw.output_aspect_num, c.num) << (c.aspect ? c.aspect : "unset");
    EXPECT_EQ(sw.output_aspect_den, c.den);
    // The parser gets the same strings directly, null included, and must agree with the reading
    // through the environment.
    const PresentOutputSwitches parsed = present_output_switches_parse(c.fill, c.aspect);
    EXPECT_EQ(parsed.fill_screen, c.fill_on);
    EXPECT_EQ(parsed.output_aspect_num, c.num);
  }
  // "max" in either case and "0" give -1. The numbers 3 and 16 are kept, while 1, 20 and text that
  // is no number fall back to 4.
  const struct {
    const char* v;
    int speed;
  } speeds[] = {{"max", -1}, {"MAX", -1}, {"0", -1}, {"3", 3}, {"16", 16}, {"1", 4}, {"20", 4}, {"x", 4}, {"", 4}};
  for (const auto& s : speeds) {
    setenv("PSX_FAST_FORWARD_SPEED", s.v, 1);
    // The speed is read from stored settings, so a changed variable shows up after a reload.
    frame_env_reload();
    EXPECT_EQ(frame_env().fast_forward_speed, s.speed) << s.v;
  }
  unsetenv("PSX_FAST_FORWARD_SPEED");
  unsetenv("PS1_TREVAND_FILL_SCREEN");
  unsetenv("PS1_TREVAND_OUTPUT_ASPECT");
  frame_env_reload();
}

}  // namespace
