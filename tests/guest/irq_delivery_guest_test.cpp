// Interrupts reaching interpreted guest code: the guest's own handler counts vertical blanks delivered at
// block boundaries, with and without idle-loop skipping.
#include "core/idle_skip.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/vblank.h"
#include "guest/guest_runner.h"

namespace {

class GuestInterrupts : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    irq_reset_delivery();
  }
  void TearDown() override {
    idle_skip_set(false);
    irq_bind_cause(nullptr);
    bus_bind_status_word(nullptr);
  }
  CpuContext ctx;

  std::vector<uint32_t> run(bool skip) {
    idle_skip_set(skip);
    idle_skip_clear_stats();
    guest_context(ctx);
    timing_reset_context(&ctx);
    vblank_set_frame_cycles(vblank_pacer.frame_length - 5000);  // the first VBlank comes soon
    timing_next_deadline();
    return run_guest_program(ctx, "irq_vblank");
  }
};

TEST_F(GuestInterrupts, VblanksCountedByGuestHandler) {
  const uint64_t deliveries = irq_delivery_count();
  const std::vector<uint32_t> w = run(false);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], 3u);
  EXPECT_EQ(w[1], 0x1234u);  // the interrupted code's registers are intact
  EXPECT_EQ(w[2], 0u);       // ExcCode 0: interrupt
  EXPECT_EQ(irq_delivery_count() - deliveries, 3u);
  EXPECT_FALSE(irq_in_exception());
  EXPECT_EQ(irq_delivery.handler_nesting, 0);
  EXPECT_EQ(bios_dispatch_depth, 0);
  EXPECT_EQ(cycle_clock.code_depth, 0);
}

TEST_F(GuestInterrupts, IdleSkipGivesSameResultWithFewerInstructions) {
  const uint64_t i0 = interp_instruction_count;
  const std::vector<uint32_t> plain = run(false);
  const uint64_t i1 = interp_instruction_count;
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
  power_on_machine();
  irq_reset_delivery();
  const std::vector<uint32_t> skipped = run(true);
  const uint64_t i2 = interp_instruction_count;
  EXPECT_EQ(plain, skipped);
  EXPECT_GT(idle_skip_stats().skips, 0u);
  EXPECT_LT(i2 - i1, (i1 - i0) / 4);
}

}  // namespace

// A guest polling a root counter sees it advance as cycles pass: counter 2 at the system clock / 8 with target
// 10 and reset at target shows every value 0..10 over 10,000 reads, none in more than a fifth of them (the
// console sees each about as often as the others).
TEST_F(GuestInterrupts, PolledRootCounterAdvancesBetweenReads) {
  guest_context(ctx);
  timing_reset_context(&ctx);
  timing_next_deadline();
  const std::vector<uint32_t> w = run_guest_program(ctx, "counter_poll");
  ASSERT_EQ(w.size(), 17u);
  std::string seen;
  for (uint32_t v = 0; v < 17; ++v) seen += std::to_string(v) + ":" + std::to_string(w[v]) + " ";
  SCOPED_TRACE(seen);
  uint32_t total = 0;
  for (uint32_t v : w) total += v;
  EXPECT_EQ(total, 10000u);
  for (uint32_t v = 0; v <= 10; ++v) {
    EXPECT_GT(w[v], 0u) << "value " << v << " never read";
    EXPECT_LE(w[v], 2000u) << "value " << v << " read " << w[v] << " times";
  }
  for (uint32_t v = 11; v < 17; ++v) EXPECT_EQ(w[v], 0u) << "value " << v;
}
