// Precise slices: a block run in the interpreter from its entry, interrupts taken at the instruction where
// they become deliverable, and translated code resumed at the next address that has a translation. The game
// unit is a stand-in: its image is 0x80020000-0x80020FFF with one translated entry at 0x80020040.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/guest_handler_fixture.h"
#include "core/interpreter.h"
#include "core/irq.h"
#include "core/mips_encode.h"
#include "core/precise_slice.h"
#include "core/vblank.h"
#include "guest/game_unit.h"

namespace {

using namespace mips;

constexpr uint32_t kBlock = 0x80020000u;
constexpr uint32_t kEntry = 0x80020040u;
constexpr uint32_t kLoop = 0x80020100u;
constexpr uint32_t kOutside = 0x80030000u;
constexpr uint32_t kBadWord = 0x48200000u;  // a coprocessor 2 form the CPU does not define: the run stops

bool in_image(uint32_t a) { return a >= kBlock && a < kBlock + 0x1000u; }
bool is_entry(uint32_t a) { return a == kEntry; }
const GameUnitStandIn kUnit{in_image, is_entry, is_entry, is_entry, nullptr};

void put_code(uint32_t address, const std::vector<uint32_t>& words) {
  for (uint32_t w : words) {
    std::memcpy(bus_ram_base() + (address & 0x1FFFFFu), &w, 4);
    address += 4;
  }
}

void set_env(const char* name, const char* value) {
  if (value == nullptr) unsetenv(name);
  else setenv(name, value, 1);
}

class PreciseSlice : public GuestMachine {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    game_unit_set_stand_in(&kUnit);
    set_env("PSX_PRECISE_ALWAYS", nullptr);
    set_env("PSX_PRECISE_MARGIN", nullptr);
    set_env("PSX_PRECISE_SLICE", "1");
    precise_slice_configure();
    precise_slice_reset();
    irq_ctl.i_stat = 0;
    irq_ctl.i_mask = 0;
  }
  void TearDown() override {
    set_env("PSX_PRECISE_SLICE", nullptr);
    set_env("PSX_PRECISE_ALWAYS", nullptr);
    set_env("PSX_PRECISE_MARGIN", nullptr);
    precise_slice_configure();
    precise_slice_reset();
    game_unit_set_stand_in(nullptr);
    GuestMachine::TearDown();
  }
};

TEST_F(PreciseSlice, UnarmedReturnsAtOnce) {
  set_env("PSX_PRECISE_SLICE", nullptr);
  precise_slice_configure();
  EXPECT_EQ(precise_slice_armed, 0u);
  irq_ctl.i_stat = irq_ctl.i_mask = 1;  // even with an interrupt deliverable and the block forced
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, 4, 1), 0);
  EXPECT_EQ(precise_slice_stats().slices, 0u);
  set_env("PSX_PRECISE_SLICE", "0");
  precise_slice_configure();
  EXPECT_EQ(precise_slice_armed, 0u);
}

// Forced slices without interrupts: where and why each stops.
struct StopCase {
  const char* name;
  std::vector<uint32_t> code;  // at kBlock
  int result;
  uint32_t reason, exit, iterations;
};

class PreciseSliceStops : public PreciseSlice, public testing::WithParamInterface<StopCase> {};

TEST_P(PreciseSliceStops, StopWhereTranslatedCodeCanTakeOver) {
  const StopCase& c = GetParam();
  put_code(kBlock, c.code);
  put_code(kLoop, {j(kLoop), nop()});
  ctx.gpr[t1] = 0x401;
  // As if inside an interpreted call whose JAL delay slot just ran: its state survives the slice.
  interp_abort_clear();
  interp_delay_slots_run = 1;
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, static_cast<uint32_t>(c.code.size()), 1), c.result);
  EXPECT_FALSE(interp_abort.set);
  EXPECT_EQ(interp_delay_slots_run, 1u);
  const PreciseSliceRecord& r = precise_slice_stats().last;
  EXPECT_EQ(r.reason, c.reason);
  EXPECT_EQ(r.exit, c.exit);
  EXPECT_EQ(r.iterations, c.iterations);
  EXPECT_EQ(r.entry, kBlock);
  EXPECT_EQ(r.entry_word, c.code[0]);
  EXPECT_FALSE(precise_slice_running());
  if (c.result == 1) {
    EXPECT_EQ(ctx.pc, c.exit);
  }
  EXPECT_EQ(precise_slice_stats().interrupts, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Slices, PreciseSliceStops,
    testing::Values(
        // Sequential steps go on; the jump lands on the translated entry.
        StopCase{"JumpToEntry", {addiu(t0, zero, 1), addiu(t2, zero, 2), j(kEntry), nop()}, 1, 1, kEntry, 3},
        StopCase{"JumpOutOfTheImage", {j(kOutside), nop()}, 1, 1, kOutside, 1},
        // A transfer inside the image to an address without a translation keeps interpreting.
        StopCase{"IterationLimit", {j(kLoop), nop()}, 1, 4, kLoop, PRECISE_SLICE_ITERATIONS},
        StopCase{"AbortMidBlock", {addiu(t0, zero, 1), kBadWord}, 1, 2, kBlock + 4, 1},
        // Nothing consumed: the translated block runs instead of coming straight back here.
        StopCase{"AbortAtEntry", {kBadWord}, 0, 2, kBlock, 0}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// An MTC0 that makes an interrupt deliverable: it is taken right after that instruction, and the handler's EPC
// names the next one, as at a block end. A software interrupt is taken by the MTC0 itself (inside the
// interpreter), a hardware one by the slice's own check.
struct UnmaskCase {
  const char* what;
  uint32_t rd;  // the COP0 register the MTC0 writes
  uint32_t value, sr, cause, i_stat;
  uint64_t slice_interrupts;
};

class PreciseSliceUnmask : public PreciseSlice, public testing::WithParamInterface<UnmaskCase> {};

TEST_P(PreciseSliceUnmask, InterruptTakenAtTheInstructionThatUnmasksIt) {
  const UnmaskCase& c = GetParam();
  put_code(kBlock, {addiu(t0, zero, 1), mtc0(t1, c.rd), addiu(t2, zero, 2), j(kEntry), nop()});
  ctx.cop0[COP0_SR] = c.sr;
  ctx.cop0[COP0_CAUSE] = c.cause;
  ctx.gpr[t1] = c.value;
  irq_ctl.i_stat = c.i_stat;
  irq_ctl.i_mask = 1;
  uint32_t epc = 0, t0_seen = 0, t2_seen = 0xFFFFFFFFu;
  guest_script() = [&](CpuContext* h, uint32_t) {
    epc = h->cop0[COP0_EPC];
    t0_seen = h->gpr[t0];
    t2_seen = h->gpr[t2];
    irq_ctl.i_stat = 0;
    h->cop0[COP0_CAUSE] &= ~0x300u;
    guest_rfe_return(h);
  };
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, 5, 1), 1);
  EXPECT_EQ(epc, kBlock + 8);
  EXPECT_EQ(t0_seen, 1u);
  EXPECT_EQ(t2_seen, 0u);
  EXPECT_EQ(ctx.gpr[t2], 2u);
  EXPECT_EQ(ctx.pc, kEntry);
  EXPECT_EQ(irq_delivery_count(), 1u);
  EXPECT_EQ(irq_resume_hint(), 0u);  // the delivery's own hint does not outlive it
  const PreciseSliceStats& s = precise_slice_stats();
  EXPECT_EQ(s.interrupts, c.slice_interrupts);
  EXPECT_EQ(s.last.reason, PRECISE_STOP_TRANSLATED);
  EXPECT_EQ(s.last.exit, kEntry);
  EXPECT_FALSE(s.last.pending_at_entry);
  if (c.slice_interrupts != 0) {
    EXPECT_EQ(s.last.i_stat, c.i_stat);
    EXPECT_EQ(s.last.sr & c.value, c.value);
  }
  EXPECT_EQ(dispatch_site_pc, 0u);
  EXPECT_EQ(dispatch_site, 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices, PreciseSliceUnmask,
                         testing::Values(UnmaskCase{"hardware, SR sets IEc", 12, 0x401, 0x400, 0, 1, 1},
                                         UnmaskCase{"software, SR sets IEc", 12, 0x101, 0x100, 0x100, 0, 0},
                                         UnmaskCase{"software, SR sets IM0", 12, 0x101, 0x001, 0x100, 0, 0},
                                         UnmaskCase{"software, CAUSE raises it", 13, 0x200, 0x201, 0, 0, 0}),
                         NameByWhat());

// Deliverable at entry, and the handler resumes elsewhere (as a thread switch would), at a translated entry.
TEST_F(PreciseSlice, HandlerReturningIntoATranslatedEntryStopsThere) {
  put_code(kBlock, {addiu(t0, zero, 1), j(kLoop), nop()});
  irq_ctl.i_stat = irq_ctl.i_mask = 1;
  uint32_t site = 0;
  guest_script() = [&](CpuContext* c, uint32_t) {
    site = dispatch_site;
    irq_ctl.i_stat = 0;
    c->cop0[COP0_EPC] = kEntry;
    guest_rfe_return(c);
  };
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, 3, 0), 1);
  EXPECT_EQ(site, 7u);  // the handler was entered from the slice's own dispatch site
  EXPECT_EQ(ctx.pc, kEntry);
  EXPECT_EQ(ctx.gpr[t0], 0u);  // nothing of the block ran
  const PreciseSliceRecord& r = precise_slice_stats().last;
  EXPECT_EQ(r.reason, PRECISE_STOP_TRANSLATED);
  EXPECT_EQ(r.exit, kEntry);
  EXPECT_EQ(r.iterations, 0u);
  EXPECT_TRUE(r.pending_at_entry);
  EXPECT_TRUE(r.exit_dispatchable);
  EXPECT_TRUE(r.exit_in_image);
  EXPECT_EQ(precise_slice_stats().interrupts, 1u);
}

// Without a deliverable interrupt a block is sliced only when it may reach the next event.
struct MarginCase {
  const char* name;
  int64_t count_from_gap;  // instruction count = cycles to the next event + this
  const char* margin;
  const char* always;
  uint32_t force;
  bool sliced;
};

class PreciseSliceMargin : public PreciseSlice, public testing::WithParamInterface<MarginCase> {};

TEST_P(PreciseSliceMargin, SlicesOnlyNearTheNextEvent) {
  const MarginCase& c = GetParam();
  set_env("PSX_PRECISE_MARGIN", c.margin);
  set_env("PSX_PRECISE_ALWAYS", c.always);
  precise_slice_reset();
  put_code(kBlock, {j(kEntry), nop()});
  irq_ctl.i_mask = 1;  // VBlank's distance is the next event; nothing pending
  const uint32_t gap = irq_cycles_to_next_event();
  ASSERT_GT(gap, 100u);
  const uint32_t count = static_cast<uint32_t>(static_cast<int64_t>(gap) + c.count_from_gap);
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, count, c.force), c.sliced ? 1 : 0);
  EXPECT_EQ(precise_slice_stats().slices, c.sliced ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices, PreciseSliceMargin,
                         testing::Values(MarginCase{"ShortOfTheEvent", -1, nullptr, nullptr, 0, false},
                                         MarginCase{"ReachesTheEvent", 0, nullptr, nullptr, 0, true},
                                         MarginCase{"MarginReaches", -10, "10", nullptr, 0, true},
                                         MarginCase{"MarginShort", -10, "9", nullptr, 0, false},
                                         MarginCase{"NegativeMarginIsZero", -1, "-50", nullptr, 0, false},
                                         MarginCase{"Always", -50, nullptr, "1", 0, true},
                                         MarginCase{"AlwaysOff", -50, nullptr, "0", 0, false},
                                         MarginCase{"Forced", -50, nullptr, nullptr, 1, true}),
                         [](const testing::TestParamInfo<MarginCase>& info) { return std::string(info.param.name); });

TEST_F(PreciseSlice, NoNestingAndNotInsideAnException) {
  put_code(kBlock, {j(kEntry), nop()});
  precise_slice_active = 1;
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, 2, 1), 0);
  precise_slice_unwind_reset();  // a slice's frame abandoned by an unwind
  irq_delivery.in_exception = 1;
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, 2, 1), 0);
  irq_delivery.in_exception = 0;
  EXPECT_EQ(precise_slice_stats().slices, 0u);
  EXPECT_EQ(precise_slice_run(&ctx, kBlock, 2, 1), 1);
}

}  // namespace
