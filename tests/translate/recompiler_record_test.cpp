// The translator driven by game.toml's [recompiler] record: the executable, seeds, output folder and stem,
// discovery mode, and instruction patches applied only where the expected word is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// The 0x800 skips the PS-X EXE header, so `offset` counts from the start of the payload: offset 8
// is file byte 0x808, which is address 0x80010008 under the load address used below. A short read
// leaves zeros in the missing bytes.
uint32_t exe_word(const std::string& exe, uint32_t offset) {
  std::ifstream in(exe, std::ios::binary);
  in.seekg(0x800 + offset);
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  // The top byte is widened first, because a value of 0x80 or more shifted left by 24 would not
  // fit in an int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

class RecompilerRecord : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::path(testing::TempDir()) / ("cv_rec_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "seeds.txt") << "# entry from the header\n";
    exe_ = std::string(CV_TRANSLATE_FIXTURES) + "/jumptable.exe";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a full configuration whose single patch expects `expected` at 0x80010008, then returns
  // the translator's exit status with its messages in `out`.
  int translate(uint32_t expected, std::string& out) {
    char patch[256];
    std::snprintf(patch, sizeof patch,
                  "[[recompiler.patch]]\nid = \"seven\"\naddress = \"0x80010008\"\nexpected = \"0x%08X\"\n"
                  "replacement = \"0x24020007\"\n",
                  expected);
    std::ofstream(dir_ / "game.toml")
        << "[game]\nname = \"T\"\nexe = \"" << exe_ << "\"\nload_address = \"0x80010000\"\n"
        << "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
        << "[recompiler]\nseeds = \"" << (dir_ / "seeds.txt").string() << "\"\nout_dir = \""
        << (dir_ / "unit").string() << "\"\nout_stem = \"rec\"\ndiscovery = \"reachable\"\n" << patch;
    return run_tool(std::string(CV_TRANSLATOR) + " --game " + (dir_ / "game.toml").string(), out);
  }
  fs::path dir_;
  std::string exe_;
};

TEST_F(RecompilerRecord, PatchReplacesTheExpectedWord) {
  const uint32_t original = exe_word(exe_, 8);
  // If the fixture already held the replacement word, finding it in the output would prove
  // nothing.
  ASSERT_NE(original, 0x24020007u);
  std::string out;
  ASSERT_EQ(translate(original, out), 0) << out;
  const std::string src = slurp_text(dir_ / "unit" / "rec_functions_00.cpp");
  ASSERT_FALSE(src.empty());
  // The patched instruction was compiled (its word stands in the code or in the function's table of words),
  // the original nowhere.
  EXPECT_NE(src.find("0x24020007"), std::string::npos);
  char orig[16];
  std::snprintf(orig, sizeof orig, "0x%08X", original);
  EXPECT_EQ(src.find(orig), std::string::npos);
}

TEST_F(RecompilerRecord, PatchWithAnotherExpectedWordIsRefusedNamingTheAddress) {
  std::string out;
  // Flipping the lowest bit gives a word certain to differ from the one in the executable.
  EXPECT_EQ(translate(exe_word(exe_, 8) ^ 1u, out), 1);
  EXPECT_NE(out.find("patch 'seven': the word at 0x80010008 is"), std::string::npos) << out;
  // TearDown removes the folder after each test, so a file found here could only come from this
  // run.
  EXPECT_FALSE(fs::exists(dir_ / "unit" / "rec_functions_00.cpp"));
}

TEST_F(RecompilerRecord, BadConfigurationGivesItsMessage) {
  // Written directly, since translate() would supply the entries this case leaves out.
  std::ofstream(dir_ / "game.toml") << "[game]\nname = \"T\"\n";
  std::string out;
  EXPECT_EQ(run_tool(std::string(CV_TRANSLATOR) + " --game " + (dir_ / "game.toml").string(), out), 1);
  EXPECT_NE(out.find("corvaline_translate: "), std::string::npos) << out;
}

}  // namespace
