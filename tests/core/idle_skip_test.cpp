#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io_map.h"
#include "core/idle_skip.h"
#include "core/irq_delivery.h"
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
    frame_length = vblank_pacer.frame_length;
  }
  void TearDown() override {
    idle_skip_set(false);
    vblank_pacer.frame_length = frame_length;  // a test may stretch the frame; the next one in this process must not see it
    GuestMachine::TearDown();
  }
  uint32_t frame_length = 0;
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

// A loop end's way with the check, idle skipping on: the detector's record moved on out of line and repeated
// while passes store or read a device, the whole check otherwise. A run of passes of every kind, taken that way
// and through the whole check alone, ends with the same counts, record, skips and clock.
TEST_F(IdleSkip, LoopEndChecksCountAsWholeChecks) {
  enum Pass { kDevice, kStore, kPlain, kElsewhere };
  const Pass passes[] = {kDevice, kDevice, kDevice, kStore, kDevice, kPlain, kPlain, kPlain, kPlain,
                         kPlain,  kPlain,  kElsewhere, kDevice, kDevice, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain};
  struct End {
    IrqDelivery delivery;
    uint64_t passed, quiet;  // checks past the flush and quiet ones
    IdleSkipStats stats;
    uint64_t now;
    uint32_t repeats;
  };
  // mode 0: the whole check each pass; 1: the loop end's out-of-line checks; 2: its inline pass first; 3: the
  // inline pass, and its repeat while the last check only moved the record on.
  const auto run = [&](int mode) {
    timing_reset_context(&ctx);
    irq_reset_delivery();
    idle_skip_clear_stats();
    vblank_in(100000);
    irq_check(&ctx, kLoop);  // settles the switch, as the loop's first check would
    const IrqDelivery d0 = irq_delivery;
    const uint64_t t0 = timing_now();
    uint32_t kind = 0, repeats = 0;  // what the loop end's last check left it to repeat
    for (const Pass p : passes) {
      timing_add_flushed(10);
      if (p == kDevice) ++bus_counters.io_accesses;
      if (p == kStore) ++bus_counters.core_stores;
      const uint32_t pc = p == kElsewhere ? kLoop + 4 : kLoop;
      if (mode == 0) {
        irq_check(&ctx, pc);
      } else if (mode == 2) {
        if (irq_check_idle_quick(&ctx, pc) != 0) ++repeats;
        else irq_check(&ctx, pc);
      } else if (mode == 3) {
        if (kind == IRQ_QUIET_IDLE && irq_check_idle_again(pc, timing_now())) {
          ++repeats;
        } else if ((kind = irq_check_idle_quick(&ctx, pc)) == 0) {
          irq_check(&ctx, pc);
        }
      } else if (kind == IRQ_QUIET_IDLE) {
        if (irq_check_idle_repeat(&ctx, pc)) {
          ++repeats;
        } else {
          irq_check(&ctx, pc);
          kind = 0;
        }
      } else if ((kind = irq_check_idle_moves_on(&ctx, pc)) == 0) {
        irq_check(&ctx, pc);
      }
    }
    // What the passes did (the clock and the counts run on from the run before).
    IrqDelivery d = irq_delivery;
    const uint64_t passed = irq_passed_flush() - irq_passed_flush(d0), quiet = irq_quiet_checks() - irq_quiet_checks(d0);
    d.masked_checks -= d0.masked_checks;
    d.total_checks -= d0.total_checks;
    d.last_check_cycle -= t0;
    return End{d, passed, quiet, idle_skip_stats(), timing_now() - t0, repeats};
  };
  const End whole = run(0);
  EXPECT_EQ(whole.stats.skips, 2u);
  for (int mode : {1, 2, 3}) {
    const End loop_end = run(mode);
    EXPECT_GT(loop_end.repeats, 3u) << mode;
    EXPECT_EQ(loop_end.stats.skips, whole.stats.skips) << mode;
    EXPECT_EQ(loop_end.stats.cycles_skipped, whole.stats.cycles_skipped) << mode;
    EXPECT_EQ(loop_end.now, whole.now) << mode;
    EXPECT_EQ(loop_end.passed, whole.passed) << mode;
    EXPECT_EQ(loop_end.quiet, whole.quiet) << mode;
    EXPECT_EQ(loop_end.delivery.masked_checks, whole.delivery.masked_checks) << mode;
    EXPECT_EQ(loop_end.delivery.total_checks, whole.delivery.total_checks) << mode;
    EXPECT_EQ(loop_end.delivery.last_hint, whole.delivery.last_hint) << mode;
    EXPECT_EQ(loop_end.delivery.last_check_cycle, whole.delivery.last_check_cycle) << mode;
  }
}

// The loop end's inline pass of the detector against the out-of-line check it stands for: from the same state,
// the same kind, the same counts and the same record, or (0) nothing changed where the whole check must run.
struct PassCase {
  const char* what;
  void (*arrange)(CpuContext* ctx);
  bool inline_pass;  // the inline pass makes it (else the whole check must)
};

struct PassSeen {
  uint32_t kind;
  uint64_t passed, quiet, masked;
  uint32_t hint, depth, last_pc;
  uint64_t stores, io;
  bool valid;
  bool operator==(const PassSeen& o) const {
    return kind == o.kind && passed == o.passed && quiet == o.quiet && masked == o.masked && hint == o.hint &&
           depth == o.depth && last_pc == o.last_pc && stores == o.stores && io == o.io && valid == o.valid;
  }
};

class IdlePass : public IdleSkip, public testing::WithParamInterface<PassCase> {
 protected:
  // The state both checks start from: a loop at kLoop whose last pass read a device, the switch read.
  void arrange() {
    timing_reset_context(&ctx);
    irq_idle_switch_read = true;
    idle_skip_check(&ctx, kLoop);
    ++bus_counters.io_accesses;
    GetParam().arrange(&ctx);
  }
  PassSeen seen(uint32_t kind) const {
    const IrqDelivery& d = irq_delivery;
    return {kind, irq_passed_flush(d), irq_quiet_checks(d), d.masked_checks, d.last_hint, static_cast<uint32_t>(d.irq_check_depth),
            idle_tracker.last_pc, idle_tracker.stores, idle_tracker.io, idle_tracker.valid};
  }
};

TEST_P(IdlePass, InlinePassMatchesTheCheckItStandsFor) {
  arrange();
  const IrqDelivery saved_delivery = irq_delivery;
  const IdleTracker saved_tracker = idle_tracker;
  const BusCounters saved_counters = bus_counters;
  const PassSeen before = seen(0);
  const uint32_t quick = irq_check_idle_quick(&ctx, kLoop);
  const PassSeen inline_pass = seen(quick);
  if (quick == 0) EXPECT_TRUE(inline_pass == before) << GetParam().what;  // nothing changed
  irq_delivery = saved_delivery;
  idle_tracker = saved_tracker;
  bus_counters = saved_counters;
  const uint32_t whole = irq_check_idle_moves_on(&ctx, kLoop);
  if (quick != 0) EXPECT_TRUE(inline_pass == seen(whole)) << GetParam().what;
  EXPECT_EQ(quick != 0, GetParam().inline_pass) << GetParam().what;
  irq_delivery.in_exception = 0;
  idle_skip_suppress(false);
  irq_ctl.i_stat = irq_ctl.i_mask = 0;
}

INSTANTIATE_TEST_SUITE_P(
    States, IdlePass,
    testing::Values(PassCase{"read_a_device", [](CpuContext*) {}, true},
                    PassCase{"wrote_memory", [](CpuContext*) { ++bus_counters.core_stores; }, true},
                    PassCase{"nothing_since", [](CpuContext*) { --bus_counters.io_accesses; }, false},
                    PassCase{"another_loop_head", [](CpuContext*) { idle_tracker.last_pc = kLoop + 8; }, true},
                    PassCase{"interrupt_pending", [](CpuContext*) { irq_ctl.i_stat = irq_ctl.i_mask = 1; }, false},
                    PassCase{"software_interrupt",
                             [](CpuContext* c) {
                               c->cop0[COP0_CAUSE] |= 0x100u;
                               c->cop0[COP0_SR] |= 0x100u;
                             }, false},
                    PassCase{"service_due",
                             [](CpuContext*) { irq_delivery.masked_checks = IRQ_SERVICE_CADENCE; }, false},
                    PassCase{"check_depth", [](CpuContext*) { irq_delivery.irq_check_depth = 2; }, true},
                    PassCase{"in_handler", [](CpuContext*) { irq_delivery.in_exception = 1; }, false},
                    PassCase{"suppressed", [](CpuContext*) { idle_skip_suppress(true); }, false}),
    NameByWhat());

}  // namespace
