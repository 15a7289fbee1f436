/*
 * Fits the host's refresh slots to guest frames, with times kept as fractional counter ticks. An
 * update opens a guest frame and sets its bounds, slot interval and blend range; the slot
 * functions read these and move the next slot on, so they refuse until an update has succeeded.
 * The blend phase keeps separate state and predicts the presents of a frame from the count in the
 * frame before.
 */
#include "base/pacing_model.h"

#include <algorithm>
#include <cmath>

namespace {

double clamp01(double v) { return v > 0.0 ? std::min(v, 1.0) : 0.0; }

}  // namespace

void pacing_model_reset(PacingModel* model) {
  if (model) *model = PacingModel{};
}

bool pacing_model_update(PacingModel* m, uint64_t now, uint64_t frequency, double guest_hz, double host_hz,
                         double blend_from, double blend_to) {
  if (!m) return false;
  const double f = static_cast<double>(frequency);
  // Rates must lie within 1 to 1000 Hz, the host no slower than the guest, with at least one tick
  // per period. Anything else clears the model, and the zero interval then stops the slot
  // functions.
  const bool bad = frequency == 0 || !std::isfinite(guest_hz) || guest_hz < 1.0 || guest_hz > 1000.0 ||
                   !std::isfinite(host_hz) || host_hz > 1000.0 || host_hz < guest_hz || f / guest_hz < 1.0 ||
                   f / host_hz < 1.0;
  if (bad) {
    *m = PacingModel{};
    return false;
  }
  const double g = f / guest_hz, h = f / host_hz, t = static_cast<double>(now);
  // The grid restarts at now when unset, when the planned frame end is over one frame ahead, or
  // when now is over four frames past it. Otherwise the frame starts where the last one ended, so
  // late calls add no drift.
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
  // Drops missed slots without shifting the grid: with h 10, slot 100 and now 125, the next slot
  // becomes 120.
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
  // Half a tick of slack keeps a slot that rounding pushed just past the frame end.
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
  // Moves on only while the following slot is also due and within the limit. The slot reported is
  // not consumed; it stays due until next_present_slot advances.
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
    // The last frame's present count becomes the period. After 2 presents the phases run 0 to 0.5,
    // then 0.5 to 1; a third present stays at 1.
    if (p->frames != 0) p->period = std::clamp<uint32_t>(p->count, 1, 4);
    // Saturates, since wrapping to 0 would look like no frame yet.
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
