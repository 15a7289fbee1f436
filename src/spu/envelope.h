// The rate rule, envelope phases and volume sweeps, inline: the mixer runs them for every voice and sample.
// rate_apply applies one sample to `counter`/`level` and reports whether a step happened; `frozen_rate` is 127,
// or 124 for a release.
#pragma once

#include "spu/spu_internal.h"

inline bool spu_rate_apply(int32_t& counter, int32_t& level, int rate, bool decreasing, bool exponential,
                           int frozen_rate) {
  if (rate == frozen_rate) return false;  // increment 0: the level is held forever
  // The counter first: most samples of a slow rate take no step, and then the step need not be worked out.
  const bool high_increase = exponential && !decreasing && level >= 0x6000;
  int32_t increment = rate < 48 ? 0x8000 : 0x8000 >> ((rate >> 2) - 11);
  if (high_increase && rate >= 40) increment = rate < 44 ? 0x4000 : increment >> 2;
  if (increment == 0) increment = 1;
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(increment));
  if ((counter & 0x8000) == 0) return false;
  counter = 0;
  const int32_t base = decreasing ? (rate & 3) - 8 : 7 - (rate & 3);
  const int32_t shifted = rate < 44 ? base * (1 << (11 - (rate >> 2))) : base;
  int32_t step = shifted;
  if (exponential) {
    if (decreasing) step = (step * level) >> 15;
    else if (high_increase && rate < 44) step = shifted >> (rate < 40 ? 2 : 1);
  }
  level += step;
  return true;
}

// One envelope step on the three fields it owns, wherever the caller keeps them.
inline void spu_envelope_step_fields(int16_t& env, uint8_t& env_phase, int32_t& env_counter, uint16_t adsr_lo,
                                     uint16_t adsr_hi) {
  int32_t level = env;
  switch (env_phase) {
    case SPU_ATTACK:
      if (level != 0x7FFF) {
        spu_rate_apply(env_counter, level, (adsr_lo >> 8) & 0x7F, false, (adsr_lo & 0x8000) != 0, 127);
        if (level > 0x7FFF) level = 0x7FFF;
        break;
      }
      env_phase = SPU_DECAY;  // a full level moves on and decays within this same sample
      [[fallthrough]];
    case SPU_DECAY: {
      const bool stepped = spu_rate_apply(env_counter, level, 4 * ((adsr_lo >> 4) & 0x0F), true, true, 127);
      if (level < 0) level = 0;
      if (stepped && level < ((adsr_lo & 0x0F) + 1) * 0x800) env_phase = SPU_SUSTAIN;
      break;
    }
    case SPU_SUSTAIN: {
      const bool decreasing = (adsr_hi & 0x4000) != 0;
      spu_rate_apply(env_counter, level, (adsr_hi >> 6) & 0x7F, decreasing, (adsr_hi & 0x8000) != 0, 127);
      if (level < 0 || level > 0x7FFF) level = decreasing ? 0 : 0x7FFF;
      break;
    }
    default:
      spu_rate_apply(env_counter, level, 4 * (adsr_hi & 0x1F), true, (adsr_hi & 0x20) != 0, 124);
      if (level < 0) level = 0;
      break;
  }
  env = static_cast<int16_t>(level);
}

inline void spu_envelope_step(SpuVoice& v, uint16_t adsr_lo, uint16_t adsr_hi) {
  spu_envelope_step_fields(v.env, v.env_phase, v.env_counter, adsr_lo, adsr_hi);
}

inline void spu_sweep_step_inline(VolumeSweep* sweep, uint16_t value) {
  if ((value & 0x8000) == 0) return;
  const bool negative = (value & 0x1000) != 0;
  int32_t level = sweep->current;
  if (negative) level = -level;
  level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
  if (!spu_rate_apply(sweep->counter, level, value & 0x7F, (value & 0x2000) != 0, (value & 0x4000) != 0, 127))
    return;
  level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
  sweep->current = static_cast<int16_t>(negative ? -level : level);
}


// A sweep's word worked out once for a run of samples: the same steps as spu_sweep_step_inline with everything
// that depends only on the word taken out of the loop.
struct SpuSweepPlan {
  bool moves;  // sweep mode and a rate other than the frozen one
  bool negative, decreasing, exp_decrease, high_possible;
  int32_t inc_low, inc_high;    // counter increment below / at or above 0x6000 (exponential increase only)
  int32_t step_low, step_high;  // level step, the same split; an exponential decrease scales step_low by the level
};

inline int32_t spu_rate_increment(int rate, bool high_increase) {
  int32_t increment = rate < 48 ? 0x8000 : 0x8000 >> ((rate >> 2) - 11);
  if (high_increase && rate >= 40) increment = rate < 44 ? 0x4000 : increment >> 2;
  if (increment == 0) increment = 1;
  return increment;
}

inline SpuSweepPlan spu_sweep_plan(uint16_t value) {
  SpuSweepPlan p{};
  const int rate = value & 0x7F;
  p.moves = (value & 0x8000) != 0 && rate != 127;
  p.negative = (value & 0x1000) != 0;
  const bool decreasing = (value & 0x2000) != 0, exponential = (value & 0x4000) != 0;
  p.decreasing = decreasing;
  p.exp_decrease = exponential && decreasing;
  p.high_possible = exponential && !decreasing;
  p.inc_low = spu_rate_increment(rate, false);
  p.inc_high = spu_rate_increment(rate, true);
  const int32_t base = decreasing ? (rate & 3) - 8 : 7 - (rate & 3);
  const int32_t shifted = rate < 44 ? base * (1 << (11 - (rate >> 2))) : base;
  p.step_low = shifted;
  p.step_high = rate < 44 ? shifted >> (rate < 40 ? 2 : 1) : shifted;
  return p;
}

// One sample of a moving sweep (`p.moves`).
inline void spu_sweep_plan_step(const SpuSweepPlan& p, VolumeSweep& sweep) {
  int32_t level = sweep.current;
  if (p.negative) level = -level;
  level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
  const bool high = p.high_possible && level >= 0x6000;
  sweep.counter = static_cast<int32_t>(static_cast<uint32_t>(sweep.counter) +
                                       static_cast<uint32_t>(high ? p.inc_high : p.inc_low));
  if ((sweep.counter & 0x8000) == 0) return;
  sweep.counter = 0;
  const int32_t step = p.exp_decrease ? (p.step_low * level) >> 15 : (high ? p.step_high : p.step_low);
  level += step;
  level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
  sweep.current = static_cast<int16_t>(p.negative ? -level : level);
}

// A moving sweep whose level sits at the end it moves towards (full for an increase, zero for a decrease) only
// counts: its steps leave the level where it is.
inline bool spu_sweep_plan_saturated(const SpuSweepPlan& p, const VolumeSweep& sweep) {
  int32_t level = sweep.current;
  if (p.negative) level = -level;
  level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
  const int32_t end = p.decreasing ? 0 : 0x7FFF;
  return level == end && sweep.current == static_cast<int16_t>(p.negative ? -level : level);
}

// `count` samples of a saturated sweep: the counter alone moves.
inline void spu_sweep_plan_idle(const SpuSweepPlan& p, VolumeSweep& sweep, int count) {
  const int32_t inc = (p.high_possible && !p.decreasing) ? p.inc_high : p.inc_low;
  uint32_t counter = static_cast<uint32_t>(sweep.counter);
  for (int k = 0; k < count; ++k) {
    counter += static_cast<uint32_t>(inc);
    if (counter & 0x8000) counter = 0;
  }
  sweep.counter = static_cast<int32_t>(counter);
}
