// The window side of presentation: default window size, windowed / borderless / exclusive fullscreen modes,
// the host display's refresh rate and whether to pace to it, the scale that matching the display asks for, and
// the swap interval given to the presenting backend.
#pragma once

#include <cstdint>

struct SDL_Window;

// Window placement saved when leaving windowed mode.
struct WindowModeState {
  int mode;  // 0 windowed, 1 borderless desktop, 2 exclusive fullscreen
  int x, y, width, height;
  bool bordered, resizable, maximized, cursor_visible;
};

extern WindowModeState g_window_mode;
// The mode the fullscreen hotkey switches to from windowed (0: borderless); the display menu's screen mode sets it.
extern int g_fullscreen_preference;
// Windowed, bordered, resizable, not maximized, cursor visible.
void window_mode_state_reset();

// Default window size for an aspect a:b. `width` in: requested width (0 or less = choose); out: width.
void window_default_size(int* width, int* height, int a, int b);
// The same from given usable display bounds (have_bounds false when the query failed).
void window_default_size_in(bool have_bounds, int usable_w, int usable_h, int* width, int* height, int a, int b);

// 0 on success, -1 on failure or a bad argument (mode above 2, no window).
int window_set_display_mode(SDL_Window* window, int mode);

void host_refresh_probe(bool force_log, bool force_probe);
// Applies a measured host refresh and maximum (Hz, 0 unknown) and the refresh overrides to the pacing values;
// logs and applies the swap interval as the probe does. `display_changed` forces the log.
void host_refresh_apply(double host_hz, double max_hz, bool display_changed, bool force_log);

int internal_scale_for_target(int target, int lines, int output_height, int max_scale, int supersample);

int swap_interval_choose();
void swap_interval_apply();
