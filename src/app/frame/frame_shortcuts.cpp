/*
 * Handles the per-frame logic of host shortcuts: it builds the button mask in pad_shortcut_mask,
 * turns held flags into single presses that trigger actions, and steps fast-forward frame
 * skipping. The step functions work on the records passed in; the accessors at the end hand out
 * the long-lived ones.
 */
#include "app/frame/frame_shortcuts.h"

#include "app/frame/frame_toggles.h"
#include "host_input/input_binding.h"
#include "host_input/mouse_policy.h"
#include "menus/osd.h"
#include "menus/savestate_menu.h"

uint32_t shortcut_mask_update(ShortcutLatch* l, const int32_t codes[4], bool rewind_counts, uint32_t held) {
  uint32_t mask = 0;
  for (int a = 0; a < 4; ++a) {
    if (a == 0 && !rewind_counts) continue;
    const int64_t bits = int64_t(codes[a]) - 1000;
    // A single button: 1000 + 2^b.
    if (bits > 0 && bits <= 0xFFFFFFFFll && (bits & (bits - 1)) == 0) mask |= static_cast<uint32_t>(bits);
  }
  held &= 0x03FFFFFFu;  // buttons 0..25
  // A latched button stays in the mask until released, even if its code has changed meanwhile.
  // Code 1016 contributes 0x10, button 4.
  l->latch = (l->latch | mask) & held;
  pad_shortcut_mask = l->latch | mask;
  return pad_shortcut_mask;
}

void shortcut_edges_step(ShortcutEdges* e, const bool held[4]) {
  const bool press[4] = {held[0] && !e->last[0], held[1] && !e->last[1], held[2] && !e->last[2],
                         held[3] && !e->last[3]};
  // Stored before acting, so a press ignored while rewind is open does not fire later from the
  // same hold.
  for (int a = 0; a < 4; ++a) e->last[a] = held[a];
  if (press[1] && !rewind_open()) {
    mouse_policy_release();
    if (!rewind_open()) savestate_menu_toggle(0);
  }
  if (press[0] && !rewind_open()) {
    mouse_policy_release();
    rewind_request();
  }
  if (press[3]) fast_forward_toggle_on(e);
}

FastForwardStep fast_forward_step(FastForwardState* s, bool held, int speed, double pacer_ms, bool toggle_on) {
  FastForwardStep r{false, 0.0, false};
  if (!held) {
    s->counter = 0;
    s->episode = false;
    return r;
  }
  // One frame in four is shown at unlimited speed or from 5 up, otherwise one in two.
  const uint32_t mask = (speed < 0 || speed >= 5) ? 3u : 1u;
  r.toast = !s->episode && !toggle_on;
  s->episode = true;
  // At speed 4, a 16 ms pacer interval becomes 4 ms; unlimited leaves it at 0.
  if (speed >= 2 && pacer_ms > 0.0) r.limiter_ms = pacer_ms / speed;
  s->counter = (s->counter + 1) & mask;
  r.skip = s->counter != 0;
  return r;
}

ShortcutLatch& frame_shortcut_latch() {
  static ShortcutLatch l{0};
  return l;
}
ShortcutEdges& frame_shortcut_edges() {
  static ShortcutEdges e{};
  return e;
}
FastForwardState& frame_fast_forward() {
  static FastForwardState s{0, false};
  return s;
}
