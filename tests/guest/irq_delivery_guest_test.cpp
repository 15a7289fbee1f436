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
