// Wall-clock pacing of presented frames: the frame limiter that the host frame waits on (the model of the host
// display's refresh grid and the presenter's blend phase live in base, where the renderer reaches them too).
// Plain records and free functions: nothing here allocates, locks or logs. Times are ticks of the high-resolution
// counter.
#pragma once

#include <cstdint>

#include "base/pacing_model.h"

// One deadline in counter ticks; 0 means not armed (the next wait resynchronises).
struct FrameLimiter {
  uint64_t deadline;
};

// The counter and sleep the limiter uses. The program uses the host's; tests give their own.
struct PacerClock {
  void* user;
  uint64_t (*now)(void* user);
  uint64_t (*frequency)(void* user);
  void (*sleep_ms)(void* user, uint32_t ms);
};

// The host's high-resolution counter (SDL performance counter) and its precise sleep.
const PacerClock& pacer_host_clock();

// Waits until the limiter's deadline and moves it one interval on; see frame_pacer.cpp for the resync rules.
void frame_limiter_wait(FrameLimiter* limiter, double interval_ms);
void frame_limiter_wait_clock(FrameLimiter* limiter, double interval_ms, const PacerClock& clock);
// Calls of frame_limiter_wait since start-up (a headless run never paces, so this stays 0 there).
uint64_t frame_limiter_calls();

// Milliseconds worth sleeping before a deadline: min(deadline - now, cap) in ms minus 1, or 0 when that is below
// 2 ms, the deadline has passed or the frequency is 0.
uint32_t limiter_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
