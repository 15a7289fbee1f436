// The netplay local view: the game's split and aspect values, and the aspect chosen when a session starts.
#include <gtest/gtest.h>

#include <string>

#include "app/netplay/netplay_local_view.h"
#include "app/startup/frontend_config.h"
#include "config/game_config.h"
#include "gpu/widescreen.h"

namespace {

// Drives the local view in two steps from tables of rows: netplay_local_view_from_game turns the
// game's viewport strings into a split flag and an aspect kind, then
// netplay_local_view_aspect_apply combines them with the netplay flag to set the view and the
// display aspect. The results live in process-wide state, so the parse has to come before the
// apply. The second test stops after the parse and checks what it stored.
TEST(NetplayLocalViewTest, AspectChoice) {
  struct Row {
    const char* what;
    const char* viewport;
    const char* aspect;
    bool netplay;
    int32_t display_w, display_h;  // before the choice
    bool on;
    int32_t want_w, want_h;
    bool adaptive;
    // The whole of standard output, compared for equality, so a missing or extra line fails the
    // row.
    std::string out;
  };
  const std::string fixed16 = "corvaline: mod selected fixed display aspect 16:9\n";
  const std::string fixed21 = "corvaline: mod selected fixed display aspect 21:9\n";
  const Row rows[] = {
      {"no netplay turns the view off", "vertical_split", "16:9", false, 4, 3, false, 4, 3, false, ""},
      {"no split turns the view off", "", "16:9", true, 4, 3, false, 4, 3, false, ""},
      {"unknown aspect turns the view off", "vertical_split", "32:9", true, 4, 3, false, 4, 3, false, ""},
      {"16:9", "Vertical_Split", "16:9", true, 4, 3, true, 16, 9, false, fixed16},
      {"21:9", "vertical_split", "21:9", true, 4, 3, true, 21, 9, false, fixed21},
      {"fixed keeps 21:9", "vertical_split", "fixed", true, 21, 9, true, 21, 9, false, fixed21},
      {"fixed on 4:3 becomes 16:9", "vertical_split", "fixed", true, 4, 3, true, 16, 9, false, fixed16},
      {"adaptive", "VERTICAL_SPLIT", "adaptive", true, 4, 3, true, 16, 9, true,
       fixed16 + "corvaline: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A row sets only width and height itself; aspect_adaptive comes from this reset, so one row's
    // choice can't leak into the next.
    frontend_config_reset();
    // The starting shape matters for "fixed": 21:9 is kept, while 4:3 becomes 16:9. Rows that turn
    // the view off must leave it unchanged.
    frontend_config().aspect_width = r.display_w;
    frontend_config().aspect_height = r.display_h;
    GameConfig g;
    g.local_viewport = r.viewport;
    g.local_viewport_aspect = r.aspect;
    netplay_local_view_from_game(g);
    ::testing::internal::CaptureStdout();
    netplay_local_view_aspect_apply(r.netplay);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), r.out);
    EXPECT_EQ(ws_local_view_setting().on, r.on);
    if (r.on) {
      EXPECT_EQ(ws_local_view_setting().player, -1);  // no library: no local seat
    }
    EXPECT_EQ(frontend_config().aspect_width, r.want_w);
    EXPECT_EQ(frontend_config().aspect_height, r.want_h);
    EXPECT_EQ(frontend_config().aspect_adaptive, r.adaptive);
  }
  frontend_config_reset();
}

TEST(NetplayLocalViewTest, GameValues) {
  struct Row {
    const char* viewport;
    const char* aspect;
    const char* renderer;
    bool split;
    // 1 is 16:9, 2 is 21:9, 3 is adaptive, 4 is fixed, and 0 is text that isn't recognised, such
    // as 16:10.
    int32_t kind;
    // The renderer name is matched with its letter case, unlike the viewport: "projection" gives
    // false but "Projection" gives true.
    bool non_projection;
  };
  const Row rows[] = {
      {"vertical_split", "16:9", "projection", true, 1, false},
      {"VERTICAL_SPLIT", "21:9", "", true, 2, true},
      {"vertical", "adaptive", "Projection", false, 3, true},
      {"", "fixed", "", false, 4, true},
      {"", "16:10", "", false, 0, true},
  };
  for (const Row& r : rows) {
    GameConfig g;
    g.local_viewport = r.viewport;
    g.local_viewport_aspect = r.aspect;
    g.local_viewport_renderer = r.renderer;
    netplay_local_view_from_game(g);
    EXPECT_EQ(netplay_local_view().split, r.split) << r.viewport;
    EXPECT_EQ(netplay_local_view().aspect_kind, r.kind) << r.aspect;
    // The engine's split flag needs both: a vertical split that is not drawn by projection.
    EXPECT_EQ(ws_local_view_setting().split, r.split && r.non_projection);
    EXPECT_EQ(ws_local_view_setting().split_non_projection, r.non_projection) << r.renderer;
  }
}

}  // namespace
