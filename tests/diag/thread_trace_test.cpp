// The guest-thread ("parity") trace and the device-event trace: the TCB filter, the trigger and its freeze,
// the store hook's overlap rule, the watch-list switch, and reads that never touch a device port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/machine_fixture.h"
#include "core/root_counters.h"
#include "core/trace_rings.h"
#include "diag/title_profile.h"
#include "diag/trace_arming.h"

namespace {

constexpr uint32_t kPcb = 0x80000200u;     // what guest address 0x108 points at
constexpr uint32_t kFilter = 0xA000E35Cu;  // the followed TCB
constexpr uint32_t kOther = 0xA000E41Cu;
constexpr uint32_t kWatch = 0x80020000u;

// A tiny guest memory for the trace's reader.
struct FakeMemory {
  std::map<uint32_t, uint32_t> words;
  uint32_t reads = 0;
};
// Finds a word only under the exact address it was stored at, with no folding of segments; an
// address that was not set reads as 0.
uint32_t fake_read(void* context, uint32_t address) {
  auto* m = static_cast<FakeMemory*>(context);
  ++m->reads;
  auto it = m->words.find(address);
  return it == m->words.end() ? 0 : it->second;
}

// Arms the trace on one thread with two watches over the fake memory. The tests then change the
// running thread, dispatch and store, and look at the newest record.
class ParityTrace : public testing::Test {
 protected:
  FakeMemory mem;
  void SetUp() override {
    mem.words[0x108] = kPcb;
    // The running thread is found in two steps: the word at 0x108 gives the control block, and the
    // first word there gives the TCB.
    mem.words[kPcb] = kFilter;
    mem.words[kFilter + 136] = 0x80031234u;  // EPC word of the followed TCB
    mem.words[kFilter] = 0x4000u;            // state word
    mem.words[kWatch] = 0xCAFEu;
    const uint32_t watch[2] = {kWatch, 0};
    // 136 and 0 are the byte offsets of the EPC and state words within the TCB, matching the words
    // set above. Address 0 as the second watch checks that it is reported as 0.
    parity_trace_arm(kFilter, 0x800CD3F8u, 136, 0, watch, 2);
    parity_trace_enable(1);
    // Reset comes last, so records, a freeze or noted stores left by an earlier test are gone
    // before the body runs.
    parity_trace_reset();
  }
  void TearDown() override { parity_trace_enable(0); }
  // Switches threads by rewriting the word that the pointer at 0x108 leads to; the next dispatch
  // sees the new TCB.
  void on_thread(uint32_t tcb) { mem.words[kPcb] = tcb; }
  // Passes the target twice, as the pc and as the target, with kind 0 for a dispatch.
  void dispatch(uint32_t target) { parity_trace_record(0, target, 0x80011000u, 0x801FFF00u, target, fake_read, &mem); }
  // A copy limited to one record gives the newest one, not the oldest.
  ParityRecord last() {
    std::vector<ParityRecord> out(1);
    EXPECT_EQ(parity_trace_copy(out.data(), 1), 1u);
    return out[0];
  }
};

TEST_F(ParityTrace, FilterSkipsOtherThreadsYetTheirStoresCarryTheirTcb) {
  on_thread(kOther);
  dispatch(0x80010000u);
  EXPECT_EQ(parity_trace_total(), 0u);  // another thread: nothing written
  // The store hook is given no reader, so what it knows of the running thread comes from the
  // dispatch before it, even though the filter kept that dispatch out of the ring.
  parity_trace_store(kWatch, 4, 0x80010040u);
  on_thread(kFilter);
  dispatch(0x80010100u);
  ASSERT_EQ(parity_trace_total(), 1u);
  const ParityRecord r = last();
  // The skipped dispatch used up no sequence number, so the first one written is still 0.
  EXPECT_EQ(r.seq, 0u);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(r.cur_tcb, kFilter);
  EXPECT_EQ(r.pc, 0x80010100u);
  EXPECT_EQ(r.target, 0x80010100u);
  EXPECT_EQ(r.ra, 0x80011000u);
  EXPECT_EQ(r.sp, 0x801FFF00u);
  EXPECT_EQ(r.epc, 0x80031234u);
  EXPECT_EQ(r.state, 0x4000u);
  EXPECT_EQ(r.w[0], 0xCAFEu);
  EXPECT_EQ(r.w[1], 0u);  // address 0
  EXPECT_EQ(r.w[2], 0u);  // beyond the watch count
  // A noted store waits for the next record, which carries the pc and thread of the last store to
  // each watch.
  EXPECT_EQ(r.wwpc[0], 0x80010040u);
  EXPECT_EQ(r.wwt[0], kOther);  // the thread that stored
  EXPECT_STREQ(parity_kind_name(r.kind), "dispatch");
}

TEST_F(ParityTrace, TriggerFreezesUntilResetWhichRestartsAtSeqZero) {
  dispatch(0x80010000u);
  dispatch(0x800CD3F8u);  // the trigger
  EXPECT_TRUE(parity_trace_frozen());
  // The trigger dispatch is itself recorded, as kind 6, before the freeze takes hold; that is why
  // the total stays at 2 below.
  EXPECT_EQ(last().kind, 6u);
  EXPECT_STREQ(parity_kind_name(6), "trigger");
  dispatch(0x80010004u);
  EXPECT_EQ(parity_trace_total(), 2u);  // frozen: not recorded
  parity_trace_store(kWatch, 4, 0x1234u);
  parity_trace_reset();
  EXPECT_FALSE(parity_trace_frozen());
  // Reset lifts the freeze but leaves the trace enabled and armed, so recording goes on without
  // another enable.
  EXPECT_TRUE(parity_trace_enabled());
  dispatch(0x80010008u);
  ASSERT_EQ(parity_trace_total(), 1u);
  const ParityRecord r = last();
  EXPECT_EQ(r.seq, 0u);
  EXPECT_EQ(r.wwpc[0], 0u);  // stores while frozen were not noted
}

// A store counts when its bytes overlap the four bytes of the watched word, compared without the
// segment bits. For example, four bytes from kWatch - 1 reach kWatch + 2 and count, while four
// bytes from kWatch - 4 end at kWatch - 1 and do not.
TEST_F(ParityTrace, StoreOverlapRule) {
  struct Case {
    const char* what;
    uint32_t address, length;
    bool covers;
  };
  const Case cases[] = {
      {"byte to the third byte", kWatch + 2, 1, true},
      {"word ending just before", kWatch - 4, 4, false},
      {"halfword ending just before", kWatch - 2, 2, false},
      {"halfword to the upper half", kWatch + 2, 2, true},
      {"byte just after", kWatch + 4, 1, false},
      {"word through another segment", kWatch & 0x1FFFFFFFu, 4, true},
      {"length 0 counts as a byte", kWatch + 3, 0, true},
      {"unaligned word overlapping the start", kWatch - 1, 4, true},
  };
  uint32_t pc = 0x80010000u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the store noted by the case before; otherwise a case that must not match would still
    // show the earlier pc.
    parity_trace_reset();
    // A new pc for each case ties a match to this very store.
    pc += 4;
    parity_trace_store(c.address, c.length, pc);
    dispatch(0x80010000u);
    EXPECT_EQ(last().wwpc[0], c.covers ? pc : 0u);
  }
}

TEST_F(ParityTrace, DisabledOrUnarmedHooksAreSkippedByOneFlag) {
  EXPECT_EQ(parity_trace_live, 1);
  // Two separate gates: parity_trace_live stands for the dispatch hook, and the parity bit in
  // diag_store_watch for the store hook. The second is set only when there is also something to
  // watch.
  EXPECT_NE(diag_store_watch & DIAG_STORE_PARITY, 0);
  parity_trace_enable(0);
  EXPECT_EQ(parity_trace_live, 0);
  EXPECT_EQ(diag_store_watch & DIAG_STORE_PARITY, 0);
  dispatch(0x80010000u);
  EXPECT_EQ(parity_trace_total(), 0u);
  parity_trace_enable(1);
  parity_trace_arm(0, 0, 0, 0, nullptr, 0);  // no watches: the store path needs nothing
  // Arming with an empty list while enabled clears the store bit at once and leaves the dispatch
  // side live.
  EXPECT_EQ(parity_trace_live, 1);
  EXPECT_EQ(diag_store_watch & DIAG_STORE_PARITY, 0);
  parity_trace_record(0, 1, 2, 3, 4, nullptr, nullptr);  // no reader: nothing
  EXPECT_EQ(parity_trace_total(), 0u);
}

// Text that is null or empty gives the title's default list, but text holding only commas gives an
// empty list. Numbers follow C prefixes, so 020 is octal 16, and items after the sixth are
// dropped.
TEST(ParityWatchList, ItemsAndDefaults) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint32_t> expect;
  };
  const std::vector<uint32_t> defaults(std::begin(kDiagTitleProfile.parity_watch), std::end(kDiagTitleProfile.parity_watch));
  const std::vector<Case> cases = {
      {"an empty item between two addresses", "0x80001000,,0x80002000", {0x80001000u, 0x80002000u}},
      {"unset", nullptr, defaults},
      {"empty", "", defaults},
      {"only commas", ",,,", {}},
      {"base-0 numbers", "0x10,020,30", {0x10u, 020u, 30u}},
      {"at most six", "1,2,3,4,5,6,7", {1, 2, 3, 4, 5, 6}},
      {"trailing comma", "0x80001000,", {0x80001000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled with 9 so that the clearing of unused entries to 0 can be seen.
    uint32_t watch[6] = {9, 9, 9, 9, 9, 9};
    const uint32_t n = parity_watch_list_parse(c.text, watch);
    ASSERT_EQ(n, c.expect.size());
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(watch[i], c.expect[i]);
    for (uint32_t i = n; i < 6; ++i) EXPECT_EQ(watch[i], 0u);
  }
}

TEST(ParityWatchList, StartUpArmingFromTheEnvironment) {
  setenv("PSX_PARITY_TRACE", "1", 1);
  setenv("PSX_PARITY_TCB", "0x1000", 1);
  setenv("PSX_PARITY_WATCH", "0x80001000,,0x80002000", 1);
  // With no trigger in the environment, the message must show the default trigger 0x800CD3F8. The
  // empty watch item is skipped, which leaves 2 watches.
  unsetenv("PSX_PARITY_TRIGGER");
  testing::internal::CaptureStdout();
  trace_rings_arm_from_env();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "corvaline: parity trace ARMED tcb=0x00001000 trigger=0x800CD3F8 (2 watch)\n"
            "corvaline: device-event trace ARMED\n");
  EXPECT_TRUE(parity_trace_enabled());
  // The test sets no PSX_DEVTRACE before this call, yet expects the device-event trace to be armed
  // along with the parity trace.
  EXPECT_TRUE(devtrace_enabled());
  // Both are switched off by hand, so a flag left from the first call cannot pass for one set by
  // the second.
  parity_trace_enable(0);
  devtrace_enable(0);
  // The value 0 and an empty value both count as off: nothing is printed and nothing is armed.
  setenv("PSX_PARITY_TRACE", "0", 1);
  setenv("PSX_DEVTRACE", "", 1);
  testing::internal::CaptureStdout();
  trace_rings_arm_from_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(parity_trace_enabled());
  EXPECT_FALSE(devtrace_enabled());
  // The environment belongs to the whole process, so the variables must not reach later tests.
  unsetenv("PSX_PARITY_TRACE");
  unsetenv("PSX_PARITY_TCB");
  unsetenv("PSX_PARITY_WATCH");
  unsetenv("PSX_DEVTRACE");
}

// A watch and the TCB pointer on a timer's mode register: reading that register clears its reached bits, so
// the trace must not read it.
TEST_F(Machine, ParityWatchOnADevicePortLeavesTheDeviceAlone) {
  TimersCapture t{};
  timers_capture(&t);
  // Editing a capture and restoring it puts bits 11 and 12 straight into the timer without running
  // it up to its target.
  t.mode[0] |= 0x1800u;  // reached target and reached wrap
  timers_restore(t);
  bus_write32(0x80000108u, 0x1F801104u);  // the current-thread pointer names the port
  const uint32_t watch[2] = {0x1F801104u, 0x80000108u};
  parity_trace_arm(0, 0, 0, 0, watch, 2);
  parity_trace_enable(1);
  parity_trace_reset();
  const uint64_t io_before = bus_counters.io_accesses;
  // The record looks up the thread pointer and both watches through parity_trace_peek, so two of
  // its lookups land on the timer port.
  parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, parity_trace_peek, nullptr);
  EXPECT_EQ(bus_counters.io_accesses, io_before);
  uint32_t mode = 0;
  timer_state(0, nullptr, nullptr, &mode, nullptr);
  EXPECT_EQ(mode & 0x1800u, 0x1800u);
  std::vector<ParityRecord> out(1);
  ASSERT_EQ(parity_trace_copy(out.data(), 1), 1u);
  EXPECT_EQ(out[0].cur_tcb, 0u);  // the port reads as 0
  EXPECT_EQ(out[0].w[0], 0u);
  EXPECT_EQ(out[0].w[1], 0x1F801104u);  // RAM is read
  // What a side-effect read would have done.
  (void)bus_read32(0x1F801104u);
  // An ordinary bus read does clear the bits, which shows that the check above would have caught
  // one.
  timer_state(0, nullptr, nullptr, &mode, nullptr);
  EXPECT_EQ(mode & 0x1800u, 0u);
  parity_trace_enable(0);
}

TEST(Devtrace, RecordsOnlyWhileEnabledAndNamesSources) {
  devtrace_enable(0);
  devtrace_reset();
  devtrace_record(2, 7);
  EXPECT_EQ(devtrace_total(), 0u);
  devtrace_enable(1);
  devtrace_reset();
  devtrace_record(2, 7);
  DevtraceRecord r{};
  // There is room for one record although five are allowed. This fits only because the reset above
  // leaves exactly one in the ring.
  ASSERT_EQ(devtrace_copy(&r, 5), 1u);
  EXPECT_EQ(r.seq, 0u);
  EXPECT_EQ(r.srcn, 2u);
  EXPECT_EQ(r.detail, 7u);
  EXPECT_EQ(devtrace_copy(nullptr, 5), 0u);
  EXPECT_EQ(devtrace_copy(&r, 0), 0u);
  // Eleven sources have names; index 11 is the first without one and gives the question mark.
  const char* names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0", "sio1", "spu", "pio", "?"};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(devtrace_source_name(i), names[i]);
  EXPECT_STREQ(devtrace_source_name(0xFFFFFFFFu), "?");
  EXPECT_STREQ(parity_kind_name(7), "?");
  devtrace_enable(0);
}

}  // namespace
