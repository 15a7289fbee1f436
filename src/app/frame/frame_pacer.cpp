#include "app/frame/frame_pacer.h"

#include <SDL.h>

#include <algorithm>

#include "platform/host_clock.h"

namespace {

uint64_t g_limiter_calls = 0;

uint64_t host_now(void*) { return SDL_GetPerformanceCounter(); }
uint64_t host_frequency(void*) { return SDL_GetPerformanceFrequency(); }
void host_sleep(void*, uint32_t ms) { host_sleep_ms(ms); }

const PacerClock kHostClock{nullptr, host_now, host_frequency, host_sleep};

}  // namespace

const PacerClock& pacer_host_clock() { return kHostClock; }

uint64_t frame_limiter_calls() { return g_limiter_calls; }

void frame_limiter_wait(FrameLimiter* limiter, double interval_ms) {
  frame_limiter_wait_clock(limiter, interval_ms, kHostClock);
}

void frame_limiter_wait_clock(FrameLimiter* limiter, double interval_ms, const PacerClock& clock) {
  ++g_limiter_calls;
  if (!limiter) return;
  const uint64_t f = clock.frequency(clock.user);
  const double ticks = interval_ms / 1000.0 * static_cast<double>(f);
  const uint64_t interval = ticks > 0.0 ? static_cast<uint64_t>(ticks) : 0;
  uint64_t now = clock.now(clock.user);
  // Twelve or more intervals late (a stall, a debugger, a state load): start a new grid instead of
  // returning at once for many frames to catch up.
  if (limiter->deadline == 0 || now >= limiter->deadline + 12 * interval) {
    limiter->deadline = now + interval;
    return;
  }
  // Slightly late: no wait, and the grid stays put so the lost time is caught up over the next frames.
  if (now >= limiter->deadline) {
    limiter->deadline += interval;
    return;
  }
  while (now < limiter->deadline && f != 0) {
    const uint64_t left = std::min(limiter->deadline - now, interval);
    const uint64_t ms = left * 1000 / f;
    if (ms < 2) break;
    clock.sleep_ms(clock.user, static_cast<uint32_t>(ms - 1));
    now = clock.now(clock.user);
  }
  // The last millisecond or two is spun: sleeps are not that precise.
  while (now < limiter->deadline) now = clock.now(clock.user);
  limiter->deadline += interval;
}

uint32_t limiter_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
  if (frequency == 0 || now >= deadline) return 0;
  const uint64_t ms = std::min(deadline - now, cap) * 1000 / frequency;
  if (ms < 2) return 0;
  return static_cast<uint32_t>(ms - 1);
}
