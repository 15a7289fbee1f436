// The save-state menu's controller: its state, the modal loop that runs while it is open (the guest does not
// advance meanwhile), and the load and save actions it hands to the request executor. Its picture is the
// on-screen display's save-state menu layer. Main thread only.
#pragma once

#include <cstdint>

struct SaveStateMenuState {
  bool open = false;
  // Set on opening; while set the pad shortcut does not close the menu. Cleared once the shortcut is released.
  bool shortcut_latch = false;
  // The key that opened the menu (0: none); its key-downs are ignored until its key-up.
  int32_t opening_key = 0;
  int32_t selected_slot = 0;  // 0..11, kept between openings
  int32_t prev_south = 0, prev_west = 0, prev_east = 0, prev_shortcut = 0;
  int32_t last_direction = 0;  // -1, 0, +1: the last stick or d-pad step
  uint32_t last_move_ms = 0;
};

SaveStateMenuState& savestate_menu_state();
// Opens the menu (shortcut latch set) with the key that opened it (0 for the pad).
void savestate_menu_open(int32_t opening_key);
// Closes it; "Save states closed" is posted unless `quiet`.
void savestate_menu_close(bool quiet);
// The hotkey's and the pad shortcut's toggle: closes an open menu with its notice, else opens it.
void savestate_menu_toggle(int32_t opening_key);
// Runs while the menu is open; returns when it has closed.
void savestate_menu_loop();
// Loads (false) or saves (true) the selected slot, or posts why not; true when the request was accepted.
bool savestate_menu_action(bool save);
// Back to the start state (tests, a new launch).
void savestate_menu_reset();
