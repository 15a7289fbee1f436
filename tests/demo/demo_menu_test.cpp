// The save-state menu on the default title in a window under SDL's dummy video driver: its hotkey opens the
// menu, the frames presented meanwhile read back as the menu picture scaled to the window, and a menu held open
// past the freeze watchdog's threshold leaves no freeze dump (the watchdog thread runs throughout).
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/guest_exceptions.h"
#include "demo_run.h"
#include "menus/menu_run.h"
#include "menus/osd.h"
#include "menus/savestate_menu.h"

namespace fs = std::filesystem;

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

namespace {

void push_key_down(int32_t sym, SDL_Scancode scancode) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  SDL_PushEvent(&e);
}

struct MenuWatch {
  uint32_t opened_ms = 0;     // SDL's clock when the loop's first pass ran
  int64_t opened_epoch = 0;   // the same on the wall clock, in seconds
  bool read_back = false;     // a presented frame was read back
  int width = 0, height = 0;  // the window's output size
  double exact = 0;           // share of pixels equal to the picture's nearest sample
  bool near_all = false;      // every pixel equals a sample within one source pixel of it
  bool closed = false;
  std::set<std::string> dumps_at_close;  // the freeze dumps in the run's folder when the menu was closed
};
MenuWatch g_watch;

// After a pass of the loop has presented: read the window back once, then hold the menu open for 3 s of wall
// clock (well past the watchdog's 1.9 s without a frame) and close it with Escape.
void pass_delay(uint32_t ms) {
  SDL_Delay(ms);
  if (g_watch.opened_ms == 0) {
    g_watch.opened_ms = SDL_GetTicks();
    g_watch.opened_epoch = static_cast<int64_t>(std::time(nullptr));
  }
  SDL_Renderer* r = menu_host.renderer();
  if (!g_watch.read_back && r) {
    g_watch.read_back = true;
    SDL_GetRendererOutputSize(r, &g_watch.width, &g_watch.height);
    const int w = g_watch.width, h = g_watch.height;
    std::vector<uint32_t> got(size_t(w) * h);
    const uint32_t* img = nullptr;
    if (w > 0 && h > 0 && SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, got.data(), w * 4) == 0 &&
        osd_savestate_menu_image(&img, nullptr, nullptr)) {
      uint64_t exact = 0;
      bool near_all = true;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t px = got[size_t(y) * w + x] | 0xFF000000u;
          const int sx = x * 640 / w, sy = y * 480 / h;
          if (px == img[sy * 640 + sx]) {
            ++exact;
            continue;
          }
          bool near = false;
          for (int dy = -1; dy <= 1 && !near; ++dy)
            for (int dx = -1; dx <= 1 && !near; ++dx) {
              const int ax = sx + dx, ay = sy + dy;
              near = ax >= 0 && ay >= 0 && ax < 640 && ay < 480 && px == img[ay * 640 + ax];
            }
          near_all = near_all && near;
        }
      }
      g_watch.exact = double(exact) / (double(w) * h);
      g_watch.near_all = near_all;
    }
  }
  if (!g_watch.closed && SDL_GetTicks() - g_watch.opened_ms >= 3000) {
    g_watch.closed = true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::current_path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("psx_freeze_dump", 0) == 0) g_watch.dumps_at_close.insert(name);
    }
    push_key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  }
}

TEST(DemoSaveStateMenu, HotkeyOpensTheMenuOverTheWindowAndTheWatchdogStaysQuiet) {
  g_watch = MenuWatch{};
  menu_set_clock(MenuClock{nullptr, pass_delay});
  RunOptions o;
  o.window = true;
  uint64_t pressed_at = 0;
  o.on_frame = [&](uint64_t frame, const RunResult&) {
    if (frame == 3) {
      push_key_down(SDLK_F7, SDL_SCANCODE_F7);
      pressed_at = frame;
    }
    // A few frames after the menu closed, the run ends.
    if (g_watch.closed && !savestate_menu_state().open && frame >= pressed_at + 3) sched_request_exit();
  };
  std::vector<std::string> dumps;
  o.inspect = [&](const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("psx_freeze_dump", 0) != 0) continue;
      // psx_freeze_dump_<backend>_<wall>_<seq>.json: a slow start-up (the thread-checking build on a loaded
      // machine) may have its own episode before the menu opens, dumped in the very second the menu opened; a
      // watchdog left running while the menu is held would dump 1.9 s into the hold, in a later second, so only
      // a dump from a second after the opening counts. The exit steps after the close may have an episode of
      // their own too, when a loaded machine keeps them two seconds without a frame: only a dump already there
      // when the menu closed counts.
      if (g_watch.dumps_at_close.count(name) == 0) continue;
      const size_t seq = name.rfind('_'), wall = name.rfind('_', seq - 1);
      if (std::stoll(name.substr(wall + 1, seq - wall - 1)) <= g_watch.opened_epoch) continue;
      std::ifstream in(entry.path());
      std::string head(600, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<size_t>(in.gcount()));
      dumps.push_back(name + ": " + head);
    }
  };
  const RunResult run = run_demo(fs::temp_directory_path(), o);
  menu_set_clock(MenuClock{});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(g_watch.closed) << "the menu opened and was held";
  EXPECT_FALSE(savestate_menu_state().open);
  ASSERT_TRUE(g_watch.read_back);
  EXPECT_GT(g_watch.width, 0);
  EXPECT_GT(g_watch.exact, 0.95) << "the window shows the menu picture scaled to it";
  EXPECT_TRUE(g_watch.near_all);
  EXPECT_TRUE(dumps.empty()) << dumps.front();
}

}  // namespace

#endif
