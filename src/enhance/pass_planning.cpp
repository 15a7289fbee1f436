/*
 * Chooses which host refreshes inside a guest frame get an extra pass, finds the two images to mix
 * at a given phase, picks image slots and tracks what a pass costs. The cost and the time budget
 * enter pass_plan_times as input fields, and its Q16 results suit the blend pair search once the
 * real frame's 0 is put in front. All lasting state, the cost estimator included, belongs to the
 * callers.
 */
#include "enhance/pass_planning.h"

#include <algorithm>
#include <cmath>

namespace {

bool is_finite(double v) { return std::isfinite(v); }

// Rounds to the nearest 1/65536, so 0.5 gives 32768; the clamp keeps out 0 and 65536, the real
// frames on either side.
uint32_t to_q16(double fraction) {
  const double q = std::floor(fraction * 65536.0 + 0.5);
  return static_cast<uint32_t>(std::clamp(q, 1.0, 65535.0));
}

// The one rule of the blend pair; `bounded` refuses phases past four guest frames (NaN too).
int blend_pair(const uint32_t* times, uint32_t count, double phase, bool bounded, uint32_t* lower, uint32_t* upper,
               float* weight) {
  if (times == nullptr || count == 0 || lower == nullptr || upper == nullptr || weight == nullptr) return 0;
  if (bounded && !(phase <= 4.0)) return 0;
  const double at = phase * 65536.0;
  if (at <= static_cast<double>(times[0])) {
    *lower = *upper = 0;
    *weight = 0.0f;
    return 1;
  }
  // Finds the first instant strictly after the phase, so the one before it is at or below it. With
  // times 0 and 32768, phase 0.25 gives 16384, i = 1 and weight 0.5. An unbounded NaN fails each
  // comparison, runs to count and shows the last image.
  uint32_t i = 1;
  while (i < count && !(static_cast<double>(times[i]) > at)) ++i;
  if (i == count) {
    *lower = *upper = count - 1;
    *weight = 0.0f;
    return 1;
  }
  const double a = times[i - 1], b = times[i];
  const double w = b == a ? 0.0 : (at - a) / (b - a);
  // Within 1/256 of either instant one image is shown alone, which callers see as lower equal to
  // upper with weight 0.
  if (w <= 1.0 / 256.0) {
    *lower = *upper = i - 1;
    *weight = 0.0f;
  } else if (w >= 255.0 / 256.0) {
    *lower = *upper = i;
    *weight = 0.0f;
  } else {
    *lower = i - 1;
    *upper = i;
    *weight = static_cast<float>(w);
  }
  return 1;
}

double median3(const double s[3]) {
  return std::max(s[0], s[1]) > s[2] ? std::max(std::min(s[0], s[1]), s[2]) : std::max(s[0], s[1]);
}

bool valid_sample(double sample) { return sample >= 0.0 && is_finite(sample); }

}  // namespace

uint32_t pass_plan_times(const PassPlanInput* input, uint32_t* times, uint32_t* found) {
  if (found != nullptr) *found = 0;
  if (input == nullptr || times == nullptr || input->max_passes == 0) return 0;
  const PassPlanInput& in = *input;
  if (!(in.frame_length > 0.0) || !is_finite(in.frame_length)) return 0;
  if (!(in.refresh_interval > 0.0) || !is_finite(in.refresh_interval)) return 0;
  if (!is_finite(in.refresh_time) || !is_finite(in.frame_start)) return 0;

  const double end = in.frame_start + in.frame_length;
  // Moved on by whole intervals: with start 100, refresh 70 and interval 16 the first candidate is
  // 102. A refresh time already past the start is not moved back.
  double t = in.refresh_time;
  // The refresh at the frame start itself shows the real frame; the first extra one comes strictly after it.
  if (t <= in.frame_start) t += (std::floor((in.frame_start - t) / in.refresh_interval) + 1.0) * in.refresh_interval;
  if (t >= end) return 0;

  double fractions[kPassPlanMaxRefreshes];
  uint32_t collected = 0;
  for (; t < end && collected < kPassPlanMaxRefreshes; t += in.refresh_interval) {
    const double f = (t - in.frame_start) / in.frame_length;
    if (f < 1.0 / 64.0) continue;  // too close to the real frame to be worth a pass
    if (f >= 1.0) break;
    fractions[collected++] = f;
  }
  if (collected == 0) return 0;
  if (found != nullptr) *found = collected;

  uint32_t n = std::min({collected, in.max_passes, kPassPlanMaxTimes});
  if (in.budget >= 0.0) {
    uint32_t allowed = 0;
    if (in.pass_cost > 0.0) {
      // The cap at 65536 comes before the cast, which would be undefined for a quotient too large
      // for uint32_t.
      allowed = static_cast<uint32_t>(std::min(std::floor(in.budget / in.pass_cost), 65536.0));
    } else {
      allowed = in.budget > 0.0 ? 1 : 0;  // no estimate yet: one pass measures it
    }
    n = std::min(n, allowed);
  }
  if (n == 0) return 0;

  if (n == collected) {
    for (uint32_t k = 0; k < n; ++k) times[k] = to_q16(fractions[k]);
    return n;
  }
  uint32_t written = 0;
  int64_t previous = -1;
  for (uint32_t k = 0; k < n; ++k) {
    // Takes the middle of each of n equal shares: 5 refreshes and 2 passes give 1.25 and 3.75, so
    // indices 1 and 3.
    const auto index = std::min(static_cast<uint32_t>(std::floor((k + 0.5) * collected / n)), collected - 1);
    if (static_cast<int64_t>(index) == previous) continue;
    previous = index;
    times[written++] = to_q16(fractions[index]);
  }
  return written;
}

int pass_blend_pair_unbounded(const uint32_t* times, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                              float* weight) {
  return blend_pair(times, count, phase, false, lower, upper, weight);
}

int pass_blend_pair_bounded(const uint32_t* times, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                            float* weight) {
  return blend_pair(times, count, phase, true, lower, upper, weight);
}

int pass_find_blend_pair(const uint32_t* times, uint32_t count, double phase, bool force, uint32_t* lower,
                         uint32_t* upper, float* weight) {
  if (blend_pair(times, count, phase, true, lower, upper, weight) == 0) return 0;
  // If the pair has already collapsed onto the later image, that one stays.
  if (force) {
    *upper = *lower;
    *weight = 0.0f;
  }
  return 1;
}

int pass_pick_oldest(uint32_t mask, const uint64_t* stamps, uint32_t count) {
  if (stamps == nullptr) return -1;
  const uint32_t n = std::min(count, 32u);
  int best = -1;
  for (uint32_t i = 0; i < n; ++i) {
    if ((mask >> i & 1u) == 0) continue;
    if (best < 0 || stamps[i] < stamps[best]) best = static_cast<int>(i);
  }
  return best;
}

int pass_pick_slot(uint32_t exclude, uint32_t in_use, const uint64_t* stamps, uint32_t count) {
  if (count == 0) return -1;
  const uint32_t n = std::min(count, 32u);
  for (uint32_t i = 0; i < n; ++i) {
    if (i != exclude && (in_use >> i & 1u) == 0) return static_cast<int>(i);
  }
  // Stamps matter only once no slot is free; the slot chosen below is still marked in use. If the
  // excluded slot is the only one, the result is -1.
  if (stamps == nullptr) return -1;
  int best = -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == exclude) continue;
    if (best < 0 || stamps[i] < stamps[best]) best = static_cast<int>(i);
  }
  return best;
}

bool pass_image_key_match(int32_t flip_shown, int32_t image_x, int32_t image_y, int32_t image_wide,
                          int32_t image_width, int32_t image_height, int32_t x, int32_t y, int32_t wide,
                          int32_t width, int32_t height) {
  if (image_wide != wide || image_width != width || image_height != height) return false;
  const bool same_place = image_x == x && image_y == y;
  return flip_shown == 0 ? same_place : !same_place;
}

double pass_cost_ema(double old, double sample) {
  if (!valid_sample(sample)) return old;
  return old > 0.0 ? 0.75 * old + 0.25 * sample : sample;
}

void pass_cost_add_sample(PassCostEstimator* e, double sample, bool flagged) {
  if (e == nullptr || !valid_sample(sample)) return;
  // A pass that created textures costs more than the next one will: skip those, but never forever.
  if (flagged && e->skipped < 8) {
    ++e->skipped;
    return;
  }
  e->skipped = 0;
  e->plans_since = 0;
  if (e->sample_count >= 3) {
    e->estimate = e->estimate > 0.0 ? 0.75 * e->estimate + 0.25 * sample : sample;
    return;
  }
  e->samples[e->sample_count++] = sample;
  if (e->sample_count < 3) return;
  e->estimate = median3(e->samples);
  if (e->estimate_before_rewarm > 0.0) {
    // A re-measurement that found the pass much cheaper keeps measuring often; otherwise it backs off.
    if (e->estimate <= 0.75 * e->estimate_before_rewarm) {
      e->rewarm_period = 0;
    } else {
      // The waits grow 60, 120, 240, 480, 960 and stay there, with 0 standing for the first 30.
      e->rewarm_period = e->rewarm_period == 0 ? 60 : 2 * std::min(e->rewarm_period, 480u);
    }
    e->estimate_before_rewarm = 0.0;
  }
}

// Reads 0 while samples are being gathered, so under a positive budget pass_plan_times allows one
// pass per plan until three are in.
double pass_cost_estimate(const PassCostEstimator* e) {
  return e != nullptr && e->sample_count == 3 ? e->estimate : 0.0;
}

// Call it once per plan, since each call on a warm estimator counts. The old estimate is kept so
// that the third new sample's median can be compared with it.
bool pass_cost_rewarm_due(PassCostEstimator* e) {
  if (e == nullptr || e->sample_count != 3) return false;
  ++e->plans_since;
  const uint32_t period = e->rewarm_period != 0 ? e->rewarm_period : 30;
  if (e->plans_since < period) return false;
  e->estimate_before_rewarm = e->estimate;
  e->sample_count = 0;
  e->skipped = 0;
  e->plans_since = 0;
  return true;
}

// With spare 4, prior pass 2, share 0.5 and frame length 16 the budget is 3. The result is never
// negative, which pass_plan_times would take as no budget at all.
double pass_time_budget(double spare, double prior_pass, double frame_length, double share) {
  if (!(frame_length > 0.0) || !(share > 0.0)) return 0.0;
  return std::min(frame_length, (std::max(spare, 0.0) + std::max(prior_pass, 0.0)) * std::min(1.0, share));
}

bool pass_frame_is_recent(uint64_t stamp, uint64_t now, uint32_t vblank_cycles) {
  // The order test comes first because the unsigned difference would wrap for a stamp ahead of
  // now.
  return stamp <= now && now - stamp <= 24ull * vblank_cycles;
}
