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
    {"line masked in SR, software interrupt enabled",
     [](CpuContext* c) { irq_raise(0, 0); c->cop0[COP0_SR] = 0x101u; c->cop0[COP0_CAUSE] = 0x100u; }, false},
    {"line masked in SR, software interrupt not enabled",
     [](CpuContext* c) { irq_raise(0, 0); c->cop0[COP0_SR] = 0x201u; c->cop0[COP0_CAUSE] = 0x100u; }, true},
    {"line masked in SR, software interrupt enabled, interrupts disabled",
     [](CpuContext* c) { irq_raise(0, 0); c->cop0[COP0_SR] = 0x100u; c->cop0[COP0_CAUSE] = 0x100u; }, true},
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
  EXPECT_EQ(irq_passed_flush(after_inline), irq_passed_flush());
  EXPECT_EQ(irq_quiet_checks(after_inline), irq_quiet_checks());
  EXPECT_EQ(after_inline.masked_checks, irq_delivery.masked_checks);
  EXPECT_EQ(after_inline.total_checks, irq_delivery.total_checks);
  EXPECT_EQ(after_inline.irq_check_depth, irq_delivery.irq_check_depth);
  EXPECT_EQ(after_inline.resume_hint, irq_delivery.resume_hint);
  EXPECT_EQ(after_inline.last_hint, irq_delivery.last_hint);
  EXPECT_EQ(after_inline.deliveries, irq_delivery.deliveries);
}

// A quiet check's kind, then a repeat of it with nothing changed: the repeat counts what a second whole check
// counts, and a case the inline check leaves to the whole check has no kind to repeat.
TEST_P(IrqCheckInline, RepeatCountsAsASecondWholeCheck) {
  const InlineCase& c = GetParam();
  io_write_imask(1, 0xFFFFFFFFu, 32);
  idle_skip_set(false);
  irq_check(&ctx, kResume);
  c.arrange(&ctx);
  if (cycle_clock.batch != 0) return;  // the caller folds the batch before asking
  const uint32_t kind = irq_check_quiet_kind(&ctx, irq_idle_plain());
  EXPECT_EQ(kind != 0, c.inline_handles);
  if (kind == 0) return;
  ASSERT_TRUE(kind == IRQ_QUIET_MASKED || kind == IRQ_QUIET_NONE) << kind;
  const IrqDelivery before = irq_delivery;
  ASSERT_TRUE(irq_check_repeat(kind));
  const IrqDelivery repeated = irq_delivery;
  irq_delivery = before;
  irq_check(&ctx, kResume);
  EXPECT_EQ(irq_passed_flush(repeated), irq_passed_flush());
  EXPECT_EQ(irq_quiet_checks(repeated), irq_quiet_checks());
  EXPECT_EQ(repeated.masked_checks, irq_delivery.masked_checks);
  EXPECT_EQ(repeated.total_checks, irq_delivery.total_checks);
  EXPECT_EQ(repeated.irq_check_depth, irq_delivery.irq_check_depth);
  EXPECT_EQ(repeated.deliveries, irq_delivery.deliveries);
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

namespace {

class IrqCheckRepeat : public GuestMachine {};

// The repeat declines where the boundary services fall due, so the whole check runs them.
TEST_F(IrqCheckRepeat, DeclinesWhenTheServicesAreDue) {
  irq_check(&ctx, kResume);
  irq_delivery.masked_checks = IRQ_SERVICE_CADENCE - 1;  // the quiet check makes the count one short
  const uint32_t kind = irq_check_quiet_kind(&ctx, irq_idle_plain());
  ASSERT_EQ(kind, IRQ_QUIET_NONE);
  const uint64_t masked = irq_delivery.masked_checks;
  EXPECT_FALSE(irq_check_repeat(kind));
  EXPECT_EQ(irq_delivery.masked_checks, masked);
}

// A check that lowered a check depth is quiet but not repeatable: the repeat lowers nothing.
TEST_F(IrqCheckRepeat, NoKindWhileACheckDepthIsRaised) {
  irq_check(&ctx, kResume);
  irq_delivery.irq_check_depth = 2;
  EXPECT_EQ(irq_check_quiet_kind(&ctx, irq_idle_plain()), IRQ_QUIET);
  EXPECT_EQ(irq_delivery.irq_check_depth, 1);
  irq_delivery.irq_check_depth = 0;
}

}  // namespace
