// Each guest test program, translated into its own game unit, against the interpreter in a second process
// ("PSX_FORCE_INTERP" is read once per process): final registers, RAM and cycle counts equal; the translated
// run enters compiled code and interprets nothing of the program's text, with the text guard armed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

std::map<std::string, std::string> run_driver(const std::string& prog, bool force_interp,
                                              const std::string& driver = "", const char* mode = "") {
  const std::string out = testing::TempDir() + "/cv_diff_" + std::to_string(getpid()) + "_" + prog +
                          (force_interp ? ".interp" : ".native");
  const std::string cmd = std::string(force_interp ? "PSX_FORCE_INTERP=1 " : "env -u PSX_FORCE_INTERP ") +
                          CV_DIFF_DIR + "/guest_diff_" + (driver.empty() ? prog : driver) + " " +
                          CV_DIFF_PROGRAMS + "/guest_" + prog + ".exe " + out + " " + mode;
  std::map<std::string, std::string> fields;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "driver failed: " << cmd;
    return fields;
  }
  std::ifstream in(out);
  std::string key, value;
  while (in >> key >> value) fields[key] = value;
  std::remove(out.c_str());
  return fields;
}

class Differential : public testing::TestWithParam<const char*> {};

TEST_P(Differential, TranslatedEqualsInterpreted) {
  const std::string prog = GetParam();
  auto native = run_driver(prog, false);
  auto interp = run_driver(prog, true);
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(interp.empty());
  EXPECT_EQ(native["pc"], "80001000");
  EXPECT_GT(std::stoull(native["static_hits"]), 0u);
  EXPECT_EQ(native["interpreted"], "0");
  EXPECT_EQ(interp["static_hits"], "0");
  EXPECT_GT(std::stoull(interp["interpreted"]), 0u);
  for (const char* k : {"pc", "hi", "lo", "cycles", "ram"}) EXPECT_EQ(native[k], interp[k]) << k;
  for (int r = 0; r < 32; ++r) {
    const std::string k = "r" + std::to_string(r);
    EXPECT_EQ(native[k], interp[k]) << k;
  }
}

// Lockstep: every translated block replayed in the interpreter from its snapshot, fed with the block's recorded
// reads; accesses and registers agree.
TEST_P(Differential, LockstepFindsNoDivergence) {
  auto r = run_driver(GetParam(), false, "", "lockstep");
  ASSERT_FALSE(r.empty());
  EXPECT_GT(std::stoull(r["blocks_checked"]), 0u);
  EXPECT_GT(std::stoull(r["segments_checked"]), 0u);
  EXPECT_EQ(r["found"], "0");
  EXPECT_EQ(r["kind"], "none");
}

INSTANTIATE_TEST_SUITE_P(GuestPrograms, Differential,
                         testing::Values("alu", "shifts", "muldiv", "loadstore", "branches"));

}  // namespace

namespace {

// The translator's test-only switch compiles the ALU program's first OR one too high: lockstep names the
// register it left wrong.
TEST(Lockstep, MiscompiledInstructionIsCaughtAsGpr) {
  auto r = run_driver("alu", false, "alu_miscompile", "lockstep");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["found"], "1");
  EXPECT_EQ(r["kind"], "gpr");
  EXPECT_EQ(r["reg"], "2");
}

}  // namespace
