/*
 * Flips the fast-forward lock and the FPS read-out, then posts a notice of the new state. Fast
 * forward changes the shortcut state that the frame loop shares.
 */
#include "app/frame/frame_toggles.h"

#include <SDL.h>

#include <cstdio>

#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_env.h"
#include "app/frame/frame_shortcuts.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "menus/osd.h"

void fast_forward_toggle_on(ShortcutEdges* e) {
  e->fast_forward_toggle = !e->fast_forward_toggle;
  if (!e->fast_forward_toggle) {
    host_notice("Fast forward: off", 900);
    return;
  }
  const int speed = frame_env().fast_forward_speed;
  char text[40];
  // A negative speed means unlimited, so no multiplier is printed.
  if (speed < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
  else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", speed);
  host_notice(text, 900);
}

void fast_forward_toggle() { fast_forward_toggle_on(&frame_shortcut_edges()); }

void fps_display_toggle() {
  const bool on = !fps_readout_on();
  fps_readout_set(on);
  fps_counters_reset();
  if (!on) {
    // An empty saved title means there is nothing to restore.
    if (g_frontend.window != nullptr && fps_saved_title()[0] != '\0') {
      SDL_SetWindowTitle(g_frontend.window, fps_saved_title());
    }
    osd_set_fps_text(nullptr);
    host_notice("FPS readout off", 1500);
  } else {
    host_notice("FPS readout on", 1500);
  }
  // Cleared last, because the restore above still reads it.
  fps_saved_title_clear();
}
