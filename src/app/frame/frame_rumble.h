// Rumble: the motor values the game last wrote to each pad go to that player's gamepad once per host frame.
#pragma once

#include <cstdint>

struct RumbleSlot {
  uint8_t small;
  uint8_t large;
  bool sent;
  bool failure_reported;
};

struct RumbleRequest {
  bool changed;    // nothing sent before, or a value differs from the last sent
  bool send;       // a gamepad request is due
  uint16_t low;    // low-frequency (large motor) strength
  uint16_t high;   // high-frequency (small motor) strength
  uint32_t ms;     // 100 while a motor runs, 0 for the stop
};

// Decides this frame's request for one slot from the game's values and remembers them.
RumbleRequest rumble_step(RumbleSlot* slot, uint8_t small, uint8_t large);
// Runs both slots (port 0 / player 1, port 1 / player 2) against the opened gamepads; `trace` prints changes.
void rumble_frame(bool trace);
void rumble_reset();
