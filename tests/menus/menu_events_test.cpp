// Host hotkeys and menu keys through SDL's event queue under the dummy video driver, with the host's switches
// faked and the menus' clock injected.
#include <cstring>
#include <functional>

#include "cdrom/controller.h"
#include "menu_fixture.h"
#include "menus/menu_events.h"
#include "spu/audio_output.h"

using namespace menu_test;

namespace {

// Pushes key events into SDL's queue, lets one menu_handle_event call drain them, and then looks
// at what the menus asked of the host. FakeHost records those requests and holds the values the
// menus read back. The fixture wires a MenuHost of small lambdas to it, while message boxes go to
// the scripted runner and notices to the collected list. Time is a plain counter, so a test never
// waits. State that the menus keep between events has to be reset before the next case.
struct FakeHost {
  int display_mode = 0, preference = 0, set_mode_result = 0;
  std::vector<int> modes_set;
  int fast_forward = 0, fps = 0;
  bool scanlines = false;
  float strength = 0.5f;
  std::vector<uint32_t> lockouts;
  int netplay = 0;
  std::vector<std::string> exits;
  uint32_t now = 1000;
};
// The lambdas below capture nothing and reach the current fixture's record through this pointer,
// so it must be set before a menu call can run them.
FakeHost* g_host = nullptr;

// An ASSERT here leaves just this helper, not the calling test; the test goes on with the event
// missing from the queue.
void push_key(int32_t sym, int32_t scancode, uint16_t mod, bool repeat = false, bool down = true) {
  SDL_Event e;
  // SDL_Event is a union, so clearing the whole of it gives the fields not set below a defined
  // value.
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class MenuEvents : public MenuMachine {
 protected:
  void SetUp() override {
    // The base goes first: it starts SDL's video and installs a menu_host holding just the
    // renderer, which the fuller record below replaces.
    MenuMachine::SetUp();
    host = FakeHost{};
    g_host = &host;
    g_boxes.clear();
    g_answers.clear();
    menu_set_choice_runner(scripted_runner);
    // A sleep moves the counter forward by the requested milliseconds and returns at once.
    menu_set_clock(MenuClock{[] { return g_host->now; }, [](uint32_t ms) { g_host->now += ms; }});
    MenuHost ops;
    ops.renderer = [] { return test_renderer(); };
    ops.display_mode = [] { return g_host->display_mode; };
    ops.set_display_mode = [](int m) {
      g_host->modes_set.push_back(m);
      // The request is recorded even when it fails, but the mode changes only on result 0, so a
      // simulated failure leaves the old mode in force.
      if (g_host->set_mode_result == 0) g_host->display_mode = m;
      return g_host->set_mode_result;
    };
    ops.fullscreen_preference = [] { return g_host->preference; };
    ops.set_fullscreen_preference = [](int m) { g_host->preference = m; };
    ops.fast_forward_toggle = [] { ++g_host->fast_forward; };
    ops.fps_display_toggle = [] { ++g_host->fps; };
    ops.scanlines = [](float* s) {
      // The caller may pass null when it wants just the on/off state.
      if (s) *s = g_host->strength;
      return g_host->scanlines;
    };
    ops.set_scanlines = [](bool on, float s) {
      g_host->scanlines = on;
      g_host->strength = s;
    };
    ops.input_lockout_arm = [](uint32_t now) { g_host->lockouts.push_back(now); };
    ops.netplay_active = [] { return g_host->netplay; };
    ops.exit_with_reason = [](const char* why) { g_host->exits.push_back(why); };
    menu_host = ops;
    // Starting SDL can queue events of its own; dropping them lets a test count exactly what it
    // pushed.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    g_host = nullptr;
    MenuMachine::TearDown();
  }
  FakeHost host;
};

TEST_F(MenuEvents, HotkeysActOnTheRunningGame) {
  struct Row {
    const char* what;
    std::function<void()> press;
    std::function<void(const FakeHost&)> check;
  };
  const Row rows[] = {
      {"Ctrl+F2 is no menu key", [] { push_key(SDLK_F2, SDL_SCANCODE_F2, KMOD_LCTRL); },
       [](const FakeHost&) { EXPECT_TRUE(g_boxes.empty()); }},
      {"Alt+Return goes fullscreen (borderless by default), a repeat does nothing",
       [] {
         push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
         push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, true);
       },
       [](const FakeHost& h) {
         // One entry proves that the repeated press was dropped. With preference 0 the mode asked
         // for is 1.
         EXPECT_EQ(h.modes_set, std::vector<int>{1});
         EXPECT_EQ(notices(), std::vector<std::string>{"Fullscreen"});
       }},
      {"F9 shows the diagnostics and never reaches TurboToggle", [] { push_key(SDLK_F9, SDL_SCANCODE_F9, 0); },
       [](const FakeHost& h) {
         ASSERT_EQ(g_boxes.size(), 1u);
         EXPECT_EQ(g_boxes[0].title, "Brindlecraft");
         // rfind from position 0 is a prefix test; the text after "Settings: " is left unchecked.
         EXPECT_EQ(g_boxes[0].message.rfind("Native port diagnostics\nWindow: 0 x 0\nRenderer: Software fallback\n"
                                            "Internal scale: 1x\nSettings: ",
                                            0),
                   0u)
             << g_boxes[0].message;
         EXPECT_EQ(h.fast_forward, 0);
         // 1000 is the fake clock's starting value, so the lockout was armed with the injected
         // time.
         EXPECT_EQ(h.lockouts, std::vector<uint32_t>{1000});
       }},
      {"F6 toggles the scanlines on", [] { push_key(SDLK_F6, SDL_SCANCODE_F6, 0); },
       [](const FakeHost& h) {
         EXPECT_TRUE(h.scanlines);
         EXPECT_EQ(notices(), std::vector<std::string>{"Scanlines on"});
       }},
      {"F the FPS read-out, Ctrl+M the capture mark",
       [] {
         push_key(SDLK_f, SDL_SCANCODE_F, 0);
         push_key(SDLK_m, SDL_SCANCODE_M, KMOD_RCTRL);
       },
       [](const FakeHost& h) {
         EXPECT_EQ(h.fps, 1);
         EXPECT_EQ(notices(), std::vector<std::string>{"Capture mark needs a debug-tools build"});
       }},
      {"F5 explains the cheats; F1's Diagnostics shows the settings file only",
       [] {
         // The F5 box takes -1 and closes. The F1 box takes 2, the index of "Diagnostics", and the
         // box this opens finds no answers left and gets -1 as well.
         g_answers = {-1, 2};
         push_key(SDLK_F5, SDL_SCANCODE_F5, 0);
         push_key(SDLK_F1, SDL_SCANCODE_F1, 0);
       },
       [](const FakeHost& h) {
         ASSERT_EQ(g_boxes.size(), 3u);
         EXPECT_EQ(g_boxes[0].message, "Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
         EXPECT_EQ(g_boxes[1].title, "Game settings");
         EXPECT_EQ(g_boxes[1].choices, (std::vector<std::string>{"Display", "Controllers", "Diagnostics", "Close"}));
         EXPECT_EQ(g_boxes[2].message.rfind("Settings file:\n", 0), 0u);
         // Three boxes but two lockouts: the diagnostics box opened from within F1's menu adds
         // none.
         EXPECT_EQ(h.lockouts.size(), 2u);
       }},
      {"F7 opens the save-state menu", [] { push_key(SDLK_F7, SDL_SCANCODE_F7, 0); },
       [](const FakeHost&) {
         EXPECT_TRUE(savestate_menu_state().open);
         EXPECT_TRUE(savestate_menu_state().shortcut_latch);
         EXPECT_EQ(savestate_menu_state().opening_key, SDLK_F7);
         EXPECT_TRUE(osd_savestate_menu_open());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The record is overwritten in place, so g_host stays valid. Without these resets a row would
    // see the boxes, notices or open menu of the row before it.
    host = FakeHost{};
    g_boxes.clear();
    notices().clear();
    savestate_menu_reset();
    r.press();
    EXPECT_TRUE(menu_handle_event());
    // With a null buffer SDL_PeepEvents counts the matching events and removes none.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0) << "no event is left";
    r.check(host);
  }
}

TEST_F(MenuEvents, HeldVolumeKeyRaisesToOneHundred) {
  master_volume_set(88);
  push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0);
  // Unlike Alt+Return, repeats count here. Five steps of 5 from 88 would reach 113, so the result
  // also proves the cap at 100.
  for (int i = 0; i < 4; ++i) push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true);
  menu_handle_event();
  EXPECT_EQ(master_volume(), 100);
  push_key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0);
  menu_handle_event();
  EXPECT_EQ(master_volume(), 95);
}

TEST_F(MenuEvents, FullscreenFromFullscreenGoesWindowedAndFailuresSaySo) {
  host.display_mode = 2;
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT);
  menu_handle_event();
  // Leaving fullscreen asks for mode 0, whichever fullscreen mode was active.
  EXPECT_EQ(host.modes_set, std::vector<int>{0});
  host.preference = 2;
  host.set_mode_result = -1;
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT);
  menu_handle_event();
  // The second press starts from windowed mode, so it asks for the preferred mode 2. The refused
  // request is still in the list, and the notice reports the failure.
  EXPECT_EQ(host.modes_set, (std::vector<int>{0, 2}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"Windowed", "Fullscreen change failed"}));
}

TEST_F(MenuEvents, CtrlCCyclesTheLidAndWritesItsLine) {
  std::vector<uint8_t> before(cdrom_state_size()), after(cdrom_state_size());
  cdrom_state_save(before.data());
  testing::internal::CaptureStdout();
  push_key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
  menu_handle_event();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
  // The accented letter takes two bytes in UTF-8, so the line is 39 bytes long including the
  // newline, though it shows 37 characters.
  EXPECT_EQ(out.size(), 39u);
  cdrom_state_save(after.data());
  // The drive's whole saved state is compared, so the test needs no access to the field that
  // changed.
  EXPECT_NE(before, after) << "the lid opened";
  EXPECT_EQ(notices(), std::vector<std::string>{"CD reinsert"});
}

TEST_F(MenuEvents, DuringNetplayMenusOnlyExplainAndEscapeEndsTheRun) {
  host.netplay = 1;
  push_key(SDLK_F2, SDL_SCANCODE_F2, 0);
  push_key(SDLK_F8, SDL_SCANCODE_F8, 0);
  // One call below handles the three keys in order: F2 and F8 each give a box, and the escape
  // still gets through to the exit.
  push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_LSHIFT);
  menu_handle_event();
  ASSERT_EQ(g_boxes.size(), 2u);
  for (const Box& b : g_boxes) EXPECT_EQ(b.message, "Settings cannot be changed during netplay.");
  // The explaining box arms no lockout, unlike the menus opened outside netplay.
  EXPECT_TRUE(host.lockouts.empty());
  EXPECT_EQ(host.exits, std::vector<std::string>{"netplay_escape"});
}

}  // namespace
