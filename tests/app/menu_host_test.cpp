// The host operations start-up gives the in-game menus and the on-screen display: a menu's input lockout lasts
// 90 ms and up to 700 ms, the screen mode and fullscreen preference are the window's own, and the OpenGL
// presenter's layer 3 is the save-state menu picture while it shows.
#include <gtest/gtest.h>

#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/menu_host.h"
#include "app/frame/window_display.h"
#include "app/frame/host_records.h"
#include "render_gl/gl_host.h"
#include "menus/menu_run.h"
#include "menus/osd.h"

namespace {

TEST(MenuHost, MenusReachTheHostsOwnState) {
  host_records_fill_frame(nullptr, nullptr);

  // A menu closing at 5000 ms: pad input locked until 5090 ms, and while held until 5700 ms.
  menu_host.input_lockout_arm(5000);
  uint32_t soft = 0, hard = 0;
  savestate_input_lockout_deadlines(&soft, &hard);
  EXPECT_EQ(soft, 5090u);
  EXPECT_EQ(hard, 5700u);

  window_mode_state_reset();
  g_fullscreen_preference = 0;
  EXPECT_EQ(menu_host.display_mode(), 0);
  menu_host.set_fullscreen_preference(2);
  EXPECT_EQ(g_fullscreen_preference, 2);
  EXPECT_NE(menu_host.set_display_mode(1), 0) << "no window: the switch fails";
  EXPECT_EQ(menu_host.window(), g_frontend.window);
  EXPECT_EQ(menu_host.renderer_kind(), RendererKind::software);

  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  osd_savestate_menu_reset();
  EXPECT_EQ(gl_host.osd_any_visible(), 0);
  EXPECT_EQ(gl_host.osd_layer_image(3, &px, &w, &h), 0);
  osd_savestate_menu_set(1, 4);
  EXPECT_EQ(gl_host.osd_any_visible(), 1);
  EXPECT_EQ(gl_host.osd_layer_image(3, &px, &w, &h), 1);
  EXPECT_NE(px, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(gl_host.osd_layer_image(0, &px, &w, &h), 0) << "the text layer is empty in this build";
  EXPECT_EQ(px, nullptr);

  osd_savestate_menu_reset();
  g_fullscreen_preference = 0;
  savestate_input_lockout_arm(0);
  menu_host = MenuHost{};
  gl_host = GlHost{};
}

}  // namespace
