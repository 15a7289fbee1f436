/*
 * Raises interrupt lines, sets the cop0 SR and Cause registers and calls irq_check with a resume
 * address, to see whether a handler is entered and what state is left afterwards. A lambda in
 * guest_script plays the guest handler: it records what it sees, usually acknowledges through
 * io_write_istat, and leaves by guest_rfe_return, a jump through pc or one of the exit requests.
 * Control then comes back out of irq_check to the test. The tests share the globals irq_ctl,
 * irq_delivery and the depth counters, so expected counts are often taken relative to a copy made
 * before the check.
 */
#include <gtest/gtest.h>

#include "core/io_map.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "guest_handler_fixture.h"

namespace {

// Where the script must be entered while BEV is clear; the entry test expects the same value in
// gpr 26 (k0).
constexpr uint32_t kHandler = 0x80000C80u;
constexpr uint32_t kResume = 0x80010040u;

using IrqDeliveryTest = GuestMachine;

// The line is enabled in I_MASK but never raised, so I_STAT AND I_MASK stays zero.
TEST_F(IrqDeliveryTest, NothingPendingDeliversNothing) {
  bool ran = false;
  guest_script() = [&](CpuContext*, uint32_t) { ran = true; };
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_check(&ctx, kResume);
  EXPECT_FALSE(ran);
  EXPECT_EQ(irq_delivery_count(), 0u);
  EXPECT_FALSE(irq_in_exception());
}

TEST_F(IrqDeliveryTest, MaskedBySrImCountsMaskedCheck) {
  bool ran = false;
  guest_script() = [&](CpuContext*, uint32_t) { ran = true; };
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  ctx.cop0[COP0_SR] = 0x001;  // IEc set, IM2 clear
  const uint64_t masked = irq_masked_checks();
  irq_check(&ctx, kResume);
  EXPECT_FALSE(ran);
  EXPECT_EQ(irq_masked_checks(), masked + 1);
  EXPECT_EQ(irq_delivery.irq_check_depth, 0);
}

// The controller's line pending but masked by IM2 does not hide a software interrupt the R3000 would take:
// with IEc set and IP0 or IP1 enabled, the whole check enters the handler at the check's address, and neither
// the inline quiet check nor the admission rule may call it masked. Without either, it stays a masked check.
// With the line down, IM2 has no say at all.
struct SoftBesideMaskedCase {
  const char* what;
  // Bit 0 of sr is IEc. Bits 8 and 9 are IM0 and IM1 in sr, and IP0 and IP1 in cause, so a
  // software interrupt is taken when sr AND cause has one of them set and IEc is set.
  uint32_t sr, cause;
  bool delivers;
  bool line = true;  // the controller's line raised (I_STAT AND I_MASK nonzero)
};

class SoftBesideMasked : public GuestMachine, public testing::WithParamInterface<SoftBesideMaskedCase> {};

TEST_P(SoftBesideMasked, WholeCheckInlineCheckAndAdmissionAgree) {
  const SoftBesideMaskedCase& c = GetParam();
  bool ran = false;
  uint32_t seen_epc = 0, seen_cause = 0;
  guest_script() = [&](CpuContext* x, uint32_t) {
    ran = true;
    seen_epc = x->cop0[COP0_EPC];
    seen_cause = x->cop0[COP0_CAUSE];
    // Left set, the request would still be enabled once the return restores SR.
    x->cop0[COP0_CAUSE] &= ~0x300u;  // the handler takes the software request down; the line stays up
    guest_rfe_return(x);
  };
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_check(&ctx, kResume);  // settles the idle-skip switch as any first check does
  if (c.line) irq_raise(0, 0);
  ctx.cop0[COP0_SR] = c.sr;
  ctx.cop0[COP0_CAUSE] = c.cause;
  // The quiet check and the admission rule may alter irq_delivery, so the copy is put back after
  // each. All three then judge the same starting state, and the counts below measure the whole
  // check alone.
  const IrqDelivery before = irq_delivery;
  // Kind 0 means the quiet check leaves the case to the whole check, which must happen exactly
  // where a handler is entered.
  EXPECT_EQ(irq_check_quiet_kind(&ctx, irq_idle_plain()) == 0, c.delivers);
  irq_delivery = before;
  EXPECT_EQ(irq_admissible(&ctx), c.delivers);
  irq_delivery = before;
  irq_check(&ctx, kResume);
  EXPECT_EQ(ran, c.delivers);
  EXPECT_EQ(irq_delivery_count(), before.deliveries + (c.delivers ? 1u : 0u));
  // Each check must end in one count or the other, also when IEc is clear.
  EXPECT_EQ(irq_masked_checks(), before.masked_checks + (c.delivers ? 0u : 1u));
  EXPECT_EQ(irq_delivery.irq_check_depth, 0);
  EXPECT_FALSE(irq_in_exception());
  if (c.delivers) {
    EXPECT_EQ(seen_epc, kResume);
    EXPECT_EQ(seen_cause & 0x7Cu, 0u);  // an interrupt, not another exception
    // The software bits the case raised must still be visible to the handler, whatever else the
    // entry sets in Cause.
    EXPECT_EQ(seen_cause & c.cause & 0x300u, c.cause & 0x300u);
    // The push on entry and the pop on return must cancel out.
    EXPECT_EQ(ctx.cop0[COP0_SR], c.sr);
  }
}

// In the IM1 case 0x201 AND 0x100 leaves no interrupt bit, so the pending IP0 is not enabled. The
// last case drops the controller's line and must still deliver, on the software request alone.
INSTANTIATE_TEST_SUITE_P(IrqDelivery, SoftBesideMasked,
                         testing::Values(SoftBesideMaskedCase{"IP0 enabled, IEc set", 0x101u, 0x100u, true},
                                         SoftBesideMaskedCase{"IP1 enabled, IEc set", 0x201u, 0x200u, true},
                                         SoftBesideMaskedCase{"IP0 enabled, IEc clear", 0x100u, 0x100u, false},
                                         SoftBesideMaskedCase{"IP0 pending, only IM1 set", 0x201u, 0x100u, false},
                                         SoftBesideMaskedCase{"IM0 and IM1 set, nothing raised", 0x301u, 0u, false},
                                         SoftBesideMaskedCase{"hardware masked alone", 0x001u, 0u, false},
                                         SoftBesideMaskedCase{"IP0 enabled, IEc set, line down", 0x101u, 0x100u, true,
                                                              false}),
                         NameByWhat());

TEST_F(IrqDeliveryTest, EntersHandlerLikeTheR3000) {
  uint32_t seen_address = 0, seen_epc = 0, seen_sr = 0, seen_cause = 0, seen_k0 = 0;
  bool seen_in_exception = false;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    seen_address = a;
    seen_epc = c->cop0[COP0_EPC];
    seen_sr = c->cop0[COP0_SR];
    seen_cause = c->cop0[COP0_CAUSE];
    seen_k0 = c->gpr[26];
    seen_in_exception = irq_in_exception();
    io_write_istat(~1u, 0xFFFFu);
    guest_rfe_return(c);
  };
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  ctx.cop0[COP0_CAUSE] = 0x7Cu;  // a stale exception code
  irq_check(&ctx, kResume);
  EXPECT_EQ(seen_address, kHandler);
  EXPECT_EQ(seen_k0, kHandler);
  EXPECT_EQ(seen_epc, kResume);
  // Entry shifts the mode bits left by two, turning 0x401 into 0x404 with interrupts off; the
  // return shifts them back, which gives the 0x401 expected below.
  EXPECT_EQ(seen_sr, 0x404u);  // IEc pushed into IEp
  EXPECT_EQ(seen_cause & 0x7Cu, 0u);
  // Bit 10 is IP2, the controller's line, and must show in Cause although the test never set it
  // there.
  EXPECT_NE(seen_cause & 0x400u, 0u);
  EXPECT_TRUE(seen_in_exception);
  EXPECT_FALSE(irq_in_exception());
  EXPECT_EQ(ctx.cop0[COP0_SR], 0x401u);
  EXPECT_EQ(irq_delivery_count(), 1u);
  EXPECT_EQ(irq_delivery.refusal_state, IRQ_DELIVERED);
}

TEST_F(IrqDeliveryTest, BevRunsRomHandlerWithoutReadingVector) {
  uint32_t seen = 0;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    seen = a;
    io_write_istat(~1u, 0xFFFFu);
    guest_rfe_return(c);
  };
  // With BEV set the handler is the ROM one at 0xBFC00180, so blanking the words of the RAM vector
  // must make no difference.
  bus_write32(0x80000080u, 0);
  bus_write32(0x80000084u, 0);
  ctx.cop0[COP0_SR] = 0x401u | (1u << 22);
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  irq_check(&ctx, kResume);
  EXPECT_EQ(seen, 0xBFC00180u);
}

struct HoldoffCase {
  const char* what;
  uint32_t raised;       // I_STAT bits raised before the check (mask = all)
  uint32_t acknowledge;  // bits the handler acknowledges
  uint64_t holdoff;      // expected cycles after the handler's end (0 = none)
};

class HoldoffTable : public GuestMachine, public testing::WithParamInterface<HoldoffCase> {};

TEST_P(HoldoffTable, AfterHandler) {
  const HoldoffCase& c = GetParam();
  guest_script() = [&](CpuContext* x, uint32_t) {
    // Zero means the handler acknowledges nothing, so the line is still pending when it returns.
    if (c.acknowledge) io_write_istat(~c.acknowledge, 0xFFFFu);
    guest_rfe_return(x);
  };
  io_write_imask(0x7FF, 0xFFFFFFFFu, 32);
  for (uint32_t b = 0; b < 11; ++b) {
    if (c.raised & (1u << b)) irq_raise(b, 0);
  }
  irq_check(&ctx, kResume);
  ASSERT_EQ(irq_delivery_count(), 1u);
  const uint64_t now = timing_now();
  // holdoff_until is an absolute time, with 0 for no hold-off. The clock is read after the check
  // so that it stands at the handler's end.
  EXPECT_EQ(irq_delivery.holdoff_until, c.holdoff == 0 ? 0 : now + c.holdoff);
  // A refusal can only be seen while a line is still pending. With 5 raised and 1 acknowledged,
  // bit 2 remains and the second check must be refused; with vblank alone acknowledged nothing
  // remains to refuse.
  if (c.holdoff != 0 && (irq_ctl.i_stat & irq_ctl.i_mask)) {
    irq_check(&ctx, kResume);  // still pending, inside the hold-off: refused
    EXPECT_EQ(irq_delivery_count(), 1u);
    EXPECT_EQ(irq_delivery.refusal_state, IRQ_REFUSED_HOLDOFF);
  }
}

// Acknowledging nothing earns the long wait of 8192 cycles, acknowledging something the short one
// of 128. The cases with bit 7 raised expect none, whether it is still pending or was
// acknowledged.
INSTANTIATE_TEST_SUITE_P(IrqDelivery, HoldoffTable,
                         testing::Values(HoldoffCase{"nothing acknowledged", 1, 0, 8192},
                                         HoldoffCase{"vblank acknowledged", 1, 1, 128},
                                         HoldoffCase{"one of two acknowledged", 5, 1, 128},
                                         HoldoffCase{"port pending", 0x81, 1, 0},
                                         HoldoffCase{"port acknowledged", 0x80, 0x80, 0}),
                         NameByWhat());

TEST_F(IrqDeliveryTest, NestedDeliveryTakenOnceThenRefused) {
  // The third slot gives an unwanted third entry room to be recorded, so that the check on entered
  // reports it.
  int depth_seen[3] = {0, 0, 0};
  int entered = 0;
  uint16_t refusal_in_second = 0;
  guest_script() = [&](CpuContext* c, uint32_t) {
    const int level = ++entered;
    depth_seen[level - 1] = irq_delivery.handler_nesting;
    if (level == 1) {
      io_write_istat(~1u, 0xFFFFu);
      // Entry cleared IEc, so without this the inner check would be turned down for disabled
      // interrupts and the nesting rule would go untested.
      c->cop0[COP0_SR] |= 1u;  // the first-level handler re-enables interrupts
      irq_raise(2, 0);
      irq_check(c, 0x80000D00u);  // taken: nested once
    } else if (level == 2) {
      io_write_istat(~4u, 0xFFFFu);
      c->cop0[COP0_SR] |= 1u;
      irq_raise(3, 0);
      irq_check(c, 0x80000D40u);  // refused: nested twice is not allowed
      // Read straight after the refused check, before the two handlers return, so that the value
      // belongs to that check.
      refusal_in_second = irq_delivery.refusal_state;
    }
    guest_rfe_return(c);
  };
  io_write_imask(0x7FF, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  irq_check(&ctx, kResume);
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(depth_seen[0], 1);
  EXPECT_EQ(depth_seen[1], 2);
  EXPECT_EQ(refusal_in_second, IRQ_REFUSED_NESTED);
  // Both levels must have been unwound by the time the outer check returns.
  EXPECT_EQ(irq_delivery.handler_nesting, 0);
  EXPECT_FALSE(irq_in_exception());
  uint64_t admission[6];
  irq_admission_counts(admission);
  (void)admission;
  EXPECT_EQ(irq_stats().nested_refusals, 1u);
}

TEST_F(IrqDeliveryTest, HandlerAfterRfeIsNotNested) {
  uint16_t refusal = 0;
  guest_script() = [&](CpuContext* c, uint32_t) {
    io_write_istat(~1u, 0xFFFFu);
    irq_note_rfe();
    c->cop0[COP0_SR] |= 1u;
    irq_raise(2, 0);
    irq_check(c, 0x80000D00u);
    refusal = irq_delivery.refusal_state;
    // The return from exception was already noted above, so the script leaves by pointing pc at
    // EPC and does not call guest_rfe_return.
    c->pc = c->cop0[COP0_EPC];
  };
  io_write_imask(0x7FF, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  irq_check(&ctx, kResume);
  EXPECT_EQ(refusal, IRQ_REFUSED_NESTED);
  EXPECT_EQ(irq_delivery_count(), 1u);
}

struct SentinelCase {
  const char* what;
  // An address that cannot serve as a resume point. In its place EPC must receive
  // GUEST_EXCEPTION_RETURN, and the delivery itself has to restore the registers.
  uint32_t hint;
};

class SentinelEpc : public GuestMachine, public testing::WithParamInterface<SentinelCase> {};

TEST_P(SentinelEpc, RegistersPutBackAfterHandler) {
  // word starts at 1 so that the expected 0 can only come from the read inside the handler.
  uint32_t epc = 0, exit_state = 0, word = 1;
  guest_script() = [&](CpuContext* c, uint32_t) {
    epc = c->cop0[COP0_EPC];
    exit_state = irq_delivery.exit_state;
    word = bus_read32(GUEST_EXCEPTION_RETURN);
    // The script wrecks every register but r0 and saves none, so matching values afterwards must
    // come from the delivery.
    for (uint32_t r = 1; r < 32; ++r) c->gpr[r] = 0xDEAD0000u + r;
    c->hi = c->lo = 0xBAD;
    io_write_istat(~1u, 0xFFFFu);
    irq_note_rfe();
    // A return from exception done by hand: the mode bits move right by two, so 0x404 becomes
    // 0x401.
    c->cop0[COP0_SR] = (c->cop0[COP0_SR] & ~0x3Fu) | ((c->cop0[COP0_SR] >> 2) & 0xFu);
    // The jump to EPC reaches the sentinel: the dispatcher abandons the handler.
    c->pc = 0;
    irq_escape(c);
  };
  // A nonzero word is planted at the sentinel address, so reading 0 in the handler shows that the
  // delivery cleared it.
  bus_write32(GUEST_EXCEPTION_RETURN, 0x12345678u);
  // Each register gets its own value, so one restored from the wrong slot shows up as well as one
  // not restored.
  for (uint32_t r = 1; r < 32; ++r) ctx.gpr[r] = r * 3;
  ctx.hi = 11;
  ctx.lo = 12;
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  irq_check(&ctx, GetParam().hint);
  EXPECT_EQ(epc, GUEST_EXCEPTION_RETURN);
  EXPECT_EQ(exit_state, 3u);
  EXPECT_EQ(word, 0u);
  for (uint32_t r = 1; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], r * 3) << r;
  EXPECT_EQ(ctx.hi, 11u);
  EXPECT_EQ(ctx.lo, 12u);
  EXPECT_EQ(irq_delivery.exit_state, 0u);
  EXPECT_FALSE(irq_in_exception());
}

INSTANTIATE_TEST_SUITE_P(IrqDelivery, SentinelEpc,
                         testing::Values(SentinelCase{"zero outside dispatch", 0},
                                         SentinelCase{"unaligned", 0x80010042u},
                                         SentinelCase{"outside RAM", 0x80400000u},
                                         SentinelCase{"rom sentinel", 0xBFC80000u}),
                         NameByWhat());

TEST_F(IrqDeliveryTest, UnwindLeavesNoDepthBehind) {
  guest_script() = [&](CpuContext* c, uint32_t) {
    // Nested guest calls on the host stack, as generated code and the dispatcher would leave them.
    cycle_clock.code_depth += 3;
    bios_dispatch_depth += 4;
    // Entered with no matching leave, like the two depths raised above it; the delivery has to
    // undo all three.
    host_call_enter();
    io_write_istat(~1u, 0xFFFFu);
    guest_rfe_return(c);
  };
  // Nonzero and different starting depths tell a true restore from a reset to zero or a mix-up
  // between counters.
  cycle_clock.code_depth = 1;
  bios_dispatch_depth = 2;
  host_call_depth_set(5);
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  irq_check(&ctx, kResume);
  EXPECT_EQ(irq_delivery_count(), 1u);
  EXPECT_EQ(cycle_clock.code_depth, 1);
  EXPECT_EQ(bios_dispatch_depth, 2);
  EXPECT_EQ(host_call_depth(), 5);
  EXPECT_EQ(irq_delivery.irq_check_depth, 0);
  EXPECT_EQ(irq_delivery.handler_nesting, 0);
  EXPECT_FALSE(irq_delivery.escape_armed);
  // These depths are globals, so they are lowered again to keep them out of later tests.
  cycle_clock.code_depth = 0;
  bios_dispatch_depth = 0;
  host_call_depth_clear();
}

TEST_F(IrqDeliveryTest, HandlerExitDispatchesAnewAtPc) {
  std::vector<uint32_t> addresses;
  guest_script() = [&](CpuContext* c, uint32_t a) {
    addresses.push_back(a);
    if (addresses.size() == 1) {
      c->pc = 0x80000E00u;  // the kernel's exit path continues elsewhere
      // Asks for the handler to be left with the line still unacknowledged. The script must then
      // be started a second time, at the new pc, and only that run acknowledges and returns.
      irq_handler_exit();
    }
    io_write_istat(~1u, 0xFFFFu);
    guest_rfe_return(c);
  };
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  irq_check(&ctx, kResume);
  // Stops the test before the indexing below if the second run never came.
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], kHandler);
  EXPECT_EQ(addresses[1], 0x80000E00u);
  uint64_t total = 0;
  const IrqCtxRecord* ring = irq_ctx_ring(&total);
  ASSERT_GE(total, 1u);
  // total counts the records written so far, so the newest sits at total - 1 modulo the ring size.
  // The assertion above rules out zero, where the subtraction would wrap.
  EXPECT_EQ(ring[(total - 1) % IRQ_CTX_RING].handler_exits, 1u);
  EXPECT_EQ(irq_delivery.handler_exits, 1u);
}

TEST_F(IrqDeliveryTest, EscapeOutsideHandlerIsIgnored) {
  // No delivery runs: each exit request returns here, and neither the delivery state nor the CPU moves.
  for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x1000u + static_cast<uint32_t>(i);
  ctx.pc = kResume;
  ctx.cop0[COP0_SR] = 0x401u;
  ctx.cop0[COP0_EPC] = 0x80012340u;
  const CpuContext cpu_before = ctx;
  const IrqDelivery before = irq_delivery;
  const PsxFiber fiber = psx_fiber_current();
  irq_escape(&ctx);
  irq_handler_exit();
  irq_return_to_host(&ctx);
  // A reference to the live state, compared with the copy taken before the three requests.
  const IrqDelivery& after = irq_delivery;
  EXPECT_EQ(after.in_exception, before.in_exception);
  EXPECT_EQ(after.handler_nesting, before.handler_nesting);
  EXPECT_EQ(after.rfe_seen, before.rfe_seen);
  EXPECT_EQ(after.exit_state, before.exit_state);
  EXPECT_EQ(after.escape_armed, before.escape_armed);
  EXPECT_EQ(after.switch_reason, before.switch_reason);
  EXPECT_EQ(after.irq_check_depth, before.irq_check_depth);
  EXPECT_EQ(after.deliveries, before.deliveries);
  EXPECT_EQ(after.handler_exits, before.handler_exits);
  // Even the count of dropped requests must stay put.
  EXPECT_EQ(after.escape_requests_dropped, before.escape_requests_dropped);
  EXPECT_FALSE(irq_in_exception());
  EXPECT_EQ(psx_fiber_current(), fiber);
  EXPECT_EQ(ctx.pc, cpu_before.pc);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ctx.gpr[i], cpu_before.gpr[i]) << "r" << i;
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ctx.cop0[i], cpu_before.cop0[i]) << "cop0 " << i;
  EXPECT_EQ(ctx.hi, cpu_before.hi);
  EXPECT_EQ(ctx.lo, cpu_before.lo);
}

TEST_F(IrqDeliveryTest, CheckedHereComparesLow29Bits) {
  io_write_imask(1, 0xFFFFFFFFu, 32);
  irq_raise(0, 0);
  ctx.cop0[COP0_SR] = 0x401;
  guest_script() = [&](CpuContext* c, uint32_t) {
    io_write_istat(~1u, 0xFFFFu);
    guest_rfe_return(c);
  };
  irq_check(&ctx, 0x80010000u);
  // 0x80010000, 0x00010000 and 0xA0010000 all reduce to 0x00010000 in their low 29 bits, so each
  // names the place just checked; 0x80010004 does not.
  EXPECT_TRUE(irq_checked_here(0x00010000u));
  EXPECT_TRUE(irq_checked_here(0xA0010000u));
  EXPECT_FALSE(irq_checked_here(0x80010004u));
  // A single cycle of progress must make the record stale, even for the same address.
  timing_add_flushed(1);
  EXPECT_FALSE(irq_checked_here(0x80010000u));
}

TEST_F(IrqDeliveryTest, SnapshotSafety) {
  EXPECT_TRUE(snapshot_safe_at(0x80010000u));  // no dispatch site
  // Site 5 is refused although the address matches dispatch_site_pc. Site 2 is accepted, but only
  // at that address, compared without its segment bits: 0x00010000 matches 0x80010000, and
  // 0x80010004 does not.
  dispatch_site = 5;
  dispatch_site_pc = 0x80010000u;
  EXPECT_FALSE(snapshot_safe_at(0x80010000u));
  dispatch_site = 2;
  EXPECT_TRUE(snapshot_safe_at(0x00010000u));
  EXPECT_FALSE(snapshot_safe_at(0x80010004u));
  // An open host call must refuse a snapshot even at the address of the dispatch site.
  host_call_enter();
  EXPECT_FALSE(snapshot_safe_at(0x80010000u));
  // The host call depth and the dispatch site are globals, so they are cleared for the tests that
  // follow.
  host_call_depth_clear();
  dispatch_site = 0;
  dispatch_site_pc = 0;
}

}  // namespace
