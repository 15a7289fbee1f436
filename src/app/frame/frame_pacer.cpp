#include "app/frame/frame_pacer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/host_clock.h"

namespace {

uint64_t g_limiter_calls = 0;

uint64_t host_now(void*) { return SDL_GetPerformanceCounter(); }
uint64_t host_frequency(void*) { return SDL_GetPerformanceFrequency(); }
void host_sleep(void*, uint32_t ms) { host_sleep_ms(ms); }

const PacerClock kHostClock{nullptr, host_now, host_frequency, host_sleep};

double clamp01(double v) { return v > 0.0 ? std::min(v, 1.0) : 0.0; }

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

void pacing_model_reset(PacingModel* model) {
  if (model) *model = PacingModel{};
}

bool pacing_model_update(PacingModel* m, uint64_t now, uint64_t frequency, double guest_hz, double host_hz,
                         double blend_from, double blend_to) {
  if (!m) return false;
  const double f = static_cast<double>(frequency);
  const bool bad = frequency == 0 || !std::isfinite(guest_hz) || guest_hz < 1.0 || guest_hz > 1000.0 ||
                   !std::isfinite(host_hz) || host_hz > 1000.0 || host_hz < guest_hz || f / guest_hz < 1.0 ||
                   f / host_hz < 1.0;
  if (bad) {
    *m = PacingModel{};
    return false;
  }
  const double g = f / guest_hz, h = f / host_hz, t = static_cast<double>(now);
  if (m->next_guest_frame <= 0.0 || m->next_guest_frame > t + g || t > m->next_guest_frame + 4.0 * g) {
    m->frame_start = t;
    m->next_guest_frame = t + g;
    m->next_present_slot = t + h;
  } else {
    m->frame_start = m->next_guest_frame;
    m->next_guest_frame += g;
  }
  m->frame_end = m->next_guest_frame;
  m->host_interval = h;
  m->blend_from = clamp01(blend_from);
  m->blend_to = std::max(m->blend_from, clamp01(blend_to));
  if (t >= m->next_present_slot + h) {
    while (m->next_present_slot + h <= t) m->next_present_slot += h;
  }
  return true;
}

bool pacing_model_begin_frame(PacingModel* model, uint64_t now, uint64_t frequency, double guest_hz,
                              double host_hz) {
  return pacing_model_update(model, now, frequency, guest_hz, host_hz, 0.0, 1.0);
}

bool pacing_model_next_slot(PacingModel* m, uint64_t now, uint64_t* present_time, float* blend) {
  if (!m || m->host_interval <= 0.0) return false;
  if (m->next_present_slot > m->frame_end + 0.5) return false;
  const double slot = m->next_present_slot;
  m->next_present_slot += m->host_interval;
  const double t = std::min(m->frame_end, std::max(static_cast<double>(now), slot));
  const double span = m->frame_end - m->frame_start;
  const double fraction = span > 0.0 ? (t - m->frame_start) / span : 1.0;
  if (present_time) *present_time = static_cast<uint64_t>(t + 0.5);
  if (blend) {
    const double b = m->blend_from + (m->blend_to - m->blend_from) * fraction;
    *blend = static_cast<float>(std::clamp(b, 0.0, 1.0));
  }
  return true;
}

bool pacing_model_due_slot(PacingModel* m, uint64_t now, double limit, uint64_t* slot_time) {
  if (!m || m->host_interval <= 0.0 || m->next_present_slot <= 0.0) return false;
  const double t = static_cast<double>(now);
  while (t >= m->next_present_slot + m->host_interval && limit >= m->next_present_slot + m->host_interval) {
    m->next_present_slot += m->host_interval;
  }
  if (m->next_present_slot > t || m->next_present_slot > limit) return false;
  if (slot_time) *slot_time = static_cast<uint64_t>(m->next_present_slot + 0.5);
  return true;
}

void pacing_model_skip_slot(PacingModel* m) {
  if (m && m->host_interval > 0.0) m->next_present_slot += m->host_interval;
}

uint64_t pacing_model_frame_end(const PacingModel* m) {
  if (!m || m->frame_end <= 0.0) return 0;
  return static_cast<uint64_t>(m->frame_end + 0.5);
}

void blend_phase_reset(BlendPhase* phase) {
  if (phase) *phase = BlendPhase{0, 1, 0};
}

uint32_t blend_phase_step(BlendPhase* p, bool new_frame, double* out_phase, double* out_next_phase) {
  if (!p) {
    if (out_phase) *out_phase = 0.0;
    if (out_next_phase) *out_next_phase = 1.0;
    return 0;
  }
  if (p->period == 0) p->period = 1;
  uint32_t index;
  if (new_frame) {
    if (p->frames != 0) p->period = std::clamp<uint32_t>(p->count, 1, 4);
    if (p->frames != 0xFFFFFFFFu) ++p->frames;
    p->count = 0;
    index = 0;
  } else {
    index = p->count;
  }
  const double period = static_cast<double>(p->period);
  if (out_phase) *out_phase = std::clamp(index / period, 0.0, 1.0);
  if (out_next_phase) *out_next_phase = std::clamp((index + 1) / period, 0.0, 1.0);
  if (index <= 65534) ++p->count;
  return index;
}

bool present_config_changed(bool changed_a, bool changed_b, bool changed_c, int current_a, int previous_a,
                            int current_b, int previous_b) {
  return changed_a || changed_b || changed_c || current_a != previous_a || current_b != previous_b;
}
