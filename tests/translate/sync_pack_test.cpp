// The packed arguments of gen::sync: the translator packs the change between two load-delay states of a
// block's fast form, the runtime unpacks it into the context, and the context must then hold the later state
// (with everything the change leaves alone as it was).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/cpu_context.h"
#include "core/timing.h"
#include "delay_sim.h"
#include "guest/generated_support.h"
#include "core/load_delay_sync.h"

namespace {

// The packers and their readers, each way.
static_assert(gen::sync_set_reg(gen::sync_set(0, 31, 7)) == 31 && gen::sync_set_value(gen::sync_set(0, 31, 7)) == 7);
static_assert(gen::sync_set_reg(gen::sync_set(3, 5, 1) >> 24) == 5 && gen::sync_set_value(gen::sync_set(3, 5, 1) >> 24) == 1);
static_assert(gen::sync_field(gen::sync_fields(1, 2, 3, 4), gen::SYNC_TICK) == 1);
static_assert(gen::sync_field(gen::sync_fields(1, 2, 3, 4), gen::SYNC_LAST) == 2);
static_assert(gen::sync_field(gen::sync_fields(1, 2, 3, 4), gen::SYNC_PENDING) == 3);
static_assert(gen::sync_field(gen::sync_fields(1, 2, 3, 4), gen::SYNC_PENDING_COUNTDOWN) == 4);
static_assert(gen::sync_field(gen::sync_fields(gen::SYNC_FIELD_KEEP, 0, 32, gen::SYNC_FIELD_KEEP), gen::SYNC_TICK) ==
              gen::SYNC_FIELD_KEEP);

// A context that holds the model state `s`, with what the model does not know random.
CpuContext holding(std::mt19937& rng, const DelaySim& s) {
  CpuContext ctx;
  cpu_context_init(&ctx);
  ctx.pending_load_countdown = s.pend_cd >= 0 ? static_cast<uint32_t>(s.pend_cd) : rng() % 7;
  for (int r = 0; r <= 32; ++r) {
    ctx.load_countdown[r] = static_cast<uint8_t>(s.cd[r] >= 0 ? s.cd[r] : rng() % 7);
  }
  ctx.tick_reg = static_cast<uint8_t>(s.tick >= 0 ? s.tick : 1 + rng() % 31);
  ctx.last_load_reg = static_cast<uint8_t>(s.last >= 0 ? s.last : rng() % 33);
  ctx.pending_load_reg = static_cast<uint8_t>(s.pending);
  return ctx;
}

TEST(SyncPack, TheRuntimeUnpacksWhatTheTranslatorPacks) {
  std::mt19937 rng(11);
  timing_reset();
  size_t packed = 0;
  for (int row = 0; row < 3000; ++row) {
    // A block's fast form from one of its entry states, synced somewhere along the way, then stepped on.
    DelaySim from = row % 2 == 0 ? delay_sim_quiet() : delay_sim_after_load(1 + rng() % 7);
    DelaySim to = from;
    uint32_t charge = 0;
    bool known = true;
    for (int n = rng() % 12; n > 0 && known; --n) {
      uint32_t mask = rng() % 2;
      for (int k = rng() % 3; k > 0; --k) mask |= 1u << (1 + rng() % 7);
      known = rng() % 3 == 0 ? delay_sim_ram_load(to, 1 + rng() % 7, mask, charge) : delay_sim_step(to, mask, charge);
      if (known && rng() % 4 == 0) {
        from = to;
        charge = 0;
      }
    }
    if (!known) continue;
    const std::string args = delay_sim_sync_args(from, to, charge);
    if (args.empty()) continue;  // a change the packing cannot carry: the emitter stores it field by field
    ++packed;
    uint32_t v[5];
    const char* p = args.c_str();
    for (uint32_t& x : v) {
      char* end = nullptr;
      x = static_cast<uint32_t>(std::strtoul(p, &end, 0));
      ASSERT_NE(end, p) << args;
      p = end + (*end == 'u' ? 1 : 0);
      if (*p == ',') p += 2;
    }
    CpuContext ctx = holding(rng, from);
    const CpuContext before = ctx;
    cycle_clock.batch = 0;
    gen::sync(&ctx, v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(cycle_clock.batch, charge) << args;
    for (int r = 0; r <= 32; ++r) {
      const int want = to.cd[r] == from.cd[r]               ? before.load_countdown[r]
                       : to.cd[r] == DelaySim::kEntryPending ? static_cast<int>(before.pending_load_countdown)
                                                              : to.cd[r];
      ASSERT_EQ(ctx.load_countdown[r], want) << "row " << row << " countdown " << r << " args " << args;
    }
    const auto field = [](int f, int t, int held) { return f == t || t < 0 ? held : t; };
    ASSERT_EQ(ctx.tick_reg, field(from.tick, to.tick, before.tick_reg)) << "row " << row << " " << args;
    ASSERT_EQ(ctx.last_load_reg, field(from.last, to.last, before.last_load_reg)) << "row " << row << " " << args;
    ASSERT_EQ(ctx.pending_load_reg, to.pending) << "row " << row << " " << args;
    ASSERT_EQ(static_cast<int>(ctx.pending_load_countdown),
              field(from.pend_cd, to.pend_cd, static_cast<int>(before.pending_load_countdown)))
        << "row " << row << " " << args;
  }
  cycle_clock.batch = 0;
  timing_reset();
  EXPECT_GT(packed, 1000u);
}

}  // namespace
