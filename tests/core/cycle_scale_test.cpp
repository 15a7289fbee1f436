/*
 * Checks the multiplier that makes instructions use fewer clock cycles. Each charge adds a
 * fixed-point step, 0x10000 divided by the multiplier, and every full 0x10000 becomes one cycle
 * while the remainder carries over. Unmet memory conditions or a hold bring the effective
 * multiplier down to 1.
 */
#include "core/machine_fixture.h"

namespace {

TEST_F(Machine, MultiplierIsClamped) {
  cycle_scale_set(0);
  EXPECT_EQ(cycle_scale_get(), 1u);
  cycle_scale_set(200);
  EXPECT_EQ(cycle_scale_get(), 64u);
  EXPECT_EQ(cycle_scale.step, 0x400u);
}

TEST_F(Machine, DoubleSpeedHalvesInstructionCycles) {
  cycle_scale_set(2);
  EXPECT_EQ(cycle_scale.step, 0x8000u);
  timing_charge(1);
  timing_charge(1);
  EXPECT_EQ(timing_now(), 1u);
}

TEST_F(Machine, TripleSpeedCarriesTheFraction) {
  cycle_scale_set(3);
  EXPECT_EQ(cycle_scale.step, 0x5555u);
  for (int i = 0; i < 3; ++i) timing_charge(1);
  // Three steps of 0x5555 make 0xFFFF, one short of a cycle. The fourth gives 0x15554: one cycle,
  // with 0x5554 left.
  EXPECT_EQ(timing_now(), 0u);
  EXPECT_EQ(cycle_scale.remainder, 0xFFFFu);
  timing_charge(1);
  EXPECT_EQ(timing_now(), 1u);
  EXPECT_EQ(cycle_scale.remainder, 0x5554u);
}

struct ConditionCase {
  uint32_t address, size;
  bool ok;
};
class ScaleConditions : public testing::TestWithParam<ConditionCase> {};
TEST_P(ScaleConditions, Refusals) {
  power_on_machine();
  EXPECT_EQ(cycle_scale_add_condition(GetParam().address, GetParam().size, 0xFF, 1), GetParam().ok);
}
// 0x80001002 is refused for 4 bytes but accepted for 2, because the address must be a multiple of
// the size. 0x00800000 is the first address past 8 MiB.
INSTANTIATE_TEST_SUITE_P(Table, ScaleConditions,
                         testing::Values(ConditionCase{0x80001000, 3, false}, ConditionCase{0x00800000, 4, false},
                                         ConditionCase{0x80001002, 4, false}, ConditionCase{0x80001002, 2, true},
                                         ConditionCase{0xA0001001, 1, true}));

uint32_t probe_ones(uint32_t, uint32_t) { return 1; }

TEST_F(Machine, HoldKeepsOneUntilOverride) {
  cycle_scale_hold(true);
  cycle_scale_set_probe(probe_ones);
  ASSERT_TRUE(cycle_scale_add_condition(0x100, 4, 1, 1));
  cycle_scale_set(4);
  cycle_scale_eval();
  EXPECT_TRUE(cycle_scale.conditions_met);
  // The condition holds, since the probed 1 masked with 1 is 1, so the hold alone keeps this at 1.
  EXPECT_EQ(cycle_scale_effective(), 1u);
  EXPECT_EQ(cycle_scale_override(true), 0);
  EXPECT_EQ(cycle_scale_effective(), 4u);
}

TEST_F(Machine, FreshConditionDropsTheMultiplierUntilMet) {
  cycle_scale_set(4);
  EXPECT_EQ(cycle_scale_effective(), 4u);
  cycle_scale_set_probe(probe_ones);
  ASSERT_TRUE(cycle_scale_add_condition(0x100, 4, 1, 0));
  // A new condition counts as unmet at once, before it is first evaluated.
  EXPECT_EQ(cycle_scale_effective(), 1u);
  cycle_scale_eval();  // probe reads 1, the condition wants 0
  EXPECT_EQ(cycle_scale_effective(), 1u);
}

}  // namespace
