// Each guest test program, translated into its own game unit, against the interpreter in a second process
// ("PSX_FORCE_INTERP" is read once per process): final registers, RAM and cycle counts equal; the translated
// run enters compiled code and interprets nothing of the program's text, with the text guard armed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "tool_run.h"

namespace {

// The members of the JSON object in a file, in order, as Python's json module reads them ("" when it cannot).
std::string json_members(const std::string& path) {
  const std::string cmd = std::string(CV_PYTHON) +
                          " -c \"import json,sys; print(','.join(json.load(open(sys.argv[1]))))\" " + path;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char line[1024] = {0};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  if (pclose(p) != 0 || !got) return "";
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::map<std::string, std::string> run_driver(const std::string& prog, bool force_interp,
                                              const std::string& driver = "", const char* mode = "",
                                              const char* env = "") {
  const std::string out = testing::TempDir() + "/cv_diff_" + std::to_string(getpid()) + "_" + prog +
                          (force_interp ? ".interp" : ".native");
  const std::string cmd = std::string(env) + (force_interp ? "PSX_FORCE_INTERP=1 " : "env -u PSX_FORCE_INTERP ") +
                          CV_DIFF_DIR + "/guest_diff_" + (driver.empty() ? prog : driver) + " " +
                          CV_DIFF_PROGRAMS + "/guest_" + prog + ".exe " + out + " " + mode;
  std::map<std::string, std::string> fields;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "driver failed: " << cmd;
    return fields;
  }
  fields = take_fields(out);
  if (std::strncmp(mode, "lockstep", 8) == 0) {
    fields["json_members"] = json_members(out + ".json");
    std::remove((out + ".json").c_str());
  }
  return fields;
}

// The end states of two runs agree: pc, HI/LO, cycles, RAM and every register.
void expect_same_end(std::map<std::string, std::string>& a, std::map<std::string, std::string>& b) {
  for (const char* k : {"pc", "hi", "lo", "cycles", "ram"}) EXPECT_EQ(a[k], b[k]) << k;
  for (int r = 0; r < 32; ++r) {
    const std::string k = "r" + std::to_string(r);
    EXPECT_EQ(a[k], b[k]) << k;
  }
}

// A translated run against an interpreted one, both under the same mode and switches.
void expect_translated_equals_interpreted(const std::string& prog, const char* mode = "", const char* env = "") {
  auto native = run_driver(prog, false, "", mode, env);
  auto interp = run_driver(prog, true, "", mode, env);
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(interp.empty());
  EXPECT_EQ(native["pc"], "80001000");
  EXPECT_GT(std::stoull(native["static_hits"]), 0u);
  EXPECT_EQ(native["interpreted"], "0");
  EXPECT_EQ(interp["static_hits"], "0");
  EXPECT_GT(std::stoull(interp["interpreted"]), 0u);
  expect_same_end(native, interp);
}

// The interrupt checks' counts and the idle detector's record as the last check left them, translated against
// interpreted. The polling programs' translated runs count one check more than the interpreted ones, as a program
// of straight-line code does (alu's 14 against 13): the loops' own checks are the rest, one for one.
void expect_same_checks(std::map<std::string, std::string>& native, std::map<std::string, std::string>& interp) {
  for (const char* k : {"checks_pending", "check_hint", "check_cycle", "idle_head", "idle_io", "idle_stores"}) {
    EXPECT_EQ(native[k], interp[k]) << k;
  }
  EXPECT_EQ(std::stoull(native["checks"]), std::stoull(interp["checks"]) + 1);
}

class Differential : public testing::TestWithParam<const char*> {};

TEST_P(Differential, TranslatedEqualsInterpreted) { expect_translated_equals_interpreted(GetParam()); }

// The speed multiplier at 3: every charge takes the scaled path.
TEST_P(Differential, ScaledChargesEqualInterpreted) { expect_translated_equals_interpreted(GetParam(), "scaled"); }

// The load-delay model off, and the device wait states off.
TEST_P(Differential, SwitchesOffEqualInterpreted) {
  for (const char* env : {"PSX_LOAD_DELAY=0 ", "PSX_MMIO_WAIT=0 "}) {
    SCOPED_TRACE(env);
    expect_translated_equals_interpreted(GetParam(), "", env);
  }
}

// The polling charge on every RAM load, alone and with the speed multiplier at 3.
TEST_P(Differential, PollChargeEqualsInterpreted) {
  for (const char* mode : {"", "scaled"}) {
    SCOPED_TRACE(mode);
    expect_translated_equals_interpreted(GetParam(), mode, "PSX_POLL_PROOF=5 ");
  }
}

// Every translated block sliced: the interpreter runs the program from block entry to translated entry, and
// the end state is the interpreter's.
TEST_P(Differential, PreciseSlicesEqualInterpreted) {
  const std::string prog = GetParam();
  auto sliced = run_driver(prog, false, "", "precise", "PSX_PRECISE_SLICE=1 PSX_PRECISE_ALWAYS=1 ");
  auto interp = run_driver(prog, true);
  ASSERT_FALSE(sliced.empty());
  EXPECT_GT(std::stoull(sliced["slices"]), 0u);
  EXPECT_EQ(sliced["last_reason"], "1");
  expect_same_end(sliced, interp);
}

// Lockstep, per block and per function: translated code replayed in the interpreter from its snapshot, fed
// with its recorded reads; accesses, registers and continuation agree, and the report is well-formed JSON.
struct Verifier {
  const char* mode;
  const char* count_key;
  const char* members;
};
const Verifier kVerifiers[] = {
    {"lockstep", "blocks_checked",
     "found,kind,frame,block,pc,addr,interp_expected,compiled_actual,reg,blocks_checked,window,div_idx,trace"},
    {"lockstep_func", "segments_checked",
     "found,kind,frame,entry,pc,addr,interp_expected,compiled_actual,reg,segments_checked,skipped_irq,"
     "skipped_overflow,skipped_unhandled,skipped_conflict,skipped_disabled,window,trace_ops,replay_ops,steps,"
     "div_idx,trace"},
};

class LockstepRun : public testing::TestWithParam<std::tuple<const char*, Verifier>> {};

TEST_P(LockstepRun, FindsNoDivergence) {
  const auto& [prog, v] = GetParam();
  auto r = run_driver(prog, false, "", v.mode);
  ASSERT_FALSE(r.empty());
  EXPECT_GT(std::stoull(r[v.count_key]), 0u);
  EXPECT_EQ(r["found"], "0");
  EXPECT_EQ(r["kind"], "none");
  EXPECT_EQ(r["json_members"], v.members);
}

INSTANTIATE_TEST_SUITE_P(GuestPrograms, LockstepRun,
                         testing::Combine(testing::Values("alu", "shifts", "muldiv", "loadstore", "branches", "gte", "longfn", "loaddelay", "tailstore"),
                                          testing::ValuesIn(kVerifiers)),
                         [](const testing::TestParamInfo<LockstepRun::ParamType>& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).mode;
                         });

INSTANTIATE_TEST_SUITE_P(GuestPrograms, Differential,
                         testing::Values("alu", "shifts", "muldiv", "loadstore", "branches", "gte", "longfn", "loaddelay", "tailstore",
                                         "counter_poll", "device_poll", "ram_poll", "fall_loop", "fall_irq", "held_irq",
                                         "known_span", "device_wait"));

// The polling loops, with idle skipping off and on: the interrupt checks a pass makes, each counted and the idle
// detector's record moved as the interpreter's checks leave them, besides the end state.
TEST(Differential, PollingChecksEqualInterpreted) {
  for (const char* prog : {"device_poll", "fall_loop"}) {
    for (const char* env : {"PSX_IDLE_SKIP=0 ", "PSX_IDLE_SKIP=1 "}) {
      SCOPED_TRACE(std::string(prog) + " " + env);
      auto native = run_driver(prog, false, "", "", env);
      auto interp = run_driver(prog, true, "", "", env);
      ASSERT_FALSE(native.empty());
      ASSERT_FALSE(interp.empty());
      expect_same_end(native, interp);
      expect_same_checks(native, interp);
      if (std::string(prog) == "device_poll") EXPECT_GT(std::stoull(native["checks"]), 24000u);  // the wait's passes
    }
  }
}

// A wait of two blocks, a timeout test and then a device word or byte, runs its second block's fast form on from the
// first's on the way not taken, the first block's check owed to the second's end: one test of both checks, the
// device word read in that fast form, both checks made at its end and the owed one paid on its way out.
TEST(FastForm, PollingPassMakesBothChecksAtItsEnd) {
  std::ifstream in(std::string(CV_DIFF_DIR) + "/fixtures/translate/diff/device_poll/device_poll_functions_00.cpp");
  const std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(unit.empty());
  // The word wait's and the drive byte wait's passes.
  std::vector<std::string> passes;
  for (size_t test = unit.find("if (!tk && f && gen::repeat_pair_at(md, "); test != std::string::npos;
       test = unit.find("if (!tk && f && gen::repeat_pair_at(md, ", test + 1)) {
    const size_t end = unit.find("gen::end_pair_branch(ctx, tk, ", test);
    ASSERT_NE(end, std::string::npos);
    passes.push_back(unit.substr(test, end - test));
  }
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_NE(passes[0].find("gen::device_word(addr, "), std::string::npos) << passes[0];
  EXPECT_NE(passes[1].find("gen::device_value<1>(addr, "), std::string::npos) << passes[1];
  for (const std::string& pass : passes) EXPECT_NE(pass.find("(gen::repeat_owed(md, f, 0x"), std::string::npos) << pass;
  auto native = run_driver("device_poll", false);
  ASSERT_FALSE(native.empty());
  const double general = std::stod(native["blocks_general"]), fast = std::stod(native["blocks_fast"]);
  EXPECT_LT(general, 0.01 * (general + fast)) << general << " general, " << fast << " fast";
}

// A loop polling RAM keeps its blocks' fast form pass after pass, its head in the middle of a cache line
// whose earlier words never ran included: a tenth of the entries at most take the general form.
TEST(FastForm, RamPollingLoopStaysInTheFastForm) {
  auto native = run_driver("ram_poll", false);
  ASSERT_FALSE(native.empty());
  const double general = std::stod(native["blocks_general"]), fast = std::stod(native["blocks_fast"]);
  EXPECT_GT(fast, 2900.0);  // 3000 passes
  EXPECT_LT(general, 0.1 * (general + fast)) << general << " general, " << fast << " fast";
}

// A loop block that ends with a branch to its own fall-through runs on into the next block's fast form: the
// loop stays in the fast form, and the two blocks' entries count as before (two a pass).
TEST(FastForm, FallThroughBranchRunsOnInTheFastForm) {
  auto native = run_driver("fall_loop", false);
  ASSERT_FALSE(native.empty());
  const double general = std::stod(native["blocks_general"]), fast = std::stod(native["blocks_fast"]);
  EXPECT_GT(fast, 2 * 19900.0);  // 20,000 passes of two blocks
  EXPECT_LT(general, 0.01 * (general + fast)) << general << " general, " << fast << " fast";
}

// Known accesses: the mixed loop's function, whose table register its fast form does not write, and the constant
// table's loop test their spans where the fast form starts (the loads' in the entry test, the stores' into `ks`), and the
// loads and stores of both, word and halfword, take no test of their own in the fast form; the loops keep the fast
// form on their RAM tables (the refused spans and the interrupts take the general form a few thousand passes in
// all), and end as interpreted (Differential above).
TEST(FastForm, KnownSpansAreTestedWhereTheFastFormStarts) {
  std::ifstream in(std::string(CV_DIFF_DIR) + "/fixtures/translate/diff/known_span/known_span_functions_00.cpp");
  const std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(unit.empty());
  for (const char* text :
       {"[&] { return gen::ram_span<0, 256u>(r[24]); })) goto L_exit;", "if (f) ks = gen::store_span<0, 256u, 4u, true>(r[24]);",
        "[&] { return gen::ram_span<-2145648640, 256u>(0u); })) goto L_exit;",
        "if (f) ks = gen::store_span<-2145648640, 256u, 2u, false>(0u);", "if (f) { g10 = gen::ram32(addr); }",
        "if (f) { r[14] = gen::ram16(addr); }", "if (f && ks) gen::ram_put<4>(addr, v, 0x",
        "if (f && ks) gen::ram_put<1>(addr, v, 0x", "if (f && ks) gen::ram_put<2>(addr, v, 0x"}) {
    EXPECT_NE(unit.find(text), std::string::npos) << text;
  }
  auto native = run_driver("known_span", false);
  ASSERT_FALSE(native.empty());
  const double general = std::stod(native["blocks_general"]), fast = std::stod(native["blocks_fast"]);
  EXPECT_LT(general, 0.2 * (general + fast)) << general << " general, " << fast << " fast";
}

// Loops of one block that only read a device register (a word, a byte) owe their loop ends from a budget (their
// function compiles in pieces, so their registers stay in the context); with idle skipping off and on the run
// ends as interpreted (Differential above runs it under the other modes).
TEST(FastForm, DeviceWaitLoopsOweTheirEnds) {
  std::ifstream in(std::string(CV_DIFF_DIR) + "/fixtures/translate/diff/device_wait/device_wait_functions_00.cpp");
  const std::string unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(unit.empty());
  for (const char* text : {"gen::ldq<3u, 6u, 8u>(ctx, md, f, ow, r[11], r[9], ", "gen::ldq<1u, 11u, 8u, 1>(ctx, md, f, ow, r[11], r[9], ",
                           "gen::end_loop_owing<6u, 3u, 4>(ctx, tk, ", "gen::end_loop_owing<11u, 1u, 1>(ctx, tk, ",
                           "if (tk && gen::owe_pass(ow)) { ++nf; goto L_"}) {
    EXPECT_NE(unit.find(text), std::string::npos) << text;
  }
  for (const char* env : {"PSX_IDLE_SKIP=0 ", "PSX_IDLE_SKIP=1 "}) {
    SCOPED_TRACE(env);
    expect_translated_equals_interpreted("device_wait", "", env);
  }
}

}  // namespace

namespace {

// Words that trap, raised from compiled code: the handler (copied to the RAM vector at run time) runs
// interpreted on both sides and resumes the compiled program after each word; the results, RAM and cycles
// agree with the interpreted run (tests/guest checks the values themselves).
class Traps : public testing::TestWithParam<const char*> {};

TEST_P(Traps, TranslatedEqualsInterpreted) {
  auto native = run_driver(GetParam(), false);
  auto interp = run_driver(GetParam(), true);
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(interp.empty());
  EXPECT_EQ(native["pc"], "80001000");
  EXPECT_GT(std::stoull(native["static_hits"]), 0u);
  EXPECT_EQ(interp["static_hits"], "0");
  EXPECT_LT(std::stoull(native["interpreted"]), std::stoull(interp["interpreted"]) / 2);
  expect_same_end(native, interp);
}

// Kernel-mode traps, and COP0 in user mode (the compiled access goes through the table while CU0 is clear).
INSTANTIATE_TEST_SUITE_P(GuestPrograms, Traps, testing::Values("cop_exceptions", "cop0_user"));

// Stores into the data right after the last function, between its calls: the function's guarded range ends
// with its code, so it keeps running translated and ends where the interpreter ends.
TEST(LastFunction, StoresToTheDataAfterItKeepItTranslated) {
  auto native = run_driver("tailstore", false);
  auto interp = run_driver("tailstore", true);
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(interp.empty());
  EXPECT_EQ(native["interpreted"], "0");
  EXPECT_GT(std::stoull(native["static_hits"]), 0u);
  // Three calls; the data read back shows the stores in between took effect.
  EXPECT_EQ(native["r2"], "00000014");
  expect_same_end(native, interp);
}

}  // namespace

namespace {

// The translator's test-only switch compiles the ALU program's last SUBU (its result, left in v0 on return)
// one too high: the function verifier names the register left wrong.
TEST(Lockstep, MiscompiledInstructionIsCaughtAsGpr) {
  auto r = run_driver("alu", false, "alu_miscompile", "lockstep_func");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["found"], "1");
  EXPECT_EQ(r["kind"], "gpr");
  EXPECT_EQ(r["reg"], "2");
}

}  // namespace

namespace {

// The long function compiles as several chained host functions, so the differential and lockstep runs of
// "longfn" above cover transfers between them (back edges into earlier pieces, resumption inside a piece).
TEST(LongFunction, CompilesAsChainedPieces) {
  std::ifstream in(std::string(CV_DIFF_DIR) + "/fixtures/translate/diff/longfn/longfn_functions_00.cpp");
  ASSERT_TRUE(in.good());
  const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pieces = 0;
  for (size_t at = src.find("static uint32_t guest_fn_"); at != std::string::npos;
       at = src.find("static uint32_t guest_fn_", at + 1)) {
    ++pieces;
  }
  EXPECT_GE(pieces, 4u);
  EXPECT_NE(src.find("} while (at != 1u);"), std::string::npos);
  EXPECT_NE(src.find("return gen::counted(nf, 0x"), std::string::npos);  // a transfer into another piece
}

}  // namespace
