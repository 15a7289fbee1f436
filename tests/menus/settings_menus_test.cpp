// The display and controller settings menus through a scripted menu runner: each path's keys read back from
// "trevand-port.ini" by Python, the exports, the notices, save failures, and button capture on SDL virtual
// game controllers with the menus' clock injected.
#include <cstring>
#include <functional>

#include "base/atomic_file.h"
#include "config/port_settings.h"
#include "host_input/input_binding.h"
#include "host_input/virtual_gamepad.h"
#include "menu_fixture.h"
#include "menus/settings_menus.h"

using namespace menu_test;

namespace {

// Runs the display and controller menus without a screen: scripted_runner answers each box from
// g_answers and records it in g_boxes, so a test scripts a path by choice indexes and then checks
// the boxes, the settings and the saved ini. Host callbacks record the screen modes asked for and
// can refuse them. Button capture also needs time to pass, so pass_delay advances the injected
// clock and runs one g_script step per pass. Tests set answers and script before they call a menu,
// because the call returns only when the menu is left.
constexpr const char* kSaved =
    "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\nYour current game will "
    "keep running.";
constexpr const char* kSaveFailed = "Could not save settings. Check that this game folder is writable.";

uint32_t g_now = 0;
std::vector<std::function<void()>> g_script;
size_t g_pass = 0;
// Modes passed to set_display_mode, in order. An empty list proves that a choice was saved without
// switching the screen.
std::vector<int> g_modes;
// What set_display_mode returns; any value but 0 makes the callback refuse and set an SDL error.
int g_mode_result = 0;
int g_preference = 0;

// Past the end of the script only the clock moves. That is enough to end the capture row with an
// empty script, which waits for its timeout.
void pass_delay(uint32_t ms) {
  g_now += ms;
  if (g_pass < g_script.size()) g_script[g_pass]();
  ++g_pass;
}

class SettingsMenus : public MenuMachine {
 protected:
  void SetUp() override {
    MenuMachine::SetUp();
    g_boxes.clear();
    g_answers.clear();
    g_script.clear();
    g_pass = 0;
    g_now = 100;
    g_modes.clear();
    g_mode_result = 0;
    g_preference = 0;
    menu_set_choice_runner(scripted_runner);
    menu_set_clock(MenuClock{[] { return g_now; }, pass_delay});
    MenuHost ops;
    ops.set_display_mode = [](int m) {
      g_modes.push_back(m);
      // The error text is set before the failure is returned, so that the menu can read it with
      // SDL_GetError and show it.
      if (g_mode_result != 0) SDL_SetError("mode refused by the test");
      return g_mode_result;
    };
    ops.set_fullscreen_preference = [](int m) { g_preference = m; };
    menu_host = ops;
    port_settings_reset();
    ini = dir / "trevand-port.ini";
    // Later port_settings_save calls pass no path, and the tests expect them to write this file.
    // The load therefore follows the reset and names the ini in the test's own directory.
    port_settings_load(port_settings(), ini);
    for (int p = 0; p < 2; ++p) *input_binding(p) = InputBinding{};
    input_device_mappings_clear();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    // Cleared here as well, so a test that ends early cannot leave saves failing for the next one.
    atomic_file_set_step_hook(nullptr);
    for (int p = 0; p < 2; ++p) {
      InputBinding& b = *input_binding(p);
      if (b.gamepad) SDL_GameControllerClose(b.gamepad);
      b = InputBinding{};
    }
    for (SDL_Joystick* j : pads) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    port_settings_reset();
    MenuMachine::TearDown();
  }
  // Python's reading of the file agrees with every expectation ("key=value" or "!key").
  void expect_ini(const std::vector<std::string>& wants) {
#ifdef CV_PYTHON
    // Each argument is wrapped in single quotes for the shell, so an expectation must not contain
    // a single quote itself. Without CV_PYTHON the function accepts its arguments and checks
    // nothing.
    std::string cmd = CV_PYTHON " " CV_SOURCE_DIR "/tests/menus/port_ini_judge.py '" + ini.string() + "'";
    for (const std::string& w : wants) cmd += " '" + w + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
#else
    (void)wants;
#endif
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> t;
    for (const Box& b : g_boxes) t.push_back(b.title);
    return t;
  }
  SDL_Joystick* attach(const char* name) {
    const VirtualPad v = attach_virtual_gamepad(name);
    // EXPECT is used because googletest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_GE(v.device_index, 0) << SDL_GetError();
    pads.push_back(v.joystick);
    return pads.back();
  }
  // A virtual pad as player 1's gamepad.
  SDL_Joystick* player1_pad() {
    SDL_Joystick* j = attach("Capture Pad");
    // The kind comes first, since input_open_controllers is expected to open a gamepad for this
    // binding. Its printed output is captured to keep it out of the test log.
    input_binding(0)->kind = 2;
    testing::internal::CaptureStdout();
    input_open_controllers();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(input_binding(0)->gamepad, nullptr);
    return j;
  }
  std::filesystem::path ini;
  std::vector<SDL_Joystick*> pads;
};

TEST_F(SettingsMenus, DisplayChoicesWriteTheirKeys) {
  struct Row {
    const char* what;
    std::vector<int32_t> answers;
    std::vector<std::string> keys;
    std::vector<std::string> boxes;  // titles of every box shown
    std::vector<int> modes;
  };
  // Answers are choice indexes, one for each box in the order shown. In {0, 2, 0, 5}, 0 opens the
  // presets, 2 picks 1440p 21:9, 0 dismisses the notice and 5 leaves the display menu; -1 leaves
  // it too. A key written as "!aspect" must be absent from the file.
  const Row rows[] = {
      {"1440p 21:9",
       {0, 2, 0, 5},
       {"resolution=1440p", "width=3440", "height=1440", "aspect=21:9"},
       {"Display settings", "Resolution preset", "Brindlecraft", "Display settings"},
       {}},
      {"4K 16:9", {0, 3, 0, -1}, {"resolution=4k", "width=3840", "height=2160", "aspect=16:9"},
       {"Display settings", "Resolution preset", "Brindlecraft", "Display settings"}, {}},
      {"Fit 21:9 applies at once without a notice", {2, 3, 5}, {"fill=0", "aspect=21:9"},
       {"Display settings", "Image fit", "Display settings"}, {}},
      {"Fill Screen leaves the aspect", {2, 0, 5}, {"fill=1", "!aspect"},
       {"Display settings", "Image fit", "Display settings"}, {}},
      {"60 Hz asks for exclusive fullscreen without switching", {3, 1, 0, 5}, {"refresh=60", "fullscreen=2"},
       {"Display settings", "Refresh rate", "Brindlecraft", "Display settings"}, {}},
      {"Desktop leaves the screen mode", {3, 0, 0, 5}, {"refresh=0", "!fullscreen"},
       {"Display settings", "Refresh rate", "Brindlecraft", "Display settings"}, {}},
      {"Windowed switches silently", {1, 0, 5}, {"fullscreen=0"},
       {"Display settings", "Screen mode", "Display settings"}, {0}},
      {"Medium bloom returns to the display menu", {4, 4, 2, 0, 5}, {"bloom=0.25"},
       {"Display settings", "Picture quality", "Bloom", "Brindlecraft", "Display settings"}, {}},
      {"xBR filtering", {4, 1, 2, 0, 5}, {"filter=3"},
       {"Display settings", "Picture quality", "Texture filtering", "Brindlecraft", "Display settings"}, {}},
      {"Cancel writes nothing", {4, 0, 3, 5}, {"!aa"},
       {"Display settings", "Picture quality", "Antialiasing", "Display settings"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    port_settings().entries.clear();
    std::filesystem::remove(ini);
    // Saves the emptied settings so that a "!key" row is judged on a file holding nothing from the
    // row before, even when the menu itself writes nothing.
    port_settings_save(port_settings());
    g_boxes.clear();
    g_modes.clear();
    g_answers = r.answers;
    display_settings_menu();
    EXPECT_EQ(titles(), r.boxes);
    EXPECT_EQ(g_modes, r.modes);
    for (const Box& b : g_boxes) {
      if (b.title == "Brindlecraft") {
        EXPECT_EQ(b.message, kSaved);
      }
    }
    expect_ini(r.keys);
  }
  // The presets were exported as they were chosen: the last one, 4K, is what the environment holds.
  std::string v;
  // Later rows clear the entries, yet the exported value has to outlast that.
  ASSERT_TRUE(port_settings_env_value("PSX_INTERNAL_RESOLUTION", v));
  EXPECT_EQ(v, "4k");
  ASSERT_TRUE(port_settings_env_value("PS1_TREVAND_WINDOW_WIDTH", v));
  EXPECT_EQ(v, "3840");
}

TEST_F(SettingsMenus, ImageFitIsExportedAndShownInTheDisplayMenu) {
  // Picks 21:9, returns to the display menu, then picks Fill Screen. Boxes 2 and 4 are the display
  // menu shown after each choice.
  g_answers = {2, 3, 2, 0, 5};
  display_settings_menu();
  ASSERT_EQ(g_boxes.size(), 5u);
  // rfind with position 0 tests for a prefix: it finds the text at the very start or not at all.
  EXPECT_EQ(g_boxes[2].message.rfind("Fill Screen: Off\n", 0), 0u) << g_boxes[2].message;
  EXPECT_EQ(g_boxes[4].message.rfind("Fill Screen: On\n", 0), 0u) << g_boxes[4].message;
  std::string v;
  ASSERT_TRUE(port_settings_env_value("PS1_TREVAND_OUTPUT_ASPECT", v));
  // Choosing Fill Screen afterwards must not drop the aspect, so both variables are set at the
  // end.
  EXPECT_EQ(v, "21:9");
  ASSERT_TRUE(port_settings_env_value("PS1_TREVAND_FILL_SCREEN", v));
  EXPECT_EQ(v, "1");
}

TEST_F(SettingsMenus, AFailedSaveSaysSoAndKeepsTheValues) {
  // Returning false fails the save at its rename step, so the new content never takes the place of
  // the target file.
  atomic_file_set_step_hook([](AtomicFileStep step) { return step != AtomicFileStep::Rename; });
  g_answers = {4, 2, 1, 0, 1, 0, 5};  // VSync On, then Windowed
  display_settings_menu();
  atomic_file_set_step_hook(nullptr);
  std::vector<std::string> failures;
  for (const Box& b : g_boxes) {
    if (b.title == "Brindlecraft") failures.push_back(b.message);
  }
  // Windowed shows no notice when its save succeeds, as the table above has it, so the second
  // message comes from the failure alone.
  EXPECT_EQ(failures, (std::vector<std::string>{kSaveFailed, kSaveFailed}));
  EXPECT_EQ(port_settings_get(port_settings(), "vsync", ""), "1");
  EXPECT_FALSE(std::filesystem::exists(ini));
  // With the hook gone, a single save writes both values, which shows that they were kept in
  // memory after the failed attempts.
  ASSERT_TRUE(settings_save_and_notify(false));
  expect_ini({"vsync=1", "fullscreen=0"});
}

TEST_F(SettingsMenus, RefusedScreenModeShowsTheErrorAndWritesNothing) {
  g_mode_result = -1;
  g_answers = {1, 2, 0, 5};
  display_settings_menu();
  ASSERT_EQ(g_boxes.size(), 4u);
  EXPECT_EQ(g_boxes[2].message, "mode refused by the test");
  // The default "none" can come back only if the key is absent or holds that very text, so a
  // refused mode was not stored.
  EXPECT_EQ(port_settings_get(port_settings(), "fullscreen", "none"), "none");
  EXPECT_EQ(g_preference, 0);
}

TEST_F(SettingsMenus, PlayerChoicesWriteTheirKeys) {
  struct Row {
    const char* what;
    std::vector<int32_t> answers;
    std::vector<std::string> keys;
  };
  // The first answer picks the player and the second an entry of that player's menu; the final 4
  // is its Back, which also ends the controller menu. The 20% deadzone is stored in axis units:
  // 32767 * 0.2 is 6553.4, cut to 6553.
  const Row rows[] = {
      {"Keyboard for player 1", {0, 0, 1, 4}, {"player0.kind=1", "player0.guid="}},
      {"None for player 2", {1, 0, 2, 4}, {"player1.kind=0", "player1.guid="}},
      {"Digital mode", {0, 2, 1, 4}, {"player0.mode=2"}},
      {"20% deadzone", {1, 3, 3, -1}, {"player1.deadzone=6553"}},
      {"Cancel writes nothing", {0, 3, 4, 4}, {"!player0.deadzone"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    port_settings().entries.clear();
    port_settings_save(port_settings());
    g_boxes.clear();
    g_answers = r.answers;
    controller_settings_menu();
    expect_ini(r.keys);
  }
}

TEST_F(SettingsMenus, PlayerMenuShowsDeviceModeAndDeadzone) {
  g_answers = {0, 4};
  controller_settings_menu();
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[1].title, "Player 1");
  // These are the values shown when nothing has been saved and no controller is attached.
  EXPECT_EQ(g_boxes[1].message, "Device: No controller connected\nMode: Analog\nDeadzone: 10%");
  EXPECT_EQ(g_boxes[1].choices.back(), "Back");
}

TEST_F(SettingsMenus, DeviceListNamesEveryGamepadAndStoresTheChosenGuid) {
  attach("First Pad");
  attach("Second Pad");
  // SDL writes a GUID as 32 hex digits and a terminator, so 40 bytes hold it.
  char guid[40] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(1), guid, sizeof guid);
  // In the device list, 0 to 2 are the fixed choices, so answer 4 is the second pad, SDL device
  // index 1, whose GUID was read above.
  g_answers = {0, 0, 4, 4};
  testing::internal::CaptureStdout();
  controller_settings_menu();
  testing::internal::GetCapturedStdout();
  ASSERT_GE(g_boxes.size(), 3u);
  EXPECT_EQ(g_boxes[2].title, "Choose controller");
  EXPECT_EQ(g_boxes[2].choices, (std::vector<std::string>{"Automatic controller", "Keyboard", "None", "1: First Pad",
                                                          "2: Second Pad", "Cancel"}));
  expect_ini({"player0.kind=2", std::string("player0.guid=") + guid});
}

TEST_F(SettingsMenus, NextPageCyclesAndMappingNeedsAGamepad) {
  // The four 6s turn the page. Then 0 picks the first control, 0 dismisses the message that no
  // controller is there, 7 leaves the mapping menu and 4 the player menu.
  g_answers = {0, 1, 6, 6, 6, 6, 0, 0, 7, 4};
  controller_settings_menu();
  std::vector<std::string> firsts;
  for (const Box& b : g_boxes) {
    if (b.title == "Map buttons") firsts.push_back(b.choices[0]);
  }
  // There are four pages, so the fourth turn is back at "up". The last "up" is the same page shown
  // again after the refusal.
  EXPECT_EQ(firsts, (std::vector<std::string>{"up", "square", "l3", "ls_left", "up", "up"}));
  bool told = false;
  for (const Box& b : g_boxes) told = told || b.message == "Select a connected controller first.";
  EXPECT_TRUE(told);
}

TEST_F(SettingsMenus, CaptureBindsANewlyPressedInput) {
  SDL_Joystick* pad = player1_pad();
  // Bindings are stored per device, under "map.", this GUID and the control's name.
  const std::string guid = input_binding(0)->device_guid;
  struct Row {
    const char* what;
    int32_t page, control;
    std::function<void()> start;                // before "Begin" is answered: what is held
    std::vector<std::function<void()>> script;  // one step per 10 ms pass
    std::string key, value;                     // empty value: nothing bound
  };
  auto press = [pad](SDL_GameControllerButton b, bool on) { SDL_JoystickSetVirtualButton(pad, b, on ? 1 : 0); };
  auto axis = [pad](SDL_GameControllerAxis a, int v) { SDL_JoystickSetVirtualAxis(pad, a, static_cast<Sint16>(v)); };
  // In the first row A is held for the first pass, released in the second, and B is pressed in the
  // fourth, so the empty step between gives the capture a pass with nothing held. An axis is
  // stored by name and direction: a push to -30000 gives "leftx-".
  const Row rows[] = {
      {"a held at Begin is ignored; b pressed after its release binds", 0, 0,
       [&] { press(SDL_CONTROLLER_BUTTON_A, true); },
       {[] {}, [&] { press(SDL_CONTROLLER_BUTTON_A, false); }, [] {}, [&] { press(SDL_CONTROLLER_BUTTON_B, true); }},
       "up", "b"},
      {"left stick left", 3, 2, [] {}, {[&] { axis(SDL_CONTROLLER_AXIS_LEFTX, -30000); }}, "rs_up", "leftx-"},
      {"right trigger", 1, 4, [] {}, {[&] { axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767); }}, "l2", "righttrigger+"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    port_settings().entries.clear();
    g_boxes.clear();
    std::vector<int32_t> answers = {0, 1};
    // Turns to the row's page first. The trigger row, page 1 and control 4, becomes {0, 1, 6, 4,
    // 0, 7, 4}, where the 0 after the control answers Begin.
    for (int p = 0; p < r.page; ++p) answers.push_back(6);
    answers.insert(answers.end(), {r.control, 0, 7, 4});
    g_answers = answers;
    r.start();
    // Virtual inputs reach SDL's state at an update, so this makes a button held by start() count
    // as down before the capture begins.
    SDL_GameControllerUpdate();
    g_script = r.script;
    g_pass = 0;
    controller_settings_menu();
    // Sets the inputs back to zero and updates SDL, so a button or stick from this row is not
    // taken as held in the next.
    for (int b = 0; b < 15; ++b) SDL_JoystickSetVirtualButton(pad, b, 0);
    for (int a = 0; a < 6; ++a) SDL_JoystickSetVirtualAxis(pad, a, 0);
    SDL_GameControllerUpdate();
    expect_ini({"map." + guid + "." + r.key + "=" + r.value});
  }
}

TEST_F(SettingsMenus, CaptureEndsWithoutBindingOnTimeoutEscapeOrRemoval) {
  SDL_Joystick* pad = player1_pad();
  struct Row {
    const char* what;
    std::vector<std::function<void()>> script;
    uint32_t min_ms;
  };
  // Removal has to be the last row, because it takes away the pad that the other rows need.
  const Row rows[] = {
      {"15 s timeout", {}, 15000},
      {"Escape", {[] {
         SDL_Event e;
         std::memset(&e, 0, sizeof e);
         e.type = SDL_KEYDOWN;
         e.key.keysym.sym = SDLK_ESCAPE;
         SDL_PushEvent(&e);
       }},
       0},
      {"removal", {[&] {
         SDL_JoystickClose(pad);
         // The handle was just closed, so it is dropped from the list to keep TearDown from
         // closing it a second time.
         pads.clear();
         SDL_JoystickDetachVirtual(0);
       }},
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    port_settings().entries.clear();
    g_boxes.clear();
    // One 0 more than a successful capture needs: it dismisses the message that nothing was bound.
    g_answers = {0, 1, 0, 0, 0, 7, 4};
    g_script = r.script;
    g_pass = 0;
    const uint32_t start = g_now;
    controller_settings_menu();
    EXPECT_GE(g_now - start, r.min_ms);
    // Passes are 10 ms long, so the 15 s timeout takes 1500 of them and may overrun by less than
    // ten.
    EXPECT_LT(g_now - start, 15100u);
    bool told = false;
    for (const Box& b : g_boxes) {
      told = told || b.message ==
                         "No binding saved. The capture was cancelled, timed out, or the controller disconnected.";
    }
    EXPECT_TRUE(told);
    for (const auto& [key, value] : port_settings().entries) EXPECT_NE(key.rfind("map.", 0), 0u) << key;
  }
}

}  // namespace
