// Host frames without a window run unthrottled, and the SPU hooks go in whether or not a sound device opens.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/frame/frame_env.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_frame.h"
#include "app/frame/host_video_setup.h"
#include "spu/spu_ports.h"
#include "core/vblank.h"

namespace {

// Both tests share this counter and reset_frontend leaves it alone, so each test zeroes it just
// before the vertical blank it measures.
int g_spu_ticks = 0;
void count_spu_tick() { ++g_spu_ticks; }
int never_suppress() { return 0; }

struct Seen {
  uint64_t calls = 0, last = 0;
};

// Puts back the frontend state only. The hooks that setup installs live in core_host and spu_host,
// so a test that installs them has to clear those two itself.
void reset_frontend() {
  g_frontend = FrontendState{};
  g_present = PresentSettings{};
  g_pacing = PacingValues{};
}

TEST(HeadlessHostFrame, RunsUnthrottled) {
  reset_frontend();
  HostVideoOptions o;
  o.headless = true;
  o.spu_clock_hook = count_spu_tick;
  o.spu_suppress_hook = never_suppress;
  testing::internal::CaptureStdout();
  ASSERT_EQ(host_presentation_setup(o), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "corvaline: headless frontend enabled\n");
  ASSERT_GT(g_pacing.pacer_interval_ms, 0.0);  // a pacer interval exists; headless frames still never wait

  Seen seen;
  // A lambda without captures converts to the plain function pointer the observer takes, so its
  // state travels through the user pointer instead.
  const AppFrameObserver obs{&seen, [](void* u, uint64_t frame) {
                               auto* s = static_cast<Seen*>(u);
                               ++s->calls;
                               s->last = frame;
                             }};
  host_frame_set_observer(&obs);
  // The frame counter is compared as a difference because it runs on across tests. The limiter is
  // also checked as an absolute zero further down, which holds only while nothing in this process
  // has used it.
  const uint64_t limiter_before = frame_limiter_calls();
  const uint64_t frames_before = host_frame_count();
  HostFrameResult r{};
  for (int i = 0; i < 300; ++i) host_frame();
  // One extra call of the work step alone. The count still rises by exactly 300, so this step
  // neither counts as a frame nor reaches the observer.
  host_frame_work(&r);
  // The observer points at seen on this stack frame, so it has to be removed before the test
  // returns.
  host_frame_set_observer(nullptr);
  EXPECT_EQ(frame_limiter_calls() - limiter_before, 0u);
  EXPECT_EQ(frame_limiter_calls(), 0u);
  EXPECT_EQ(host_frame_count() - frames_before, 300u);
  EXPECT_EQ(seen.calls, 300u);
  EXPECT_EQ(seen.last, host_frame_count());
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.netplay_active, 0);
  EXPECT_EQ(r.netplay_tick, -1);
  EXPECT_EQ(g_frontend.window, nullptr);
  // SDL_WasInit returns the initialised part of the mask it is given, so 0 means headless setup
  // never started video.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  // The SPU clock hook runs at each vertical blank.
  g_spu_ticks = 0;
  // Advancing by exactly one frame length crosses one vertical blank, hence one tick.
  vblank_advance(vblank_pacer.frame_length);
  EXPECT_EQ(g_spu_ticks, 1);
  // Drops the counting hooks so that later tests in this process don't call them.
  core_host = CoreHost{};
  spu_host = SpuHost{};
}

// With SDL's dummy drivers a window exists but no audio stream opens: the SPU hooks are installed all the same.
TEST(WindowedSetup, SpuHooksWithoutASoundDevice) {
  reset_frontend();
  HostVideoOptions o;
  o.hidden_window = true;
  o.spu_clock_hook = count_spu_tick;
  o.spu_suppress_hook = never_suppress;
  testing::internal::CaptureStdout();
  const int setup = host_presentation_setup(o);
  // The capture is closed before the assertion, so a failed setup can print what was written.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(setup, 0) << out;
  EXPECT_NE(out.find("TREVAND_DISPLAY renderer=0 requested_scale=1"), std::string::npos);
  EXPECT_NE(out.find("corvaline: present cadence: "), std::string::npos);
  ASSERT_NE(g_frontend.window, nullptr);
  ASSERT_NE(g_frontend.renderer, nullptr);
  // 368640 is 640 * 576, the same minimum the two texture checks below ask for.
  EXPECT_GE(g_frontend.present_capacity, 368640u);
  EXPECT_GE(g_frontend.present_texture_w, 640);
  EXPECT_GE(g_frontend.present_texture_h, 576);
  g_spu_ticks = 0;
  vblank_advance(vblank_pacer.frame_length);
  EXPECT_EQ(g_spu_ticks, 1);
  core_host = CoreHost{};
  spu_host = SpuHost{};
  host_presentation_teardown();
  EXPECT_EQ(g_frontend.window, nullptr);
}

// Both values must be present and in range or neither is used: 1280 is good in the first row but
// is dropped when its partner is 100 or missing. 7680x4320 is still accepted, while a width of
// 8000 is not.
TEST(WindowedSetup, WindowSizeFromTheEnvironmentOnlyAsAValidPair) {
  reset_frontend();
  struct Case {
    const char* w;
    const char* h;
    bool used;
  } cases[] = {{"1280", "960", true}, {"1280", "100", false}, {"8000", "960", false}, {"1280", nullptr, false},
               {"640", "480", true}, {"7680", "4320", true}};
  for (const Case& c : cases) {
    setenv("PS1_TREVAND_WINDOW_WIDTH", c.w, 1);
    if (c.h) setenv("PS1_TREVAND_WINDOW_HEIGHT", c.h, 1);
    else unsetenv("PS1_TREVAND_WINDOW_HEIGHT");
    // Run after each change of the variables, so that host_window_size works from the new values.
    frame_env_reload();
    HostVideoOptions o;
    int w = 0, h = 0;
    host_window_size(o, &w, &h);
    if (c.used) {
      EXPECT_EQ(w, std::atoi(c.w));
      EXPECT_EQ(h, std::atoi(c.h));
    } else {
      // Cross-multiplied to avoid division: a 4:3 size such as 1280x960 gives 3840 on both sides.
      EXPECT_EQ(w * 3, h * 4) << c.w;  // the default size for 4:3
    }
  }
  unsetenv("PS1_TREVAND_WINDOW_WIDTH");
  unsetenv("PS1_TREVAND_WINDOW_HEIGHT");
  frame_env_reload();
}

}  // namespace
