// Host events between guest frames: the function keys open the in-game menus, the hotkey map's keys act on the
// running game (fullscreen, scanlines, fast forward, FPS read-out, volume, the save-state menu), Ctrl+C cycles
// the disc lid, gamepads coming and going re-open the players' pads, and a window close ends the run.
#pragma once

#include <cstdint>

union SDL_Event;

// Polls and handles every pending host event; true to go on with the frame (a close asks the run to end and
// still returns true: the run unwinds at the guest's next exit check).
bool menu_handle_event();
// One event as menu_handle_event handles it (after the mouse hold has passed it on).
void menu_dispatch_event(const SDL_Event& event);

// The F1 menu, and the F9 diagnostics text (built into `out`).
void game_settings_menu();
void menu_diagnostics_text(char* out, uint32_t size);
