// The cadence arithmetic. Everything here works from surplus: a plan never takes time the real frame needs, and
// trouble (a late frame, a backed-up ring) suspends generation for a while that grows when trouble returns soon.
#include "render_gl/framegen/frame_cadence.h"

#include <algorithm>
#include <cmath>

// Plans how many generated frames fit between two real ones, says when and at what phase each is
// shown, and holds the controllers that cut that number after trouble. frames_to_generate turns
// interval, refresh rate and costs into a count; its cost comes from the cost model, where 0 asks
// for a probe, and its cap from the ceiling. The breaker is a separate yes or no that the caller
// tests first. The controllers read no clock themselves, so every `now` given to one record must
// come from the same clock.
int32_t frames_to_generate(double interval, double rate, double real_cost, double gen_cost, double share,
                           int32_t ceiling) {
  if (!(rate > 0) || !(interval > 0) || ceiling <= 0) return 0;
  const double slots = std::floor(rate * interval + 0.5);
  if (!(slots >= 2)) return 0;
  const double cap = std::min(slots - 1, static_cast<double>(ceiling));
  const double budget = interval * share;
  const double left = budget - std::max(real_cost, 0.0);
  if (!(left > 0)) return 0;
  // Without an estimate a single frame is the probe that measures one.
  if (!(gen_cost > 0)) return left >= budget / 3 ? 1 : 0;
  // With a 33.3 ms interval, share 0.85 and real cost 10 ms, 18.3 ms are left; at 5 ms a frame 3
  // fit, and 120 Hz gives 4 slots, so the cap of 3 allows them.
  const double fit = std::trunc(std::floor(left / gen_cost));
  return static_cast<int32_t>(std::min(std::max(fit, 0.0), cap));
}

double slot_period(double interval, double refresh, int32_t n) {
  if (refresh > 0) return 1.0 / refresh;
  if (interval > 0 && n > 0) return interval / (n + 1);
  return std::max(interval, 0.0);
}

int32_t refresh_slots(double interval, double refresh) {
  if (!(interval > 0) || !(refresh > 0)) return 0;
  // The 1.5% slack absorbs small rate mismatches: 2/59.94 s at 60 Hz is 2.002 refreshes, so need
  // is 1.972 and the answer is 2 instead of 3.
  const double need = 0.985 * interval * refresh;
  for (int32_t k = 1; k <= 63; ++k) {
    if (k >= need) return k;
  }
  return 64;
}

double slot_rate(double interval, double refresh) {
  if (!(interval > 0) || !(refresh > 0)) return refresh;
  return refresh_slots(interval, refresh) / interval;
}

uint64_t deadline_advance(uint64_t deadline, uint64_t now, uint64_t period) {
  // Less than half a period late keeps the old grid, otherwise the grid restarts from now: with
  // period 16 and deadline 100, now 105 gives 116 but now 110 gives 126.
  if (deadline > 0 && now >= deadline && now - deadline < period / 2) return deadline + period;
  return now + period;
}

double generated_phase(uint64_t elapsed, uint64_t period, uint64_t interval) {
  if (interval == 0) return 0;
  // Drawn for the moment it is shown: one slot after now.
  const double x = static_cast<double>(elapsed + period) / static_cast<double>(interval);
  // Zero tells the caller that no moment before the next real frame remains.
  return x < 0.985 ? x : 0.0;
}

void breaker_init(GenerationBreaker* b, double base, double max, double window) {
  const int32_t method = b->method_plus_one;
  *b = GenerationBreaker{};
  b->base_hold = base;
  b->max_hold = max;
  b->relapse_window = window;
  b->method_plus_one = method;
}

void breaker_for_method(GenerationBreaker* b, int32_t method) {
  const int32_t m = method != 0 ? 1 : 0;
  if (b->method_plus_one == m + 1) return;
  if (m == 0) breaker_init(b, 0.5, 8.0, 2.0);
  else breaker_init(b, 0.1, 1.0, 1.0);
  b->method_plus_one = m + 1;
}

double breaker_trip(GenerationBreaker* b, double now, const char* reason) {
  ++b->trips;
  b->last_reason = reason;
  // A trip while already open is counted and renames the reason, but does not lengthen the hold.
  if (now < b->open_until) return b->open_until;
  // Relapses double the hold: with base 0.5 and max 8 it runs 0.5, 1, 2, 4, 8.
  if (b->hold > 0 && now - b->last_until <= b->relapse_window) b->hold = std::min(2 * b->hold, b->max_hold);
  else b->hold = b->base_hold;
  b->open_until = b->last_until = now + b->hold;
  return b->open_until;
}

int32_t breaker_closed(const GenerationBreaker& b, double now) { return now >= b.open_until ? 1 : 0; }

void cost_model_init(GenerationCostModel* m, double base_backoff, double max_backoff) {
  *m = GenerationCostModel{};
  m->backoff = m->base_backoff = base_backoff;
  m->max_backoff = max_backoff;
}

void cost_model_skip(GenerationCostModel* m, int32_t n) { m->skip = std::max(m->skip, n); }

void cost_model_sample(GenerationCostModel* m, double sample, double budget) {
  if (!(sample > 0)) return;
  if (m->skip > 0) {
    --m->skip;
    ++m->cold;
    return;
  }
  ++m->samples;
  if (m->probing != 0) {
    // A probe's sample replaces the old estimate outright, since averaging would keep a stale high
    // cost alive.
    m->estimate = sample;
    m->probing = 0;
    m->backoff = budget > 0 && sample > budget ? std::min(2 * m->backoff, m->max_backoff) : m->base_backoff;
  } else if (m->estimate > 0) {
    if (m->clamp_outliers != 0) sample = std::min(sample, 4 * m->estimate);
    m->estimate = 0.2 * sample + 0.8 * m->estimate;
  } else {
    m->estimate = sample;
  }
  if (!(budget > 0) || m->estimate <= budget) m->over_since = -1;
}

double cost_model_estimate(GenerationCostModel* m, double now, double budget) {
  if (!(m->estimate > 0)) return 0;
  if (m->probing != 0) {
    if (now - m->probe_start < m->backoff) return m->estimate;
    m->probing = 0;
    m->over_since = now;
  }
  if (budget > 0 && m->estimate > budget) {
    if (m->over_since < 0) {
      m->over_since = now;
      return m->estimate;
    }
    if (now - m->over_since >= m->backoff) {
      m->over_since = m->probe_start = now;
      m->probing = 1;
      ++m->probes;
      // Zero reads as "no estimate" in frames_to_generate, which then plans at most one frame to
      // measure.
      return 0;
    }
    return m->estimate;
  }
  m->over_since = -1;
  return m->estimate;
}

void ceiling_init(GenerationCeiling* c, int32_t value, double step) {
  *c = GenerationCeiling{};
  c->ceiling = c->max = value;
  c->step = step;
}

void ceiling_trip(GenerationCeiling* c, int32_t n, double now) {
  if (n <= 0) return;
  // The new ceiling is one below the count that failed, yet never below 1: 4 gives 3, while 1 and
  // 2 give 1.
  const int32_t m = n >= 3 ? n : 2;
  if (c->ceiling >= m) c->ceiling = m - 1;
  c->last_change = now;
}

int32_t ceiling_current(GenerationCeiling* c, double now) {
  while (c->ceiling < c->max && now - c->last_change >= c->step) {
    ++c->ceiling;
    // Stepping by `step` credits all the time passed in one call; the -1e30 start value must
    // become `now`, or the loop would climb straight to max.
    c->last_change = c->last_change < -1e29 ? now : c->last_change + c->step;
  }
  return c->ceiling;
}

int32_t lateness_check(LatenessDetector* d, double now, double period, double tolerance) {
  if (d->started == 0) {
    d->started = 1;
    d->next_expected = now + period;
    return 0;
  }
  const bool late = now > d->next_expected + tolerance;
  // On-time ticks move the expectation along a fixed grid, so small delays add up until they pass
  // the tolerance.
  if (!late && now >= d->next_expected - period) d->next_expected += period;
  else d->next_expected = now + period;
  return late ? 1 : 0;
}

int32_t frame_slot_choose(int32_t last, int32_t before, int32_t ref0, int32_t ref1) {
  const auto taken = [&](int32_t s) { return s == last || s == before || s == ref0 || s == ref1; };
  if (!taken(0)) return 0;
  for (int32_t s = 1; s <= 3; ++s) {
    if (!taken(s)) return s;
  }
  return -1;
}
