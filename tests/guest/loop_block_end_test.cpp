// A loop block's end that repeats the quiet check it was entered from against the same ends made whole: over
// many passes, through event steps, a VBlank that becomes pending, the boundary services' cadence and
// interrupts delivered, the clock, the check counters, the modes and the passes at which handlers ran agree.
#include <gtest/gtest.h>

#include <string>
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
// A run's end with idle skipping: finish_run's, then the hint and the detector's record and skips.
void finish_idle_run(IdleRun& i) {
  finish_run(i.r);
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
}
// Two runs that must end alike: the clock, the counts and the passes where handlers ran; with idle skipping, the
// ends where host code ran, the hint and the detector's record too.
void expect_same_run(const LoopRun& a, const LoopRun& b, const std::string& at) {
  EXPECT_EQ(a.cycle, b.cycle) << at;
  EXPECT_EQ(a.passed_flush, b.passed_flush) << at;
  EXPECT_EQ(a.masked_checks, b.masked_checks) << at;
  EXPECT_EQ(a.quiet_checks, b.quiet_checks) << at;
  EXPECT_EQ(a.total_checks, b.total_checks) << at;
  EXPECT_EQ(a.deliveries, b.deliveries) << at;
  EXPECT_EQ(a.handler_passes, b.handler_passes) << at;
}
void expect_same_idle_run(const IdleRun& a, const IdleRun& b, const std::string& at) {
  expect_same_run(a.r, b.r, at);
  EXPECT_EQ(a.r.fresh_ends, b.r.fresh_ends) << at;
  EXPECT_EQ(a.hint, b.hint) << at;
  EXPECT_EQ(a.last_check_cycle, b.last_check_cycle) << at;
  EXPECT_EQ(a.last_pc, b.last_pc) << at;
  EXPECT_EQ(a.confirmations, b.confirmations) << at;
  EXPECT_EQ(a.stores, b.stores) << at;
  EXPECT_EQ(a.io, b.io) << at;
  EXPECT_EQ(a.valid, b.valid) << at;
  EXPECT_EQ(a.stats.skips, b.stats.skips) << at;
  EXPECT_EQ(a.stats.cycles_skipped, b.stats.cycles_skipped) << at;
}

// A loop of one block that reads I_STAT each pass (gen::ldv, 6 cycles to the read, 3 after it) and branches back
// to itself, its passes owed from a budget (gen::ldq, gen::owe_pass, gen::end_loop_owing) or every end made as
// end_loop_branch makes it; now and then a pass reads a register that does not read quietly (the read declines:
// the whole load), RAM (the load's RAM way, no device access), or leaves the loop and comes back to its head.
constexpr uint32_t kOwedPasses = 150000;  // 9 cycles each: past the first VBlank, past the cadence several times
enum class OwedPasses { kDeviceEachPass, kDeclines, kRamWay, kExits };
struct OwedPass {
  uint32_t address;
  bool taken;
};
OwedPass owed_pass(OwedPasses passes, uint32_t pass) {
  const bool last = pass + 1 == kOwedPasses;  // the run ends leaving the loop
  switch (passes) {
    case OwedPasses::kDeviceEachPass: break;
    case OwedPasses::kDeclines: return {pass % 50 == 49 ? 0x1F801060u : 0x1F801070u, !last};
    case OwedPasses::kRamWay: return {pass % 37 == 36 ? 0x80002000u : 0x1F801070u, !last};
    case OwedPasses::kExits: return {0x1F801070u, !last && pass % 1000 != 999};
  }
  return {0x1F801070u, !last};
}
struct OwedRun {
  IdleRun i;
  uint64_t io_accesses = 0, values = 0;
  uint32_t pending = 0, sink = 0;
  uint32_t owed = 0, ran_out = 0, declined = 0, first_budget = 0, idle_kind = 0;
  // What host code could read, after each pass's end and after each read that left the fast form (0 where the
  // pass owed its end).
  std::vector<uint64_t> at_end, at_read;
};
// The clock, the counts and the record as one word.
uint64_t machine_seen() {
  const IrqDelivery& d = irq_delivery;
  const IdleTracker& t = idle_tracker;
  uint64_t h = 1469598103934665603ull;
  for (uint64_t v : {cycle_clock.cycle, uint64_t{cycle_clock.batch}, d.masked_checks, d.masked_pending, d.total_checks,
                     d.last_check_cycle, uint64_t{d.last_hint}, uint64_t{t.last_pc}, t.io, t.stores,
                     bus_counters.io_accesses}) {
    h = (h ^ v) * 1099511628211ull;
  }
  return h | 1u;
}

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
  // The same with the idle-skip switch as `idle` and its detector fresh, past the loop's first check (which
  // settles the switch). Returns the modes after it.
  uint32_t start_idle_run(LoopRun& r, const uint32_t& pass, bool idle) {
    start_run(r, pass);
    idle_skip_set(idle);
    idle_skip_reset(cycle_clock.cycle);
    idle_skip_clear_stats();
    irq_check(&ctx, kHead);
    return gen::modes(&ctx);
  }
  // kPasses loop passes whose ends repeat the check when `repeat`, else always make it whole.
  PairRun run_pair(bool pair, uint32_t exit_every);
  IdleRun run_poll(bool pair, bool idle, uint32_t exit_every);
  IdleRun run_idle(bool repeat, IdlePasses passes);
  OwedRun run_owed(bool owing, OwedPasses passes, bool idle);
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
  expect_same_run(whole, repeated, "");
  EXPECT_EQ(whole.fresh_ends, repeated.fresh_ends);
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

// A polling pass of two blocks: the head's timeout test (2 cycles, its way not taken leading to the read's block
// at kHead + 8), the read (a device access and the clock folded to its cycle, 6 cycles on) and the read block's
// branch back to the head (3 cycles more). Its two ends made as end_loop_branch makes them (from a quiet check's
// kind, or whole when not `pair`), or the head's check owed to the read block's end (repeat_pair_at,
// end_pair_branch), paid on the way out of the fast form (repeat_owed: a read that does not stay quiet, the whole
// load made after it) on every `exit_every`th pass.
IdleRun LoopBlockEnd::run_poll(bool pair, bool idle, uint32_t exit_every) {
  constexpr uint32_t kRead = kHead + 8, kOut = kHead + 0x20;
  IdleRun i{};
  LoopRun& r = i.r;
  uint32_t pass = 0;
  uint32_t md = start_idle_run(r, pass, idle);
  for (pass = 0; pass < kPasses; ++pass) {
    md = gen::settled(md) | (pair ? (md & gen::MODE_QUIET_ANY) : 0u);
    if (pair && gen::repeat_pair_at(md, 11, kRead)) {
      ++i.idle_repeats;
      bool f = true;
      if (exit_every != 0 && pass % exit_every == 0) {
        gen::repeat_owed(md, f, kRead, 2);  // the read declined: the owed check, then the load whole
        f = false;
        gen::charge(8);
        timing_flush_pending();
        ++bus_counters.io_accesses;
        gen::charge(3);  // the general form's steps after it
      } else {
        timing_fold_short(8);
        ++bus_counters.io_accesses;
      }
      md = gen::end_pair_branch(&ctx, true, kHead, kOut, md, f, 3);
    } else {
      md = gen::end_loop_branch(&ctx, false, kOut, kRead, md, pair, 2);
      if (gen::fresh(md)) ++r.fresh_ends;
      md = gen::settled(md) | (pair ? (md & gen::MODE_QUIET_ANY) : 0u);
      ++bus_counters.io_accesses;
      timing_fold_short(6);
      md = gen::end_loop_branch(&ctx, true, kHead, kOut, md, pair, 3);
    }
    if (gen::fresh(md)) ++r.fresh_ends;
  }
  finish_idle_run(i);
  return i;
}

IdleRun LoopBlockEnd::run_idle(bool repeat, IdlePasses passes) {
  IdleRun i{};
  LoopRun& r = i.r;
  uint32_t pass = 0;
  uint32_t md = start_idle_run(r, pass, true);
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
  finish_idle_run(i);
  return i;
}

OwedRun LoopBlockEnd::run_owed(bool owing, OwedPasses passes, bool idle) {
  OwedRun o{};
  LoopRun& r = o.i.r;
  uint32_t pass = 0;
  uint32_t md = start_idle_run(r, pass, idle);
  gen::Owing ow;
  bool f = false;
  o.at_end.assign(kOwedPasses, 0);
  o.at_read.assign(kOwedPasses, 0);
  for (pass = 0; pass < kOwedPasses; ++pass) {
    // The block's entry, where the pass did not jump straight back to its fast form.
    if (!f || gen::fresh(md)) {
      md = gen::settled(md);
      f = gen::fast_on(md);
    }
    const OwedPass k = owed_pass(passes, pass);
    const bool budget = ow.b != 0;
    if (owing) {
      EXPECT_FALSE((gen::ldq<3u, 6u, 8u>(&ctx, md, f, ow, ctx.gpr[2], k.address, 0x8C620000u)));
    } else {
      EXPECT_FALSE((gen::ldv<6u, 8u>(&ctx, md, f, ctx.gpr[2], k.address, 0x8C620000u)));
    }
    if (budget && ow.b == 0) ++o.declined;
    if (!f) o.at_read[pass] = machine_seen();
    o.values = o.values * 31 + ctx.gpr[2];
    if (owing && k.taken && gen::owe_pass(ow)) {
      ++o.owed;
      continue;
    }
    if (ow.b == 1) ++o.ran_out;
    // The block end's stores of the model, as translated code makes them.
    if (f) {
      ctx.load_countdown[32] = static_cast<uint8_t>(ctx.pending_load_countdown);
      ctx.load_countdown[2] = ctx.load_countdown[3] = 0;
      ctx.tick_reg = 2;
      ctx.last_load_reg = 32;
    }
    md = owing ? gen::end_loop_owing<6u, 3u>(&ctx, k.taken, kHead, kHead + 0x10, md, f, f ? 3u : 0u, ow)
               : gen::end_loop_branch(&ctx, k.taken, kHead, kHead + 0x10, md, f, f ? 3u : 0u);
    if (gen::fresh(md)) ++r.fresh_ends;
    o.at_end[pass] = machine_seen();
    if (o.first_budget == 0) o.first_budget = ow.b;
    if ((md & gen::MODE_QUIET_IDLE) != 0) ++o.idle_kind;
    if (!k.taken) f = false;  // left the loop: the next pass enters at its head
  }
  EXPECT_EQ(ow.b, 0u);
  EXPECT_EQ(ow.k, 0u);
  finish_idle_run(o.i);
  o.io_accesses = bus_counters.io_accesses;
  o.pending = ctx.pending_load_countdown;
  o.sink = ctx.load_countdown[32];
  return o;
}

// A loop of one block that reads a device each pass, its loop ends owed from a budget against the same ends
// made one by one, with idle skipping off and on, for the case's interrupts and cadence and each kind of pass:
// the clock, the counts, the hint, the detector's record, the values read and the model's stores agree; the
// budget runs out (at the deadline, and in the case that starts near it, at the service check), and the read
// that does not stay quiet, or reads RAM, drops it.
TEST_P(LoopBlockEnd, OwedPassesEqualWholeOnes) {
  for (bool idle : {false, true}) {
    for (OwedPasses passes : {OwedPasses::kDeviceEachPass, OwedPasses::kDeclines, OwedPasses::kRamWay, OwedPasses::kExits}) {
      const std::string at = std::string(idle ? "idle " : "") + std::to_string(static_cast<int>(passes));
      const OwedRun whole = run_owed(false, passes, idle);
      const OwedRun owed = run_owed(true, passes, idle);
      expect_same_idle_run(whole.i, owed.i, at);
      EXPECT_EQ(whole.io_accesses, owed.io_accesses) << at;
      EXPECT_EQ(whole.values, owed.values) << at;
      EXPECT_EQ(whole.pending, owed.pending) << at;
      EXPECT_EQ(whole.sink, owed.sink) << at;
      uint32_t seen = 0, differ = 0;
      for (uint32_t p = 0; p < kOwedPasses; ++p) {
        for (std::vector<uint64_t> OwedRun::*v : {&OwedRun::at_end, &OwedRun::at_read}) {
          if ((owed.*v)[p] == 0) continue;
          ++seen;
          differ += (owed.*v)[p] != (whole.*v)[p] ? 1u : 0u;
        }
      }
      EXPECT_EQ(differ, 0u) << at << " of " << seen;
      if (idle && GetParam().i_mask == 0) {
        EXPECT_GT(whole.idle_kind, kOwedPasses / 2) << at;  // the detector's repeats, owed in the other run
      } else if (!idle) {
        EXPECT_EQ(whole.idle_kind + owed.idle_kind, 0u) << at;
      }
      EXPECT_GT(whole.i.r.fresh_ends, 0u) << at;  // event steps ran in between
      EXPECT_EQ(whole.owed, 0u) << at;
      EXPECT_GT(owed.owed, kOwedPasses / 2) << at;
      EXPECT_GT(owed.ran_out, 0u) << at;
      if (GetParam().masked_checks != 0) {
        EXPECT_LE(owed.first_budget, IRQ_SERVICE_CADENCE - GetParam().masked_checks + 1) << at;
      }
      if (passes == OwedPasses::kDeclines || passes == OwedPasses::kRamWay) {
        EXPECT_GT(owed.declined, 0u) << at;
      }
    }
  }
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
    expect_same_idle_run(whole, repeated, std::to_string(n));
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
    expect_same_run(whole.r, paired.r, std::to_string(exit_every));
    EXPECT_GT(paired.pairs, kPasses / 2) << exit_every;
  }
}

// A polling pass of two blocks with idle skipping off and on: its head's check owed to the pass's end (one test of
// both, both made there, or the owed one made on the way out of the fast form) against both ends made whole: the
// clock, the counts, the hint, the last check's cycle, the detector's record and skips, and the passes where
// handlers ran.
TEST_P(LoopBlockEnd, PollingPassChecksEqualWholeOnes) {
  for (bool idle : {false, true}) {
    for (uint32_t exit_every : {0u, 7u}) {
      const std::string at = std::string(idle ? "idle " : "quiet ") + std::to_string(exit_every);
      const IdleRun whole = run_poll(false, idle, 0);
      const IdleRun paired = run_poll(true, idle, exit_every);
      expect_same_run(whole.r, paired.r, at);
      EXPECT_EQ(whole.hint, paired.hint) << at;
      EXPECT_EQ(whole.last_check_cycle, paired.last_check_cycle) << at;
      EXPECT_EQ(whole.last_pc, paired.last_pc) << at;
      EXPECT_EQ(whole.stores, paired.stores) << at;
      EXPECT_EQ(whole.io, paired.io) << at;
      EXPECT_EQ(whole.stats.skips, paired.stats.skips) << at;
      EXPECT_GT(paired.idle_repeats, kPasses / 2) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopBlockEnd, testing::ValuesIn(kLoopEndCases),
                         [](const testing::TestParamInfo<LoopEndCase>& info) { return std::string(info.param.what); });

}  // namespace
