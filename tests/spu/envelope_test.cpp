// The rate rule, the four envelope phases and the volume sweeps.
#include <gtest/gtest.h>

#include "spu/envelope.h"
#include "spu_test_util.h"

namespace {

struct RateRow {
  int rate;
  bool decreasing, exponential;
  int32_t level;
  int32_t step;     // level change at the first step
  int32_t samples;  // samples until the first step (0: never within 70000)
};

TEST(SpuRateRule, StepsAndIncrements) {
  const RateRow rows[] = {
      {0, false, false, 0, 7 << 11, 1},            // fastest linear increase
      {3, false, false, 0, 4 << 11, 1},            // base 7 - 3
      {0, true, false, 0x4000, -8 << 11, 1},       // fastest linear decrease
      {43, false, false, 0, 4 << 1, 1},            // 11 - 10 = 1
      {44, false, false, 0, 7, 1},                 // from 44 on the step is the base
      {48, false, false, 0, 7, 2},                 // increment 0x4000
      {52, true, false, 100, -8, 4},               // increment 0x2000
      {104, false, false, 0, 7, 32768},            // increment 1
      {108, false, false, 0, 7, 32768},            // an increment of 0 becomes 1
      {126, true, false, 0x1000, -6, 32768},       // still steps
      {127, false, false, 0, 0, 0},                // frozen
      {0, true, true, 0x4000, -8192, 1},           // exponential decrease scales by the level
      {0, true, true, 1, -1, 1},                   // ... never below one in size
      {0, false, true, 0x5FFF, 7 << 11, 1},        // exponential increase below 0x6000 is linear
      {0, false, true, 0x6000, (7 << 11) >> 2, 1}, // rate < 40 above 0x6000: a quarter step
      {40, false, true, 0x6000, 7, 2},             // 40..43: half step at increment 0x4000
      {44, false, true, 0x6000, 7, 4},             // >= 44: increment / 4
      {48, false, true, 0x6000, 7, 8},
  };
  for (const RateRow& r : rows) {
    int32_t counter = 0;
    int32_t samples = 0;
    int32_t level = r.level;
    bool stepped = false;
    while (samples < 70000 && !stepped) {
      ++samples;
      stepped = spu_rate_apply(counter, level, r.rate, r.decreasing, r.exponential, 127);
    }
    if (r.samples == 0) {
      EXPECT_FALSE(stepped) << "rate " << r.rate;
      EXPECT_EQ(level, r.level);
      continue;
    }
    EXPECT_TRUE(stepped) << "rate " << r.rate;
    EXPECT_EQ(samples, r.samples) << "rate " << r.rate;
    EXPECT_EQ(level - r.level, r.step) << "rate " << r.rate;
    EXPECT_EQ(counter, 0);
  }
}

TEST(SpuEnvelope, AttackReachesFullThenDecaysToSustain) {
  SpuVoice v{};
  const uint16_t lo = 0x000F;  // attack rate 0 linear, decay shift 0, sustain level 15
  const uint16_t hi = 0x0000;
  const int16_t want[] = {14336, 28672, 0x7FFF, 0x7FFF - 16384, 0x7FFF - 16384 - 8192};
  for (int i = 0; i < 3; ++i) {
    spu_envelope_step(v, lo, hi);
    EXPECT_EQ(v.env, want[i]) << i;
    EXPECT_EQ(v.env_phase, SPU_ATTACK);
  }
  spu_envelope_step(v, lo, hi);  // at 0x7FFF: decay starts and steps in the same sample
  EXPECT_EQ(v.env, want[3]);
  EXPECT_EQ(v.env_phase, SPU_SUSTAIN) << "below (15 + 1) * 0x800 after the first decay step";
}

TEST(SpuEnvelope, DecayStopsAtFirstStepBelowSustainLevel) {
  SpuVoice v{};
  v.env = 0x7FFF;
  v.env_phase = SPU_DECAY;
  const uint16_t lo = 0x0F << 8 | 0x0 << 4 | 0x7;  // sustain level 7: threshold 0x4000
  int steps = 0;
  int32_t before = v.env;
  while (v.env_phase == SPU_DECAY && steps < 100) {
    before = v.env;
    spu_envelope_step(v, lo, 0);
    ++steps;
  }
  EXPECT_EQ(v.env_phase, SPU_SUSTAIN);
  EXPECT_LT(v.env, 0x4000);
  EXPECT_GE(before, 0x4000) << "the step before was still at or above the sustain level";
  EXPECT_EQ(v.env, before + ((-16384 * before) >> 15)) << "decay shift 0: exponential step of -8 << 11";
}

TEST(SpuEnvelope, SustainClampsByDirection) {
  SpuVoice v{};
  v.env = 0x7F00;
  v.env_phase = SPU_SUSTAIN;
  spu_envelope_step(v, 0, 0x0000);  // increasing linear rate 0
  EXPECT_EQ(v.env, 0x7FFF);
  v.env = 0x0100;
  spu_envelope_step(v, 0, 0x4000);  // decreasing linear rate 0
  EXPECT_EQ(v.env, 0);
  EXPECT_EQ(v.env_phase, SPU_SUSTAIN) << "sustain never ends by itself";
}

TEST(SpuEnvelope, ReleaseShift31IsFrozenAndLinearReleaseEnds) {
  SpuVoice v{};
  v.env = 0x4000;
  v.env_phase = SPU_RELEASE;
  for (int i = 0; i < 100000; ++i) spu_envelope_step(v, 0, 0x001F);
  EXPECT_EQ(v.env, 0x4000);
  spu_envelope_step(v, 0, 0x0000);
  EXPECT_EQ(v.env, 0);
  spu_envelope_step(v, 0, 0x0000);
  EXPECT_EQ(v.env, 0) << "a negative result becomes 0";
}

struct SweepRow {
  uint16_t word;
  int16_t start;
  int16_t after_one;
};

TEST(SpuVolumeSweep, Table) {
  const SweepRow rows[] = {
      {0x0000, 1234, 1234},                     // fixed volume: nothing happens
      {0x8000, 0, 14336},                       // linear increase, rate 0
      {0x8000, 0x7000, 0x7FFF},                 // clamped at the top
      {0xA000, 0x1000, 0},                      // linear decrease clamps at 0
      {0xE000, 0x4000, 0x4000 - 8192},          // exponential decrease
      {0x9000, -0x1000, -(0x1000 + 14336)},     // negative phase: level negated, stored negated
      {0x9000, 0x1000, -14336},                 // negative phase from a positive value: level clamps to 0 first
      {0x807F, 0x1000, 0x1000},                 // frozen rate
  };
  for (const SweepRow& r : rows) {
    VolumeSweep s{r.start, 0};
    spu_volume_sweep_step(&s, r.word);
    EXPECT_EQ(s.current, r.after_one) << std::hex << r.word;
  }
}

}  // namespace

// The per-run sweep plan against the per-sample sweep step: every sweep word, levels across the whole range
// and counters on both sides of a step, several samples each.
TEST(SpuVolumeSweep, PlanMatchesStepForEveryWord) {
  const int16_t levels[] = {-0x8000, -0x7FFF, -0x6001, -0x6000, -0x100, -1,     0,
                            1,       0x100,   0x5FFF,  0x6000,  0x6001, 0x7FFE, 0x7FFF};
  const int32_t counters[] = {0, 0x7FFF, 0x4000, 0x7FFE, 0x3FFF, 0x12345};
  int mismatches = 0;
  for (uint32_t value = 0; value <= 0xFFFF; ++value) {
    const SpuSweepPlan plan = spu_sweep_plan(static_cast<uint16_t>(value));
    for (int16_t level : levels) {
      for (int32_t counter : counters) {
        VolumeSweep a{level, counter}, b{level, counter};
        for (int k = 0; k < 6; ++k) {
          spu_sweep_step_inline(&a, static_cast<uint16_t>(value));
          if (plan.moves) spu_sweep_plan_step(plan, b);
          if (a.current != b.current || a.counter != b.counter) ++mismatches;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A saturated sweep only counts: idling it over a run matches stepping it sample by sample.
TEST(SpuVolumeSweep, SaturatedIdleMatchesSteps) {
  const int16_t levels[] = {-0x8000, -0x7FFF, -1, 0, 1, 0x7FFE, 0x7FFF};
  int saturated = 0, mismatches = 0;
  for (uint32_t value = 0x8000; value <= 0xFFFF; ++value) {
    const SpuSweepPlan plan = spu_sweep_plan(static_cast<uint16_t>(value));
    if (!plan.moves) continue;
    for (int16_t level : levels) {
      VolumeSweep a{level, 0x1234}, b{level, 0x1234};
      if (!spu_sweep_plan_saturated(plan, a)) continue;
      ++saturated;
      for (int k = 0; k < 300; ++k) spu_sweep_step_inline(&a, static_cast<uint16_t>(value));
      spu_sweep_plan_idle(plan, b, 300);
      if (a.current != b.current || a.counter != b.counter) ++mismatches;
    }
  }
  EXPECT_GT(saturated, 1000);
  EXPECT_EQ(mismatches, 0);
}
