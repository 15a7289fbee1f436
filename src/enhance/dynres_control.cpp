// The two dynamic-resolution controllers. A window of samples is judged at once; after a step the controller
// lets one window pass (the switch itself disturbs it), checks the next against the area model's prediction and
// learns the model's resolution-dependent share from it, or undoes a step that did not pay.
#include "enhance/dynres_control.h"

#include <algorithm>
#include <cstring>

namespace {

// Far enough in the past that "now minus this" exceeds any interval the parameters use, so a time
// that was never set reads as long ago without a separate flag.
constexpr double kNever = -1e9;
// Tolerance for sums of frame intervals: thirty additions of 1/60 s can end a hair below 0.5 s,
// which would otherwise cost one more frame before the window closes.
constexpr double kEps = 1e-9;

// std::clamp needs floor <= ceiling; reset_common establishes that order.
int32_t clamp_level(int32_t level, int32_t floor, int32_t ceiling) { return std::clamp(level, floor, ceiling); }

// The down hold after a failed down step: it restarts from its base when the last failure is long past, and
// doubles up to its cap.
template <class Ctrl, class Params> void arm_down_hold(Ctrl* c, const Params& p, double now) {
  // With the load defaults, failures in quick succession hold for 30 s, then 60 s, then 120 s. The
  // first failure finds last_weak_at at kNever and therefore gets the base.
  const double hold = now - c->last_weak_at > p.down_hold_forget_s ? p.down_hold_s : c->down_hold_len;
  c->down_hold_until = now + hold;
  c->down_hold_len = std::min(2.0 * hold, p.down_hold_max_s);
  c->last_weak_at = now;
}

// A down step from a level shortly after stepping up into it: that level is held off for a while, longer on
// each relapse.
template <class Ctrl, class Params> void note_relapse(Ctrl* c, const Params& p, double now) {
  // Reads the level being left, so callers must run this before they assign the new one. With the
  // defaults, a level entered at 100 s and left at 106 s is held off until 116 s, and its next
  // hold is 20 s.
  const int32_t l = c->level;
  if (now - c->up_at[l] < p.relapse_s) {
    c->hold_until[l] = now + c->hold_len[l];
    c->hold_len[l] = std::min(2.0 * c->hold_len[l], p.level_hold_max_s);
    ++c->relapses;
  }
  // One climb can count as a relapse only once.
  c->up_at[l] = kNever;
}

// A level that has lasted level_forgive_s since the step up into it gets its base hold back, so
// old relapses stop weighing on it. A level with no recorded climb passes at once, because its
// up_at is kNever.
template <class Ctrl, class Params> void forgive_level(Ctrl* c, const Params& p, double now) {
  const int32_t l = c->level;
  if (now - c->up_at[l] >= p.level_forgive_s) {
    c->hold_len[l] = p.level_hold_s;
    c->up_at[l] = kNever;
  }
}

// The learned share from a step that worked: how much of the cost followed the pixel count.
template <class Ctrl> void learn_share(Ctrl* c, double rate) {
  // A tiny earlier load would make the ratio meaningless, and equal levels would make the divisor
  // below zero.
  if (!(c->load_before > 0.05) || c->step_from == c->step_to) return;
  const double area = static_cast<double>(c->step_to) * c->step_to / (static_cast<double>(c->step_from) * c->step_from);
  // Solves the area model for the share. A step from 4 to 3 has area 0.5625; if the load falls
  // from 0.9 to 0.63, the share is -0.3 / -0.4375, about 0.69. The clamp keeps one noisy window
  // from claiming that nothing or everything follows the resolution. At rate 0.3 a stored 0.6 then
  // moves to about 0.63.
  const double r = std::clamp((c->load / c->load_before - 1.0) / (area - 1.0), 0.1, 0.95);
  c->scaled_share += (r - c->scaled_share) * rate;
}

// The ceiling is clamped first and the floor against it, which gives 1 <= floor <= level <=
// ceiling <= kDynresMaxLevel. The per-level arrays are indexed by the level itself and rely on
// this range.
template <class Ctrl, class Params> void reset_common(Ctrl* c, const Params& p, int32_t floor, int32_t ceiling,
                                                      int32_t start) {
  c->params = p;
  c->ceiling = std::clamp(ceiling, 1, kDynresMaxLevel);
  c->floor = std::clamp(floor, 1, c->ceiling);
  c->level = clamp_level(start, c->floor, c->ceiling);
  c->scaled_share = p.scaled_share_start;
  c->last_change_at = c->last_down_at = kNever;
  for (int i = 0; i <= kDynresMaxLevel; ++i) {
    c->up_at[i] = kNever;
    c->hold_until[i] = 0.0;
    c->hold_len[i] = p.level_hold_s;
  }
  c->down_hold_until = 0.0;
  c->down_hold_len = p.down_hold_s;
  c->last_weak_at = kNever;
  c->last_reason = "start";
}

// Drops the running window together with everything that depends on unbroken windows: the previous
// load, the up credit, an armed up step and the check of the last step. A scheduled undo survives.
// held_windows counts only calls that threw away collected frames.
void load_clear(DynresLoadController* c) {
  if (c->frames != 0) ++c->held_windows;
  c->sum_interval_s = c->sum_busy_s = c->sum_frame_s = 0.0;
  c->frames = c->late_frames = 0;
  c->prev_load = -1.0;
  c->up_credit = 0.0;
  c->up_armed = 0;
  c->check_pending = 0;
}

// The strike and the descent state are kept, since they outlive a single window; an unfinished
// step check is abandoned and that step is never judged.
void cost_clear(DynresCostController* c) {
  if (c->frames != 0) ++c->held_windows;
  c->sum_interval_s = c->sum_frame_s = c->sum_render_s = c->sum_wait_s = c->sum_gpu_s = 0.0;
  c->frames = c->rendered = 0;
  c->over_count = 0;
  c->up_credit = 0.0;
  c->check_pending = 0;
}

double hold_left(const double* hold_until, int32_t level, double now) {
  if (level < 0 || level > kDynresMaxLevel) return 0.0;
  return std::max(0.0, hold_until[level] - now);
}

}  // namespace

// Only the scaled share follows the pixel count; the rest is constant. With share 0.6, a cost of
// 0.5 at level 2 becomes 0.5 * (2.25 * 0.6 + 0.4) = 0.875 at level 3.
double dynres_area_predict(double scaled_share, double cost, int32_t from, int32_t to) {
  if (from <= 0 || to <= 0) return cost;
  const double area = static_cast<double>(to) * to / (static_cast<double>(from) * from);
  return cost * (area * scaled_share + (1.0 - scaled_share));
}

// ---- load-based controller ----

void dynres_load_params_default(DynresLoadParams* p) {
  *p = DynresLoadParams{0.5, 1.1, 4.0, 1.0, 0.9, 2, 0.92, 0.8, 2.0, 6, 0.3, 1.0, 30.0, 480.0, 300.0, 0.75, 3.0,
                        3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

const char* dynres_load_reset(DynresLoadController* c, const DynresLoadParams* params, int32_t floor,
                              int32_t ceiling, int32_t start) {
  // Copied before the memset, so `params` may point into the record that is being cleared.
  DynresLoadParams p;
  if (params != nullptr) p = *params;
  else dynres_load_params_default(&p);
  std::memset(c, 0, sizeof *c);
  reset_common(c, p, floor, ceiling, start);
  c->prev_load = -1.0;
  c->step_cost_s = p.step_cost_start_s;
  return c->last_reason;
}

double dynres_load_predict(const DynresLoadController* c, double cost, int32_t from, int32_t to) {
  return dynres_area_predict(c->scaled_share, cost, from, to);
}

void dynres_load_skip_window(DynresLoadController* c, double now, double extra_s) {
  // Takes the later end, so a short skip cannot cut a longer one that is already running.
  c->skip_until = std::max(c->skip_until, now + std::max(extra_s, 0.0));
  load_clear(c);
}

int32_t dynres_load_force(DynresLoadController* c, int32_t level) {
  if (level > 0) {
    // While `forced` is nonzero, dynres_load_update returns the level without looking at samples.
    // Releasing keeps this level as the starting point for normal control. A scheduled undo is
    // cancelled, or it would move the level after the release.
    c->forced = c->level = clamp_level(level, c->floor, c->ceiling);
    c->undo_level = 0;
    c->last_reason = "forced";
  } else {
    c->forced = 0;
    c->last_reason = "force released";
  }
  load_clear(c);
  return c->level;
}

double dynres_load_hold_left(const DynresLoadController* c, int32_t level, double now) {
  return hold_left(c->hold_until, level, now);
}

double dynres_note_step_cost(DynresLoadController* c, double seconds) {
  // Written as a negation so that NaN is rejected as well.
  if (!(seconds > 0.0)) return 0.0;
  const double before = c->step_cost_s;
  // A moving average: an estimate of 4 ms and a measured 9 ms give 5.5 ms. The estimate decides
  // how much spare time a frame needs before an armed up step may run in it.
  c->step_cost_s += (seconds - c->step_cost_s) * 0.3;
  return before;
}

void dynres_load_step_up(DynresLoadController* c, double now, double load, int32_t to) {
  c->check_pending = 1;
  c->step_from = c->level;
  c->step_to = to;
  c->windows_since_step = 0;
  c->step_was_down = 0;
  c->load_before = load;
  // The prediction needs the old level, so it comes before the assignment below.
  c->load_predicted = dynres_load_predict(c, load, c->level, to);
  c->level = to;
  c->up_at[to] = now;
  c->last_change_at = now;
  c->last_change_up = 1;
  c->up_credit = 0.0;
  c->up_armed = 0;
  // A load measured at the old level must not count as the first of two busy windows at the new
  // one.
  c->prev_load = -1.0;
  ++c->ups;
  c->last_reason = "headroom";
  c->last_reason_at = now;
}

void dynres_load_step_down(DynresLoadController* c, double now, double load, const char* reason) {
  // Searches downwards for the highest level whose predicted load meets the target, and falls back
  // to the floor if none does. With share 0.6 and a load of 1.2 at level 4, level 3 predicts 0.885
  // and level 2 predicts 0.66, so a target of 0.8 selects level 2 in one step.
  int32_t target = c->floor;
  for (int32_t t = c->level - 1; t >= c->floor; --t) {
    if (dynres_load_predict(c, load, c->level, t) <= c->params.down_target_load) {
      target = t;
      break;
    }
  }
  note_relapse(c, c->params, now);
  c->check_pending = 1;
  c->step_from = c->level;
  c->step_to = target;
  c->windows_since_step = 0;
  c->step_was_down = 1;
  c->load_before = load;
  c->load_predicted = dynres_load_predict(c, load, c->level, target);
  c->level = target;
  c->last_down_at = c->last_change_at = now;
  c->last_change_up = 0;
  c->up_credit = 0.0;
  c->up_armed = 0;
  c->prev_load = -1.0;
  ++c->downs;
  c->last_reason = reason;
  c->last_reason_at = now;
}

void dynres_load_evaluate(DynresLoadController* c, double now) {
  const DynresLoadParams& p = c->params;
  // Saved before the sums are cleared, because the up credit is counted in seconds of frame
  // intervals. The division below needs a nonempty window; dynres_load_update calls this only once
  // the sum has reached the window length.
  const double window_intervals = c->sum_interval_s;
  c->load = c->sum_busy_s / c->sum_interval_s;
  c->late = c->late_frames;
  c->vblank_hz = c->sum_frame_s > 0.0 ? c->frames / c->sum_frame_s : 0.0;
  c->has_window = 1;
  ++c->windows;
  c->sum_interval_s = c->sum_busy_s = c->sum_frame_s = 0.0;
  c->frames = c->late_frames = 0;

  bool decide = true;
  if (c->check_pending) {
    if (c->windows_since_step++ == 0) {
      decide = false;  // the window of the switch itself says nothing about the new level
    } else {
      c->check_pending = 0;
      const double fall = c->load_before - c->load_predicted;
      // A down step is weak when it delivered less than weak_drop_share of the predicted fall.
      // From 1.2 with 0.66 predicted, the fall is 0.54 and 30% of it is 0.162, so a new load of
      // 1.1 fails. The old level is then scheduled to return, and the hold keeps the controller
      // from stepping down again straight after.
      if (c->step_was_down && fall > 0.0 && fall * p.weak_drop_share > c->load_before - c->load) {
        arm_down_hold(c, p, now);
        c->undo_level = c->step_from;
        c->undo_at = now + p.undo_delay_s;
        c->last_reason = "down step did not lower the load (not resolution-bound)";
        c->last_reason_at = now;
      } else {
        learn_share(c, p.scaled_share_rate);
      }
    }
  }
  // Tested only when a window closes, so the undo happens at the first window end at or after
  // undo_at. Until then no other decision is taken.
  if (c->undo_level != 0) {
    if (now < c->undo_at) {
      decide = false;
    } else {
      const int32_t target = clamp_level(c->undo_level, c->floor, c->ceiling);
      c->undo_level = 0;
      if (target != c->level) {
        ++c->undos;
        c->level = target;
        c->last_change_at = now;
        // The return goes upwards, so the next up step waits up_after_up_s. No check is armed,
        // because the undo is not a step to learn from.
        c->last_change_up = 1;
        c->prev_load = -1.0;
        c->up_credit = 0.0;
        c->up_armed = 0;
        c->last_reason = "undo";
        c->last_reason_at = now;
        return;
      }
    }
  }
  forgive_level(c, p, now);
  const double previous = c->prev_load;
  // Stored even when this window decides nothing, so the next one can still complete the
  // two-window rule.
  c->prev_load = c->load;
  if (!decide) return;

  // Either a high load together with late frames, or a slightly higher load in two windows
  // running. The -1 left by a step or a clear fails the second test.
  const bool busy = (c->load >= p.busy_load && c->late >= p.busy_late_frames) ||
                    (c->load > p.busy_load_two_windows && previous > p.busy_load_two_windows);
  if (busy) {
    c->up_credit = 0.0;
    c->up_armed = 0;
    // Within down_interval_s of the last down step, only many late frames justify another one.
    if (c->level > c->floor && now >= c->down_hold_until &&
        (now - c->last_down_at >= p.down_interval_s || c->late >= p.down_late_frames)) {
      dynres_load_step_down(c, now, c->load,
                            c->late < p.busy_late_frames ? "busy for two windows" : "busy with late frames");
    }
    return;
  }
  if (c->level >= c->ceiling) {
    c->up_credit = 0.0;
    c->up_armed = 0;
    return;
  }
  // Level + 1 is a valid index here because the ceiling case has returned. One late frame or one
  // prediction above the target discards all credit, so with the defaults six good half-second
  // windows in a row are needed.
  if (c->late > 0 || dynres_load_predict(c, c->load, c->level, c->level + 1) > p.up_target_load) {
    c->up_credit = 0.0;
  } else {
    c->up_credit += window_intervals;
  }
  // This only arms the step; dynres_load_update carries it out on a later frame. The value is
  // recomputed for each window that gets this far, so it can also be withdrawn.
  c->up_armed = c->up_credit >= p.up_credit_s - kEps &&
                        now - c->last_change_at >= (c->last_change_up ? p.up_after_up_s : p.up_after_down_s) &&
                        now >= c->hold_until[c->level + 1]
                    ? 1
                    : 0;
}

int32_t dynres_load_update(DynresLoadController* c, double now, const DynresLoadSample* s) {
  const DynresLoadParams& p = c->params;
  if (c->forced != 0 || s == nullptr || !(s->interval_s > 0.0)) return c->level;
  if (s->skip != 0) {
    load_clear(c);
    return c->level;
  }
  if (now < c->skip_until) {
    if (c->frames != 0) load_clear(c);
    return c->level;
  }
  // A frame this long is treated as an interruption, not as load: with factor 4 and a 16.7 ms
  // interval, anything above about 67 ms. The window is dropped and sampling pauses for
  // gap_hold_s.
  if (s->frame_s > p.gap_factor * s->interval_s) {
    dynres_load_skip_window(c, now, p.gap_hold_s);
    c->last_reason = "gap";
    return c->level;
  }
  const double busy = std::max(s->busy_s, 0.0);
  // An armed up step waits for a frame with room for the switch itself.
  if (c->up_armed && s->interval_s - busy >= c->step_cost_s && c->level < c->ceiling) {
    dynres_load_step_up(c, now, c->load, c->level + 1);
    return c->level;
  }
  c->sum_interval_s += s->interval_s;
  c->sum_busy_s += busy;
  c->sum_frame_s += s->frame_s;
  ++c->frames;
  if (s->frame_s > s->interval_s * p.late_factor) ++c->late_frames;
  if (c->sum_interval_s >= p.window_s - kEps) dynres_load_evaluate(c, now);
  return c->level;
}

// ---- render-cost controller ----

void dynres_cost_params_default(DynresCostParams* p) {
  *p = DynresCostParams{0.25, 0.15, 2, 1.0, 0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0, 300.0,
                        2.0, 10.0, 10.0, 160.0, 60.0, 0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

const char* dynres_cost_reset(DynresCostController* c, const DynresCostParams* params, int32_t floor,
                              int32_t ceiling, int32_t start) {
  DynresCostParams p;
  if (params != nullptr) p = *params;
  else dynres_cost_params_default(&p);
  std::memset(c, 0, sizeof *c);
  reset_common(c, p, floor, ceiling, start);
  // Fast descent is available from the start unless its duration is zero or less. descent_until
  // stays 0 until the first window with enough rendered frames starts the clock.
  c->descent_armed = p.descent_s > 0.0 ? 1 : 0;
  return c->last_reason;
}

double dynres_cost_predict(const DynresCostController* c, double cost, int32_t from, int32_t to) {
  return dynres_area_predict(c->scaled_share, cost, from, to);
}

void dynres_cost_skip_window(DynresCostController* c, double now, double extra_s) {
  c->skip_until = std::max(c->skip_until, now + std::max(extra_s, 0.0));
  cost_clear(c);
}

int32_t dynres_cost_force(DynresCostController* c, int32_t level) {
  if (level > 0) {
    c->forced = c->level = clamp_level(level, c->floor, c->ceiling);
    c->last_reason = "forced";
  } else {
    c->forced = 0;
    c->last_reason = "force released";
  }
  cost_clear(c);
  return c->level;
}

double dynres_cost_hold_left(const DynresCostController* c, int32_t level, double now) {
  return hold_left(c->hold_until, level, now);
}

void dynres_cost_arm_descent(DynresCostController* c) {
  // Rearming also resets the clock, which restarts at the next judged window.
  if (!(c->params.descent_s > 0.0)) return;
  c->descent_armed = 1;
  c->descent_used = 0;
  c->descent_until = 0.0;
}

int32_t dynres_cost_descent_target(const DynresCostController* c, double cost, int32_t level) {
  // Assumes the whole cost follows the area, without the learned share. From level 8 at cost 1.3,
  // level 7 gives 0.995 and level 6 gives 0.73, so a target of 0.78 selects 6. The floor is the
  // answer when no level above it fits.
  for (int32_t i = level - 1; i > c->floor; --i) {
    if (c->params.descent_target_load >= static_cast<double>(i) * i * cost / (static_cast<double>(level) * level))
      return i;
  }
  return std::min(c->floor, level);
}

void dynres_cost_step(DynresCostController* c, double now, int32_t to, int32_t down, double cost, double bp_share,
                      const char* reason) {
  c->check_pending = 1;
  c->step_from = c->level;
  c->step_to = to;
  c->windows_since_step = 0;
  c->step_was_down = down != 0 ? 1 : 0;
  c->load_before = cost;
  c->bp_before = bp_share;
  // The prediction and note_relapse both read the old level, so they must precede its assignment.
  c->load_predicted = dynres_cost_predict(c, cost, c->level, to);
  if (down != 0) {
    note_relapse(c, c->params, now);
    c->last_down_at = now;
    ++c->downs;
  } else {
    c->up_at[to] = now;
    ++c->ups;
  }
  c->level = to;
  c->last_change_at = now;
  c->over_count = 0;
  c->up_credit = 0.0;
  c->last_reason = reason;
  c->last_reason_at = now;
}

void dynres_cost_evaluate(DynresCostController* c, double now) {
  const DynresCostParams& p = c->params;
  const double sum_interval = c->sum_interval_s, sum_frame = c->sum_frame_s, sum_render = c->sum_render_s,
               sum_wait = c->sum_wait_s, sum_gpu = c->sum_gpu_s;
  const int32_t frames = c->frames, rendered = c->rendered;
  c->sum_interval_s = c->sum_frame_s = c->sum_render_s = c->sum_wait_s = c->sum_gpu_s = 0.0;
  c->frames = c->rendered = 0;
  ++c->windows;
  // With too few rendered frames the mean cost is unreliable: at a share of 0.5, 7 rendered of 15
  // frames is thin and 8 is enough. Such a window breaks the run of over-budget windows and leaves
  // a pending step unjudged.
  if (rendered < 1 || p.thin_share * frames > rendered) {
    ++c->thin_windows;
    c->over_count = 0;
    c->up_credit = 0.0;
    c->check_pending = 0;
    return;
  }
  const double mean_interval = sum_interval / frames;
  const double mean_render = sum_render / rendered;
  c->load = mean_render / mean_interval;
  c->bp_share = sum_frame > 0.0 ? sum_wait / sum_frame : 0.0;
  c->guest_hz = sum_frame > 0.0 ? frames / sum_frame : 0.0;
  c->cpu_share = ((sum_render - sum_gpu) / rendered) / mean_interval;
  c->has_window = 1;
  if (c->descent_armed) {
    if (c->descent_until <= 0.0) c->descent_until = now + p.descent_s;
    else if (now > c->descent_until) c->descent_armed = 0;
  }
  const double mean_frame = sum_frame / frames;
  // The guest is the limit when the main thread hardly waits, frames overrun the interval and the
  // render cost is clearly below the frame time. With the defaults, a 16.7 ms interval, 20 ms
  // frames and a 10 ms render cost qualify. Lowering the resolution would not help, so this blocks
  // the over-budget test below.
  c->guest_bound = c->bp_share < p.guest_wait_share && mean_frame > p.guest_slow_factor * mean_interval &&
                           p.guest_render_share * mean_frame > mean_render
                       ? 1
                       : 0;
  if (c->guest_bound) ++c->guest_bound_windows;

  bool no_fast = false;
  if (c->check_pending) {
    // The first window after a step still contains frames from before it, so it is not judged.
    if (c->windows_since_step++ == 0) {
      forgive_level(c, p, now);
      return;
    }
    c->check_pending = 0;
    const double fall = c->load_before - c->load_predicted;
    // A step that emptied a full queue has worked, even if the measured cost barely moved.
    const bool relieved_queue = c->bp_before >= p.queue_full_share && c->bp_share < p.guest_wait_share;
    if (c->step_was_down && fall > 0.0 && fall * p.weak_drop_share > c->load_before - c->load && !relieved_queue) {
      // The area prediction has just failed, so larger jumps based on it end here.
      c->descent_armed = 0;
      if (c->strike) {
        c->strike = 0;
        arm_down_hold(c, p, now);
        // Returns to the higher of the two starting levels: after weak steps from 6 to 5 and from
        // 5 to 4, the level goes back to 6. A first weak step is only recorded as a strike and its
        // level is kept.
        const int32_t target = clamp_level(std::max(c->strike_level, c->step_from), c->floor, c->ceiling);
        if (target != c->level) {
          ++c->undos;
          c->level = target;
          c->last_change_at = now;
        }
        c->over_count = 0;
        c->up_credit = 0.0;
        c->last_reason = "two down steps did not lower the cost: undone, down steps blocked";
        c->last_reason_at = now;
        return;
      }
      c->strike = 1;
      c->strike_level = c->step_from;
      c->strike_at = now;
      c->last_reason = "down step removed less than predicted (one strike)";
      c->last_reason_at = now;
      no_fast = true;
    } else {
      if (c->step_was_down) c->strike = 0;
      learn_share(c, p.scaled_share_rate);
    }
  }
  if (c->strike && now - c->strike_at > p.strike_expiry_s) c->strike = 0;
  forgive_level(c, p, now);

  // With a margin of 0.15, a cost from 85% of the interval upwards is over budget, as is a main
  // thread that waits for queue_full_share of its time.
  c->over = !c->guest_bound && (c->bp_share >= p.queue_full_share || c->load >= 1.0 - p.budget_margin) ? 1 : 0;
  if (c->over) {
    ++c->over_count;
    c->up_credit = 0.0;
    const bool queue_full = c->bp_share >= p.queue_full_share;
    // A full queue or a cost of the whole interval acts on the first window; a milder excess must
    // last over_windows windows in a row.
    const bool urgent = queue_full || c->load >= p.over_load;
    if (c->level <= c->floor) {
      c->last_reason = "over budget at the floor";
      return;
    }
    if (now < c->down_hold_until) return;
    const char* text = "render cost over the interval";
    if (!urgent) {
      if (c->over_count < p.over_windows) return;
      text = "render cost over budget";
    }
    const char* reason = queue_full ? "queue full (render thread behind)" : text;
    int32_t target = c->level - 1;
    if (c->descent_armed && !no_fast) {
      if (c->load >= p.over_load || c->over_count >= p.over_windows) {
        const int32_t fast = dynres_cost_descent_target(c, c->load, c->level);
        // The area target replaces the single step only when it reaches further down.
        if (fast < c->level - 1) {
          target = fast;
          ++c->fast_downs;
          reason = "fast descent (predicted from area)";
        }
      }
      // Marks the descent as begun; it may continue through further over-budget windows and ends
      // at the first judged window back within budget.
      c->descent_used = 1;
    }
    dynres_cost_step(c, now, target, 1, c->load, c->bp_share, reason);
    return;
  }
  c->over_count = 0;
  if (c->descent_used) c->descent_armed = 0;
  if (c->guest_bound) c->last_reason = "guest-bound (no step)";
  if (c->level >= c->ceiling) {
    c->up_credit = 0.0;
    return;
  }
  // With share 0.8, going from level 2 to 3 doubles the cost, so a load of 0.34 predicts 0.68 and
  // earns credit under a target of 0.7, while 0.36 predicts 0.72 and clears it.
  if (c->bp_share < p.guest_wait_share &&
      dynres_cost_predict(c, c->load, c->level, c->level + 1) <= p.up_target_load) {
    c->up_credit += sum_interval;
  } else {
    c->up_credit = 0.0;
  }
  // The step is taken right here, with no wait for a roomy frame as in the load controller.
  if (c->up_credit >= p.up_credit_s - kEps && now - c->last_change_at >= p.up_after_change_s &&
      now >= c->hold_until[c->level + 1]) {
    c->descent_armed = 0;
    dynres_cost_step(c, now, c->level + 1, 0, c->load, c->bp_share, "headroom");
  }
}

int32_t dynres_cost_update(DynresCostController* c, double now, const DynresCostSample* s) {
  const DynresCostParams& p = c->params;
  if (c->forced != 0 || s == nullptr || !(s->interval_s > 0.0)) return c->level;
  if (s->skip != 0) {
    cost_clear(c);
    return c->level;
  }
  if (now < c->skip_until) {
    if (c->frames != 0) cost_clear(c);
    return c->level;
  }
  // Time spent waiting on the render queue is load, not a gap, so it is subtracted first: an 80 ms
  // frame with 30 ms of waiting stays below a limit of about 67 ms.
  if (s->frame_s - std::max(s->wait_s, 0.0) > p.gap_factor * s->interval_s) {
    c->skip_until = std::max(c->skip_until, now + std::max(p.gap_hold_s, 0.0));
    cost_clear(c);
    c->last_reason = "gap";
    return c->level;
  }
  c->sum_interval_s += s->interval_s;
  c->sum_frame_s += s->frame_s;
  ++c->frames;
  // A frame without a render result still counts towards the window's length and the thin test.
  // GPU time is limited to 0..render_s, so the CPU share cannot become negative.
  if (s->rendered > 0 && s->render_s >= 0.0) {
    c->rendered += s->rendered;
    c->sum_render_s += s->render_s;
    c->sum_gpu_s += std::min(s->render_s, std::max(s->gpu_s, 0.0));
  }
  if (s->wait_s > 0.0) c->sum_wait_s += s->wait_s;
  if (c->sum_interval_s >= p.window_s - kEps) dynres_cost_evaluate(c, now);
  return c->level;
}
