// How many frames to generate between two real ones, when each is due, and when to back off: small arithmetic
// and plain controllers over records the render thread owns (the lateness detector is the emulation thread's).
// Times in seconds unless a name says nanoseconds. No lock, no OpenGL.
#pragma once

#include <cstdint>

struct GenerationBreaker {
  double open_until = -1e30;
  double hold = 0;
  double last_until = -1e30;
  double base_hold = 0.5, max_hold = 8.0, relapse_window = 2.0;
  int32_t trips = 0;
  const char* last_reason = nullptr;
  int32_t method_plus_one = 0;  // the method it was set up for, plus one; 0 = never set up
};

struct GenerationCostModel {
  double estimate = 0;
  int32_t samples = 0, cold = 0, probes = 0, skip = 0, probing = 0;
  double over_since = -1;
  double probe_start = 0;
  double backoff = 2.0, base_backoff = 2.0, max_backoff = 16.0;
  int32_t clamp_outliers = 0;
};

struct GenerationCeiling {
  int32_t ceiling = 15, max = 15;
  double last_change = -1e30;
  double step = 2.0;
};

struct LatenessDetector {
  double next_expected = 0;
  int32_t started = 0;
};

int32_t frames_to_generate(double interval, double rate, double real_cost, double gen_cost, double share,
                           int32_t ceiling);
double slot_period(double interval, double refresh, int32_t n);
int32_t refresh_slots(double interval, double refresh);
double slot_rate(double interval, double refresh);
uint64_t deadline_advance(uint64_t deadline_ns, uint64_t now_ns, uint64_t period_ns);
double generated_phase(uint64_t elapsed_ns, uint64_t period_ns, uint64_t interval_ns);

void breaker_init(GenerationBreaker* b, double base, double max, double window);
// Sets the breaker up for `method` (0 redraw, 1 reproject) unless it already is.
void breaker_for_method(GenerationBreaker* b, int32_t method);
double breaker_trip(GenerationBreaker* b, double now, const char* reason);
int32_t breaker_closed(const GenerationBreaker& b, double now);

void cost_model_init(GenerationCostModel* m, double base_backoff, double max_backoff);
void cost_model_skip(GenerationCostModel* m, int32_t n);
void cost_model_sample(GenerationCostModel* m, double sample, double budget);
double cost_model_estimate(GenerationCostModel* m, double now, double budget);

void ceiling_init(GenerationCeiling* c, int32_t value, double step);
void ceiling_trip(GenerationCeiling* c, int32_t n, double now);
int32_t ceiling_current(GenerationCeiling* c, double now);

int32_t lateness_check(LatenessDetector* d, double now, double period, double tolerance);

// The frame slot to journal the next frame into, given the last finished slot, the slot before it and, while a
// held frame is due, the two reference slots (-1 where none): -1 when every slot is taken.
int32_t frame_slot_choose(int32_t last, int32_t before, int32_t ref0, int32_t ref1);
