/*
 * Checks the starting state of a CPU context and its links to the bus, interrupt and timing code.
 * Binding gives the bus and the interrupt controller pointers into a context or a local word, so
 * the tests unbind before that storage goes away. The timing test takes one context through two
 * resets that treat it differently.
 */
#include "core/machine_fixture.h"

#include <cstring>

#include "core/cpu_context.h"

namespace {

TEST_F(Machine, FreshContext) {
  CpuContext ctx;
  // The 0xA5 fill exposes a field that the init leaves untouched.
  std::memset(&ctx, 0xA5, sizeof ctx);
  cpu_context_init(&ctx);
  EXPECT_EQ(ctx.pc, 0xBFC00000u);
  EXPECT_EQ(ctx.cop0[COP0_SR], 0x00400000u);
  // 32 lies past registers 0 to 31, so it names none of them.
  EXPECT_EQ(ctx.pending_load_reg, 32);
  EXPECT_EQ(ctx.last_load_reg, 0);
  EXPECT_EQ(ctx.read32, &bus_read32);
  EXPECT_EQ(ctx.write32, &bus_write32);
  EXPECT_EQ(ctx.read16, &bus_read16);
  EXPECT_EQ(ctx.write16, &bus_write16);
  EXPECT_EQ(ctx.read8, &bus_read8);
  EXPECT_EQ(ctx.write8, &bus_write8);
  // Every other field is zero.
  CpuContext expect;
  // memcmp compares padding bytes too, so the expected context is cleared as raw memory.
  std::memset(&expect, 0, sizeof expect);
  expect.pc = ctx.pc;
  expect.cop0[COP0_SR] = ctx.cop0[COP0_SR];
  expect.pending_load_reg = 32;
  expect.read32 = ctx.read32;
  expect.write32 = ctx.write32;
  expect.read16 = ctx.read16;
  expect.write16 = ctx.write16;
  expect.read8 = ctx.read8;
  expect.write8 = ctx.write8;
  EXPECT_EQ(std::memcmp(&ctx, &expect, sizeof ctx), 0);
}

TEST_F(Machine, BindingConnectsStatusAndCause) {
  CpuContext ctx;
  cpu_context_init(&ctx);
  irq_raise(0, 0);
  bus_write32(0x1F801074, 1);
  cpu_context_bind(&ctx);
  EXPECT_EQ(bus_status_word(), 0x00400000u);
  EXPECT_EQ(ctx.cop0[COP0_CAUSE] & 0x400u, 0x400u);
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
}

struct CauseCase {
  uint32_t i_stat, i_mask, cause_before, cause_after;
};
class CauseBinding : public testing::TestWithParam<CauseCase> {};

TEST_P(CauseBinding, SetsBitTenAtOnce) {
  power_on_machine();
  const CauseCase& c = GetParam();
  // Set directly, not through irq_raise, so a change in the cause word can only come from the
  // binding below.
  irq_ctl.i_stat = c.i_stat;
  irq_ctl.i_mask = c.i_mask;
  uint32_t cause = c.cause_before;
  irq_bind_cause(&cause);
  EXPECT_EQ(cause, c.cause_after);
  irq_bind_cause(nullptr);
}

// Bit 10 follows whether i_stat and i_mask share a bit: 1 and 1 turn 0x7C into 0x47C, while 4 and
// 1 share none and turn 0xFFFFFFFF into 0xFFFFFBFF. The other bits are kept.
INSTANTIATE_TEST_SUITE_P(Lines, CauseBinding,
                         testing::Values(CauseCase{0x001, 0x001, 0x0000007C, 0x0000047C},
                                         CauseCase{0x400, 0x400, 0, 0x400},
                                         CauseCase{0x800, 0x7FF, 0x400, 0},  // above bit 10: never
                                         CauseCase{0x004, 0x001, 0xFFFFFFFF, 0xFFFFFBFF}));

TEST_F(Machine, TimingResetKeepsARestoredTailOnce) {
  CpuContext ctx;
  cpu_context_init(&ctx);
  timing_add_cycles(100);
  ctx.hilo_ready_cycle = 150;
  ctx.gte_ready_cycle = 170;
  ctx.load_countdown[5] = 2;
  ctx.tick_reg = 5;
  ctx.last_load_reg = 5;
  ctx.pending_load_reg = 7;
  ctx.pending_load_countdown = 3;
  // The flag spares one reset only: the first call keeps the values and clears the flag, the
  // second brings the ready cycles to now and empties the load tracking.
  timing_tail_restored = true;
  timing_reset_context(&ctx);
  EXPECT_EQ(ctx.hilo_ready_cycle, 150u);
  EXPECT_EQ(ctx.load_countdown[5], 2);
  EXPECT_FALSE(timing_tail_restored);
  timing_reset_context(&ctx);
  const uint64_t now = cycle_clock.cycle;
  EXPECT_EQ(ctx.hilo_ready_cycle, now);
  EXPECT_EQ(ctx.gte_ready_cycle, now);
  EXPECT_EQ(ctx.load_countdown[5], 0);
  EXPECT_EQ(ctx.tick_reg, 0);
  EXPECT_EQ(ctx.last_load_reg, 32);
  EXPECT_EQ(ctx.pending_load_reg, 32);
  EXPECT_EQ(ctx.pending_load_countdown, 0u);
  timing_reset_context(nullptr);  // a null context only resets the clock's charge state
  EXPECT_EQ(cycle_clock.last_processed, cycle_clock.cycle);
  EXPECT_EQ(cycle_clock.deadline, 0u);
}

}  // namespace
