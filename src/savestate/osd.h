// The on-screen display and the save-state menu as the host frame drives them. Neither the overlay layers nor
// the menus are built yet: every hook does nothing, toasts are dropped, no view is ever open.
#pragma once

#include <cstdint>

// Opens (1) or closes (0) the on-screen save-state menu at a slot (clamped 0..11).
inline void osd_savestate_menu_set(int32_t /*open*/, int32_t /*slot*/) {}
// Shows a text for a number of milliseconds; the sink discards it.
inline void osd_toast(const char* /*text*/, uint32_t /*ms*/) {}
// Forgets the save-state menu's cached picture (a save changed a slot); nothing is cached yet.
inline void osd_savestate_menu_invalidate() {}
// The FPS read-out text (null clears it); nothing shows it yet.
inline void osd_set_fps_text(const char* /*text*/) {}
// A message box with one button per choice over the main window; the chosen index, or -1. No menu runner exists
// yet: nothing is shown and the answer is -1.
inline int32_t menu_run_choice(const char* /*title*/, const char* const* /*buttons*/, int32_t /*count*/,
                               const char* /*message*/) {
  return -1;
}
inline void osd_frame_tick() {}
inline void osd_update_clock(uint32_t /*sdl_ms*/) {}
// The save-state menu's modal loop while it is open.
inline void savestate_menu_loop() {}
// The rewind view: never open in this build; a request does nothing.
inline int32_t rewind_open() { return 0; }
inline void rewind_request() {}
inline void rewind_modal_loop() {}
// Composites the overlay layers onto the software presenter's target before it is presented; no layer exists.
struct SDL_Renderer;
inline void osd_composite_sdl(SDL_Renderer* /*renderer*/) {}
