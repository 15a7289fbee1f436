// The host control setters as mods and the debug port call them: the accepted and refused arguments with their
// exact lines and streams, the state after (a refusal changes nothing), the rumble override's eight frames, the
// save-state notices and the after-load resets.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "app/frame/dynres_host.h"
#include "app/frame/frame_input.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/frame_smoothing.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_after_load.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/startup/frontend_config.h"
#include "app/startup/launch_resets.h"
#include "wait_until.h"

namespace {

// The setters write to process-wide state, so tests call this first to stop one case leaking into
// the next. It also leaves the frontend without a window, which the "window without one" row needs
// for its refusal.
void reset_all() {
  g_frontend = FrontendState{};
  g_present = PresentSettings{};
  g_pacing = PacingValues{};
  host_control_reset();
  frontend_config_reset();
  launch_mod_overrides() = LaunchModOverrides{};
}

// Everything a setter may change, compared before and after.
std::string state_text() {
  // The text is built from three stores, because the setters spread their results over the
  // presentation globals, the frontend configuration, the host control state and the launch
  // overrides. Texture filter, pad shortcut bits and rumble are not part of it and have tests of
  // their own below.
  const FrontendConfig& fc = frontend_config();
  const HostControlState& h = host_control();
  const LaunchModOverrides& o = launch_mod_overrides();
  char s[512];
  // Labels, conversions and arguments must stay in step, since the table searches for these exact
  // pieces. snprintf cuts the text at 511 characters, and a field past that point would drop out
  // of the comparison unnoticed.
  std::snprintf(s, sizeof s,
                "aspect=%d:%d adaptive=%d widest=%d:%d frame_ms=%.4f pacer_ms=%.4f vsync=%d override=%d renderer=%d "
                "interp=%d/%d blend=%d source=%d skip=%d accel=%d/%d disc=%d/%d mode=%d/%d policy=%u/%u scan=%d/%.2f",
                g_present.aspect_num, g_present.aspect_den, g_present.follow_window_aspect, g_present.widest_aspect_num,
                g_present.widest_aspect_den, g_pacing.guest_frame_interval_ms, g_pacing.pacer_interval_ms,
                g_pacing.vsync_mode, h.vblank_override, static_cast<int>(fc.renderer), fc.frame_interpolation,
                fc.frame_interpolation_fps, h.interpolation_blend, h.interpolation_source, fc.auto_skip_fmv, o.load_acceleration,
                o.load_release_frames, o.disc_speed, o.instant_rate, h.controller_mode_override[0],
                h.controller_mode_override[1], h.controller_policy[0].initial_mode, h.controller_policy[1].initial_mode,
                fc.scanlines, fc.scanline_strength);
  return s;
}

// Does nothing when called: the policy row needs a callback that is not null, as a null one is
// refused.
void policy_callback() {}

// One setter call with all it should leave behind: return value, both output streams and state. A
// refused row has result 0 and an empty last field, and the test loop relies on that empty field
// to demand unchanged state.
struct SetterRow {
  const char* what;
  // A std::function rather than a plain function pointer, because the NaN row's lambda captures a
  // value.
  std::function<int()> call;
  int result;
  const char* out;    // exact standard output
  const char* err;    // exact standard error
  const char* after;  // a piece of state_text() after an accepted call ("" for a refusal: nothing changes)
};

// The largest argument a setter can be given. It shows that range checks hold at the top of the
// type; as an aspect, the pair is also 1:1, narrower than 4:3.
constexpr uint32_t kMax = 0xFFFFFFFFu;

// Accepted calls report on standard output and refused ones on standard error, and some rows
// expect silence on both. Limits are tested on each side where they are known: load acceleration
// takes 1024 and refuses 1025, and the instant disc budget takes 256 and refuses 257.
TEST(HostControlSetters, ArgumentsLinesAndState) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero differs by setter. Aspect 0:0 is refused as fixed but means no upper limit as adaptive;
  // VBlank rate 0 is uncapped; interpolation rate 0 follows the display. Disc speed 0/0 is
  // refused, while 1024/0 is accepted and stores -1 as the instant rate. VBlank 60 leaves vsync at
  // 1, but 120 and 0 turn it off. Players count from 0, so 2 is out of range.
  const SetterRow rows[] = {
      {"aspect 4:3", [] { return host_set_fixed_aspect(4, 3); }, 1,
       "corvaline: mod selected fixed display aspect 4:3\n", "", "aspect=4:3 adaptive=0"},
      {"aspect 16:9", [] { return host_set_fixed_aspect(16, 9); }, 1,
       "corvaline: mod selected fixed display aspect 16:9\n", "", "aspect=16:9"},
      {"aspect 21:9", [] { return host_set_fixed_aspect(21, 9); }, 1,
       "corvaline: mod selected fixed display aspect 21:9\n", "", "aspect=21:9"},
      {"aspect 3:4 narrower", [] { return host_set_fixed_aspect(3, 4); }, 0, "",
       "corvaline: mod rejected invalid display aspect 3:4\n", ""},
      {"aspect 100:9", [] { return host_set_fixed_aspect(100, 9); }, 0, "",
       "corvaline: mod rejected invalid display aspect 100:9\n", ""},
      {"aspect 0:0", [] { return host_set_fixed_aspect(0, 0); }, 0, "",
       "corvaline: mod rejected invalid display aspect 0:0\n", ""},
      {"aspect max", [] { return host_set_fixed_aspect(kMax, kMax); }, 0, "",
       "corvaline: mod rejected invalid display aspect 4294967295:4294967295\n", ""},
      {"adaptive 0:0", [] { return host_set_adaptive_aspect(0, 0); }, 1,
       "corvaline: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", "",
       "adaptive=1 widest=0:0"},
      {"adaptive 21:9", [] { return host_set_adaptive_aspect(21, 9); }, 1,
       "corvaline: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "",
       "adaptive=1 widest=21:9"},
      {"adaptive 5:4", [] { return host_set_adaptive_aspect(5, 4); }, 0, "",
       "corvaline: mod rejected invalid adaptive display aspect 5:4\n", ""},
      {"vblank 59", [] { return host_set_vblank_rate(59); }, 0, "",
       "corvaline: mod rejected invalid native VBlank rate 59 FPS\n", ""},
      {"vblank 60 keeps vsync", [] { return host_set_vblank_rate(60); }, 1,
       "corvaline: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
       "frame_ms=16.6667 pacer_ms=16.6667 vsync=1 override=1"},
      {"vblank 120", [] { return host_set_vblank_rate(120); }, 1,
       "corvaline: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n", "",
       "frame_ms=8.3333 pacer_ms=8.3333 vsync=0 override=1"},
      {"vblank 0", [] { return host_set_vblank_rate(0); }, 1,
       "corvaline: mod selected uncapped native guest VBlank pacing\n", "", "frame_ms=0.0000 pacer_ms=0.0000 vsync=0"},
      {"vblank max", [] { return host_set_vblank_rate(kMax); }, 0, "",
       "corvaline: mod rejected invalid native VBlank rate 4294967295 FPS\n", ""},
      {"interpolation 120", [] { return host_set_interpolation_rate(120); }, 1,
       "corvaline: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
       "(no motion vectors)\n",
       "", "vsync=0 override=0 renderer=1 interp=1/120"},
      {"interpolation 0", [] { return host_set_interpolation_rate(0); }, 1,
       "corvaline: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
       "motion vectors)\n",
       "", "interp=1/0"},
      {"interpolation 1001", [] { return host_set_interpolation_rate(1001); }, 0, "",
       "corvaline: mod rejected invalid interpolated frame rate 1001 FPS\n", ""},
      {"blend 0", [] { return host_set_interpolation_blend(0); }, 1,
       "corvaline: frame-interpolation blend = linear crossfade\n", "", "blend=0"},
      {"blend 1", [] { return host_set_interpolation_blend(1); }, 1,
       "corvaline: frame-interpolation blend = motion-adaptive clarity\n", "", "blend=1"},
      {"blend 2", [] { return host_set_interpolation_blend(2); }, 1,
       "corvaline: frame-interpolation blend = hold (render passes supply in-between frames)\n", "", "blend=2"},
      {"blend 3", [] { return host_set_interpolation_blend(3); }, 0, "",
       "corvaline: mod rejected invalid frame-interpolation blend 3\n", ""},
      {"source 1", [] { return host_set_interpolation_source(1); }, 1,
       "corvaline: frame-interpolation source = guest frame flips\n", "", "source=1"},
      {"source 2", [] { return host_set_interpolation_source(2); }, 0, "",
       "corvaline: mod rejected invalid frame-interpolation source 2\n", ""},
      {"fmv skip 1", [] { return host_set_auto_skip_fmv(1); }, 1, "corvaline: mod enabled automatic FMV skipping\n", "",
       "skip=1"},
      {"fmv skip max", [] { return host_set_auto_skip_fmv(kMax); }, 0, "",
       "corvaline: mod rejected invalid auto-skip-FMV value -1\n", ""},
      {"load accel 1024/60", [] { return host_set_load_acceleration(1024, 60); }, 1, "", "", "accel=1024/60"},
      {"load accel 1025", [] { return host_set_load_acceleration(1025, 0); }, 0, "",
       "corvaline: mod rejected load acceleration (multiplier 1025, release frames 0)\n", ""},
      {"disc 0/0", [] { return host_set_disc_speed(0, 0); }, 0, "",
       "corvaline: mod rejected disc speed (divisor 0, instant budget 0)\n", ""},
      {"disc 0/257", [] { return host_set_disc_speed(0, 257); }, 0, "",
       "corvaline: mod rejected disc speed (divisor 0, instant budget 257)\n", ""},
      {"disc 0/256", [] { return host_set_disc_speed(0, 256); }, 1, "", "", "disc=0/256"},
      {"disc 1024/0", [] { return host_set_disc_speed(1024, 0); }, 1, "", "", "disc=1024/-1"},
      {"disc 1025/1", [] { return host_set_disc_speed(1025, 1); }, 0, "",
       "corvaline: mod rejected disc speed (divisor 1025, instant budget 1)\n", ""},
      {"controller 1 digital", [] { return host_set_controller_mode(1, 2); }, 1, "", "", "mode=0/2"},
      {"controller 2", [] { return host_set_controller_mode(2, 1); }, 0, "",
       "corvaline: mod rejected controller-mode override (player 2, mode 1)\n", ""},
      {"policy", [] { return host_set_controller_policy(0, policy_callback, 1, 1); }, 1, "", "", "policy=1/0"},
      {"policy null", [] { return host_set_controller_policy(0, nullptr, 1, 1); }, 0, "",
       "corvaline: mod rejected controller-presentation policy (player 0, initial mode 1)\n", ""},
      {"bezel empty", [] { return host_set_bezel_artwork(""); }, 0, "",
       "corvaline: mod rejected empty bezel artwork path\n", ""},
      {"bezel null", [] { return host_set_bezel_artwork(nullptr); }, 0, "",
       "corvaline: mod rejected empty bezel artwork path\n", ""},
      {"scanlines 1.5 keeps strength",
       [] {
         // The switch and the strength are judged apart: 1.5 is out of range, so the strength
         // stays at 0.50 while scanlines still go on. The setter's result is not used, hence the
         // fixed 1.
         set_scanlines_option(true, 1.5f);
         return 1;
       },
       1, "", "", "scan=1/0.50"},
      {"scanlines NaN keeps strength",
       [nan] {
         // NaN compares false with every number, so a check that merely looks for values too small
         // or too large would let it through.
         set_scanlines_option(true, nan);
         return 1;
       },
       1, "", "", "scan=1/0.50"},
      {"scanlines 0.25",
       [] {
         // The strength is stored even when scanlines are switched off.
         set_scanlines_option(false, 0.25f);
         return 1;
       },
       1, "", "", "scan=0/0.25"},
      {"shortcut 4", [] { return host_enable_pad_shortcut(4); }, 0, "", "", ""},
      {"auto ui 2", [] { return host_set_auto_ui_size(2); }, 0, "", "", ""},
      {"window 63", [] { return set_window_size(63, 480); }, 0, "", "", ""},
      {"window without one", [] { return set_window_size(640, 480); }, 0, "", "", ""},
      {"rumble player 2", [] { return host_set_rumble(2, 1, 1); }, 0, "", "", ""},
  };
  for (const SetterRow& row : rows) {
    // The expectations below carry no row name of their own, so the trace tells which row failed.
    SCOPED_TRACE(row.what);
    // Resetting for each row makes the rows independent of their order, and expected pieces can
    // count on default values for fields the call does not touch.
    reset_all();
    const std::string before = state_text();
    // Both streams are captured, so a line sent to the wrong one fails twice: once as missing and
    // once as unexpected.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = row.call();
    // Both captures end before the first expectation, so the next row can start new ones.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(err, row.err);
    const std::string after = state_text();
    // An empty piece would be found in any text, so refusals take their own branch and compare the
    // whole state. Accepted rows check just the named piece.
    if (row.after[0] == '\0') EXPECT_EQ(after, before);
    else EXPECT_NE(after.find(row.after), std::string::npos) << after;
  }
}

TEST(HostControlSetters, ShortcutBitsAndTextureFilter) {
  reset_all();
  // Cleared by hand before and after, so bits from elsewhere cannot count and bit 3 does not stay
  // on for later tests.
  g_pad_shortcut_enable_bits = 0;
  EXPECT_EQ(host_enable_pad_shortcut(3), 1);
  EXPECT_EQ(host_enable_pad_shortcut(kMax), 0);
  // Shortcut 3 sets bit 3, which is 8. The refused index must add nothing.
  EXPECT_EQ(g_pad_shortcut_enable_bits, 8u);
  g_pad_shortcut_enable_bits = 0;
  host_set_texture_filter(2);
  EXPECT_EQ(frontend_config().texture_filtering, 2);
  // The refusal is seen through the stored value: 3 is out of range, so the earlier 2 stays.
  host_set_texture_filter(3);
  EXPECT_EQ(frontend_config().texture_filtering, 2);
}

// The frame number is passed in, so the life of the request is checked without running frames:
// offsets 0 to 7 from its stamp raise the motors, and 8 and 9 leave the pad's own levels alone.
TEST(HostControlSetters, RumbleOverrideRaisesTheMotorsForEightFrames) {
  reset_all();
  ASSERT_EQ(host_set_rumble(1, 1, 300), 1);
  const uint32_t stamp = host_control().rumble_request[1].frame_stamp;
  // A level of 300 is capped at 255 and does not wrap to 44 as a plain cast to a byte would.
  EXPECT_EQ(host_control().rumble_request[1].large_level, 255);
  for (uint32_t d = 0; d < 10; ++d) {
    // The starting levels differ from the raised ones, so an expired request is visible as 0 and
    // 40 coming back unchanged.
    uint8_t small = 0, large = 40;
    host_rumble_raise(1, stamp + d, &small, &large);
    EXPECT_EQ(small, d < 8 ? 0xFF : 0) << d;
    EXPECT_EQ(large, d < 8 ? 255 : 40) << d;
    uint8_t other_small = 0, other_large = 0;
    host_rumble_raise(0, stamp + d, &other_small, &other_large);
    // The request belongs to player 1. Both levels are unsigned, so a sum of 0 means player 0 got
    // neither.
    EXPECT_EQ(other_small + other_large, 0);
  }
}

// Slots count from 0 in the code and from 1 in the notice, so slot 11 reads as 12.
TEST(HostAfterLoad, SaveStateNotices) {
  struct Row {
    bool is_load;
    int32_t slot;
    bool ok;
    const char* text;
  } rows[] = {{true, 2, true, "Loaded slot 3"},
              {true, 0, false, "Load failed slot 1"},
              {false, 11, true, "Saved slot 12"},
              {false, 4, false, "Save failed slot 5"}};
  for (const Row& r : rows) {
    uint32_t ms = 0;
    savestate_report_result(r.is_load, r.slot, r.ok);
    EXPECT_STREQ(host_last_notice(&ms), r.text);
    EXPECT_EQ(ms, 2000u);
  }
  // The lockout holds for 90 ms of SDL's clock with nothing pressed: a check that ended inside them must find it
  // active. A machine that kept this thread off the processor past them tells nothing, and loads again.
  uint32_t soft = 0, hard = 0;
  bool active = false, inside = false;
  const auto end = cvtest::hang_guard_end();
  // Repeats until one check is known to have ended before the soft deadline, or until the guard
  // time runs out. Each pass loads again and so starts a fresh lockout.
  while (!inside && std::chrono::steady_clock::now() < end) {
    // Read before the load, while the upper bound below reads the clock after it. The deadline
    // must lie between the two plus 90 ms, however long the call took.
    const uint32_t now = SDL_GetTicks();
    savestate_report_result(true, 2, true);
    savestate_input_lockout_deadlines(&soft, &hard);
    EXPECT_GE(soft, now + 90);
    EXPECT_LE(soft, SDL_GetTicks() + 90);
    // The hard deadline comes 610 ms after the soft one, or 700 ms after the load.
    EXPECT_EQ(hard - soft, 610u);
    active = savestate_input_lockout_active();
    // Must come after the activity check: if the clock is still short of the deadline here, it was
    // so during the check too. The signed difference stays right when the millisecond counter
    // wraps.
    inside = static_cast<int32_t>(SDL_GetTicks() - soft) < 0;
  }
  EXPECT_TRUE(active);
  uint32_t ms = 0;
  savestate_toast(0, 0, "Slot busy");
  EXPECT_STREQ(host_last_notice(&ms), "Slot busy");
  // This toast lasts 3000 ms, against 2000 ms for a load or save result.
  EXPECT_EQ(ms, 3000u);
}

TEST(HostAfterLoad, ResetsSmoothingPacingAndArmsTheHold) {
  reset_all();
  host_set_smooth_60fps(true);
  uint32_t frame[64] = {};
  smooth_60fps_apply(frame, 8, 8, true);
  // Without a stored frame the later check for an empty history would pass for no reason, so the
  // test stops here if there is none.
  ASSERT_TRUE(smooth_60fps_has_history());
  // Any value other than 0 will do: it shows that the load clears the deadline instead of finding
  // it already 0.
  host_frame_limiter()->deadline = 12345;
  host_after_state_load();
  EXPECT_FALSE(smooth_60fps_has_history());
  EXPECT_EQ(host_frame_limiter()->deadline, 0u);
  EXPECT_EQ(dynres_pending_load_hold(), 2.0);
  // The pending hold outlives this test unless it is set back to 0.
  dynres_hold_after_load(0.0);
}

// Each flag alone is enough for a resync, and with none set there is no resync.
TEST(HostAfterLoad, ResyncRows) {
  struct Row {
    const char* what;
    bool d24, mdec, cd, xa, applies;
  } rows[] = {{"24-bit", true, false, false, false, true},
              {"MDEC within 8", false, true, false, false, true},
              {"CD stream", false, false, true, false, true},
              {"XA", false, false, false, true, true},
              {"none", false, false, false, false, false}};
  for (const Row& r : rows) EXPECT_EQ(present_resync_applies(r.d24, r.mdec, r.cd, r.xa), r.applies) << r.what;
}

// The request holds at most 511 characters plus the terminator, which is just what a 512-byte
// buffer can take.
TEST(HostControlSetters, PresentShotPathLimits) {
  reset_all();
  const std::string long_path(600, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(present_shot_request(long_path.c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("present shot refused"), std::string::npos);
  char buffer[512];
  // A refused path leaves no request behind to take.
  EXPECT_EQ(present_shot_take(buffer, sizeof buffer), 0);
  const std::string fits(511, 'b');
  EXPECT_EQ(present_shot_request(fits.c_str()), 1);
  char small[16];
  EXPECT_EQ(present_shot_take(small, sizeof small), 0);  // too short: the request stays
  EXPECT_EQ(present_shot_take(buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), fits);
  // A successful take uses up the request, so the second one finds nothing.
  EXPECT_EQ(present_shot_take(buffer, sizeof buffer), 0);
  EXPECT_EQ(present_shot_request(""), 0);
  EXPECT_EQ(present_shot_request(nullptr), 0);
}

}  // namespace
