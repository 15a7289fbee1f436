// The controller settings menu: each player's device, pad mode, stick deadzone and per-device button mappings
// recorded by pressing the wanted gamepad input, written to the port settings.
#include <SDL.h>

#include <string>
#include <vector>

#include "config/port_settings.h"
#include "core/crash_hooks.h"
#include "host_input/input_binding.h"
#include "menus/menu_run.h"
#include "menus/settings_menus.h"

namespace {

// Shows the controller menus and turns the choices made there into string entries of the port
// settings. controller_settings_menu picks a player and loops over four branches that take the
// same zero-based player number. A branch writes its keys with set_key and then calls
// apply_and_save, so a change is applied and saved at once. Button mapping goes from map_buttons
// through map_control to capture, which polls held_input until a fresh input appears. The 24 names
// here are both menu texts and the last part of the mapping keys.
constexpr const char* kControls[kInputControls] = {
    "up",     "down",   "left", "right", "cross", "circle", "square",  "triangle", "l1",      "r1",      "l2",
    "r2",     "l3",     "r3",   "start", "select", "ls_up", "ls_down", "ls_left",  "ls_right", "rs_up", "rs_down",
    "rs_left", "rs_right"};
constexpr uint32_t kCaptureMs = 15000;

void set_key(const std::string& key, const std::string& value) { port_settings().entries[key] = value; }

// Players count from 0 here, so the menu's Player 1 has keys starting with player0.
std::string prefix(int player) { return "player" + std::to_string(player) + "."; }

void apply_and_save() {
  input_apply_player_settings();
  settings_save_quietly();
}

void choose_device(int player) {
  std::vector<std::string> texts = {"Automatic controller", "Keyboard", "None"};
  // Maps a listed gamepad to its SDL joystick index, since joysticks that are not game controllers
  // are skipped: if index 0 is skipped, the first entry can hold 1.
  std::vector<int> positions;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const char* name = SDL_GameControllerNameForIndex(i);
    texts.push_back(std::to_string(positions.size() + 1) + ": " + (name ? name : "Controller"));
    positions.push_back(i);
  }
  texts.push_back("Cancel");
  // Taken once texts is complete, as adding to it could move the strings and leave these pointers
  // dangling.
  std::vector<const char*> choices;
  for (const std::string& t : texts) choices.push_back(t.c_str());
  const int32_t c = menu_run_choice("Choose controller", choices.data(), static_cast<int32_t>(choices.size()),
                                    "Connect your wired PS4 controller before opening this list.");
  if (c < 0 || c >= static_cast<int32_t>(choices.size()) - 1) return;
  const std::string p = prefix(player);
  // Kind 2 covers both the automatic choice and a listed gamepad; the guid tells them apart, empty
  // for automatic.
  set_key(p + "kind", c == 1 ? "1" : c == 2 ? "0" : "2");
  std::string guid;
  if (c >= 3) {
    const int position = positions[c - 3];
    SDL_JoystickGUID id{};
    // A gamepad may have been unplugged while the list was open, so the index is checked again.
    if (position < SDL_NumJoysticks()) id = SDL_JoystickGetDeviceGUID(position);
    char text[40] = {};
    SDL_JoystickGetGUIDString(id, text, sizeof text);
    guid = text;
  }
  set_key(p + "guid", guid);
  apply_and_save();
}

void pad_mode(int player) {
  static const char* const kChoices[] = {"Analog", "Digital", "Cancel"};
  const int32_t c = menu_run_choice("PS1 pad mode", kChoices, 3, "Older games may require Digital mode.");
  if (c != 0 && c != 1) return;
  set_key(prefix(player) + "mode", c == 0 ? "1" : "2");
  apply_and_save();
}

void deadzone(int player) {
  static const char* const kChoices[] = {"5%", "10%", "15%", "20%", "Cancel"};
  const int32_t c = menu_run_choice("Deadzone", kChoices, 5, "Choose stick deadzone");
  if (c < 0 || c > 3) return;
  // Steps of 5% of the full axis range, truncated: choice 1, 10%, stores 3276.
  set_key(prefix(player) + "deadzone", std::to_string((c + 1) * 32767 / 20));
  apply_and_save();
}

// The first pressed button's name, else the first axis beyond 18000 with "-" or "+"; empty when nothing is held.
// `any` tells whether anything at all qualified.
std::string held_input(SDL_GameController* g) {
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    if (!SDL_GameControllerGetButton(g, static_cast<SDL_GameControllerButton>(b))) continue;
    if (const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b))) return name;
  }
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
    const int v = SDL_GameControllerGetAxis(g, static_cast<SDL_GameControllerAxis>(a));
    // About 55% of full travel, so a resting or slightly moved stick does not count.
    if (v > 18000 || v < -18000) {
      const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(a));
      return std::string(name ? name : "") + (v < 0 ? "-" : "+");
    }
  }
  return {};
}

// Waits for a newly pressed input of the gamepad: inputs held at the start count only after everything has been
// released once. Empty when cancelled (Escape, a window close, the gamepad gone) or after 15 seconds.
std::string capture(SDL_GameController* g, const char* control) {
  const uint32_t t0 = menu_now_ms();
  SDL_Window* window = menu_host.window();
  // Copied, because SDL may free its title string when a new title is set.
  const std::string kept = window && SDL_GetWindowTitle(window) ? SDL_GetWindowTitle(window) : "";
  if (window) {
    SDL_SetWindowTitle(window, (std::string("Bind ") + control + " - press button / move stick (Esc cancels)").c_str());
  }
  std::string result;
  bool armed = false;
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    if (menu_now_ms() - t0 > kCaptureMs - 1) break;
    bool cancelled = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        // Handled by the host once the menus have been left.
        SDL_PushEvent(&e);
        cancelled = true;
        // The next poll could return the event just pushed back, so staying in this loop might
        // never end.
        break;
      }
      if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) cancelled = true;
    }
    if (cancelled || crashdiag_exit_requested() || !SDL_GameControllerGetAttached(g)) break;
    const std::string candidate = held_input(g);
    // Arming after a moment with nothing held keeps a button still down from the menu from being
    // recorded.
    if (candidate.empty()) armed = true;
    if (armed && !candidate.empty()) {
      result = candidate;
      break;
    }
    menu_delay_ms(10);
  }
  if (window) SDL_SetWindowTitle(window, kept.c_str());
  return result;
}

void map_control(int player, const char* control) {
  InputBinding* b = input_binding(player);
  if (!b || !b->gamepad) {
    menu_show_info("Select a connected controller first.");
    return;
  }
  const int32_t instance = b->instance_id;
  static const char* const kBegin[] = {"Begin", "Cancel"};
  const std::string message = std::string("Bind ") + control +
                              ".\nRelease the controller, then click Begin.\nPress the desired button or move a "
                              "stick. Escape cancels. Timeout: 15 seconds.";
  if (menu_run_choice("Map controller button", kBegin, 2, message.c_str()) != 0) return;
  const std::string result = capture(b->gamepad, control);
  // The gamepad can be gone or replaced after the capture; the instance id check keeps the result
  // from being stored under another device. The key holds the device guid and no player, so
  // gamepads with the same guid share their mappings.
  if (!result.empty() && b->gamepad && b->instance_id == instance) {
    set_key(std::string("map.") + b->device_guid + "." + control, result);
    apply_and_save();
  } else {
    menu_show_info("No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
  }
}

void map_buttons(int player) {
  for (int page = 0;;) {
    const char* choices[8];
    // Four pages of six cover the 24 controls; on page 2 choice 1 is index 13, r3.
    for (int i = 0; i < 6; ++i) choices[i] = kControls[6 * page + i];
    choices[6] = "Next page";
    choices[7] = "Back";
    const int32_t c = menu_run_choice("Map buttons", choices, 8, "Choose a PS1 button or stick direction.");
    if (c < 0 || c == 7) return;
    if (c == 6) {
      page = (page + 1) % 4;
      continue;
    }
    map_control(player, kControls[6 * page + c]);
  }
}

std::string player_message(int player) {
  const InputBinding* b = input_binding(player);
  std::string device = "No controller connected";
  if (b && b->gamepad) {
    const char* name = SDL_GameControllerName(b->gamepad);
    device = name ? name : "";
  } else if (b && b->kind == 1) {
    device = "Keyboard";
  }
  // Without a binding the text falls back to Analog and a zero deadzone.
  const int32_t mode = b ? b->mode : 1, dz = b ? b->deadzone : 0;
  return "Device: " + device + "\nMode: " + (mode == 2 ? "Digital" : "Analog") +
         "\nDeadzone: " + std::to_string(dz * 100 / 32767) + "%";
}

}  // namespace

void controller_settings_menu() {
  static const char* const kPlayers[] = {"Player 1", "Player 2", "Back"};
  const int32_t player = menu_run_choice("Controllers", kPlayers, 3, "Select player");
  if (player != 0 && player != 1) return;
  static const char* const kChoices[] = {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"};
  // Same order as kChoices, whose index selects the function; Back has no entry and leaves before
  // the lookup.
  static void (*const kBranches[])(int) = {choose_device, map_buttons, pad_mode, deadzone};
  const std::string title = "Player " + std::to_string(player + 1);
  for (;;) {
    // Built anew on each pass, so that a change just made in a branch can show.
    const std::string message = player_message(player);
    const int32_t c = menu_run_choice(title.c_str(), kChoices, 5, message.c_str());
    if (c < 0 || c > 3) return;
    kBranches[c](player);
  }
}
