#include "core/machine_fixture.h"

namespace {

struct CounterCase {
  const char* what;
  uint32_t index;
  uint32_t mode;
  uint32_t target;
  uint32_t cycles;
  uint32_t value_after;
  bool irq;
};

class RootCounterModes : public testing::TestWithParam<CounterCase> {};

TEST_P(RootCounterModes, CountsAndInterrupts) {
  const CounterCase& c = GetParam();
  power_on_machine();
  const uint32_t base = 0x1F801100 + 16 * c.index;
  timers_write(base + 8, c.target);
  timers_write(base + 4, c.mode);
  timers_advance(c.cycles);
  EXPECT_EQ(root_counters[c.index].value, c.value_after) << c.what;
  EXPECT_EQ((irq_ctl.i_stat >> (4 + c.index)) & 1u, c.irq ? 1u : 0u) << c.what;
}

// Cycles a catch-up hands over without counting them count at the counter's next use, as one advance would.
TEST_P(RootCounterModes, DeferredCyclesCountAtTheNextRead) {
  const CounterCase& c = GetParam();
  power_on_machine();
  const uint32_t base = 0x1F801100 + 16 * c.index;
  timers_write(base + 8, c.target);
  timers_write(base + 4, c.mode);
  timers_defer(c.cycles / 3);
  timers_defer(c.cycles - c.cycles / 3);
  EXPECT_EQ(timers_read(base), c.value_after) << c.what;
  EXPECT_EQ((irq_ctl.i_stat >> (4 + c.index)) & 1u, c.irq ? 1u : 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RootCounterModes,
    testing::Values(
        CounterCase{"sysclock free run", 0, 0x0000, 0, 1234, 1234, false},
        CounterCase{"dot clock (/5)", 0, 0x0100, 0, 503, 100, false},
        CounterCase{"counter 1 sysclock", 1, 0x0000, 0, 777, 777, false},
        CounterCase{"hblank: 2145 cycles leave it", 1, 0x0100, 0, 2145, 0, false},
        CounterCase{"hblank: 2146 cycles tick once", 1, 0x0100, 0, 2146, 1, false},
        CounterCase{"counter 2 sysclock", 2, 0x0000, 0, 99, 99, false},
        CounterCase{"counter 2 /8", 2, 0x0200, 0, 87, 10, false},
        CounterCase{"counter 0 ignores /8 bit", 0, 0x0200, 0, 87, 87, false},
        // Reset at target counts up to and including the target (it reads 100 for one tick), then restarts:
        // 150 ticks end at 49, a period being 101 ticks.
        CounterCase{"target irq with reset", 0, 0x0018, 100, 150, 49, true},
        CounterCase{"target held for one tick", 0, 0x0018, 100, 100, 100, true},
        CounterCase{"restart after the held tick", 0, 0x0018, 100, 101, 0, true},
        CounterCase{"many periods without irq", 2, 0x0008, 100, 101 * 1000 + 7, 7, false},
        CounterCase{"target irq without reset", 1, 0x0010, 100, 150, 150, true},
        CounterCase{"target reached, no irq bit", 2, 0x0008, 100, 150, 49, false},
        CounterCase{"target 0 needs a full wrap", 0, 0x0010, 0, 0xFFFF, 0xFFFF, false},
        CounterCase{"target 0 after the wrap", 0, 0x0010, 0, 0x10000, 0, true},
        CounterCase{"wrap irq", 2, 0x0020, 0, 0x10000, 0, true},
        CounterCase{"div8 target irq", 2, 0x0210, 10, 80, 10, true}), NameByWhat());

// Deferred cycles count at the line length they ran under: a change of standard counts them first.
TEST_F(Machine, DeferredCyclesCountBeforeTheStandardChanges) {
  timers_write(0x1F801114, 0x0100);  // counter 1 on the horizontal-blank clock
  timers_defer(2146);                // one NTSC line, short of a PAL one
  ASSERT_TRUE(timing_set_pal(true));
  EXPECT_EQ(timers_read(0x1F801110), 1u);
  timing_set_pal(false);
}

// An event step's advance short of the counters' reach only adds to the cycles they hold back; one that may take
// an interrupting counter to its target or wrap counts at once. Both must leave the counters, their interrupts
// and their next event exactly as counting every advance at once does (the run with the reach forgotten before
// each advance and query), across wraps, targets reached on an advance's last cycle, register writes and reads.
struct ReachCase {
  const char* what;
  uint32_t mode[3];
  uint32_t target[3];
  uint32_t value[3];
};

class CounterReach : public testing::TestWithParam<ReachCase> {};

struct ReachTrace {
  std::vector<uint32_t> i_stat, next, state;
};

ReachTrace run_reach(const ReachCase& c, bool forget) {
  power_on_machine();
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t base = 0x1F801100u + 16 * i;
    timers_write(base + 8, c.target[i]);
    timers_write(base + 4, c.mode[i]);
    timers_write(base, c.value[i]);
  }
  uint64_t irqs_before[3];  // the counts are diagnostics that outlive a reset
  for (uint32_t i = 0; i < 3; ++i) timer_state(i, nullptr, nullptr, nullptr, &irqs_before[i]);
  // Advance lengths that land on many cycles of the counters' periods, exact targets among them.
  static const uint32_t kSteps[] = {1, 2, 5, 13, 64, 99, 100, 333, 1000, 2146, 4097, 7, 1};
  ReachTrace t;
  uint32_t step = 0;
  for (uint32_t round = 0; round < 120; ++round) {
    for (uint32_t n : kSteps) {
      ++step;
      if (forget) timers_forget_reach();
      timers_advance(n);
      t.i_stat.push_back(irq_ctl.i_stat);
      irq_ctl.i_stat = 0;
      if (forget) timers_forget_reach();
      t.next.push_back(timers_cycles_to_next_event(0xFFFFFFFFu));
      if (step % 37 == 0) {
        for (uint32_t i = 0; i < 3; ++i) {
          uint32_t value = 0, target = 0, mode = 0;
          uint64_t irqs = 0;
          timer_state(i, &value, &target, &mode, &irqs);
          t.state.insert(t.state.end(), {value, target, mode, static_cast<uint32_t>(irqs - irqs_before[i])});
        }
      }
      if (step % 211 == 0) t.state.push_back(timers_read(0x1F801104u));  // clears counter 0's reached bits
      if (step == 700) timers_write(0x1F801100u, 0xFFFEu);               // counter 0 two ticks short of its wrap
      if (step == 900) timers_write(0x1F801128u, 0x0123u);               // counter 2's target moves mid-run
    }
  }
  return t;
}

TEST_P(CounterReach, AdvancesShortOfTheReachCountAsEveryAdvanceAtOnce) {
  const ReachCase& c = GetParam();
  const ReachTrace kept = run_reach(c, false);
  const ReachTrace counted = run_reach(c, true);
  ASSERT_EQ(kept.i_stat.size(), counted.i_stat.size());
  for (size_t k = 0; k < kept.i_stat.size(); ++k) {
    ASSERT_EQ(kept.i_stat[k], counted.i_stat[k]) << c.what << ": interrupts after advance " << k;
    ASSERT_EQ(kept.next[k], counted.next[k]) << c.what << ": next event after advance " << k;
  }
  EXPECT_EQ(kept.state, counted.state) << c.what;
  uint32_t raised = 0;
  for (uint32_t s : counted.i_stat) raised |= s;
  EXPECT_NE(raised & 0x70u, 0u) << c.what << ": the case raises no counter interrupt";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CounterReach,
    testing::Values(
        ReachCase{"targets with reset, repeat", {0x0058, 0x0158, 0x0258}, {100, 3, 40}, {0, 0, 0}},
        ReachCase{"wraps only", {0x0060, 0x0000, 0x0060}, {0, 0, 0}, {0xFF00, 0, 0}},
        ReachCase{"wrap irq with reset at target", {0x0068, 0x0000, 0x0060}, {500, 0, 0}, {0, 0, 0}},
        ReachCase{"target irq above the value wraps first", {0x0050, 0x0000, 0x0000}, {10, 0, 0}, {5000, 0, 0}},
        ReachCase{"toggle, one-shot and quiet counters", {0x00D8, 0x0018, 0x0008}, {77, 2, 1000}, {0, 0, 0}},
        ReachCase{"dot clock target and hblank wrap", {0x0158, 0x0160, 0x0000}, {250, 0, 0}, {0, 0xFFF8, 0}}),
    NameByWhat());

TEST_F(Machine, OneShotWrapInterruptsOnce) {
  timers_write(0x1F801104, 0x0020);
  timers_write(0x1F801100, 0xFFFF);
  timers_advance(1);
  EXPECT_EQ(root_counters[0].value, 0u);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0x10u);
  EXPECT_TRUE(root_counters[0].mode & 0x1000u);
  irq_ctl.i_stat = 0;
  timers_advance(0x10000);
  EXPECT_EQ(irq_ctl.i_stat & 0x10u, 0u);
}

TEST_F(Machine, ModeReadClearsReachedBits) {
  timers_write(0x1F801118, 5);
  timers_write(0x1F801114, 0x0000);
  timers_advance(5);
  EXPECT_EQ(timers_read(0x1F801114) & 0x800u, 0x800u);
  EXPECT_EQ(timers_read(0x1F801114) & 0x1800u, 0u);
}

TEST_F(Machine, ModeWriteResetsValueAndKeepsLineIdle) {
  timers_advance(300);
  timers_write(0x1F801104, 0x1C00);
  EXPECT_EQ(root_counters[0].value, 0u);
  EXPECT_EQ(root_counters[0].mode, 0x0400u);
}

TEST_F(Machine, ToggleWithRepeatInterruptsEverySecondTarget) {
  timers_write(0x1F801108, 10);
  timers_write(0x1F801104, 0x00D8);  // target irq, reset, repeat, toggle
  int raised = 0;
  for (int i = 0; i < 6; ++i) {
    irq_ctl.i_stat = 0;
    timers_advance(10);
    raised += (irq_ctl.i_stat & 0x10u) ? 1 : 0;
  }
  EXPECT_EQ(raised, 3);
}

TEST_F(Machine, NextEventInCycles) {
  timers_write(0x1F801108, 100);
  timers_write(0x1F801104, 0x0110);  // dot clock, target irq
  timers_advance(3);                 // remainder 3
  EXPECT_EQ(timers_cycles_to_next_event(0xFFFFFFFF), 100u * 5 - 3);
  EXPECT_EQ(timers_cycles_to_next_event(0), 0xFFFFFFFFu);
  timers_write(0x1F801124, 0x0020);  // counter 2 wraps at 0x10000
  EXPECT_EQ(timers_cycles_to_next_event(0x40), 0x10000u);
}

}  // namespace

namespace {

// A target written through the bus must bring the next event step forward at once; before, the interrupt
// waited for the next I/O access or the 0x4000-cycle cap.
TEST_F(Machine, TargetWrittenThroughTheBusMovesTheDeadline) {
  timing_add_cycles(10);  // run one event step so the deadline sits at the cap
  timing_sync_for_io();
  const uint64_t before = cycle_clock.deadline;
  ASSERT_GE(before - cycle_clock.cycle, 0x1000u);
  bus_write32(0x1F801108, 200);     // target
  bus_write32(0x1F801104, 0x0018);  // interrupt on target, reset on target
  EXPECT_LE(cycle_clock.deadline - cycle_clock.cycle, 201u);
  timing_add_cycles(250);
  EXPECT_EQ((irq_ctl.i_stat >> 4) & 1u, 1u);
}

}  // namespace
