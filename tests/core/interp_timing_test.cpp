// Timing tables of guest execution: load prices by region, multiply/divide latencies and interlocks,
// instruction-cache refills, and the exact cycle count of an interpreted sequence.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/icache.h"
#include "core/interlock.h"
#include "core/load_delay.h"
#include "core/machine_fixture.h"
#include "core/mips_encode.h"

namespace {

class GuestTiming : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_LOAD_DELAY");
    unsetenv("PSX_MMIO_WAIT");
    unsetenv("PSX_POLL_PROOF");
    load_delay_reread_env();
    power_on_machine();
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    ctx.cop0[COP0_SR] = 0;
  }
  void TearDown() override {
    unsetenv("PSX_MMIO_WAIT");
    unsetenv("PSX_POLL_PROOF");
    unsetenv("PSX_LOAD_DELAY");
    load_delay_reread_env();
  }
  // Cycles a call charges.
  template <class F> uint64_t cost(F f) {
    timing_flush_pending();
    const uint64_t before = timing_now();
    f();
    timing_flush_pending();
    return timing_now() - before;
  }
  CpuContext ctx;
};

struct PriceCase {
  const char* what;
  uint32_t address;
  uint32_t size;
  uint8_t last_load_reg;
  uint64_t charged;
  uint32_t countdown;
};

TEST_F(GuestTiming, LoadPricesByRegion) {
  const PriceCase cases[] = {
      {"RAM word, nothing committed", 0x00001000u, 4, 32, 7, 5},
      {"RAM word after a commit", 0x00001000u, 4, 3, 5, 5},
      {"SPU word", 0x1F801C04u, 4, 32, 40, 38},
      {"SPU word after a commit", 0x1F801C04u, 4, 3, 38, 38},
      {"SPU halfword", 0x1F801C04u, 2, 3, 18, 18},
      {"CD-ROM halfword", 0x1F801802u, 2, 3, 14, 14},
      {"interrupt controller", 0x1F801070u, 4, 3, 3, 3},
      {"GPU", 0x1F801810u, 4, 3, 3, 3},
      {"unlisted device register", 0x1F801050u, 4, 3, 3, 3},
      {"ROM", 0x1FC00000u, 4, 3, 2, 2},
      {"expansion", 0x1F000000u, 4, 3, 2, 2},
  };
  for (const PriceCase& c : cases) {
    ctx.last_load_reg = c.last_load_reg;
    const uint64_t charged = cost([&] { load_timing_price(&ctx, c.address, c.size, 2, 9); });
    EXPECT_EQ(charged, c.charged) << c.what;
    EXPECT_EQ(ctx.pending_load_countdown, c.countdown) << c.what;
    EXPECT_EQ(ctx.pending_load_reg, 9) << c.what;
    EXPECT_EQ(ctx.tick_reg, 0) << c.what;
  }
  ctx.pending_load_countdown = 77;
  EXPECT_EQ(cost([&] { load_timing_price(&ctx, 0x1F800010u, 4, 2, 9); }), 0u) << "scratchpad";
  EXPECT_EQ(ctx.pending_load_countdown, 0u);
}

// Translated code's device word load under its fast modes against the delayed read it stands for, from a fresh
// machine each: the same value, clock, load-delay fields and host-code mark, for each load-delay state a load
// meets (nothing pending, another register's load pending or the same register's, the tick register's countdown
// running or run out, the base register the tick register or r0) and registers of each price, with the device
// wait states on and off.
struct DeviceWordState {
  const char* what;
  uint8_t pending, tick, tick_countdown, base;
  uint32_t pending_countdown;
  uint8_t last;
};

TEST_F(GuestTiming, DeviceWordFastMatchesTheDelayedRead) {
  const DeviceWordState states[] = {
      {"nothing pending, tick run out", 32, 0, 0, 4, 5, 32},
      {"nothing pending, tick counting", 32, 6, 3, 4, 5, 6},
      {"another load pending", 7, 0, 0, 4, 5, 3},
      {"the same register's load pending", 8, 0, 0, 4, 3, 3},
      {"base is the tick register", 32, 4, 2, 4, 5, 4},
      {"base r0", 32, 0, 0, 0, 5, 32},
      {"another load pending, tick counting", 7, 6, 1, 6, 38, 6},
  };
  const uint32_t addresses[] = {0x1F801070u, 0x1F801814u, 0x1F801044u, 0x1F8010A8u, 0x1F801100u,
                                0x1F801C04u, 0x1F801050u, 0xBF801070u, 0x1F802000u};
  struct Seen {
    uint32_t value;
    uint64_t now;
    CpuContext ctx;
    bool ran;
  };
  for (const char* wait : {"1", "0"}) {
    setenv("PSX_MMIO_WAIT", wait, 1);
    load_delay_reread_env();
    for (const DeviceWordState& st : states) {
      for (uint32_t a : addresses) {
        Seen seen[2];
        for (int fast = 0; fast < 2; ++fast) {
          power_on_machine();
          cpu_context_init(&ctx);
          cpu_context_bind(&ctx);
          ctx.pending_load_reg = st.pending;
          ctx.pending_load_countdown = st.pending_countdown;
          ctx.tick_reg = st.tick;
          ctx.load_countdown[st.tick] = st.tick_countdown;
          ctx.load_countdown[st.base] = st.base == st.tick ? st.tick_countdown : 4;
          ctx.last_load_reg = st.last;
          cycle_clock.code_depth = 1;
          cycle_clock.batch = 11;
          ASSERT_TRUE(load_device_word_ready(a)) << std::hex << a;
          Seen& s = seen[fast];
          s.value = fast ? load_device_word_fast(&ctx, a, 8, st.base)
                         : bus_read32_delayed_inline(&ctx, a, 8, 1u << st.base);
          s.ran = load_ran_host_code;
          s.now = timing_now();
          s.ctx = ctx;
          cycle_clock.code_depth = 0;
        }
        const std::string what = std::string(st.what) + " at " + std::to_string(a) + " wait " + wait;
        EXPECT_EQ(seen[0].value, seen[1].value) << what;
        EXPECT_EQ(seen[0].now, seen[1].now) << what;
        EXPECT_EQ(seen[0].ran, seen[1].ran) << what;
        EXPECT_EQ(std::memcmp(seen[0].ctx.load_countdown, seen[1].ctx.load_countdown, sizeof ctx.load_countdown), 0)
            << what;
        EXPECT_EQ(seen[0].ctx.pending_load_reg, seen[1].ctx.pending_load_reg) << what;
        EXPECT_EQ(seen[0].ctx.pending_load_countdown, seen[1].ctx.pending_load_countdown) << what;
        EXPECT_EQ(seen[0].ctx.tick_reg, seen[1].ctx.tick_reg) << what;
        EXPECT_EQ(seen[0].ctx.last_load_reg, seen[1].ctx.last_load_reg) << what;
      }
    }
  }
}

TEST_F(GuestTiming, MmioWaitSwitchOff) {
  setenv("PSX_MMIO_WAIT", "0", 1);
  load_delay_reread_env();
  ctx.last_load_reg = 3;
  EXPECT_EQ(cost([&] { load_timing_price(&ctx, 0x1F801C04u, 4, 2, 9); }), 2u);
  EXPECT_EQ(ctx.pending_load_countdown, 2u);
}

TEST_F(GuestTiming, PollProofChargesRamLoadsOnly) {
  setenv("PSX_POLL_PROOF", "5", 1);
  load_delay_reread_env();
  ctx.last_load_reg = 3;
  EXPECT_EQ(cost([&] { load_timing_price(&ctx, 0x00002000u, 4, 2, 9); }), 10u);
  EXPECT_EQ(cost([&] { load_timing_price(&ctx, 0x1F801070u, 4, 2, 9); }), 3u);
}

TEST_F(GuestTiming, DelayedLoadBookkeeping) {
  // Two loads in a row to the same register: the older countdown lands in r0's entry.
  ctx.last_load_reg = 3;
  bus_read32_delayed(&ctx, 0x80001000u, 8, 1u << 4);
  EXPECT_EQ(ctx.pending_load_reg, 8);
  bus_read32_delayed(&ctx, 0x80001000u, 8, 1u << 4);
  EXPECT_EQ(ctx.last_load_reg, 0);
  EXPECT_EQ(ctx.load_countdown[0], 0);  // cleared again by the pricing's own tick slot
  // LWC2 prices without tick or commit and leaves no pending register.
  ctx.last_load_reg = 32;
  EXPECT_EQ(cost([&] { bus_read32_cop2(&ctx, 0x80001000u); }), 6u);
  EXPECT_EQ(ctx.pending_load_reg, 32);
}

TEST_F(GuestTiming, LoadDelaySwitchOffOnlyReads) {
  setenv("PSX_LOAD_DELAY", "0", 1);
  load_delay_reread_env();
  bus_write32(0x80001000u, 0x12345678u);
  const CpuContext before = ctx;
  uint32_t v = 0;
  EXPECT_EQ(cost([&] { v = bus_read32_delayed(&ctx, 0x80001000u, 8, 1u << 4); }), 0u);
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(std::memcmp(before.load_countdown, ctx.load_countdown, sizeof ctx.load_countdown), 0);
  EXPECT_EQ(ctx.pending_load_reg, before.pending_load_reg);
}

TEST_F(GuestTiming, MultiplyLatencies) {
  const struct {
    int32_t rs;
    uint32_t mult, multu;
  } cases[] = {{-1, 7, 14}, {0, 7, 7}, {0x7FF, 7, 7}, {0x800, 10, 10}, {0xFFFFF, 10, 10}, {0x100000, 14, 14},
               {-0x800, 7, 14}, {-0x801, 10, 14}, {INT32_MIN, 14, 14}};
  for (const auto& c : cases) {
    EXPECT_EQ(timing_mult_cycles(c.rs), c.mult) << c.rs;
    EXPECT_EQ(timing_multu_cycles(static_cast<uint32_t>(c.rs)), c.multu) << c.rs;
  }
}

TEST_F(GuestTiming, HiLoWaits) {
  timing_hilo_busy(&ctx, TIMING_DIV_CYCLES);
  EXPECT_EQ(ctx.hilo_ready_cycle, cycle_clock.cycle + 37);
  EXPECT_EQ(cost([&] { timing_hilo_wait(&ctx); }), 37u);
  // One cycle early: absorbed, the ready cycle moves to now.
  ctx.hilo_ready_cycle = cycle_clock.cycle + 1;
  EXPECT_EQ(cost([&] { timing_hilo_wait(&ctx); }), 0u);
  EXPECT_EQ(ctx.hilo_ready_cycle, cycle_clock.cycle);
  // The stall also covers a pending load delay.
  ctx.tick_reg = 5;
  ctx.load_countdown[5] = 4;
  timing_hilo_busy(&ctx, 10);
  timing_hilo_wait(&ctx);
  EXPECT_EQ(ctx.load_countdown[5], 0);
}

TEST_F(GuestTiming, DivideUnderSpeedMultiplierTwo) {
  cycle_scale_set(2);
  uint64_t seen[2] = {0, 0};
  for (uint64_t& s : seen) {
    timing_hilo_busy(&ctx, TIMING_DIV_CYCLES);
    s = ctx.hilo_ready_cycle - cycle_clock.cycle;
  }
  EXPECT_EQ(seen[0] + seen[1], 37u);
  EXPECT_TRUE((seen[0] == 18 && seen[1] == 19) || (seen[0] == 19 && seen[1] == 18));
  cycle_scale_set(1);
}

TEST_F(GuestTiming, GteCommandWaitsForThePreviousOne) {
  timing_gte_busy(&ctx, 22);
  const uint64_t first = ctx.gte_ready_cycle;
  EXPECT_EQ(cost([&] { timing_gte_busy(&ctx, 14); }), 22u);
  EXPECT_EQ(ctx.gte_ready_cycle, first + 14);
  EXPECT_EQ(cost([&] { timing_gte_read_wait(&ctx, 7); }), 14u);
  EXPECT_EQ(ctx.pending_load_reg, 7);
  EXPECT_EQ(ctx.pending_load_countdown, 14u);
  EXPECT_EQ(cost([&] { timing_gte_read_wait(&ctx, 7); }), 0u);
  EXPECT_EQ(ctx.pending_load_countdown, 0u);
}

TEST_F(GuestTiming, InstructionCacheRefills) {
  icache_reset();
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80010000u); }), 7u);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80010004u); }), 0u);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x8002001Cu); }), 4u);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80020010u); }), 7u);
  // 4096 bytes apart: the same line, each evicts the other.
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80011000u); }), 7u);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80010000u); }), 7u);
  // Uncached ROM pays every time and leaves the tags alone.
  const uint32_t tag = icache_tags[0];
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0xBFC00000u); }), 4u);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0xBFC00000u); }), 4u);
  EXPECT_EQ(icache_tags[0], tag);
  // Isolated stores: tag-test mode with the cache enabled invalidates; without the mode bits nothing.
  icache_store_isolated(0x800, 0x80010000u, 0);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80010004u); }), 0u);
  icache_store_isolated(0x804, 0x80010008u, 0);
  EXPECT_EQ(cost([&] { icache_fetch(&ctx, 0x80010004u); }), 7u - 1u);
}

TEST_F(GuestTiming, ExactCyclesOfAnInterpretedSequence) {
  using namespace mips;
  const uint32_t code[] = {addiu(t0, zero, 1), lui(t1, 0x8012), lw(t2, 0, t1), addu(t3, t2, t0), jr(ra), nop()};
  for (uint32_t k = 0; k < 6; ++k) bus_write32(0x80100000u + 4 * k, code[k]);
  code_dirty_mark(0x100000u, sizeof code);
  icache_reset();
  const uint64_t cold = cost([&] {
    ctx.gpr[31] = 0x80001000u;
    ASSERT_TRUE(dispatch_guest_call(&ctx, 0x80100000u, 0x80001000u));
  });
  EXPECT_EQ(ctx.pc, 0x80001000u);
  EXPECT_EQ(cold, 27u);
  const uint64_t warm = cost([&] { ASSERT_TRUE(dispatch_guest_call(&ctx, 0x80100000u, 0x80001000u)); });
  EXPECT_EQ(warm, 11u);
}

}  // namespace
