// Lockstep verification: the record and replay primitives through the real bus, the function and block
// verifiers against a simulated translated run of guest code in RAM, and the JSON reports read back by
// Python's json module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/machine_fixture.h"
#include "core/mips_encode.h"
#include "core/precise_slice.h"

namespace {

using namespace mips;

class LockstepTest : public testing::Test {
 protected:
  CpuContext ctx{};

  void SetUp() override {
    power_on_machine();
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    ctx.cop0[COP0_SR] = 0;
    lockstep_reset();
  }
  void TearDown() override {
    lockstep_reset();
    irq_bind_cause(nullptr);
    bus_bind_status_word(nullptr);
  }
};

// Replayed reads come from the log, not from memory; a read of another address gets 0, latches kind 1 once
// and does not advance, so the following matching reads still replay.
TEST_F(LockstepTest, ReplayReadAtOtherAddressLatchesOnceAndKeepsReplaying) {
  bus_write32(0x80001000u, 0x11111111u);
  bus_write32(0x80001004u, 0x22222222u);
  bus_write16(0x80001008u, 0x3333u);
  ASSERT_TRUE(lockstep_record_begin());
  EXPECT_EQ(lockstep_slow_loads, 1u);
  bus_read32(0x80001000u);
  bus_read32(0x80001004u);
  bus_read16(0x80001008u);
  uint32_t n = 0;
  bool irq = true;
  ASSERT_TRUE(lockstep_record_end(&n, &irq));
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(irq);
  EXPECT_EQ(lockstep_slow_loads, 0u);
  bus_write32(0x80001000u, 0xDEADBEEFu);  // memory moves on; the replay must not see it

  ASSERT_TRUE(lockstep_replay_begin());
  EXPECT_EQ(bus_read32(0x80002000u), 0u);
  EXPECT_EQ(bus_read32(0x80001000u), 0x11111111u);
  EXPECT_EQ(bus_read32(0x80003000u), 0u);  // a later difference is not latched
  EXPECT_EQ(bus_read32(0x80001004u), 0x22222222u);
  EXPECT_EQ(bus_read32(0x80001008u), 0u);  // right address, wrong width
  EXPECT_EQ(bus_read16(0x80001008u), 0x3333u);
  uint32_t replayed = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
  EXPECT_FALSE(lockstep_replay_end(&replayed, &kind, &pc, &addr, &expected, &actual));
  EXPECT_EQ(replayed, 3u);
  EXPECT_EQ(kind, LOCKSTEP_MM_READ);
  EXPECT_EQ(addr, 0x80002000u);
  EXPECT_EQ(expected, 0x80002000u);
  EXPECT_EQ(actual, 0x80001000u);
  EXPECT_EQ(lockstep_state, 0u);
}

struct WriteCase {
  const char* name;
  uint32_t width, address, value;  // the replayed write (recorded: a word 0x12345678 at 0x80001000)
  int repeat;                      // times the write is replayed
  uint32_t kind;
  bool ok, overrun;
  uint32_t replayed;
};

class LockstepWrites : public LockstepTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(LockstepWrites, NeverReachMemory) {
  const WriteCase& c = GetParam();
  ASSERT_TRUE(lockstep_record_begin());
  bus_write32(0x80001000u, 0x12345678u);
  ASSERT_TRUE(lockstep_record_end(nullptr, nullptr));
  bus_write32(0x80001000u, 0xAAAAAAAAu);
  bus_write32(0x80001004u, 0xBBBBBBBBu);
  ASSERT_TRUE(lockstep_replay_begin());
  for (int i = 0; i < c.repeat; ++i) {
    if (c.width == 4) bus_write32(c.address, c.value);
    else bus_write16(c.address, c.value);
  }
  uint32_t replayed = 0, kind = 0;
  EXPECT_EQ(lockstep_replay_end(&replayed, &kind, nullptr, nullptr, nullptr, nullptr), c.ok);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(replayed, c.replayed);
  EXPECT_EQ(lockstep_log_view().overrun, c.overrun);
  EXPECT_EQ(bus_read32(0x80001000u), 0xAAAAAAAAu);
  EXPECT_EQ(bus_read32(0x80001004u), 0xBBBBBBBBu);
}

INSTANTIATE_TEST_SUITE_P(
    Replay, LockstepWrites,
    testing::Values(WriteCase{"Same", 4, 0x80001000u, 0x12345678u, 1, LOCKSTEP_MM_NONE, true, false, 1},
                    WriteCase{"OtherValue", 4, 0x80001000u, 0x12345679u, 1, LOCKSTEP_MM_WRITE_VAL, false, false, 1},
                    WriteCase{"OtherAddress", 4, 0x80001004u, 0x12345678u, 1, LOCKSTEP_MM_WRITE_ADDR, false, false, 0},
                    WriteCase{"OtherWidth", 2, 0x80001000u, 0x5678u, 1, LOCKSTEP_MM_WRITE_ADDR, false, false, 0},
                    WriteCase{"BeyondTheLog", 4, 0x80001000u, 0x12345678u, 2, LOCKSTEP_MM_NONE, false, true, 1}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(LockstepTest, LogHoldsExactly65536Records) {
  ASSERT_TRUE(lockstep_record_begin());
  for (uint32_t i = 0; i < LOCKSTEP_LOG_SIZE; ++i) lockstep_note_read(0x80000000u + 4 * i, 4, i);
  EXPECT_FALSE(lockstep_log_view().overflow);
  lockstep_note_write(0x80000000u, 4, 1);
  EXPECT_TRUE(lockstep_log_view().overflow);
  EXPECT_EQ(lockstep_log_view().count, LOCKSTEP_LOG_SIZE);
  uint32_t n = 0;
  EXPECT_FALSE(lockstep_record_end(&n, nullptr));
  EXPECT_EQ(n, LOCKSTEP_LOG_SIZE);
  EXPECT_FALSE(lockstep_replay_begin());  // an incomplete log cannot be replayed
}

TEST_F(LockstepTest, GuardsOfTheLifecycle) {
  ASSERT_TRUE(lockstep_record_begin());
  EXPECT_FALSE(lockstep_record_begin());
  EXPECT_FALSE(lockstep_replay_begin());
  lockstep_note_isolated_store();
  EXPECT_FALSE(lockstep_record_end(nullptr, nullptr));
  EXPECT_FALSE(lockstep_record_end(nullptr, nullptr));  // no longer recording
  EXPECT_FALSE(lockstep_replay_begin());
  // Exempted host accesses stay out of the log; an interrupt flags the recording.
  ASSERT_TRUE(lockstep_record_begin());
  lockstep_exempt_enter();
  bus_read32(0x80001000u);
  lockstep_exempt_leave();
  bus_read32(0x80001000u);
  lockstep_note_irq();
  uint32_t n = 0;
  bool irq = false;
  EXPECT_TRUE(lockstep_record_end(&n, &irq));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(irq);
  lockstep_abort();
  EXPECT_FALSE(lockstep_replay_begin());
  // A function check armed: nobody else may start a recording.
  lockstep_func_set_window(0, 0xFFFFFFFFu);
  ASSERT_TRUE(lockstep_func_arm(0x80020000u));
  EXPECT_FALSE(lockstep_record_begin());
}

// The guest function in RAM: t0 = [a0] + 1; [a0 + 4] = t0; return.
constexpr uint32_t kEntry = 0x80020000u;
constexpr uint32_t kData = 0x80030000u;
constexpr uint32_t kReturn = 0x80040000u;

void put_code(uint32_t address, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    std::memcpy(bus_ram_base() + (address & 0x1FFFFFu), &w, 4);
    address += 4;
  }
}

// How the simulated translated run differs from the guest code.
enum class Fault { None, ExtraRegister, Hi, StoredValue, StoreAddress, ReadAddress, MissingStore, ExtraStore, Skip };

void translated_run(CpuContext& c, Fault f) {
  if (f == Fault::Skip) return;
  const uint32_t v = bus_read32(c.gpr[a0] + (f == Fault::ReadAddress ? 12 : 0));
  c.gpr[t0] = v + 1;
  if (f != Fault::MissingStore) {
    bus_write32(c.gpr[a0] + (f == Fault::StoreAddress ? 8 : 4), v + (f == Fault::StoredValue ? 2 : 1));
  }
  if (f == Fault::ExtraStore) bus_write32(c.gpr[a0] + 16, 0);
  if (f == Fault::ExtraRegister) c.gpr[t5] = 7;
  if (f == Fault::Hi) c.hi = 9;
  c.pc = c.gpr[ra];
}

struct FuncCase {
  const char* name;
  Fault fault;
  uint32_t first_word;  // replaces the function's first instruction when nonzero
  bool found;
  const char* kind;
  uint32_t reg;
};

class LockstepFunction : public LockstepTest, public testing::WithParamInterface<FuncCase> {
 protected:
  // Arms, runs the simulated translation at the entry the way the dispatcher does, checks.
  void run_checked(Fault fault) {
    ctx.gpr[a0] = kData;
    ctx.gpr[ra] = kReturn;
    ASSERT_TRUE(lockstep_func_arm(kEntry));
    ctx.pc = 0;
    lockstep_block_hook(kEntry, &ctx);
    translated_run(ctx, fault);
    lockstep_func_check(kEntry, &ctx, true);
  }
};

TEST_P(LockstepFunction, VerifierNamesTheFirstDifference) {
  const FuncCase& c = GetParam();
  put_code(kEntry, {c.first_word != 0 ? c.first_word : lw(t0, 0, a0), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop()});
  put_code(kReturn, {j(kReturn), nop()});
  bus_write32(kData, 41);
  lockstep_func_set_window(0, 0xFFFFFFFFu);
  run_checked(c.fault);
  const LockstepFuncResult& r = lockstep_func_result();
  EXPECT_EQ(r.segments_checked, 1u);
  EXPECT_EQ(r.found, c.found);
  EXPECT_STREQ(r.kind, c.kind);
  EXPECT_EQ(r.reg, c.reg);
  EXPECT_EQ(lockstep_state, 0u);
  if (c.found) {
    EXPECT_EQ(r.entry, kEntry);
  } else {
    EXPECT_EQ(r.trace_ops, 2u);
    EXPECT_EQ(r.replay_ops, 2u);
    EXPECT_EQ(r.steps, 4u);  // LW, ADDIU, SW, JR with its delay slot
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verify, LockstepFunction,
    testing::Values(FuncCase{"Faithful", Fault::None, 0, false, "none", 0},
                    FuncCase{"Register", Fault::ExtraRegister, 0, true, "gpr", t5},
                    FuncCase{"Hi", Fault::Hi, 0, true, "hi", 0},
                    FuncCase{"StoredValue", Fault::StoredValue, 0, true, "write-val", 0},
                    FuncCase{"StoreAddress", Fault::StoreAddress, 0, true, "write-addr", 0},
                    FuncCase{"ReadAddress", Fault::ReadAddress, 0, true, "read-addr", 0},
                    FuncCase{"MissingStore", Fault::MissingStore, 0, true, "trace-exhausted", 0},
                    // Unconsumed records keep the replay going past the continuation until its step limit.
                    FuncCase{"ExtraStore", Fault::ExtraStore, 0, true, "path-cap", 0},
                    FuncCase{"Uninterpretable", Fault::Skip, 0x48200000u, true, "unsupported", 0}),
    [](const testing::TestParamInfo<FuncCase>& info) { return std::string(info.param.name); });

// Why a function is not verified: each reason counted once.
struct SkipCase {
  const char* name;
  bool window;
  uint32_t entry;
  int situation;  // 0 none, 1 a recording in progress, 2 inside an exception, 3 interrupt while recording,
                  // 4 record only, 5 did not run, 6 log overflow, 7 unwound past the check
  bool armed;
  uint64_t LockstepFuncResult::*counter;
};

class LockstepSkips : public LockstepTest, public testing::WithParamInterface<SkipCase> {};

TEST_P(LockstepSkips, CountedByReason) {
  const SkipCase& c = GetParam();
  put_code(kEntry, {lw(t0, 0, a0), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop()});
  if (c.window) lockstep_func_set_window(0, 0xFFFFFFFFu);
  lockstep_func_set_mode(c.situation == 4);
  if (c.situation == 1) {
    ASSERT_TRUE(lockstep_record_begin());
  }
  if (c.situation == 2) irq_delivery.in_exception = 1;
  const bool armed = lockstep_func_arm(c.entry);
  irq_delivery.in_exception = 0;
  EXPECT_EQ(armed, c.armed);
  if (armed) {
    ctx.gpr[a0] = kData;
    ctx.gpr[ra] = kReturn;
    lockstep_block_hook(c.entry, &ctx);
    if (c.situation == 3) lockstep_note_irq();
    if (c.situation == 6) {
      for (uint32_t i = 0; i <= LOCKSTEP_LOG_SIZE; ++i) lockstep_note_read(kData, 4, 0);
    }
    translated_run(ctx, Fault::None);
    if (c.situation == 7) lockstep_unwind_reset();
    lockstep_func_check(c.entry, &ctx, c.situation != 5);
  }
  EXPECT_EQ(lockstep_state, c.situation == 1 ? 1u : 0u);
  const LockstepFuncResult& r = lockstep_func_result();
  EXPECT_EQ(r.*c.counter, 1u);
  const uint64_t total = r.segments_checked + r.skipped_irq + r.skipped_overflow + r.skipped_unhandled +
                         r.skipped_conflict + r.skipped_disabled;
  EXPECT_EQ(total, 1u);
  EXPECT_FALSE(r.found);
}

INSTANTIATE_TEST_SUITE_P(
    Verify, LockstepSkips,
    testing::Values(
        SkipCase{"NoWindow", false, kEntry, 0, false, &LockstepFuncResult::skipped_disabled},
        SkipCase{"Busy", true, kEntry, 1, false, &LockstepFuncResult::skipped_conflict},
        SkipCase{"InException", true, kEntry, 2, false, &LockstepFuncResult::skipped_irq},
        SkipCase{"KernelEntry", true, 0x80001000u, 0, false, &LockstepFuncResult::skipped_unhandled},
        SkipCase{"Interrupted", true, kEntry, 3, true, &LockstepFuncResult::skipped_irq},
        SkipCase{"RecordOnly", true, kEntry, 4, true, &LockstepFuncResult::segments_checked},
        SkipCase{"DidNotRun", true, kEntry, 5, true, &LockstepFuncResult::skipped_unhandled},
        SkipCase{"Overflow", true, kEntry, 6, true, &LockstepFuncResult::skipped_overflow},
        SkipCase{"Unwound", true, kEntry, 7, true, &LockstepFuncResult::skipped_unhandled}),
    [](const testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// The block verifier: each block replayed when the next one starts. Block A (kEntry) loads, adds, stores
// and sets t1; block B jumps back to A.
TEST_F(LockstepTest, BlockVerifierReplaysThePreviousBlock) {
  put_code(kEntry, {lw(t0, 0, a0), addiu(t0, t0, 1), sw(t0, 4, a0), addiu(t1, zero, 5), j(kEntry), nop()});
  bus_write32(kData, 41);
  lockstep_set_window(0, 0xFFFFFFFFu);
  ctx.gpr[a0] = kData;
  for (const bool wrong : {false, true}) {
    lockstep_block_hook(kEntry, &ctx);
    EXPECT_EQ(lockstep_state, 1u);
    translated_run(ctx, Fault::MissingStore);
    bus_write32(kData + 4, ctx.gpr[t0]);
    ctx.gpr[t1] = wrong ? 6 : 5;
    lockstep_block_hook(kEntry + 16, &ctx);
  }
  const LockstepBlockResult& r = lockstep_block_result();
  EXPECT_EQ(r.blocks_checked, 3u);
  EXPECT_TRUE(r.found);
  EXPECT_STREQ(r.kind, "reg");
  EXPECT_EQ(r.addr, static_cast<uint32_t>(t1));
  EXPECT_EQ(r.interp_expected, 5u);
  EXPECT_EQ(r.compiled_actual, 6u);
  EXPECT_EQ(r.block, kEntry);
  // Latched once: the verifier records nothing more.
  EXPECT_EQ(lockstep_state, 0u);
}

TEST_F(LockstepTest, BlockRecordingDroppedOutsideTheWindow) {
  put_code(kEntry, {j(kEntry), nop()});
  lockstep_set_window(0, 0xFFFFFFFFu);
  lockstep_block_hook(kEntry, &ctx);
  EXPECT_EQ(lockstep_state, 1u);
  lockstep_set_window(5, 9);
  lockstep_block_hook(kEntry, &ctx);
  EXPECT_EQ(lockstep_state, 0u);
  EXPECT_EQ(lockstep_block_result().blocks_checked, 0u);
}

#ifdef CV_PYTHON
// Members in order, the number of trace records and their first, as Python's json module reads the file.
std::string python_read(const std::string& json) {
  const std::string path = write_temp_file("lockstep.json", std::vector<uint8_t>(json.begin(), json.end()));
  const std::string cmd = std::string(CV_PYTHON) +
                          " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                          "print(','.join(d), len(d['trace']), d['trace'][0] if d['trace'] else '-', d['kind'])\" " +
                          path;
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p != nullptr) {
    char line[2048];
    while (std::fgets(line, sizeof line, p) != nullptr) out += line;
    if (pclose(p) != 0) out = "python failed: " + out;
  }
  std::remove(path.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(LockstepTest, ReportsAreJsonWithTheirMembersInOrder) {
  // 60 reads before the function's own, so the trace is full and the divergence sits inside it.
  put_code(kEntry, {lw(t0, 0, a0), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop()});
  lockstep_func_set_window(0, 0xFFFFFFFFu);
  ctx.gpr[a0] = kData;
  ctx.gpr[ra] = kReturn;
  ASSERT_TRUE(lockstep_func_arm(kEntry));
  lockstep_block_hook(kEntry, &ctx);
  translated_run(ctx, Fault::StoredValue);
  for (uint32_t i = 0; i < 60; ++i) bus_write16(0x80050000u + 2 * i, i);
  lockstep_func_check(kEntry, &ctx, true);
  ASSERT_STREQ(lockstep_func_result().kind, "write-val");

  static char buf[8192];
  ASSERT_GT(lockstep_func_report_json(buf, sizeof buf), 0);
  EXPECT_EQ(python_read(buf),
            "found,kind,frame,entry,pc,addr,interp_expected,compiled_actual,reg,segments_checked,skipped_irq,"
            "skipped_overflow,skipped_unhandled,skipped_conflict,skipped_disabled,window,trace_ops,replay_ops,steps,"
            "div_idx,trace 48 R4:80030000=00000000 write-val");
  EXPECT_NE(std::strstr(buf, "\"entry\":\"0x80020000\",\"pc\":\"0x80020008\",\"addr\":\"0x80030004\","
                             "\"interp_expected\":\"0x00000001\",\"compiled_actual\":\"0x00000002\""),
            nullptr);
  EXPECT_NE(std::strstr(buf, "\"W2:80050000=00000000\""), nullptr);
  ASSERT_GT(lockstep_report_json(buf, sizeof buf), 0);
  EXPECT_EQ(python_read(buf),
            "found,kind,frame,block,pc,addr,interp_expected,compiled_actual,reg,blocks_checked,window,div_idx,"
            "trace 0 - none");

  // A small buffer: the trace stops while fewer than 48 bytes remain, the object stays whole.
  static char small[560];
  const int n = lockstep_func_report_json(small, sizeof small);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(small));
  EXPECT_GE(sizeof small - static_cast<size_t>(n), 1u);
  const std::string read = python_read(small);
  EXPECT_EQ(read.find("python failed"), std::string::npos) << read;
  EXPECT_EQ(read.find(" 48 "), std::string::npos) << read;
  // Too small for the object itself: nothing but an empty string, and a failure.
  char tiny[64];
  EXPECT_EQ(lockstep_func_report_json(tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
}
#endif

}  // namespace
