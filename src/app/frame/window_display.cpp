/*
 * Sizes the game window, moves it between windowed, borderless and exclusive fullscreen, and ties
 * frame pacing to the display's refresh rate. A mode switch saves the windowed placement in
 * g_window_mode for the way back. Refresh data runs from host_refresh_probe, which measures, to
 * host_refresh_apply, which writes g_pacing, to swap_interval_apply, whose choice reads those
 * values, so they must be written first. The size and internal-scale arithmetic stands apart and
 * keeps no state.
 */
#include "app/frame/window_display.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/frame/frame_env.h"
#include "app/frame/frame_state.h"
#include "core/trace_rings.h"

WindowModeState g_window_mode{0, 0, 0, 0, 0, true, true, false, true};
int g_fullscreen_preference = 0;

namespace {

// Tick of the last probe; 0 means none yet, so the probe stores 1 when the clock reads 0.
uint32_t g_probe_ms = 0;
// Starts at -2, which neither a display index nor a failed query (-1) matches, so the first probe
// counts as a display change.
int g_probe_display = -2;
double g_last_refresh = -1.0;

// SDL2 has no SDL_SyncWindow: pumping events lets the window system's answer to the last request arrive.
void window_sync(SDL_Window*) { SDL_PumpEvents(); }

}  // namespace

void window_mode_state_reset() { g_window_mode = WindowModeState{0, 0, 0, 0, 0, true, true, false, true}; }

void window_default_size_in(bool have_bounds, int usable_w, int usable_h, int* width, int* height, int a, int b) {
  if (a <= 0 || b <= 0) a = 4, b = 3;
  int w = width ? *width : 0;
  if (!have_bounds || usable_w <= 0) {
    w = w > 0 ? w : a * 480 / b;
    w = std::max(w, 640);
    if (width) *width = w;
    if (height) *height = b * w / a;
    return;
  }
  if (w > 0) {
    w = std::max(w, 640);
  } else if (usable_h > 0) {
    // One step per 360 usable lines, at least two, each step 240 lines high: 1400 lines give 3, so
    // a 4:3 window is 960 by 720.
    const int scale = std::max(usable_h / 360, 2);
    w = std::max(scale * a * 240 / b, 640);
  } else {
    w = std::max(a * 480 / b, 640);
  }
  if (usable_h > 0) {
    w = std::min(w, usable_w);
    // Fitting the height comes last and may go below the 640 minimum: 4:3 at 640 by 480 on 400
    // usable lines becomes 533 by 399.
    if (b * w / a > usable_h) w = a * usable_h / b;
  }
  if (width) *width = w;
  if (height) *height = b * w / a;
}

void window_default_size(int* width, int* height, int a, int b) {
  SDL_Rect r{};
  const bool ok = SDL_GetDisplayUsableBounds(0, &r) == 0;
  window_default_size_in(ok, r.w, r.h, width, height, a, b);
}

int window_set_display_mode(SDL_Window* window, int mode) {
  if (mode < 0 || mode > 2 || !window) return -1;
  WindowModeState& s = g_window_mode;
  if (mode == s.mode) return 0;
  // Only a switch out of windowed mode saves the placement; between borderless and exclusive the
  // saved one must survive, or the way back would restore the full-screen rectangle.
  if (s.mode == 0) {
    const uint32_t flags = SDL_GetWindowFlags(window);
    s.bordered = (flags & SDL_WINDOW_BORDERLESS) == 0;
    s.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    s.resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
    // Position and size are read after un-maximizing, so they hold the normal placement; the saved
    // flag maximizes the window again on return.
    if (s.maximized) {
      SDL_RestoreWindow(window);
      window_sync(window);
    }
    SDL_GetWindowPosition(window, &s.x, &s.y);
    SDL_GetWindowSize(window, &s.width, &s.height);
    s.cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  }
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect bounds{};
  SDL_DisplayMode chosen{};
  if (mode == 1) {
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
  } else if (mode == 2) {
    SDL_DisplayMode desktop{};
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return -1;
    SDL_DisplayMode want = desktop;
    if (!SDL_GetClosestDisplayMode(display, &want, &chosen)) return -1;
    const int r = frame_env().refresh_request_hz;
    if (r > 0) {
      SDL_DisplayMode at = desktop, found{};
      at.refresh_rate = r;
      // Both rates are whole numbers, so the 0.6 tolerance accepts only an exact match: a request
      // for 60 that finds 59 keeps the mode chosen from the desktop's.
      if (SDL_GetClosestDisplayMode(display, &at, &found) && std::fabs(found.refresh_rate - r) <= 0.6) {
        chosen = found;
        std::printf("Brindlecraft: requested refresh %d Hz accepted at %dx%d\n", r, found.w, found.h);
      } else {
        std::printf("Brindlecraft: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", r, desktop.w,
                    desktop.h, static_cast<double>(desktop.refresh_rate));
      }
    }
  }
  // Fullscreen is dropped first whatever the target mode, so the border, size and position calls
  // below act on an ordinary window.
  if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
  if (mode == 2 && SDL_SetWindowDisplayMode(window, &chosen) != 0) return -1;
  SDL_RestoreWindow(window);
  window_sync(window);
  if (mode == 1) {
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowResizable(window, SDL_FALSE);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    window_sync(window);
    s.mode = 1;
    SDL_ShowCursor(SDL_DISABLE);
    return 0;
  }
  SDL_SetWindowBordered(window, s.bordered ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(window, s.resizable ? SDL_TRUE : SDL_FALSE);
  if (s.width > 0 && s.height > 0) SDL_SetWindowSize(window, s.width, s.height);
  SDL_SetWindowPosition(window, s.x, s.y);
  if (mode == 2) {
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
  } else if (s.maximized) {
    SDL_MaximizeWindow(window);
  }
  s.mode = mode;
  SDL_ShowCursor(mode == 0 && s.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
  return 0;
}

void host_refresh_apply(double host_hz, double max_hz, bool display_changed, bool force_log) {
  const FrameEnv& env = frame_env();
  if (env.host_refresh_hz > 0.0) host_hz = env.host_refresh_hz;
  if (env.host_refresh_max_hz > 0.0) max_hz = env.host_refresh_max_hz;
  PacingValues& p = g_pacing;
  p.host_refresh_hz = host_hz;
  p.host_refresh_max_hz = std::max(host_hz, max_hz);
  // The stored host rates are already updated here; a rate unchanged within 0.05 Hz skips the log,
  // the pacer interval and the swap interval.
  if (!force_log && !display_changed && g_last_refresh >= 0.0 && std::fabs(host_hz - g_last_refresh) <= 0.05) return;
  g_last_refresh = host_hz;
  p.pacer_interval_ms = p.guest_frame_interval_ms;
  const double g = p.guest_frame_interval_ms > 0.0 ? 1000.0 / p.guest_frame_interval_ms : 0.0;
  // A panel within 2% of the guest rate sets the pace: a 16.683 ms guest frame is about 59.94 Hz,
  // so a 60 Hz panel gives 16.667 ms, while a 144 Hz panel leaves the guest interval in place.
  if (host_hz > 0.0 && std::fabs(host_hz - g) <= 0.02 * g) {
    p.pacer_interval_ms = 1000.0 / host_hz;
    std::printf("corvaline: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", host_hz,
                p.pacer_interval_ms);
  } else if (host_hz > 0.0) {
    std::printf("corvaline: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", host_hz, g);
  } else {
    std::printf("corvaline: host refresh unknown; keeping %.2f Hz pacing\n", g);
  }
  swap_interval_apply();
}

void host_refresh_probe(bool force_log, bool force_probe) {
  SDL_Window* window = g_frontend.window;
  if (!window) return;
  const uint32_t now = SDL_GetTicks();
  const int display = SDL_GetWindowDisplayIndex(window);
  const bool changed = display != g_probe_display;
  // Probes at most once a second unless forced or moved to another display; the unsigned
  // difference stays right when the tick counter wraps.
  if (!force_log && !force_probe && g_probe_ms != 0 && now - g_probe_ms < 1000 && !changed) return;
  g_probe_ms = now == 0 ? 1 : now;
  double host = 0.0, maximum = 0.0;
  const int index = display < 0 ? 0 : display;
  SDL_DisplayMode current{};
  if (SDL_GetCurrentDisplayMode(index, &current) == 0) {
    if (current.refresh_rate > 0) host = current.refresh_rate;
    maximum = host;
    const int n = SDL_GetNumDisplayModes(index);
    // Only modes of the current size count, so a faster rate at a lower resolution does not raise
    // the maximum.
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode m{};
      if (SDL_GetDisplayMode(index, i, &m) == 0 && m.w == current.w && m.h == current.h) {
        maximum = std::max(maximum, static_cast<double>(m.refresh_rate));
      }
    }
  }
  g_probe_display = display;
  host_refresh_apply(host, maximum, changed, force_log);
}

// Supersample is in thousandths, counts only above 1000 and is capped at 4000. Both divisions
// round up: target -1 on 1080 output lines with supersample 1500 gives 1620, and over 240 lines
// (1620 + 239) / 240 = 7. max_scale caps that, but the result stays at least 1.
int internal_scale_for_target(int target, int lines, int output_height, int max_scale, int supersample) {
  const bool ss = supersample > 1000;
  const int64_t factor = std::min(supersample, 4000);
  int64_t t;
  if (target == -1) {
    t = output_height;
    if (ss && output_height > 0) t = (t * factor + 999) / 1000;
  } else {
    t = target;
    if (ss) t = std::min<int64_t>((t * factor + 999) / 1000, 34560);
  }
  if (target == 0 || target == 1) return 1;
  const int64_t l = lines > 0 ? lines : 240;
  if (t <= l) return 1;
  int64_t scale = (t + l - 1) / l;
  scale = std::min<int64_t>(scale, max_scale);
  return static_cast<int>(std::max<int64_t>(scale, 1));
}

int swap_interval_choose() {
  const PacingValues& p = g_pacing;
  if (p.netplay_lockstep || g_present.frame_interpolation || p.pacer_interval_ms <= 0.0 || p.vsync_mode == 0 ||
      p.vsync_mode == 2 || p.vsync_stall_fallback) {
    return 0;
  }
  if (p.host_refresh_hz <= 0.0 || p.guest_frame_interval_ms <= 0.0) return 0;
  const double g = 1000.0 / p.guest_frame_interval_ms;
  return std::fabs(p.host_refresh_hz - g) <= 0.02 * g ? p.vsync_mode : 0;
}

void swap_interval_apply() {
  const int interval = swap_interval_choose();
  // The OpenGL and Vulkan backends are absent from this build; the software path's renderer takes vsync on or off.
  if (g_frontend.renderer) SDL_RenderSetVSync(g_frontend.renderer, interval != 0 ? 1 : 0);
  latency_set_present_mode(interval);
}
