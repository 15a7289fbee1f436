// A loop block's end that repeats the quiet check it was entered from against the same ends made whole: over
// many passes, through event steps, a VBlank that becomes pending, the boundary services' cadence and
// interrupts delivered, the clock, the check counters, the modes and the passes at which handlers ran agree.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus.h"
#include "core/guest_handler_fixture.h"
#include "core/idle_skip.h"
#include "core/io_map.h"
#include "core/irq.h"
#include "core/timing.h"
#include "guest/generated_support.h"

namespace {

constexpr uint32_t kHead = 0x80010000u;
constexpr uint32_t kPasses = 30000;  // 25 cycles each: past the first VBlank
constexpr uint32_t kPassCycles = 25;

struct LoopEndCase {
  const char* what;
  uint32_t sr;
  uint32_t i_mask;
  uint64_t masked_checks;  // where the count of quiet checks starts (the services' cadence)
};

const LoopEndCase kLoopEndCases[] = {
    {"nothing_enabled", 0x401u, 0, 0},
    {"services_due_soon", 0x401u, 0, IRQ_SERVICE_CADENCE - 40},
    {"vblank_pending_masked", 0x000u, 1, 0},
    {"vblank_delivered", 0x401u, 1, 0},
};

struct LoopRun {
  uint64_t cycle;
  uint64_t passed_flush, masked_checks, quiet_checks, total_checks, deliveries;
  uint32_t fresh_ends;
  uint32_t repeatable_ends;  // ends entered with a quiet check's kind
  std::vector<uint32_t> handler_passes;
};

// A two-block loop (25 and 5 cycles) whose first block runs on into the second's fast form: its check left to
// the second block's end (repeat_pair, end_pair_branch), or counted on the way out of the fast form
// (repeat_owed) on every `exit_every`th pass, against both ends made whole.
struct PairRun {
  LoopRun r;
  uint32_t pairs = 0;  // passes that took the pair's end
};

// A run's end: leaves the generated function, folds what is owed, and takes the clock and the checks' counts.
void finish_run(LoopRun& r) {
  gen::leave();
  timing_flush_pending();
  const IrqDelivery& d = irq_delivery;
  r.cycle = cycle_clock.cycle;
  r.passed_flush = irq_passed_flush();
  r.masked_checks = d.masked_checks;
  r.quiet_checks = irq_quiet_checks();
  r.total_checks = d.total_checks;
  r.deliveries = d.deliveries;
}

// With idle skipping on: what a pass did before its end (read a device, stored, neither) and where it goes on.
enum class IdlePasses { kDeviceEachPass, kTwoHeads, kMixed };
struct IdlePassKind {
  bool device, store;
  uint32_t head;
};
IdlePassKind idle_pass(IdlePasses passes, uint32_t pass) {
  switch (passes) {
    case IdlePasses::kDeviceEachPass: return {true, false, kHead};
    case IdlePasses::kTwoHeads: return {pass % 2 == 0, false, pass % 2 == 0 ? kHead : kHead + 0x30};
    case IdlePasses::kMixed: break;
  }
  // Runs of device passes, a store now and then, and spins that change nothing (which the detector skips).
  const uint32_t k = pass % 61;
  return {k < 40, k == 20 || k == 45, k == 50 ? kHead + 0x30 : kHead};
}
struct IdleRun {
  LoopRun r;
  uint32_t hint = 0, last_pc = 0, confirmations = 0;
  uint64_t last_check_cycle = 0, stores = 0, io = 0;
  bool valid = false;
  IdleSkipStats stats{};
  uint32_t idle_repeats = 0;  // ends entered to repeat a check whose detector only moved its record on
};

class LoopBlockEnd : public GuestMachine, public testing::WithParamInterface<LoopEndCase> {
 protected:
  // A fresh machine in the case's interrupt state, inside a generated function in its fast form; the handler
  // acknowledges VBlank, records the pass it came at into `r` and returns. Returns the modes.
  uint32_t start_run(LoopRun& r, const uint32_t& pass) {
    TearDown();
    SetUp();
    const LoopEndCase& c = GetParam();
    ctx.cop0[COP0_SR] = c.sr;
    io_write_imask(c.i_mask, 0xFFFFFFFFu, 32);
    guest_script() = [&r, &pass](CpuContext* x, uint32_t) {
      r.handler_passes.push_back(pass);
      io_write_istat(~1u, 0xFFFFFFFFu);
      guest_rfe_return(x);
    };
    irq_delivery.masked_checks = c.masked_checks;
    gen::enter();
    const uint32_t md = gen::modes(&ctx);
    EXPECT_TRUE(gen::fast_on(md));
    return md;
  }
  // kPasses loop passes whose ends repeat the check when `repeat`, else always make it whole.
  PairRun run_pair(bool pair, uint32_t exit_every);
  IdleRun run_idle(bool repeat, IdlePasses passes);
  LoopRun run(bool repeat) {
    LoopRun r{};
    uint32_t pass = 0;
    uint32_t md = start_run(r, pass);
    for (pass = 0; pass < kPasses; ++pass) {
      md = gen::settled(md) | (repeat ? (md & gen::MODE_QUIET) : 0u);  // a jump straight to the fast form keeps it
      if ((md & gen::MODE_QUIET) != 0) ++r.repeatable_ends;
      gen::charge(kPassCycles);
      md = gen::end_loop_block(&ctx, kHead, md, repeat);
      if (gen::fresh(md)) ++r.fresh_ends;
    }
    finish_run(r);
    return r;
  }
};

TEST_P(LoopBlockEnd, RepeatedChecksEqualWholeOnes) {
  const LoopRun whole = run(false);
  const LoopRun repeated = run(true);
  EXPECT_EQ(whole.cycle, repeated.cycle);
  EXPECT_EQ(whole.passed_flush, repeated.passed_flush);
  EXPECT_EQ(whole.masked_checks, repeated.masked_checks);
  EXPECT_EQ(whole.quiet_checks, repeated.quiet_checks);
  EXPECT_EQ(whole.total_checks, repeated.total_checks);
  EXPECT_EQ(whole.deliveries, repeated.deliveries);
  EXPECT_EQ(whole.fresh_ends, repeated.fresh_ends);
  EXPECT_EQ(whole.handler_passes, repeated.handler_passes);
  EXPECT_GT(whole.fresh_ends, 0u);  // event steps ran in between
  EXPECT_EQ(whole.repeatable_ends, 0u);
  EXPECT_GT(repeated.repeatable_ends, kPasses / 2);
  const bool delivers = GetParam().i_mask != 0 && (GetParam().sr & 1u) != 0;
  EXPECT_EQ(whole.deliveries > 0, delivers);
}

PairRun LoopBlockEnd::run_pair(bool pair, uint32_t exit_every) {
  PairRun p;
  LoopRun& r = p.r;
  uint32_t pass = 0;
  uint32_t md = start_run(r, pass);
  for (pass = 0; pass < kPasses; ++pass) {
    md = gen::settled(md) | (pair ? (md & gen::MODE_QUIET) : 0u);
    if (!pair) {
      gen::charge(25);
      md = gen::end_loop_block(&ctx, kHead + 0x30, md);
      gen::charge(5);
      md = gen::end_loop_block(&ctx, kHead, md);
    } else if (gen::repeat_pair(md, 30)) {
      ++p.pairs;
      bool f = true;
      if (exit_every != 0 && pass % exit_every == 0) {
        gen::repeat_owed(md, f);  // a store out of line: the owed counts, then the charge synced
        gen::charge(28);
        f = false;
        gen::charge(2);
      }
      md = gen::end_pair_branch(&ctx, true, kHead, kHead + 0x48, md, f, 30);
    } else {
      md = gen::end_loop_branch(&ctx, true, kHead + 0x30, kHead + 0x30, md, true, 25);
      if (gen::fresh(md)) ++r.fresh_ends;
      md = gen::settled(md) | (md & gen::MODE_QUIET);
      md = gen::end_loop_branch(&ctx, true, kHead, kHead + 0x48, md, true, 5);
    }
    if (gen::fresh(md)) ++r.fresh_ends;
  }
  finish_run(r);
  return p;
}

IdleRun LoopBlockEnd::run_idle(bool repeat, IdlePasses passes) {
  IdleRun i{};
  LoopRun& r = i.r;
  uint32_t pass = 0;
  start_run(r, pass);
  idle_skip_set(true);
  idle_skip_reset(cycle_clock.cycle);
  idle_skip_clear_stats();
  irq_check(&ctx, kHead);  // the loop's first check settles the switch
  uint32_t md = gen::modes(&ctx);
  EXPECT_NE(md & gen::MODE_IDLE_HELD, 0u);
  for (pass = 0; pass < kPasses; ++pass) {
    md = gen::settled(md) | (repeat ? (md & gen::MODE_QUIET_ANY) : 0u);
    if ((md & gen::MODE_QUIET_IDLE) != 0) ++i.idle_repeats;
    const IdlePassKind k = idle_pass(passes, pass);
    gen::charge(kPassCycles - 5);
    if (k.device) ++bus_counters.io_accesses;
    if (k.store) ++bus_counters.core_stores;
    md = gen::end_loop_branch(&ctx, true, k.head, k.head + 8, md, repeat, 5);
    if (gen::fresh(md)) ++r.fresh_ends;
  }
  finish_run(r);
  const IrqDelivery& d = irq_delivery;
  const IdleTracker& t = idle_tracker;
  i.hint = d.last_hint;
  i.last_check_cycle = d.last_check_cycle;
  i.last_pc = t.last_pc;
  i.confirmations = t.confirmations;
  i.stores = t.stores;
  i.io = t.io;
  i.valid = t.valid;
  i.stats = idle_skip_stats();
  idle_skip_set(false);
  return i;
}

// Idle skipping on: a loop end that repeats a check whose detector only moved its record on (inline, pass after
// pass while the loop reads a device) against the same ends made whole, for a loop that reads a device each
// pass, one of two blocks (the record moving between two heads) and a mix with stores and spins the detector
// skips: the clock, the counts, the hint, the detector's record and skips, and the passes where handlers ran.
TEST_P(LoopBlockEnd, IdleRepeatedChecksEqualWholeOnes) {
  for (IdlePasses passes : {IdlePasses::kDeviceEachPass, IdlePasses::kTwoHeads, IdlePasses::kMixed}) {
    const int n = static_cast<int>(passes);
    const IdleRun whole = run_idle(false, passes);
    const IdleRun repeated = run_idle(true, passes);
    EXPECT_EQ(whole.r.cycle, repeated.r.cycle) << n;
    EXPECT_EQ(whole.r.passed_flush, repeated.r.passed_flush) << n;
    EXPECT_EQ(whole.r.masked_checks, repeated.r.masked_checks) << n;
    EXPECT_EQ(whole.r.quiet_checks, repeated.r.quiet_checks) << n;
    EXPECT_EQ(whole.r.total_checks, repeated.r.total_checks) << n;
    EXPECT_EQ(whole.r.deliveries, repeated.r.deliveries) << n;
    EXPECT_EQ(whole.r.fresh_ends, repeated.r.fresh_ends) << n;
    EXPECT_EQ(whole.r.handler_passes, repeated.r.handler_passes) << n;
    EXPECT_EQ(whole.hint, repeated.hint) << n;
    EXPECT_EQ(whole.last_check_cycle, repeated.last_check_cycle) << n;
    EXPECT_EQ(whole.last_pc, repeated.last_pc) << n;
    EXPECT_EQ(whole.confirmations, repeated.confirmations) << n;
    EXPECT_EQ(whole.stores, repeated.stores) << n;
    EXPECT_EQ(whole.io, repeated.io) << n;
    EXPECT_EQ(whole.valid, repeated.valid) << n;
    EXPECT_EQ(whole.stats.skips, repeated.stats.skips) << n;
    EXPECT_EQ(whole.stats.cycles_skipped, repeated.stats.cycles_skipped) << n;
    EXPECT_EQ(whole.idle_repeats, 0u) << n;
    if (passes != IdlePasses::kMixed) {
      EXPECT_GT(repeated.idle_repeats, kPasses / 2) << n;
    } else if (GetParam().i_mask == 0) {
      EXPECT_GT(repeated.idle_repeats, kPasses / 3);
      EXPECT_GT(whole.stats.skips, 0u);
    } else {
      EXPECT_GT(repeated.idle_repeats, 0u);  // the first skip reaches the enabled VBlank
    }
  }
}

TEST_P(LoopBlockEnd, PairedChecksEqualWholeOnes) {
  for (uint32_t exit_every : {0u, 7u}) {
    const PairRun whole = run_pair(false, 0);
    const PairRun paired = run_pair(true, exit_every);
    EXPECT_EQ(whole.r.cycle, paired.r.cycle) << exit_every;
    EXPECT_EQ(whole.r.passed_flush, paired.r.passed_flush) << exit_every;
    EXPECT_EQ(whole.r.masked_checks, paired.r.masked_checks) << exit_every;
    EXPECT_EQ(whole.r.quiet_checks, paired.r.quiet_checks) << exit_every;
    EXPECT_EQ(whole.r.total_checks, paired.r.total_checks) << exit_every;
    EXPECT_EQ(whole.r.deliveries, paired.r.deliveries) << exit_every;
    EXPECT_EQ(whole.r.handler_passes, paired.r.handler_passes) << exit_every;
    EXPECT_GT(paired.pairs, kPasses / 2) << exit_every;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopBlockEnd, testing::ValuesIn(kLoopEndCases),
                         [](const testing::TestParamInfo<LoopEndCase>& info) { return std::string(info.param.what); });

}  // namespace
