// Folded load-delay steps of generated code against the same steps taken one by one, over many load-delay
// states: countdowns, tick register, pending load, and the batch must come out identical.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/cpu_context.h"
#include "core/load_delay_run.h"
#include "core/timing.h"
#include "guest/generated_support.h"

namespace {

// Registers 8-11 carry most of the action so that the tick register is often one the run reads.
constexpr uint32_t kRunA[] = {0x02000100u, 0x00000100u, 0x01000300u};
constexpr uint32_t kRunB[] = {0x00000401u, 0x0000C400u, 0x00008200u};
constexpr uint32_t kRunC[] = {0x00000300u, 0x00000300u, 0x00000500u, 0x00000A00u,
                              0x00000001u, 0x00000800u, 0x00000001u, 0x00000200u};
constexpr uint32_t kRunD[] = {0x00000001u, 0x00000001u};
constexpr uint32_t kRunE[] = {0x00000800u, 0x00000001u, 0x00000001u, 0x00000001u, 0x00000400u};
constexpr uint32_t kRunF[] = {0x00000001u, 0x00000001u, 0x00000001u, 0x00000001u, 0x00000001u, 0x00000001u,
                              0x00000001u, 0x00000001u, 0x00000001u, 0x00000300u, 0x00000001u, 0x00000C00u,
                              0x00000001u, 0x00000001u, 0x00000001u, 0x00000800u};

void random_state(std::mt19937& rng, CpuContext& ctx) {
  for (uint8_t& c : ctx.load_countdown) c = (rng() % 3 == 0) ? static_cast<uint8_t>(rng() % 18) : 0;
  const uint32_t tick_choices[] = {0, 8, 9, 10, 11, 14, 25, 31};  // always below 32
  ctx.tick_reg = static_cast<uint8_t>(tick_choices[rng() % 8]);
  ctx.pending_load_reg = static_cast<uint8_t>(rng() % 2 == 0 ? 32 : (rng() % 5 == 0 ? 0 : 8 + rng() % 4));
  ctx.pending_load_countdown = rng() % 7;
  ctx.last_load_reg = static_cast<uint8_t>(rng() % 33);
}

// The load-delay state two ways of taking the same steps leave (the pending countdown only where `whole`).
testing::AssertionResult same_state(const CpuContext& a, const CpuContext& b, bool whole) {
  if (std::memcmp(a.load_countdown, b.load_countdown, sizeof a.load_countdown) != 0) {
    return testing::AssertionFailure() << "countdowns differ";
  }
  if (a.tick_reg != b.tick_reg || a.last_load_reg != b.last_load_reg || a.pending_load_reg != b.pending_load_reg) {
    return testing::AssertionFailure() << "tick " << int(a.tick_reg) << "/" << int(b.tick_reg) << " last "
                                       << int(a.last_load_reg) << "/" << int(b.last_load_reg) << " pending "
                                       << int(a.pending_load_reg) << "/" << int(b.pending_load_reg);
  }
  if (whole && a.pending_load_countdown != b.pending_load_countdown) {
    return testing::AssertionFailure() << "pending countdown differs";
  }
  return testing::AssertionSuccess();
}

// The general form's out-of-line steps of a run, from the description the translator writes for its masks,
// against the same steps taken one by one.
template <const auto& Masks> void compare_run(std::mt19937& rng) {
  constexpr size_t n = sizeof(Masks) / sizeof(Masks[0]);
  for (int trial = 0; trial < 4000; ++trial) {
    CpuContext one;
    cpu_context_init(&one);
    random_state(rng, one);
    const CpuContext before = one;
    const uint32_t batch = rng() % 100;
    cycle_clock.batch = batch;
    for (size_t i = 0; i < n; ++i) gen::insn_step(&one, Masks[i]);
    const uint32_t batch_one = cycle_clock.batch;
    CpuContext of = before;
    cycle_clock.batch = batch;
    uint32_t run[gen::RUN_MASKS + n];
    gen::run_describe(Masks, static_cast<uint32_t>(n), run);
    gen::steps_of(&of, run);
    ASSERT_EQ(cycle_clock.batch, batch_one) << "trial " << trial << " n " << n << " tick " << int(before.tick_reg)
                                            << " cd " << int(before.load_countdown[before.tick_reg]) << " pending "
                                            << int(before.pending_load_reg) << " pc " << before.pending_load_countdown;
    ASSERT_TRUE(same_state(one, of, true)) << "trial " << trial;
  }
}

class StepFold : public testing::Test {
 protected:
  void SetUp() override {
    timing_reset();
    cycle_clock.code_depth = 1;  // inside generated code: charges only batch
    timing_refresh_charge_path();
  }
  void TearDown() override {
    cycle_clock.code_depth = 0;
    cycle_clock.batch = 0;
    timing_reset();
  }
};

// A run of one instruction, out of line, against its single step.
TEST_F(StepFold, RunOfOneEqualsTheStep) {
  std::mt19937 rng(7);
  for (const uint32_t mask : {0x00000001u, 0x00000300u, 0x00000C01u, 0x80000100u}) {
    for (int trial = 0; trial < 4000; ++trial) {
      CpuContext one;
      cpu_context_init(&one);
      random_state(rng, one);
      CpuContext run = one;
      const uint32_t batch = rng() % 100;
      cycle_clock.batch = batch;
      gen::insn_step(&one, mask);
      const uint32_t batch_one = cycle_clock.batch;
      cycle_clock.batch = batch;
      uint32_t described[gen::RUN_MASKS + 1];
      gen::run_describe(&mask, 1, described);
      gen::steps_of(&run, described);
      ASSERT_EQ(cycle_clock.batch, batch_one) << "run of one, trial " << trial;
      ASSERT_TRUE(same_state(one, run, true)) << "run of one, trial " << trial;
    }
  }
}

TEST_F(StepFold, FoldedRunsEqualSingleSteps) {
  ASSERT_EQ(cycle_clock.charge_slow, 0u);  // the folded path is the one under test
  std::mt19937 rng(5);
  compare_run<kRunA>(rng);
  compare_run<kRunB>(rng);
  compare_run<kRunC>(rng);
  compare_run<kRunD>(rng);
  compare_run<kRunE>(rng);
  compare_run<kRunF>(rng);
}

}  // namespace
