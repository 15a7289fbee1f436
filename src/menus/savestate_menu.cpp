// The save-state menu: slot choice by keys or player 1's pad, load and save requests, closing.
#include "menus/savestate_menu.h"

#include <SDL.h>

#include <cstdio>

#include "core/crash_hooks.h"
#include "host_input/hotkeys.h"
#include "host_input/input_binding.h"
#include "host_input/mouse_policy.h"
#include "menus/menu_run.h"
#include "menus/osd.h"
#include "mods/mod_runtime.h"
#include "savestate/slots.h"

namespace {

// Runs the save-state menu as a modal loop over this one state. Each pass takes the pending
// events, reads the pad, presents a frame and waits; keys and buttons end in the same select,
// action and close functions, and clearing `open` is what ends the loop. The selected slot and the
// open flag are kept here and copied to the display with osd_savestate_menu_set after a change, so
// code that changes them must make that call too. savestate_menu_open has to come before
// savestate_menu_loop, which otherwise skips its body.
SaveStateMenuState g_state;

// The remainder of a negative number is negative in C++, hence the added count: -1 becomes 11, and
// 12 becomes 0.
int32_t wrap_slot(int32_t slot) { return ((slot % SAVESTATE_SLOTS) + SAVESTATE_SLOTS) % SAVESTATE_SLOTS; }

void select_slot(int32_t slot) {
  g_state.selected_slot = wrap_slot(slot);
  osd_savestate_menu_set(g_state.open ? 1 : 0, g_state.selected_slot);
}

// The slot a number key picks: "1".."9" slots 0..8, "0" slot 9, "-" slot 10, "=" slot 11; -1 for other keys.
int32_t slot_for_key(int32_t key) {
  // SDL's key codes for printable keys are their character codes, so they compare directly with
  // characters.
  if (key >= '1' && key <= '9') return key - '1';
  if (key == '0') return 9;
  if (key == '-') return 10;
  if (key == '=') return 11;
  return -1;
}

// One key-down inside the loop (not a repeat, not the opening key).
void handle_key(const SDL_KeyboardEvent& k) {
  const int32_t key = k.keysym.sym;
  // Slot keys are tested first, so a menu hotkey bound to one of them picks a slot here and
  // doesn't close the menu.
  if (const int32_t slot = slot_for_key(key); slot >= 0) {
    select_slot(slot);
  } else if (host_keymap_match_event(kHotkeySaveStateMenu, key, k.keysym.scancode, k.keysym.mod) ||
             key == SDLK_ESCAPE || key == SDLK_BACKSPACE) {
    savestate_menu_close(false);
  } else if (key == SDLK_LEFT || key == SDLK_UP) {
    select_slot(g_state.selected_slot - 1);
  } else if (key == SDLK_RIGHT || key == SDLK_DOWN) {
    select_slot(g_state.selected_slot + 1);
  } else if (key == SDLK_RETURN || key == SDLK_SPACE) {
    savestate_menu_action((k.keysym.mod & KMOD_SHIFT) != 0);
  } else if (key == SDLK_l) {
    savestate_menu_action(false);
  } else if (key == SDLK_s) {
    savestate_menu_action(true);
  }
}

// Takes every pending event; false when a window close asked the run to end.
bool drain_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    mouse_policy_handle_event(&e);
    switch (e.type) {
      case SDL_QUIT:
        menu_quit_requested();
        return false;
      case SDL_KEYUP:
        if (g_state.opening_key != 0 && e.key.keysym.sym == g_state.opening_key) g_state.opening_key = 0;
        break;
      case SDL_CONTROLLERDEVICEADDED:
        menu_gamepads_changed(-1, true);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        // SDL gives an instance id in `which` on removal but a device index on adding, which is
        // why the case above passes no id.
        menu_gamepads_changed(e.cdevice.which, true);
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat) break;
        // The opening key would also match the menu hotkey in handle_key, so a further key-down
        // before its release could close the menu.
        if (g_state.opening_key != 0 && e.key.keysym.sym == g_state.opening_key) break;
        handle_key(e.key);
        break;
      default:
        break;
    }
  }
  return true;
}

// One pass of player 1's pad: the shortcut, the three face buttons and the stepping direction.
void pad_pass() {
  const uint32_t now = menu_now_ms();
  int32_t direction = 0, south = 0, west = 0, east = 0;
  const InputBinding* p1 = input_binding(0);
  if (p1 && p1->gamepad) {
    SDL_GameController* g = p1->gamepad;
    auto button = [g](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(g, b) != 0; };
    const int x = SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_LEFTX);
    // The stick counts from about half of its 32767 range. Right or down wins when opposite
    // directions are held together.
    if (button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || x > 16000) {
      direction = 1;
    } else if (button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || button(SDL_CONTROLLER_BUTTON_DPAD_UP) || x < -16000) {
      direction = -1;
    }
    south = button(SDL_CONTROLLER_BUTTON_A);
    west = button(SDL_CONTROLLER_BUTTON_X);
    east = button(SDL_CONTROLLER_BUTTON_B);
  }
  const int32_t shortcut = menu_host.savestate_shortcut_held() ? 1 : 0;
  int32_t east_press = 0;
  // A shortcut still held from opening must be released once before it can close the menu; after
  // that only a fresh press counts.
  if (g_state.shortcut_latch) {
    if (!shortcut) g_state.shortcut_latch = false;
  } else if (shortcut && !g_state.prev_shortcut) {
    east_press = 1;
  }
  g_state.prev_shortcut = shortcut;
  // Buttons act on the change from up to down, so holding one doesn't repeat a load or save.
  const bool south_press = south && !g_state.prev_south, west_press = west && !g_state.prev_west;
  east_press = east_press || (east && !g_state.prev_east);
  if (south_press) savestate_menu_action(false);
  if (west_press) savestate_menu_action(true);
  // An accepted load or save has already closed the menu quietly; closing again would post the
  // closing notice.
  if (east_press && g_state.open) savestate_menu_close(false);
  g_state.prev_south = south;
  g_state.prev_west = west;
  g_state.prev_east = east;
  // Going on after a close would let a held direction call osd_savestate_menu_set with 1 and show
  // the layer again.
  if (!g_state.open) return;
  if (direction == 0) {
    g_state.last_direction = 0;
  } else if (direction != g_state.last_direction || now - g_state.last_move_ms >= 160) {
    g_state.selected_slot = wrap_slot(g_state.selected_slot + direction);
    osd_savestate_menu_set(1, g_state.selected_slot);
    g_state.last_direction = direction;
    g_state.last_move_ms = now;
  }
}

}  // namespace

SaveStateMenuState& savestate_menu_state() { return g_state; }

void savestate_menu_open(int32_t opening_key) {
  g_state.open = true;
  g_state.shortcut_latch = true;
  g_state.opening_key = opening_key;
  osd_savestate_menu_set(1, g_state.selected_slot);
}

void savestate_menu_close(bool quiet) {
  g_state.open = false;
  osd_savestate_menu_set(0, g_state.selected_slot);
  if (!quiet) osd_toast("Save states closed", 800);
}

void savestate_menu_toggle(int32_t opening_key) {
  if (g_state.open) savestate_menu_close(false);
  else savestate_menu_open(opening_key);
}

// Blocks until the menu has closed. The pad is read after the events, so a close by key in the
// same pass still goes through pad_pass and one last frame.
void savestate_menu_loop() {
  const MenuHost& host = menu_host;
  mouse_policy_update(host.window(), false);
  mouse_policy_release();
  menu_hold_enter();
  while (g_state.open) {
    if (crashdiag_exit_requested()) {
      // A terminating signal: the menu closes and the run ends once the host step returns, as it would have
      // had the signal come while the game ran.
      savestate_menu_close(true);
      break;
    }
    if (!drain_events()) {
      // A window close: the run unwinds once the host step returns.
      g_state.open = false;
      osd_savestate_menu_set(0, g_state.selected_slot);
      break;
    }
    pad_pass();
    menu_present_frame();
    menu_delay_ms(8);
  }
  // The ways out of the loop are its condition and `break`, not `return`, so the hold taken above
  // is given back on each of them.
  menu_hold_leave();
}

// Acts on the selected slot and works with the menu closed too. A false result leaves an open menu
// open, so the player can choose again.
bool savestate_menu_action(bool save) {
  const int32_t slot = g_state.selected_slot;
  if (savestate_unavailable() || !title_profile_savestates_allowed()) {
    osd_toast("Save states are unavailable in this game mode", 1800);
    return false;
  }
  const MenuHost& host = menu_host;
  const bool netplay = menu_netplay_active();
  // A missing callback counts as not being the host.
  const bool netplay_host = netplay && host.netplay_is_host && host.netplay_is_host() != 0;
  bool accepted = false;
  if (save) {
    if (netplay && !netplay_host) {
      osd_toast("Save states are host-only in netplay", 1500);
      return false;
    }
    // In netplay the request goes to the host's callback and not to the local executor; without a
    // callback it is simply not accepted.
    accepted = netplay ? (host.netplay_save_state && host.netplay_save_state(slot) != 0) : savestate_request_save(slot);
  } else {
    // Tested before the mouse release and the input lockout, so choosing an empty slot triggers
    // neither.
    if (!savestate_slot_exists(slot)) {
      char text[32];
      std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
      osd_toast(text, 1200);
      return false;
    }
    mouse_policy_release();
    menu_arm_input_lockout();
    if (netplay && !netplay_host) {
      osd_toast("Save states are host-only in netplay", 1500);
      return false;
    }
    accepted = netplay ? (host.netplay_load_state && host.netplay_load_state(slot) != 0) : savestate_request_load(slot);
  }
  // Closes quietly, so no closing notice is posted for an accepted request.
  if (accepted && g_state.open) savestate_menu_close(true);
  return accepted;
}

void savestate_menu_reset() { g_state = SaveStateMenuState{}; }
