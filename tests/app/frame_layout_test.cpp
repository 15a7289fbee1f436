// The display layout the host frame keeps in step with the aspect (boot 4:3 hold, follow-window aspect, native
// widescreen), the frame-callback registry, the mouse-capture rule and the present-shot handshake.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame/frame_shortcuts.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "core/game_entry.h"
#include "gte/gte.h"
#include "menus/savestate_menu.h"
#include "render_gl/gl_backend.h"

namespace {

// Leaves the game-entry flag as it is, so tests that set that flag put it back to false
// themselves.
void reset_all() {
  g_frontend = FrontendState{};
  g_present = PresentSettings{};
  g_pacing = PacingValues{};
  gl_renderer_reset();
  host_control_reset();
}

struct LayoutRow {
  const char* what;
  int num, den;
  bool native_wide, projection;
  // In the rows below, 0 is plain 4:3, 1 a wide picture without native widescreen, and 2 native
  // widescreen. The boot hold is reported as -1.
  int mode;
};

TEST(DisplayLayout, ModesAfterTheGameEntry) {
  const LayoutRow rows[] = {
      {"4:3", 4, 3, false, false, 0},
      {"4:3 native-wide", 4, 3, true, false, 0},
      {"16:9 squashed", 16, 9, false, false, 1},
      {"16:9 native-wide", 16, 9, true, false, 2},
      {"21:9 native-wide", 21, 9, true, false, 2},
      {"16:9 projection method", 16, 9, true, true, 1},
  };
  // Without this the boot hold would apply and the configured aspect would not reach the layout.
  game_entry_set_reached(true);
  for (const LayoutRow& r : rows) {
    reset_all();
    g_present.aspect_num = r.num;
    g_present.aspect_den = r.den;
    g_present.native_widescreen = r.native_wide;
    // The projection method overrides the native-wide request: the last row has native_wide set
    // and still expects mode 1, not 2.
    host_control().widescreen_projection = r.projection;
    display_layout_update();
    EXPECT_EQ(host_control().layout_mode, r.mode) << r.what;
    EXPECT_EQ(host_control().layout_num, r.num) << r.what;
    EXPECT_EQ(host_control().layout_den, r.den) << r.what;
    EXPECT_FALSE(g_present.boot_43_lock) << r.what;
  }
  game_entry_set_reached(false);
  reset_all();
}

TEST(DisplayLayout, BootScreensStayAtFourThreeUntilTheGameEntry) {
  reset_all();
  game_entry_set_reached(false);
  g_present.aspect_num = 16;
  g_present.aspect_den = 9;
  // Before the entry the first update sets the hold itself; frames keep it.
  boot_lock_step();
  EXPECT_TRUE(g_present.boot_43_lock);
  // The hold wins over the configured 16:9, which stays stored until the entry is reached.
  EXPECT_EQ(host_control().layout_mode, -1);
  for (int i = 0; i < 5; ++i) boot_lock_step();
  EXPECT_TRUE(g_present.boot_43_lock);
  EXPECT_EQ(host_control().layout_mode, -1);
  // The first frame after the entry releases it and applies the configured aspect.
  game_entry_set_reached(true);
  // The same step function both sets and releases the hold, so the host needs just one call per
  // frame.
  boot_lock_step();
  EXPECT_FALSE(g_present.boot_43_lock);
  EXPECT_EQ(host_control().layout_mode, 1);
  EXPECT_EQ(host_control().layout_num, 16);
  // Without the hold the layout follows every frame.
  g_present.native_widescreen = true;
  boot_lock_step();
  // Only native_widescreen changed since the last step, and the mode goes from 1 to 2 with no
  // separate layout call.
  EXPECT_EQ(host_control().layout_mode, 2);
  game_entry_set_reached(false);
  reset_all();
}

// The factor alone does nothing until display_layout_update passes it on, so an update follows
// each change. Both 1.0 and 0.0 leave the projection distance at 1000, and returning to 1.0 after
// 1.25 has to undo the scaling completely.
TEST(DisplayLayout, FieldOfViewRatio) {
  reset_all();
  game_entry_set_reached(true);
  host_control().fov_factor = 1.0;
  display_layout_update();
  EXPECT_EQ(gte_effective_h(1000), 1000u);
  host_control().fov_factor = 0.0;  // faithful too
  display_layout_update();
  EXPECT_EQ(gte_effective_h(1000), 1000u);
  host_control().fov_factor = 1.25;
  display_layout_update();
  EXPECT_NE(gte_effective_h(1000), 1000u);
  host_control().fov_factor = 1.0;
  display_layout_update();
  EXPECT_EQ(gte_effective_h(1000), 1000u);
  game_entry_set_reached(false);
  reset_all();
}

// The aspect is the window size in lowest terms: 2560x1080 divided by 40 gives 64:27, and 1000x750
// divided by 250 gives 4:3. A window narrower than 4:3 is held there, so 1280x1024, which reduces
// to 5:4, also yields 4:3.
struct FollowRow {
  int w, h;
  bool native_wide;
  int num, den, mode;
};

// The window's shape sets the display aspect, the renderer's aspect and the layout; an unchanged shape does
// nothing.
TEST(FollowWindowAspect, StepUpdatesAspectAndLayout) {
  const FollowRow rows[] = {
      {1920, 1080, false, 16, 9, 1}, {1920, 1080, true, 16, 9, 2}, {1000, 750, false, 4, 3, 0},
      {2560, 1080, false, 64, 27, 1}, {1280, 1024, true, 4, 3, 0},
  };
  game_entry_set_reached(true);
  for (const FollowRow& r : rows) {
    reset_all();
    g_present.aspect_num = 5;  // anything the window does not give
    g_present.aspect_den = 4;
    g_present.native_widescreen = r.native_wide;
    EXPECT_TRUE(follow_window_aspect_step(r.w, r.h)) << r.w << "x" << r.h;
    EXPECT_EQ(g_present.aspect_num, r.num);
    EXPECT_EQ(g_present.aspect_den, r.den);
    int32_t num = 0, den = 0;
    // Reads the renderer's own copy, which has to agree with g_present or the picture and the
    // layout would use different shapes.
    get_display_aspect(&num, &den);
    EXPECT_EQ(num, r.num);
    EXPECT_EQ(den, r.den);
    EXPECT_EQ(host_control().layout_mode, r.mode);
    // The first call already stored this shape, so the same size again reports no change.
    EXPECT_FALSE(follow_window_aspect_step(r.w, r.h));
  }
  // A window with no width has no shape to follow, so the step refuses it instead of working out a
  // ratio.
  EXPECT_FALSE(follow_window_aspect_step(0, 600));
  game_entry_set_reached(false);
  reset_all();
}

// Kept at namespace scope because the callbacks are plain functions without a user argument, so
// they have nowhere else to record.
std::vector<int> g_calls;
void first_callback() { g_calls.push_back(1); }
void second_callback() { g_calls.push_back(2); }

TEST(FrameCallbacks, RunInRegistrationOrderOncePerFrame) {
  reset_all();
  // Lets host_frame_work run its callbacks without any window having been opened.
  g_frontend.headless = true;
  g_calls.clear();
  host_register_frame_callback(first_callback);
  host_register_frame_callback(nullptr);  // ignored
  host_register_frame_callback(second_callback);
  EXPECT_EQ(host_frame_callback_count(), 2u);
  HostFrameResult r{};
  host_frame_work(&r);
  host_frame_work(&r);
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 1, 2}));
  // Resetting the host control also empties the registry, so the next frame adds nothing and the
  // record stays at four calls.
  host_control_reset();
  EXPECT_EQ(host_frame_callback_count(), 0u);
  host_frame_work(&r);
  EXPECT_EQ(g_calls.size(), 4u);
  reset_all();
}

TEST(MouseCapture, RefusedWhileTheHostOwnsInput) {
  reset_all();
  EXPECT_TRUE(mouse_capture_allowed());
  g_frontend.headless = true;
  EXPECT_FALSE(mouse_capture_allowed());
  g_frontend.headless = false;
  // The menu state is separate from g_frontend, so the test closes the menu by hand before it
  // checks that capture is allowed again.
  savestate_menu_state().open = true;
  EXPECT_FALSE(mouse_capture_allowed());
  savestate_menu_state().open = false;
  EXPECT_TRUE(mouse_capture_allowed());
  reset_all();
}

// A request stores a single pending path, a take hands it over and clears it, and done records the
// outcome. Each side reports refusal with 0.
TEST(PresentShot, Handshake) {
  reset_all();
  char path[512];
  g_frontend.headless = true;
  EXPECT_EQ(present_shot_request("/tmp/a.png"), 0);
  // The headless request left nothing pending, so there is nothing to take.
  EXPECT_EQ(present_shot_take(path, sizeof path), 0);
  g_frontend.headless = false;
  EXPECT_EQ(present_shot_request(""), 0);
  EXPECT_EQ(present_shot_request(nullptr), 0);
  EXPECT_EQ(present_shot_request("/tmp/a.png"), 1);
  EXPECT_EQ(present_shot_request("/tmp/b.png"), 1);  // replaces the pending path
  // A null or zero-sized buffer is refused without using up the request, so /tmp/b.png is still
  // there for the later take.
  EXPECT_EQ(present_shot_take(nullptr, 10), 0);
  EXPECT_EQ(present_shot_take(path, 0), 0);
  // The path has 10 characters and needs an eleventh byte for the terminator, so this buffer is
  // one too short; exact, further down, is just enough.
  char small[10];
  EXPECT_EQ(present_shot_take(small, sizeof small), 0);  // "/tmp/b.png" does not fit: kept, never cut
  EXPECT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_STREQ(path, "/tmp/b.png");
  EXPECT_EQ(present_shot_take(path, sizeof path), 0);  // taken once
  EXPECT_EQ(present_shot_request("/tmp/c.png"), 1);
  char exact[11];
  EXPECT_EQ(present_shot_take(exact, sizeof exact), 1);
  EXPECT_STREQ(exact, "/tmp/c.png");
  // A path that does not fit whole is refused, not cut into another file's name.
  EXPECT_EQ(present_shot_request(std::string(512, 'x').c_str()), 0);
  EXPECT_EQ(present_shot_take(path, sizeof path), 0);
  // 511 characters plus the terminator fill path's 512 bytes exactly, which makes this the longest
  // path accepted.
  const std::string longest(511, 'x');
  EXPECT_EQ(present_shot_request(longest.c_str()), 1);
  EXPECT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_EQ(std::string(path), longest);
  // Requests and takes don't move the count; only a finished shot does.
  EXPECT_EQ(present_shot_count(), 0u);
  present_shot_done(1);
  EXPECT_TRUE(present_shot_last_ok());
  present_shot_done(0);
  EXPECT_FALSE(present_shot_last_ok());
  // A failed shot counts too: one success and one failure make 2.
  EXPECT_EQ(present_shot_count(), 2u);
  reset_all();
}

}  // namespace
