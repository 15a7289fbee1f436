// The rate rule, envelope phases and volume sweeps, inline: the mixer runs them for every voice and sample.
// rate_apply applies one sample to `counter`/`level` and reports whether a step happened; `frozen_rate` is 127,
// or 124 for a release.
#pragma once

#include "spu/spu_internal.h"

inline bool spu_rate_apply(int32_t& counter, int32_t& level, int rate, bool decreasing, bool exponential,
                    int frozen_rate) {
  if (rate == frozen_rate) return false;  // increment 0: the level is held forever
  const int32_t base = decreasing ? (rate & 3) - 8 : 7 - (rate & 3);
  const int32_t shifted = rate < 44 ? base * (1 << (11 - (rate >> 2))) : base;
  int32_t step = shifted;
  int32_t increment = rate < 48 ? 0x8000 : 0x8000 >> ((rate >> 2) - 11);
  if (exponential) {
    if (decreasing) {
      step = (step * level) >> 15;
    } else if (level >= 0x6000) {
      if (rate < 40) {
        step = shifted >> 2;
      } else if (rate < 44) {
        step = shifted >> 1;
        increment = 0x4000;
      } else {
        increment >>= 2;
      }
    }
  }
  if (increment == 0) increment = 1;
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(increment));
  if ((counter & 0x8000) == 0) return false;
  counter = 0;
  level += step;
  return true;
}

inline void spu_envelope_step(SpuVoice& v, uint16_t adsr_lo, uint16_t adsr_hi) {
  int32_t level = v.env;
  switch (v.env_phase) {
    case SPU_ATTACK:
      if (level != 0x7FFF) {
        spu_rate_apply(v.env_counter, level, (adsr_lo >> 8) & 0x7F, false, (adsr_lo & 0x8000) != 0, 127);
        if (level > 0x7FFF) level = 0x7FFF;
        break;
      }
      v.env_phase = SPU_DECAY;  // a full level moves on and decays within this same sample
      [[fallthrough]];
    case SPU_DECAY: {
      const bool stepped = spu_rate_apply(v.env_counter, level, 4 * ((adsr_lo >> 4) & 0x0F), true, true, 127);
      if (level < 0) level = 0;
      if (stepped && level < ((adsr_lo & 0x0F) + 1) * 0x800) v.env_phase = SPU_SUSTAIN;
      break;
    }
    case SPU_SUSTAIN: {
      const bool decreasing = (adsr_hi & 0x4000) != 0;
      spu_rate_apply(v.env_counter, level, (adsr_hi >> 6) & 0x7F, decreasing, (adsr_hi & 0x8000) != 0, 127);
      if (level < 0 || level > 0x7FFF) level = decreasing ? 0 : 0x7FFF;
      break;
    }
    default:
      spu_rate_apply(v.env_counter, level, 4 * (adsr_hi & 0x1F), true, (adsr_hi & 0x20) != 0, 124);
      if (level < 0) level = 0;
      break;
  }
  v.env = static_cast<int16_t>(level);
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

