// The interrupt check's inline cases count exactly what the whole check counts, and leave everything else
// to it.
#include <gtest/gtest.h>

#include "core/io_map.h"
#include "core/idle_skip.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "guest_handler_fixture.h"

namespace {

constexpr uint32_t kResume = 0x80010040u;

struct InlineCase {
  const char* what;
  void (*arrange)(CpuContext* ctx);
  bool inline_handles;
};

const InlineCase kCases[] = {
    {"nothing pending", [](CpuContext*) {}, true},
    {"pending, interrupts disabled", [](CpuContext* c) { irq_raise(0, 0); c->cop0[COP0_SR] = 0x400u; }, true},
    {"pending, line masked in SR", [](CpuContext* c) { irq_raise(0, 0); c->cop0[COP0_SR] = 0x001u; }, true},
    {"pending and enabled", [](CpuContext* c) { irq_raise(0, 0); c->cop0[COP0_SR] = 0x401u; }, false},
    {"software interrupt pending", [](CpuContext* c) { c->cop0[COP0_SR] = 0x100u; c->cop0[COP0_CAUSE] = 0x100u; }, false},
    {"service due", [](CpuContext*) { irq_delivery.masked_checks = IRQ_SERVICE_CADENCE; }, false},
    {"charges batched", [](CpuContext*) { cycle_clock.batch = 3; }, false},
    {"inside a handler", [](CpuContext*) { irq_delivery.in_exception = 1; }, false},
    {"idle skipping on", [](CpuContext*) { idle_skip_set(true); }, false},
};

class IrqCheckInline : public GuestMachine, public testing::WithParamInterface<InlineCase> {
 protected:
  void TearDown() override {
    irq_delivery.in_exception = 0;
    cycle_clock.batch = 0;
    idle_skip_set(false);
    GuestMachine::TearDown();
  }
};

TEST_P(IrqCheckInline, CountsAsTheWholeCheck) {
  const InlineCase& c = GetParam();
  io_write_imask(1, 0xFFFFFFFFu, 32);
  idle_skip_set(false);
  irq_check(&ctx, kResume);  // settles the idle-skip switch as any first check does
  c.arrange(&ctx);
  const IrqDelivery before = irq_delivery;
  const bool handled = irq_check_inline(&ctx);
  EXPECT_EQ(handled, c.inline_handles);
  if (!handled) return;
  const IrqDelivery after_inline = irq_delivery;
  irq_delivery = before;
  irq_check(&ctx, kResume);
  EXPECT_EQ(after_inline.passed_flush, irq_delivery.passed_flush);
  EXPECT_EQ(after_inline.quiet_checks, irq_delivery.quiet_checks);
  EXPECT_EQ(after_inline.masked_checks, irq_delivery.masked_checks);
  EXPECT_EQ(after_inline.total_checks, irq_delivery.total_checks);
  EXPECT_EQ(after_inline.irq_check_depth, irq_delivery.irq_check_depth);
  EXPECT_EQ(after_inline.resume_hint, irq_delivery.resume_hint);
  EXPECT_EQ(after_inline.last_hint, irq_delivery.last_hint);
  EXPECT_EQ(after_inline.deliveries, irq_delivery.deliveries);
}

INSTANTIATE_TEST_SUITE_P(Cases, IrqCheckInline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InlineCase>& info) {
                           std::string s = info.param.what;
                           for (char& ch : s) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

}  // namespace
