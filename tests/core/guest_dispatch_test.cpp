// Guest-call dispatch and guest faults: self-modifying code, hand-off to translated code, the instruction
// guard, the recursion limit, the crash note, untranslated targets, arbitrary instruction words and where an
// interrupt taken inside an interpreted call resumes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "core/trace_rings.h"
#include "fatal_report.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/guest_handler_fixture.h"
#include "core/instruction_outcome.h"
#include "core/instruction_patches.h"
#include "core/interlock.h"
#include "core/interpreter.h"
#include "core/machine_fixture.h"
#include "core/mips_decoder.h"
#include "core/mips_encode.h"
#include "guest/game_unit.h"
#include "guest/generated_support.h"

namespace {

using namespace mips;

constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kRet = 0x80001000u;

class GuestDispatch : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    ctx.cop0[COP0_SR] = 0;
    game_unit_set_stand_in(nullptr);
  }
  void TearDown() override { game_unit_set_stand_in(nullptr); }
  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      bus_write32(address, w);
      address += 4;
    }
  }
  bool call(uint32_t target) {
    ctx.gpr[31] = kRet;
    return dispatch_guest_call(&ctx, target, kRet);
  }
  CpuContext ctx;
};

// A stand-in for translated game code: one function at 0x80012000 that sets v0 = 100.
int g_translated_runs = 0;
bool stand_in_contains(uint32_t a) { return ((a & 0x1FFFF800u) - 0x10000u) < 0x49800u; }
bool stand_in_intact(uint32_t a) { return a == 0x80012000u; }
int stand_in_dispatch(CpuContext* ctx, uint32_t a) {
  if (a != 0x80012000u) return 0;
  ++g_translated_runs;
  ctx->gpr[2] = 100;
  ctx->pc = 0;
  return 1;
}
const GameUnitStandIn kStandIn = {stand_in_contains, stand_in_intact, stand_in_intact, stand_in_intact,
                                  stand_in_dispatch};

TEST_F(GuestDispatch, CodeWrittenAtRunTimeRunsInterpretedAndRewritesTakeEffect) {
  put(0x80110000u, {addiu(v0, zero, 7), jr(ra), nop()});
  const DirtyRamCounters clean = dirty_ram_counters();
  ASSERT_TRUE(call(0x80110000u));
  EXPECT_EQ(ctx.pc, kRet);
  EXPECT_EQ(ctx.gpr[2], 7u);
  // The watchdog sees code run from RAM that needs interpreting move: one interpretation, three instructions.
  EXPECT_EQ(dirty_ram_counters().blocks_run, clean.blocks_run + 1);
  EXPECT_EQ(dirty_ram_counters().insns_run, clean.insns_run + 3);
  // The guest rewrites the first instruction of code the interpreter has already decoded.
  put(0x80110000u, {addiu(v0, zero, 9)});
  ASSERT_TRUE(call(0x80110000u));
  EXPECT_EQ(ctx.gpr[2], 9u);
  // A device load over it counts the same.
  const uint32_t w = addiu(v0, zero, 11);
  std::memcpy(bus_ram_base() + 0x110000u, &w, 4);
  code_dirty_mark(0x110000u, 4);
  const DirtyRamCounters before = dirty_ram_counters();
  ASSERT_TRUE(call(0x80110000u));
  EXPECT_EQ(ctx.gpr[2], 11u);
  EXPECT_EQ(dirty_ram_counters().blocks_run, before.blocks_run + 1);
  EXPECT_EQ(dirty_ram_counters().insns_run, before.insns_run + 3);
}

TEST_F(GuestDispatch, InterpretedCodeHandsBackToTranslatedCode) {
  game_unit_set_stand_in(&kStandIn);
  g_translated_runs = 0;
  put(kCode, {addu(t9, ra, zero), jal(0x80012000u), nop(), addiu(v0, v0, 1), jr(t9), nop()});
  ASSERT_TRUE(call(kCode));
  EXPECT_EQ(ctx.pc, kRet);
  EXPECT_EQ(g_translated_runs, 1);
  EXPECT_EQ(ctx.gpr[2], 101u);
  // A direct dispatch of the intact entry runs the translation and nothing is interpreted.
  const uint64_t before = interp_instruction_count;
  ASSERT_TRUE(call(0x80012000u));
  EXPECT_EQ(g_translated_runs, 2);
  EXPECT_EQ(interp_instruction_count, before);
}

TEST_F(GuestDispatch, JumpToCleanTranslatedAddressReturnsAfterTheDelaySlot) {
  game_unit_set_stand_in(&kStandIn);
  put(kCode, {j(0x80012000u), addiu(t0, zero, 5)});
  ASSERT_TRUE(call(kCode));
  EXPECT_EQ(ctx.pc, 0x80012000u);
  EXPECT_EQ(ctx.gpr[8], 5u);
}

TEST_F(GuestDispatch, InstructionPatchRunsOnlyOverItsExpectedWord) {
  const InstructionPatch patch{kCode & 0x1FFFFFFFu, addiu(v0, zero, 1), addiu(v0, zero, 2)};
  interp_set_instruction_patches(&patch, 1);
  put(kCode, {addiu(v0, zero, 1), jr(ra), nop()});
  ASSERT_TRUE(call(kCode));
  EXPECT_EQ(ctx.gpr[2], 2u);
  put(kCode, {addiu(v0, zero, 3)});
  ASSERT_TRUE(call(kCode));
  EXPECT_EQ(ctx.gpr[2], 3u);
  interp_set_instruction_patches(nullptr, 0);
  EXPECT_EQ(interp_instruction_patch_count(), 0u);
}

TEST_F(GuestDispatch, InstructionGuardYieldsAtTheNextInstruction) {
  put(kCode, {beq(zero, zero, -1), nop()});
  const uint64_t before = interp_instruction_count;
  ASSERT_TRUE(call(kCode));
  EXPECT_EQ(ctx.pc, kCode);
  EXPECT_STREQ(dispatch_last_stop().reason, "instruction guard");
  EXPECT_EQ(interp_instruction_count - before, DISPATCH_INSTRUCTION_GUARD);
}

TEST_F(GuestDispatch, RecursionLimit) {
  setenv("PSX_RECURSION_LIMIT", "10", 1);
  dispatch_reread_env();
  EXPECT_EQ(dispatch_recursion_limit(), 32u);
  setenv("PSX_RECURSION_LIMIT", "500", 1);
  dispatch_reread_env();
  EXPECT_EQ(dispatch_recursion_limit(), 500u);
  unsetenv("PSX_RECURSION_LIMIT");
  dispatch_reread_env();
  EXPECT_EQ(dispatch_recursion_limit(), 256u);
  put(kCode, {jr(ra), nop()});
  bios_dispatch_depth = 257;
  FatalReportFolder folder;
  EXPECT_FATAL_HALT(folder, call(kCode));
  EXPECT_EQ(folder.reason().rfind("dispatch recursion guard tripped", 0), 0u) << folder.reason();
  bios_dispatch_depth = 0;
}

// Runs `body` in a fresh folder and returns what it left in "psx_crash.txt".
template <class F> std::string crash_note_of(F body) {
  char tmpl[] = "/tmp/cv_crash_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) return "";
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr || chdir(dir) != 0) return "";
  body();
  std::ifstream in("psx_crash.txt");
  std::stringstream text;
  text << in.rdbuf();
  if (chdir(old) != 0) return "";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return text.str();
}

TEST_F(GuestDispatch, BreakWritesTheCrashNoteAndHalts) {
  put(kCode, {nop(), break_(5), nop()});
  const std::string note = crash_note_of([&] {
    EXPECT_EXIT(call(kCode), testing::ExitedWithCode(1), "");
  });
  EXPECT_EQ(note, "BREAK @ PC=0x80100004, code=0x00005\n");
}

TEST_F(GuestDispatch, OverflowAndAddressErrorReports) {
  ctx.pc = 0x80123450u;
  EXPECT_EQ(crash_note_of([&] { EXPECT_EXIT(cpu_overflow(&ctx), testing::ExitedWithCode(1), ""); }),
            "OVERFLOW @ PC=0x80123450\n");
  const std::string adel = crash_note_of(
      [&] { EXPECT_EXIT(cpu_address_error(&ctx, 0x80000001u, 0x80123450u), testing::ExitedWithCode(1), ""); });
  EXPECT_EQ(adel.rfind("ADEL: addr=0x80000001 PC=0x80123450", 0), 0u);
  EXPECT_NE(adel.find("Callback table at 0x800DFEE0: [0]=0x00000000"), std::string::npos);
  EXPECT_NE(adel.find("\n  Mask=0x00000000"), std::string::npos);
}

// The BIOS's generated halfword and word accesses test their alignment in their one call: a misaligned address
// leaves through the address error with the instruction's address from the call's site (its sync a no-op
// here), an aligned one makes the access and goes on.
enum class Access { Lw, Lh, LhuSync, Sw, SwLoop, ShSync, Sh };
bool generated_access(CpuContext* c, Access kind, uint32_t address) {
  static const uint32_t site[6] = {0x80123450u, 0, 0, gen::SYNC_SINK_KEEP,
                                   gen::sync_fields(gen::SYNC_FIELD_KEEP, gen::SYNC_FIELD_KEEP, gen::SYNC_FIELD_KEEP,
                                                    gen::SYNC_FIELD_KEEP),
                                   0};
  uint32_t md = gen::modes(c);
  bool f = false;
  switch (kind) {
    case Access::Lw: return gen::ld<4>(c, md, f, c->gpr[2], address, 0x8C020000u, site);
    case Access::Lh: return gen::ld<-2>(c, md, f, c->gpr[2], address, 0x84020000u, site);
    case Access::LhuSync: return gen::ld_sync<2>(c, md, f, c->gpr[2], address, site, site);
    case Access::Sw: return gen::st<4, 0>(c, md, f, address, 7u, 0x80123450u, 0xAC020000u, site);
    case Access::SwLoop: return gen::st<4, 1>(c, md, f, address, 7u, 0x80123450u, 0xAC020000u, site);
    case Access::ShSync: return gen::st_sync<2, 0>(c, md, f, address, 7u, 0x80123450u, site, site);
    case Access::Sh: return gen::st<2, 0>(c, md, f, address, 7u, 0x80123450u, 0xA4020000u, site);
  }
  return false;
}

TEST_F(GuestDispatch, GeneratedAccessesLeaveAtAMisalignedAddress) {
  const struct {
    Access kind;
    uint32_t address;
    bool misaligned;
  } rows[] = {
      {Access::Lw, 0x80000102u, true},      {Access::Lw, 0x80000101u, true},   {Access::Lw, 0x80000100u, false},
      {Access::Lh, 0x80000101u, true},      {Access::Lh, 0x80000102u, false},  {Access::LhuSync, 0x80000103u, true},
      {Access::Sw, 0x80000102u, true},      {Access::SwLoop, 0x80000104u, false}, {Access::ShSync, 0x80000105u, true},
      {Access::Sh, 0x8000010Au, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "access " << static_cast<int>(row.kind) << " at " << std::hex << row.address);
    if (!row.misaligned) {
      EXPECT_FALSE(generated_access(&ctx, row.kind, row.address));
      continue;
    }
    const std::string note = crash_note_of(
        [&] { EXPECT_EXIT(generated_access(&ctx, row.kind, row.address), testing::ExitedWithCode(1), ""); });
    char want[64];
    std::snprintf(want, sizeof want, "ADEL: addr=0x%08X PC=0x80123450", row.address);
    EXPECT_EQ(note.rfind(want, 0), 0u) << note;
  }
  // The accesses that went on reached RAM.
  EXPECT_EQ(bus_read32(0x80000104u), 7u);
  EXPECT_EQ(bus_read16(0x8000010Au), 7u);
}

TEST_F(GuestDispatch, UntranslatedStubsAreFollowed) {
  // ADDIU t2, zero, 0xB0; JR t2; ADDIU t1, zero, 0x3D (delay slot).
  put(0x80000400u, {addiu(t2, zero, 0xB0), jr(t2), addiu(t1, zero, 0x3D)});
  fail_fast_unknown_dispatch(&ctx, 0x80000400u, 0x400u);
  EXPECT_EQ(ctx.pc, 0xB0u);
  EXPECT_EQ(ctx.gpr[9], 0x3Du);
  // LUI/ORI then JR.
  put(0x80000500u, {lui(t0, 0x8004), ori(t0, t0, 0x1234), jr(t0)});
  fail_fast_unknown_dispatch(&ctx, 0x80000500u, 0x500u);
  EXPECT_EQ(ctx.pc, 0x80041234u);
  // Target 0 ends the call.
  ctx.pc = 5;
  fail_fast_unknown_dispatch(&ctx, 0, 0);
  EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(GuestDispatch, UnknownTargetSurvivesWhenFailFastIsOff) {
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  fail_fast_reread_env();
  ctx.pc = 5;
  fail_fast_unknown_dispatch(&ctx, 0x80000600u, 0x600u);
  EXPECT_EQ(ctx.pc, 0u);
  unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
  fail_fast_reread_env();
  const std::string note = crash_note_of([&] {
    EXPECT_EXIT(fail_fast_unknown_dispatch(&ctx, 0x80000600u, 0x600u), testing::ExitedWithCode(1), "");
  });
  EXPECT_EQ(note.rfind("FAIL-FAST unknown dispatch: addr=0x80000600 phys=0x00000600", 0), 0u);
}

TEST_F(GuestDispatch, MisalignedTargetIsReportedEvenWithFailFastOff) {
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  fail_fast_reread_env();
  const std::string note = crash_note_of([&] {
    EXPECT_EXIT(fail_fast_unknown_dispatch(&ctx, 0x80000602u, 0x602u), testing::ExitedWithCode(1), "");
  });
  EXPECT_EQ(note.rfind("DISPATCH FATAL: misaligned target 0x80000602\n  aligned form: 0x80000600", 0), 0u);
  unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
  fail_fast_reread_env();
}

TEST_F(GuestDispatch, ImplausibleUntranslatedWordIsDeclined) {
  bus_write32(0x80000700u, 0xFFFFFFFFu);
  EXPECT_FALSE(call(0x80000700u + 0x10000u - 0x10000u));
  EXPECT_FALSE(dispatch_plausible_instruction(0xFFFFFFFDu));
  EXPECT_TRUE(dispatch_plausible_instruction(addiu(t0, zero, 1)));
  EXPECT_FALSE(dispatch_plausible_instruction(0x4C000000u));  // COP3
}

TEST_F(GuestDispatch, ReservedEncodingsRaiseAndDelaySlotTransfersEndTheRun) {
  // An unassigned primary opcode as the first instruction: the call is declined.
  put(kCode, {0xFC000000u});
  EXPECT_FALSE(call(kCode));
  // After one instruction a word of a missing coprocessor raises Coprocessor Unusable (CE 3) and an
  // unassigned SPECIAL function Reserved Instruction: control goes to the vector, EPC names the word.
  struct Row {
    uint32_t word, cause;
  };
  for (const Row& row : {Row{0x4C000000u, 0x3000002Cu}, Row{0x00000001u | (8u << 11), 0x28u},
                         Row{0x0000003Fu | (8u << 11), 0x28u}}) {
    ctx.cop0[COP0_CAUSE] = 0;
    ctx.cop0[COP0_SR] = 0;
    put(kCode, {addiu(t0, zero, 3), row.word, jr(ra), nop()});
    ASSERT_TRUE(call(kCode));
    EXPECT_EQ(ctx.pc, 0x80000080u) << std::hex << row.word;
    EXPECT_EQ(ctx.cop0[COP0_CAUSE], row.cause) << std::hex << row.word;
    EXPECT_EQ(ctx.cop0[COP0_EPC], kCode + 4) << std::hex << row.word;
    EXPECT_EQ(ctx.gpr[8], 3u);
  }
  // A branch in a delay slot ends the run: status 1, the stop on standard error and in the run report.
  put(kCode, {addiu(t0, zero, 4), beq(zero, zero, 4), bne(zero, zero, 4), nop()});
  FatalReportFolder folder;
  EXPECT_EXIT(
      {
        if (chdir(folder.dir.c_str()) != 0) std::_Exit(3);
        call(kCode);
      },
      testing::ExitedWithCode(1),
      "corvaline runtime: dispatch stop: control-transfer in delay slot at 0x80100008 \\(word 0x1400....\\)");
  EXPECT_EQ(folder.reason().rfind("dispatch stop: control-transfer in delay slot at 0x80100008 (word 0x1400", 0), 0u)
      << folder.reason();
  EXPECT_NE(folder.read("psx_last_run_report.json").find("\"exit_origin\": \"dispatch_stop\""), std::string::npos);
}

TEST_F(GuestDispatch, ArbitraryWordsNeverCrashTheHost) {
  std::mt19937 rng(1234);
  auto runnable = [](uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0 && ((w & 0x3F) == 0x0C || (w & 0x3F) == 0x0D)) return false;  // SYSCALL, BREAK halt or recurse
    // Words that end the run, and transfers (a JR in their delay slot ends it too).
    if (word_row(w).rule == WordRule::Stop || mips_has_delay_slot(mips_decode(w).op)) return false;
    const uint32_t fn = w & 0x3F;  // undefined GTE functions halt the run by design
    if (op == 0x12 && ((w >> 21) & 31) >= 16 && (timing_gte_cycles(w) == 0 || fn == 0 || fn == 0x1A)) return false;
    return true;
  };
  std::vector<uint32_t> words;
  for (uint32_t op = 0; op < 64; ++op) {
    for (int k = 0; k < 8; ++k) words.push_back((op << 26) | (rng() & 0x03FFFFFFu));
  }
  for (int k = 0; k < 1500; ++k) words.push_back(static_cast<uint32_t>(rng()));
  uint32_t ran = 0;
  for (uint32_t w : words) {
    if (!runnable(w)) continue;
    for (uint32_t r = 1; r < 32; ++r) ctx.gpr[r] = static_cast<uint32_t>(rng());
    ctx.cop0[COP0_SR] = 0;
    ctx.gpr[31] = kRet;
    put(kCode, {w, jr(ra), nop()});
    interp_abort_clear();
    dispatch_guest_call(&ctx, kCode, kRet);
    ++ran;
  }
  EXPECT_GT(ran, 1500u);
}

TEST_F(GuestDispatch, TopLevelLoopRunsTheContextPcBeforeThreadsExist) {
  put(kCode, {addiu(t0, zero, 42), jr(zero), nop()});
  ctx.pc = kCode;
  sched_run(&ctx);
  EXPECT_EQ(ctx.gpr[8], 42u);
  EXPECT_FALSE(sched_state.in_run_loop);
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  const std::string note = crash_note_of([&] {
    EXPECT_EXIT(sched_restore_escape(GUEST_EXCEPTION_RETURN), testing::ExitedWithCode(1), "");
  });
  EXPECT_EQ(note, "savestate restore: non-dispatchable resume PC 0x80000048\n");
}

}  // namespace

namespace {

TEST_F(GuestDispatch, RunawayNestedCallsMeetTheRecursionGuard) {
  // A kernel-area function that calls itself: each call nests another dispatch level.
  put(0x80000800u, {jal(0x80000800u), nop()});
  FatalReportFolder folder;
  EXPECT_FATAL_HALT(folder, call(0x80000800u));
  EXPECT_EQ(folder.reason().rfind("dispatch recursion guard tripped", 0), 0u) << folder.reason();
}

}  // namespace

namespace {

TEST_F(GuestDispatch, HotAddressCountersCloseEachFrame) {
  const uint64_t ring_before = dispatch_hot_counter(DISPATCH_HOT_46264).ring.total();
  put(0x80046264u, {jr(ra), nop()});
  code_dirty_mark(0x46264u, 8);
  dbg_frame_counter = 1000;
  call(0x80046264u);
  call(0x80046264u);
  dbg_frame_counter = 1001;
  call(0x80046264u);
  const DispatchHotCounter& h = dispatch_hot_counter(DISPATCH_HOT_46264);
  EXPECT_EQ(h.ring.total(), ring_before + 1);
  EXPECT_EQ(h.ring.slot(h.ring.total() - 1).frame, 1000u);
  EXPECT_EQ(h.ring.slot(h.ring.total() - 1).count, 2u);
  EXPECT_EQ(h.count, 1u);
  EXPECT_GE(h.max, 2u);
  dbg_frame_counter = 0;
}

}  // namespace

namespace {

// Interrupts that interpreted code makes deliverable, taken inside the dispatcher's call: the handler's EPC
// names where that code resumes, as a block end's check names its own, never the exception-return sentinel.
// The game stand-in refuses hand-offs, so the stretch that falls into the translated entry ends through the
// dispatcher's continuation check (site 3). Each handler acknowledges I_STAT; only the last one clears the
// software interrupt.
constexpr uint32_t kEntry = 0x80012000u;
const GameUnitStandIn kNoHandoff = {stand_in_contains, stand_in_intact, stand_in_intact, nullptr, stand_in_dispatch};

struct ResumeCase {
  const char* what;
  uint32_t code;  // where the interpreted call starts
  uint32_t rd;    // the COP0 register the MTC0 writes
  uint32_t value, sr, cause, i_stat;
  uint32_t deliveries, site, pc_after;
};

class DispatchResume : public GuestMachine, public testing::WithParamInterface<ResumeCase> {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    game_unit_set_stand_in(&kNoHandoff);
  }
  void TearDown() override {
    game_unit_set_stand_in(nullptr);
    GuestMachine::TearDown();
  }
};

TEST_P(DispatchResume, HandlerSeesTheResumeAddressAsEpc) {
  const ResumeCase& c = GetParam();
  uint32_t a = c.code;
  for (uint32_t w : {addiu(t0, zero, 1), addiu(t2, zero, 2), mtc0(t1, c.rd), jr(ra), nop()}) {
    if (a == kEntry) break;  // the translated function starts here
    bus_write32(a, w);
    a += 4;
  }
  ctx.cop0[COP0_SR] = c.sr;
  ctx.cop0[COP0_CAUSE] = c.cause;
  ctx.gpr[t1] = c.value;
  ctx.gpr[ra] = kRet;
  irq_ctl.i_mask = 0x81;
  irq_ctl.i_stat = c.i_stat;
  std::vector<uint32_t> epcs;
  uint32_t site = 0xFFu, t0_seen = 0, t2_seen = 0;
  guest_script() = [&](CpuContext* h, uint32_t) {
    epcs.push_back(h->cop0[COP0_EPC]);
    site = dispatch_site;
    t0_seen = h->gpr[t0];
    t2_seen = h->gpr[t2];
    irq_ctl.i_stat = 0;
    if (epcs.size() >= c.deliveries) h->cop0[COP0_CAUSE] &= ~0x300u;
    guest_rfe_return(h);
  };
  g_translated_runs = 0;
  ASSERT_TRUE(dispatch_guest_call(&ctx, c.code, kRet));
  EXPECT_EQ(irq_delivery_count(), c.deliveries);
  EXPECT_EQ(epcs, std::vector<uint32_t>(c.deliveries, c.code + 12));
  EXPECT_EQ(site, c.site);
  EXPECT_EQ(t0_seen, 1u);
  EXPECT_EQ(t2_seen, 2u);
  EXPECT_EQ(ctx.pc, c.pc_after);
  EXPECT_EQ(ctx.gpr[t2], 2u);
  EXPECT_EQ(ctx.cop0[COP0_SR] & 1u, 1u);
  EXPECT_EQ(irq_resume_hint(), 0u);  // each delivery's hint ends with it
  EXPECT_EQ(g_translated_runs, 0);   // the dispatcher's caller runs the translation
}

INSTANTIATE_TEST_SUITE_P(
    GuestDispatch, DispatchResume,
    testing::Values(ResumeCase{"software, SR sets IEc", kCode, 12, 0x101, 0x100, 0x100, 0, 1, 0, kRet},
                    ResumeCase{"software, CAUSE raises it", kCode, 13, 0x100, 0x101, 0, 0, 1, 0, kRet},
                    // The controller port's acknowledge lifts the hold-off: the software interrupt the first
                    // handler left is taken again after the same MTC0, by the dispatcher's own check.
                    ResumeCase{"software, left pending by a port handler", kCode, 12, 0x501, 0x500, 0x100, 0x80, 2, 0,
                               kRet},
                    // IEc set just before the translated entry: the hardware interrupt is taken there.
                    ResumeCase{"hardware, falls into translated code", kEntry - 12, 12, 0x401, 0x400, 0, 1, 1, 3,
                               kEntry}),
    NameByWhat());

}  // namespace
