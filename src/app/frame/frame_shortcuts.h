// The host frame's pad shortcuts (save-state menu, rewind, fast-forward toggle and hold) and fast forward.
#pragma once

#include <cstdint>

// Bit b of the mask of gamepad buttons that the four shortcut codes name (1000 + 2^b; rewind only while it
// counts); the latch keeps a button hidden from the game until it is released. `held` is player 1's gamepad
// buttons 0..25. Returns the published mask (also stored in `pad_shortcut_mask`).
struct ShortcutLatch {
  uint32_t latch;
};
uint32_t shortcut_mask_update(ShortcutLatch* latch, const int32_t codes[4], bool rewind_counts, uint32_t held);

// The edge-triggered shortcuts of one frame: the save-state menu toggle (the menu's own state is savestate's
// SaveStateMenuState), rewind and the fast-forward toggle. `held[a]` is whether action a's shortcut is held now.
struct ShortcutEdges {
  bool last[4];
  bool fast_forward_toggle;
};
void shortcut_edges_step(ShortcutEdges* e, const bool held[4]);

// One frame of fast forward at `speed` (-1 unlimited, else 2..16): whether to skip presenting and the limiter
// interval (0: no wait). `counter` and `episode` carry between frames.
struct FastForwardState {
  uint32_t counter;
  bool episode;
};
struct FastForwardStep {
  bool skip;
  double limiter_ms;
  bool toast;  // the episode begins (the toggle being off)
};
FastForwardStep fast_forward_step(FastForwardState* s, bool held, int speed, double pacer_ms, bool toggle_on);

// The program's state: shortcut latch and edges, fast forward.
ShortcutLatch& frame_shortcut_latch();
ShortcutEdges& frame_shortcut_edges();
FastForwardState& frame_fast_forward();
