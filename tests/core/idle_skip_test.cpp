#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io_map.h"
#include "core/idle_skip.h"
#include "guest_handler_fixture.h"

namespace {

constexpr uint32_t kLoop = 0x80010200u;

class IdleSkip : public GuestMachine {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    idle_skip_set(true);
    idle_skip_clear_stats();
    timing_reset_context(&ctx);
  }
  void TearDown() override {
    idle_skip_set(false);
    GuestMachine::TearDown();
  }
  // Places the next VBlank `left` cycles ahead.
  void vblank_in(uint32_t left) {
    vblank_set_frame_cycles(vblank_pacer.frame_length - left);
    timing_next_deadline();
  }
  // VBlank enabled and due `left` cycles ahead, with a handler that acknowledges it and counts its deliveries.
  void handle_vblank(int* delivered, uint32_t left) {
    guest_script() = [delivered](CpuContext* c, uint32_t) {
      ++*delivered;
      io_write_istat(~1u, 0xFFFFu);
      guest_rfe_return(c);
    };
    io_write_imask(1, 0xFFFFFFFFu, 32);
    vblank_in(left);
  }
  // One loop iteration of `period` cycles that ends at the loop head's interrupt check.
  void iterate(uint32_t period, int counter_reg = 0, bool store = false) {
    timing_add_flushed(period);
    if (counter_reg) --ctx.gpr[counter_reg];
    if (store) ++bus_counters.core_stores;
    idle_skip_check(&ctx, kLoop);
  }
};

TEST_F(IdleSkip, SpinSkipsToTheIterationThatReachesVblank) {
  vblank_in(95 + 50);
  idle_skip_check(&ctx, kLoop);
  for (int i = 0; i < 4; ++i) iterate(10);
  EXPECT_EQ(idle_skip_stats().skips, 0u);
  ASSERT_EQ(vblank_cycles_left() - (cycle_clock.cycle - cycle_clock.last_processed), 105u);
  const uint64_t before = timing_now();
  iterate(10);  // the fourth identical iteration, with the VBlank 95 cycles away
  EXPECT_EQ(vblank_cycles_left() - (cycle_clock.cycle - cycle_clock.last_processed),
            vblank_pacer.frame_length - 5);  // 5 cycles into the next frame
  EXPECT_EQ(idle_skip_stats().skips, 1u);
  EXPECT_EQ(idle_skip_stats().cycles_skipped, 100u);
  EXPECT_EQ(idle_skip_stats().last_period, 10u);
  EXPECT_EQ(timing_now() - before, 110u);
  EXPECT_NE(irq_ctl.i_stat & 1u, 0u);
}

TEST_F(IdleSkip, CountdownNeverSkipsToZero) {
  vblank_in(100000);
  ctx.gpr[8] = 10;
  idle_skip_check(&ctx, kLoop);
  for (int i = 0; i < 4; ++i) iterate(10, 8);
  EXPECT_EQ(idle_skip_stats().skips, 0u);
  iterate(10, 8);  // holds 5 now: at most 4 iterations may go
  EXPECT_EQ(idle_skip_stats().skips, 1u);
  EXPECT_EQ(idle_skip_stats().cycles_skipped, 40u);
  EXPECT_EQ(ctx.gpr[8], 1u);  // the loop's own test still runs
}

TEST_F(IdleSkip, StoresDefeatSkipping) {
  vblank_in(50000);
  idle_skip_check(&ctx, kLoop);
  for (int i = 0; i < 20; ++i) iterate(10, 0, true);
  EXPECT_EQ(idle_skip_stats().skips, 0u);
}

TEST_F(IdleSkip, LongIterationsAndLongSkipsAreNotTaken) {
  vblank_in(500000);
  idle_skip_check(&ctx, kLoop);
  for (int i = 0; i < 8; ++i) iterate(0x8001);
  EXPECT_EQ(idle_skip_stats().skips, 0u);
  // A spin whose event is more than 1200000 cycles away.
  vblank_pacer.frame_length = 0xFFFFFFF0u;
  vblank_in(2000000);
  idle_skip_check(&ctx, kLoop + 8);
  for (int i = 0; i < 8; ++i) {
    timing_add_flushed(10);
    idle_skip_check(&ctx, kLoop + 8);
  }
  EXPECT_EQ(idle_skip_stats().skips, 0u);
}

TEST_F(IdleSkip, OffOrInsideHandlerNothingHappens) {
  idle_skip_set(false);
  vblank_in(95 + 60);
  idle_skip_check(&ctx, kLoop);
  for (int i = 0; i < 10; ++i) iterate(10);
  EXPECT_EQ(idle_skip_stats().skips, 0u);
}

// The whole path: quiet interrupt checks at the loop head skip to VBlank, which is then delivered.
TEST_F(IdleSkip, QuietChecksSkipThenDeliver) {
  int delivered = 0;
  handle_vblank(&delivered, 95 + 50);
  irq_check(&ctx, kLoop);
  for (int i = 0; i < 5 && delivered == 0; ++i) {
    timing_add_flushed(10);
    irq_check(&ctx, kLoop);
  }
  EXPECT_EQ(idle_skip_stats().skips, 1u);
  EXPECT_EQ(delivered, 1);
}

// A check says whether it ran host code: generated code keeps its modes after the checks that ran none (the idle
// detector's record), and reads them again after a skip, a delivery, or a check that had cycles to fold.
TEST_F(IdleSkip, ChecksTellWhetherHostCodeRan) {
  int delivered = 0;
  handle_vblank(&delivered, 95 + 50);
  std::vector<bool> kept = {irq_check(&ctx, kLoop)};
  for (int i = 0; i < 5 && delivered == 0; ++i) {
    timing_add_flushed(10);
    kept.push_back(irq_check(&ctx, kLoop));
  }
  // Four checks of the detector's record, then the one that skips to VBlank and delivers it.
  EXPECT_EQ(kept, (std::vector<bool>{true, true, true, true, true, false}));
  EXPECT_EQ(delivered, 1);
  timing_charge(5);
  ASSERT_NE(cycle_clock.batch, 0u);
  EXPECT_FALSE(irq_check(&ctx, kLoop));
}

// Whatever breaks a spin between two passes (a check at another address, a store, a device access) starts the
// detector's count again: the first pass after it moves the record on, the second takes the snapshot, three
// confirm the period and the sixth skips. Through the detector alone and through the interrupt check, whose
// quiet path runs the detector's commoner outcomes inline.
TEST_F(IdleSkip, ABreakBetweenPassesStartsTheCountAgain) {
  struct Case {
    const char* name;
    void (*interrupt)(CpuContext* ctx, bool via_irq);
  };
  const Case cases[] = {
      {"another address",
       [](CpuContext* c, bool via_irq) {
         if (via_irq) irq_check(c, kLoop + 4);
         else idle_skip_check(c, kLoop + 4);
       }},
      {"a store", [](CpuContext*, bool) { ++bus_counters.core_stores; }},
      {"a device access", [](CpuContext*, bool) { ++bus_counters.io_accesses; }},
  };
  for (const Case& k : cases) {
    for (const bool via_irq : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (via_irq ? ", interrupt check" : ", detector"));
      timing_reset_context(&ctx);
      idle_skip_clear_stats();
      vblank_in(100000);
      const auto pass = [&] {
        timing_add_flushed(10);
        if (via_irq) irq_check(&ctx, kLoop);
        else idle_skip_check(&ctx, kLoop);
      };
      for (int i = 0; i < 4; ++i) pass();  // a count under way
      k.interrupt(&ctx, via_irq);
      for (int i = 0; i < 5; ++i) pass();
      EXPECT_EQ(idle_skip_stats().skips, 0u);
      pass();
      EXPECT_EQ(idle_skip_stats().skips, 1u);
    }
  }
}

}  // namespace
