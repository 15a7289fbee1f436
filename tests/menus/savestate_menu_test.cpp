// The save-state menu's loop: keys and player 1's pad (an SDL virtual game controller) pick slots, load, save
// and close; the menus' clock is injected and each pass of the loop runs the next step of a script.
#include <cstring>
#include <functional>

#include "host_input/input_binding.h"
#include "host_input/virtual_gamepad.h"
#include "menu_fixture.h"
#include "menus/menu_events.h"

using namespace menu_test;

namespace {

// Drives the save-state menu through its real loop, using the loop's delay call as the place where
// a test acts. The fixture injects a clock and host callbacks that read these globals; run()
// installs a script and enters savestate_menu_loop, and pass_delay then moves the time on and runs
// one step. Input sent by one step is handled in a later pass, so results are read in a following
// step or after the loop returns. The menu has to be open before run() is called, and SetUp resets
// the shared globals between tests.
uint32_t g_now = 0;
bool g_shortcut = false;
std::vector<uint32_t> g_lockouts;
std::vector<std::function<void()>> g_script;  // one step per pass of the loop
size_t g_pass = 0;

// The clock moves before the step runs, so a step sees the time after the wait. g_pass keeps
// counting once the script is used up, which leaves a menu about 200 idle passes to close by
// itself.
void pass_delay(uint32_t ms) {
  g_now += ms;
  if (g_pass < g_script.size()) g_script[g_pass]();
  ++g_pass;
  // A loop that outlives its script is closed so the test ends (and fails on the state it checks).
  if (g_pass > g_script.size() + 200) savestate_menu_close(true);
}

void key(int32_t sym, uint16_t mod = 0, bool down = true) {
  SDL_Event e;
  // Fields not set below stay zero. That includes the repeat flag, so a second press sent without
  // a release is not marked as a key repeat.
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

class SaveStateMenu : public MenuMachine {
 protected:
  void SetUp() override {
    MenuMachine::SetUp();
    g_now = 5000;
    g_shortcut = false;
    g_lockouts.clear();
    g_script.clear();
    g_pass = 0;
    menu_set_clock(MenuClock{[] { return g_now; }, pass_delay});
    MenuHost ops;
    ops.renderer = [] { return test_renderer(); };
    ops.savestate_shortcut_held = [] { return g_shortcut; };
    ops.input_lockout_arm = [](uint32_t now) { g_lockouts.push_back(now); };
    menu_host = ops;
    make_target(320, 240);
    // SDL's event queue outlives a test; a key left in it would be read by the next test's menu.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // Handles are closed before their devices are detached. Detaching index 0 again and again
  // empties the list because the remaining devices move down.
  void TearDown() override {
    InputBinding& b = *input_binding(0);
    if (b.gamepad) SDL_GameControllerClose(b.gamepad);
    *input_binding(0) = InputBinding{};
    *input_binding(1) = InputBinding{};
    if (pad) SDL_JoystickClose(pad);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    MenuMachine::TearDown();
  }
  // A virtual game controller as player 1's gamepad.
  void attach_pad() {
    const VirtualPad v = attach_virtual_gamepad("Menu Test Pad");
    ASSERT_GE(v.device_index, 0) << SDL_GetError();
    pad = v.joystick;
    // The binding's kind must be set before input_open_controllers, which is expected to open a
    // gamepad for it. Kind 2 is also what the settings menu stores for a chosen controller.
    input_binding(0)->kind = 2;
    testing::internal::CaptureStdout();
    input_open_controllers();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(input_binding(0)->gamepad, nullptr);
  }
  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0); }
  void open_by_key() {
    key(SDLK_F7);
    // Handles the key directly, outside the loop, so the menu is already open at the first
    // scripted pass. No key-up is sent, so F7 still counts as held afterwards.
    menu_handle_event();
    ASSERT_TRUE(savestate_menu_state().open);
  }
  void run(std::vector<std::function<void()>> script) {
    g_script = std::move(script);
    g_pass = 0;
    savestate_menu_loop();
  }
  SDL_Joystick* pad = nullptr;
};

TEST_F(SaveStateMenu, KeysPickSlotsAndClose) {
  struct Row {
    const char* what;
    int32_t start;
    std::vector<int32_t> keys;
    int32_t slot;
  };
  // There are twelve slots, 0 to 11, and the digit keys count from one, so 3 gives slot 2. In the
  // third row 4 goes to 3, 2 and back to 3, which shows that Up steps down in number.
  const Row rows[] = {
      {"Left from slot 0 wraps to 11", 0, {SDLK_LEFT}, 11},   {"Right from 11 wraps to 0", 11, {SDLK_RIGHT}, 0},
      {"Up and Down step too", 4, {SDLK_UP, SDLK_UP, SDLK_DOWN}, 3}, {"3 picks slot 2", 7, {SDLK_3}, 2},
      {"0 picks slot 9", 0, {SDLK_0}, 9},                      {"- picks slot 10", 0, {SDLK_MINUS}, 10},
      {"= picks slot 11", 0, {SDLK_EQUALS}, 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    savestate_menu_reset();
    savestate_menu_state().selected_slot = r.start;
    open_by_key();
    notices().clear();
    // A row's keys are queued together in one step, and Escape follows a pass later, so the
    // selection is made before the menu closes.
    run({[&] {
           for (int32_t k : r.keys) key(k);
         },
         [] { key(SDLK_ESCAPE); }});
    EXPECT_FALSE(savestate_menu_state().open);
    EXPECT_EQ(savestate_menu_state().selected_slot, r.slot);
    EXPECT_EQ(notices(), std::vector<std::string>{"Save states closed"});
    EXPECT_FALSE(osd_savestate_menu_open());
    // The list is not cleared between rows, but the clock has moved on since, so an entry from an
    // earlier row cannot match.
    EXPECT_EQ(g_lockouts.back(), g_now) << "leaving the loop arms the input lockout";
  }
}

TEST_F(SaveStateMenu, OpeningKeyHeldDoesNotCloseUntilReleasedAndPressedAgain) {
  open_by_key();
  bool open_after_bounce = false;
  run({[] { key(SDLK_F7); },  // the key that opened the menu, still held
       [&] {
         open_after_bounce = savestate_menu_state().open;
         // Release and new press are queued in the same step, so the menu has to take the events
         // in order and not just look at the final key state.
         key(SDLK_F7, 0, false);
         key(SDLK_F7);
       }});
  EXPECT_TRUE(open_after_bounce);
  EXPECT_FALSE(savestate_menu_state().open);
}

TEST_F(SaveStateMenu, LoadsAndSavesAreArmedOrRefused) {
  make_slot_file(4, 1700000000);
  struct Row {
    const char* what;
    int32_t slot;
    int32_t sym;
    uint16_t mod;
    bool open_after;
    bool pending;
    const char* notice;
  };
  // Only slot 4 has a file. Notices number the slots from one, so slot index 2 is reported as
  // "Slot 3".
  const Row rows[] = {
      {"Return on an empty slot", 2, SDLK_RETURN, 0, true, false, "Slot 3 is empty"},
      {"Shift+Return saves", 2, SDLK_RETURN, KMOD_LSHIFT, false, true, nullptr},
      {"s saves", 7, SDLK_s, 0, false, true, nullptr},
      {"l loads a slot that has a file", 4, SDLK_l, 0, false, true, nullptr},
      {"Space loads", 4, SDLK_SPACE, 0, false, true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Without this reset, a request armed by one row would still be pending in the next and hide a
    // key that did nothing.
    savestate_requests_reset();
    savestate_menu_reset();
    savestate_menu_state().selected_slot = r.slot;
    open_by_key();
    notices().clear();
    // Starts as true, so a row that expects false passes only if the second step ran and saw the
    // menu closed.
    bool open_after = true;
    run({[&] { key(r.sym, r.mod); }, [&] {
           open_after = savestate_menu_state().open;
           // Backspace is sent only to a menu that is still open; otherwise the key would stay
           // queued for the next row.
           if (open_after) key(SDLK_BACKSPACE);
         }});
    EXPECT_EQ(open_after, r.open_after);
    EXPECT_EQ(savestate_request_pending(), r.pending) << "the request is armed for the executor";
    if (r.notice) {
      EXPECT_EQ(notices().front(), r.notice);
    } else {
      EXPECT_TRUE(notices().empty()) << "an accepted request closes without \"Save states closed\"";
    }
  }
}

TEST_F(SaveStateMenu, UnavailableSaveStatesAreRefused) {
  savestate_set_unavailable(true);
  open_by_key();
  run({[] { key(SDLK_s); }, [] { key(SDLK_ESCAPE); }});
  // Put back before the checks, because the flag is not part of what SetUp resets here.
  savestate_set_unavailable(false);
  EXPECT_FALSE(savestate_request_pending());
  EXPECT_EQ(notices().front(), "Save states are unavailable in this game mode");
}

TEST_F(SaveStateMenu, PadButtonsLoadSaveAndClose) {
  attach_pad();
  // No row picks a slot, so the file goes in slot 0, where the menu starts after a reset. The load
  // row needs it.
  make_slot_file(0, 1700000000);
  struct Row {
    const char* what;
    SDL_GameControllerButton b;
    bool pending;
    const char* notice;
  };
  const Row rows[] = {{"cross (south) loads", SDL_CONTROLLER_BUTTON_A, true, nullptr},
                      {"square (west) saves", SDL_CONTROLLER_BUTTON_X, true, nullptr},
                      {"circle (east) closes", SDL_CONTROLLER_BUTTON_B, false, "Save states closed"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    savestate_requests_reset();
    savestate_menu_reset();
    open_by_key();
    notices().clear();
    // The release in the second step lets the next row begin with its button up.
    run({[&] { button(r.b, true); }, [&] { button(r.b, false); }});
    EXPECT_FALSE(savestate_menu_state().open);
    EXPECT_EQ(savestate_request_pending(), r.pending);
    if (r.notice) {
      EXPECT_EQ(notices(), std::vector<std::string>{r.notice});
    }
  }
}

TEST_F(SaveStateMenu, HeldStickStepsAtOnceThenEvery160Ms) {
  attach_pad();
  open_by_key();
  std::vector<std::pair<uint32_t, int32_t>> seen;  // (time, slot) at each change
  int32_t last = savestate_menu_state().selected_slot;
  std::vector<std::function<void()>> script;
  auto watch = [&] {
    if (savestate_menu_state().selected_slot != last) {
      last = savestate_menu_state().selected_slot;
      seen.push_back({g_now, last});
    }
  };
  script.push_back([&] { SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767); });
  // With the stick pushed at time T, the slot changes at T+8, T+168 and T+328. The last of these
  // watches is at T+360, well before a fourth step at T+488.
  for (int i = 0; i < 45; ++i) script.push_back(watch);  // 360 ms of 8 ms passes
  script.push_back([&] {
    watch();
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  });
  script.push_back(watch);
  script.push_back([&] {
    watch();
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    key(SDLK_ESCAPE);
  });
  run(script);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].second, 1);
  EXPECT_EQ(seen[1].second, 2);
  EXPECT_EQ(seen[1].first - seen[0].first, 160u);
  EXPECT_EQ(seen[2].first - seen[1].first, 160u);
  EXPECT_EQ(seen[2].second, 3);
  EXPECT_EQ(seen[3].second, 2) << "reversing moves at once";
  // The stick is reversed at T+368 and the change is seen at T+376, 48 ms after the one at T+328.
  // Waiting for the repeat interval would take 160 ms.
  EXPECT_EQ(seen[3].first - seen[2].first <= 48, true);
}

TEST_F(SaveStateMenu, PadShortcutHeldAfterOpeningDoesNotCloseUntilPressedAgain) {
  g_shortcut = true;
  savestate_menu_open(0);
  bool open_while_held = false;
  // The two empty steps give the menu passes with the shortcut held down. It is then released and
  // pressed again, and only that second press may close the menu.
  run({[] {}, [] {}, [&] {
         open_while_held = savestate_menu_state().open;
         g_shortcut = false;
       },
       [] { g_shortcut = true; }, [] { g_shortcut = false; }});
  EXPECT_TRUE(open_while_held);
  EXPECT_FALSE(savestate_menu_state().open);
  EXPECT_EQ(notices(), std::vector<std::string>{"Save states closed"});
}

}  // namespace
