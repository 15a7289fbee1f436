// The game unit: its entry table and index for a small program, the lookups' rules over a table, and the
// translator's message for an executable it cannot decode.
#include "game_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "guest/game_lookup.h"

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

TEST(GameLookup, RowsAreFoundOnlyByTheirKseg0Address) {
  // Entries at 0x80010000 (function) and 0x80010018 (resume point); the index covers up to 0x80010018.
  static const uint16_t index[7] = {1, 0, 0, 0, 0, 0, 2};
  static const CodeRange ranges[1] = {{0x80010000u, 0x20u}};
  static const GameEntry rows[2] = {{0x80010000u, 0, 0, 1, nullptr}, {0x80010018u, 0x80010018u, 0, 1, nullptr}};
  const GameUnitLayout L{index, 7, rows, ranges, 0x10000u, 0x10000u, 0x49800u};
  EXPECT_NE(gen::game_row(L, 0x80010018u), nullptr);
  EXPECT_EQ(gen::game_row(L, 0x80010018u)->resume_key, 0x80010018u);
  EXPECT_EQ(gen::game_row(L, 0x80010004u), nullptr);  // inside a block
  EXPECT_EQ(gen::game_row(L, 0x80010002u), nullptr);  // unaligned
  EXPECT_EQ(gen::game_row(L, 0x8001001Cu), nullptr);  // past the index
  EXPECT_EQ(gen::game_row(L, 0x00010000u), nullptr);  // KUSEG form of an entry
  EXPECT_EQ(gen::game_row(L, 0xA0010000u), nullptr);  // KSEG1 form
  EXPECT_TRUE(gen::game_contains(L, 0x800597FCu));
  EXPECT_TRUE(gen::game_contains(L, 0x00010000u));
  EXPECT_FALSE(gen::game_contains(L, 0x8005A000u));
  EXPECT_FALSE(gen::game_contains(L, 0x8000F800u));
}

#if defined(CV_TRANSLATE_FIXTURES) && defined(CV_TRANSLATOR)
class GameUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cv_game_unit_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "seeds.txt") << "# none beyond the entry\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(GameUnitTest, EntriesResumePointsAndIndex) {
  const std::string exe = std::string(CV_TRANSLATE_FIXTURES) + "/jumptable.exe";
  std::string out;
  ASSERT_EQ(run_tool(std::string(CV_TRANSLATOR) + " --exe " + exe + " --seeds " + (dir_ / "seeds.txt").string() +
                    " --out " + (dir_ / "unit").string() + " --stem jt",
                out),
            0)
      << out;
  const std::string tables = slurp_text(dir_ / "unit" / "jt_tables.cpp");
  ASSERT_FALSE(slurp_text(dir_ / "unit" / "jt_functions_00.cpp").empty());
  ASSERT_FALSE(slurp_text(dir_ / "unit" / "jt_decls.h").empty());
  // Every row: entries carry resume key 0, resume points their own address.
  const std::regex row_re(R"(\{0x([0-9A-F]{8})u, 0x([0-9A-F]{8})u, (\d+)u, 1u, guest_fn_([0-9A-F]{8})\})");
  int entries = 0, resumes = 0;
  uint32_t previous = 0;
  for (std::sregex_iterator it(tables.begin(), tables.end(), row_re), end; it != end; ++it) {
    const uint32_t address = static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16));
    const uint32_t key = static_cast<uint32_t>(std::stoul((*it)[2].str(), nullptr, 16));
    EXPECT_GT(address, previous);
    previous = address;
    if (key == 0) {
      ++entries;
      EXPECT_EQ((*it)[4].str(), (*it)[1].str());
    } else {
      ++resumes;
      EXPECT_EQ(key, address);
    }
  }
  EXPECT_GE(entries, 3);  // _start, dispatch, and (whole image) orphan
  EXPECT_GE(resumes, 7);  // the jump table's cases at least
  EXPECT_NE(tables.find("bool game_entry_intact(uint32_t address)"), std::string::npos);
  EXPECT_NE(tables.find("UnitInit() { cps_mode = 1; }"), std::string::npos);
}

TEST_F(GameUnitTest, UndecodableExecutableNamesTheAddress) {
  // The program's entry word replaced by a reserved opcode.
  std::ifstream in(std::string(CV_TRANSLATE_FIXTURES) + "/jumptable.exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x800u);
  uint32_t entry = 0;
  std::memcpy(&entry, bytes.data() + 0x10, 4);
  const size_t at = 0x800 + (entry - 0x80010000u);
  bytes[at] = bytes[at + 1] = bytes[at + 2] = 0;
  bytes[at + 3] = static_cast<char>(0xFC);
  const fs::path bad = dir_ / "bad.exe";
  std::ofstream(bad, std::ios::binary) << bytes;
  std::string out;
  EXPECT_EQ(run_tool(std::string(CV_TRANSLATOR) + " --exe " + bad.string() + " --seeds " + (dir_ / "seeds.txt").string() +
                    " --out " + (dir_ / "unit").string(),
                out),
            1);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "corvaline_translate: %s: cannot decode the instruction at 0x%08X (word 0xFC000000)\n",
                bad.string().c_str(), entry);
  EXPECT_EQ(out, expected);
}
#endif

}  // namespace
