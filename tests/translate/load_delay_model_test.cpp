// The translator's load-delay model (what a block's fast form works out at translation time) against the
// runtime's own rules (core/load_delay.h, which the interpreter and the out-of-line steps take), stepped
// through the same random instructions from both entry states the fast form checks for: nothing pending,
// and right after a RAM load. While the model knows the state, every charge and every countdown must agree;
// what it leaves unknown must be what the context held on entry.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "core/cpu_context.h"
#include "core/load_delay.h"
#include "core/load_delay_sync.h"
#include "core/timing.h"
#include "delay_sim.h"

namespace {

// One instruction of a row: a register-only step, or a RAM load into `dest`; `mask` holds the registers read.
struct Op {
  bool load;
  unsigned dest;
  uint32_t mask;
};

struct Row {
  bool after_load;  // entry state: right after a RAM load into `entry_dest`, else nothing pending
  unsigned entry_dest;
  std::vector<Op> ops;
};

// Registers 1-7 carry the action, so that loads, reads and the tick register meet often.
uint32_t random_mask(std::mt19937& rng) {
  uint32_t m = rng() % 2;
  for (int i = rng() % 3; i > 0; --i) m |= 1u << (1 + rng() % 7);
  if (rng() % 8 == 0) m |= 1u << (8 + rng() % 24);
  return m;
}

std::vector<Row> make_rows(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Row> rows(count);
  for (size_t i = 0; i < count; ++i) {
    Row& r = rows[i];
    r.after_load = i % 2 == 1;
    r.entry_dest = 1 + rng() % 7;
    for (int n = 1 + rng() % 16; n > 0; --n) r.ops.push_back({rng() % 3 == 0, static_cast<uint32_t>(1 + rng() % 7), random_mask(rng)});
  }
  return rows;
}

// A context in the row's entry state; what the model does not know on entry is random.
CpuContext entry_context(std::mt19937& rng, const Row& row) {
  CpuContext ctx;
  cpu_context_init(&ctx);
  for (uint8_t& c : ctx.load_countdown) c = rng() % 2 == 0 ? static_cast<uint8_t>(rng() % 7) : 0;
  ctx.last_load_reg = static_cast<uint8_t>(rng() % 33);
  if (row.after_load) {
    ctx.tick_reg = 0;
    ctx.pending_load_reg = static_cast<uint8_t>(row.entry_dest);
    ctx.pending_load_countdown = 5;
  } else {
    ctx.tick_reg = static_cast<uint8_t>(rng() % 32);
    ctx.load_countdown[ctx.tick_reg] = 0;
    ctx.pending_load_reg = 32;
    ctx.pending_load_countdown = rng() % 7;
  }
  ctx.load_countdown[0] = 0;
  return ctx;
}

// The context against the model: known values equal, unknown ones as on entry.
testing::AssertionResult agrees(const DelaySim& s, const CpuContext& ctx, const CpuContext& entry) {
  std::ostringstream why;
  for (int r = 0; r <= 32; ++r) {
    const int want = s.cd[r] == DelaySim::kUnknown        ? entry.load_countdown[r]
                     : s.cd[r] == DelaySim::kEntryPending ? static_cast<int>(entry.pending_load_countdown)
                                                          : s.cd[r];
    if (ctx.load_countdown[r] != want) why << " countdown[" << r << "] " << int(ctx.load_countdown[r]) << " model " << want;
  }
  const int tick = s.tick == DelaySim::kUnknown ? entry.tick_reg : s.tick;
  const int last = s.last == DelaySim::kUnknown ? entry.last_load_reg : s.last;
  const int pend_cd = s.pend_cd == DelaySim::kUnknown ? static_cast<int>(entry.pending_load_countdown) : s.pend_cd;
  if (ctx.tick_reg != tick) why << " tick " << int(ctx.tick_reg) << " model " << tick;
  if (ctx.last_load_reg != last) why << " last " << int(ctx.last_load_reg) << " model " << last;
  if (ctx.pending_load_reg != s.pending) why << " pending " << int(ctx.pending_load_reg) << " model " << s.pending;
  // The pending countdown matters only while a load is pending.
  if (s.pending != 32 && static_cast<int>(ctx.pending_load_countdown) != pend_cd) {
    why << " pending countdown " << ctx.pending_load_countdown << " model " << pend_cd;
  }
  if (why.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << why.str();
}

class LoadDelayModel : public testing::Test {
 protected:
  void SetUp() override {
    timing_reset();
    cycle_clock.code_depth = 1;  // inside generated code: charges go to the batch
    timing_refresh_charge_path();
  }
  void TearDown() override {
    cycle_clock.code_depth = 0;
    cycle_clock.batch = 0;
    timing_reset();
  }
};

TEST_F(LoadDelayModel, ChargesAndCountdownsMatchTheRuntimesSteps) {
  ASSERT_EQ(cycle_clock.charge_slow, 0u);
  const std::vector<Row> rows = make_rows(20240611u, 4000);
  std::mt19937 rng(97);
  size_t compared = 0, rows_long = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    CpuContext ctx = entry_context(rng, row);
    const CpuContext entry = ctx;
    DelaySim sim = row.after_load ? delay_sim_after_load(row.entry_dest) : delay_sim_quiet();
    ASSERT_TRUE(agrees(sim, ctx, entry)) << "row " << i << " on entry";
    size_t step = 0;
    for (const Op& op : row.ops) {
      uint32_t charge = 0;
      const bool known = op.load ? delay_sim_ram_load(sim, op.dest, op.mask, charge) : delay_sim_step(sim, op.mask, charge);
      cycle_clock.batch = 0;
      if (op.load) {
        load_delay_ram_step(&ctx, op.dest, op.mask);
      } else {
        load_delay_insn_step(&ctx, op.mask);
      }
      if (!known) break;
      ++step;
      ++compared;
      ASSERT_EQ(cycle_clock.batch, charge) << "row " << i << " step " << step;
      ASSERT_TRUE(agrees(sim, ctx, entry)) << "row " << i << " step " << step;
    }
    if (step >= 4) ++rows_long;
  }
  // The model must keep its knowledge through most of the rows for the comparison to mean anything.
  EXPECT_GT(compared, rows.size() * 3);
  EXPECT_GT(rows_long, rows.size() / 2);
}


// A word load's two ways from the same state (a RAM word; a device register with the wait the translator's device
// way assumes), then the same register-only steps: wherever the model says the two states have met with the
// same charges, the runtime's two contexts agree but for the pending countdown (each sink copy following its own)
// and their steps since the load charged the same.
TEST_F(LoadDelayModel, DeviceWayMeetsTheRamWayWhereTheModelSays) {
  const std::vector<Row> rows = make_rows(20261220u, 4000);
  std::mt19937 rng(31);
  size_t met = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const CpuContext entry = entry_context(rng, row);
    CpuContext ram = entry, dev = entry;
    DelaySim sr = row.after_load ? delay_sim_after_load(row.entry_dest) : delay_sim_quiet();
    DelaySim sd = sr;
    const unsigned dest = 1 + rng() % 7;
    const uint32_t mask = random_mask(rng);
    uint32_t load_charge = 0;
    if (!delay_sim_ram_load(sr, dest, mask, load_charge) ||
        !delay_sim_load(sd, dest, mask, gen::DEVICE_WORD_WAIT, load_charge)) {
      continue;
    }
    load_delay_ram_step(&ram, dest, mask);
    load_delay_begin(&dev, 0x1F801070u, 4, dest, mask);
    ASSERT_EQ(dev.pending_load_countdown, gen::DEVICE_WORD_WAIT + 2) << "row " << i;
    uint64_t charged_ram = 0, charged_dev = 0;
    uint32_t model_ram = 0, model_dev = 0;
    for (const Op& op : row.ops) {
      if (op.load) break;
      const bool known = delay_sim_step(sr, op.mask, model_ram) && delay_sim_step(sd, op.mask, model_dev);
      cycle_clock.batch = 0;
      load_delay_insn_step(&ram, op.mask);
      charged_ram += cycle_clock.batch;
      cycle_clock.batch = 0;
      load_delay_insn_step(&dev, op.mask);
      charged_dev += cycle_clock.batch;
      cycle_clock.batch = 0;
      if (!known) break;
      DelaySim both = sr;
      if (model_ram != model_dev || !delay_sim_meet(both, sd)) continue;
      ++met;
      EXPECT_EQ(charged_ram, charged_dev) << "row " << i;
      EXPECT_EQ(std::memcmp(ram.load_countdown, dev.load_countdown, 32), 0) << "row " << i;
      EXPECT_EQ(ram.tick_reg, dev.tick_reg) << "row " << i;
      EXPECT_EQ(ram.last_load_reg, dev.last_load_reg) << "row " << i;
      EXPECT_EQ(ram.pending_load_reg, dev.pending_load_reg) << "row " << i;
      if (both.cd[32] == DelaySim::kEntryPending && sr.cd[32] != DelaySim::kEntryPending) {
        EXPECT_EQ(ram.load_countdown[32], ram.pending_load_countdown) << "row " << i;
        EXPECT_EQ(dev.load_countdown[32], dev.pending_load_countdown) << "row " << i;
      } else {
        EXPECT_EQ(ram.load_countdown[32], dev.load_countdown[32]) << "row " << i;
      }
      break;
    }
  }
  // The two ways must meet in enough rows for the comparison to mean anything (a row's steps end at its next
  // load, and many read the loaded register too late for the ways to meet).
  EXPECT_GT(met, rows.size() / 20);
}

}  // namespace
