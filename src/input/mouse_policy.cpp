// Mouse hold controller without a registered policy.
#include "input/mouse_policy.h"

#include <SDL.h>

#include "input/keybinds.h"

// Keeps the mouse hold switched off, with a query that returns false and calls that do nothing.
// The event handler still serves the player-1 key latches, swallowing suppressed keys and mouse
// buttons.
bool mouse_policy_active() { return false; }
void mouse_policy_reset() {}
void mouse_policy_release() {}
void mouse_policy_update(SDL_Window*, bool) {}
void mouse_policy_frame(bool, bool, uint16_t, uint8_t*, uint8_t*) {}

bool mouse_policy_handle_event(const SDL_Event* e) {
  if (!e) return false;
  int32_t key = 0;
  bool up = false;
  if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) {
    key = e->key.keysym.scancode;
    up = e->type == SDL_KEYUP;
  } else if ((e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) && e->button.button >= 1 &&
             e->button.button <= 5) {
    // SDL numbers buttons from 1, so button 1 maps to kKeyMouse1 itself.
    key = kKeyMouse1 - 1 + e->button.button;
    up = e->type == SDL_MOUSEBUTTONUP;
  } else {
    return false;
  }
  const bool latched = keybinds_suppressed(1, key);
  // The latch was read first, so the release is swallowed too and the next press passes.
  if (latched && up) keybinds_unsuppress(1, key);
  return latched;
}
