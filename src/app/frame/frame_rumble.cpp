/*
 * Reads both ports' motor values, lets host_rumble_raise adjust them and sends the result to the
 * gamepad bound to the slot. rumble_step decides what to send without calling SDL, comparing
 * against the values remembered in g_slots. The slots also limit the rejection message to one per
 * slot until rumble_reset().
 */
#include "app/frame/frame_rumble.h"

#include <SDL.h>

#include <cstdio>

#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "host_input/input_binding.h"
#include "input/sio_port.h"

namespace {
RumbleSlot g_slots[2] = {};
}  // namespace

RumbleRequest rumble_step(RumbleSlot* slot, uint8_t small, uint8_t large) {
  RumbleRequest r{};
  r.changed = !slot->sent || small != slot->small || large != slot->large;
  const bool running = small != 0 || large != 0;
  // A running motor is requested again on each call because a request lasts 100 ms. Zeros go out
  // once, when the values change to them, and not on a slot's first call.
  r.send = running || (r.changed && slot->sent);
  // Multiplying by 257 spreads 0..255 over 0..65535: 128 becomes 32896.
  r.low = static_cast<uint16_t>(large * 257u);
  r.high = small != 0 ? 0xFFFFu : 0u;
  r.ms = running ? 100u : 0u;
  slot->small = small;
  slot->large = large;
  slot->sent = true;
  return r;
}

void rumble_reset() {
  g_slots[0] = RumbleSlot{};
  g_slots[1] = RumbleSlot{};
}

void rumble_frame(bool trace) {
  for (int slot = 0; slot < 2; ++slot) {
    uint8_t small = 0, large = 0;
    pad_rumble(static_cast<uint32_t>(slot), &small, &large);
    host_rumble_raise(slot, static_cast<uint32_t>(host_frame_count()), &small, &large);
    const InputBinding* b = input_binding(slot);
    SDL_GameController* pad = b ? b->gamepad : nullptr;
    RumbleSlot& s = g_slots[slot];
    if (!pad) {
      if (trace && (!s.sent || small != s.small || large != s.large)) {
        std::printf("corvaline rumble: slot=%d small=%u large=%u host=none\n", slot + 1, small, large);
      }
      // Values are remembered without a gamepad too, so the trace prints only changes.
      s.small = small;
      s.large = large;
      s.sent = true;
      continue;
    }
    const RumbleRequest r = rumble_step(&s, small, large);
    if (r.send && SDL_GameControllerRumble(pad, r.low, r.high, r.ms) != 0 && !s.failure_reported) {
      s.failure_reported = true;
      std::fprintf(stderr, "corvaline runtime: controller for slot %d rejected rumble: %s\n", slot + 1,
                   SDL_GetError());
    }
    if (trace && r.changed) std::printf("corvaline rumble: slot=%d small=%u large=%u\n", slot + 1, small, large);
  }
}
