// Wall-clock pacing of presented frames: the frame limiter that the host frame waits on, the model of the host
// display's refresh grid over the guest's frame grid, and the blend-phase counter of the presenter. Plain records
// and free functions: nothing here allocates, locks or logs. Times are ticks of the high-resolution counter.
#pragma once

#include <cstdint>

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

struct PacingModel {
  double next_guest_frame;
  double next_present_slot;
  double frame_start;
  double frame_end;
  double host_interval;
  double blend_from;
  double blend_to;
};

void pacing_model_reset(PacingModel* model);
bool pacing_model_update(PacingModel* model, uint64_t now, uint64_t frequency, double guest_hz, double host_hz,
                         double blend_from, double blend_to);
bool pacing_model_begin_frame(PacingModel* model, uint64_t now, uint64_t frequency, double guest_hz,
                              double host_hz);
bool pacing_model_next_slot(PacingModel* model, uint64_t now, uint64_t* present_time, float* blend);
bool pacing_model_due_slot(PacingModel* model, uint64_t now, double limit, uint64_t* slot_time);
void pacing_model_skip_slot(PacingModel* model);
uint64_t pacing_model_frame_end(const PacingModel* model);

struct BlendPhase {
  uint32_t count;
  uint32_t period;
  uint32_t frames;
};

void blend_phase_reset(BlendPhase* phase);
uint32_t blend_phase_step(BlendPhase* phase, bool new_frame, double* out_phase, double* out_next_phase);

bool present_config_changed(bool changed_a, bool changed_b, bool changed_c, int current_a, int previous_a,
                            int current_b, int previous_b);
