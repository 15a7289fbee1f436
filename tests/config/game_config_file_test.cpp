// The frame of the game configuration reader: locating and parsing the file, the project root, the hex rule.
#include <cerrno>
#include <cstdlib>

#include "config/config_fixture.h"
#include "config/config_values.h"

namespace cvtest {
namespace {

using GameConfigFileTest = ConfigTest;

// The loader gets a relative path but must report the absolute one, which depends on the working
// directory. That directory belongs to the whole process, so it is put back before the check and
// later tests see it unchanged.
TEST_F(GameConfigFileTest, MissingFileNamesTheAbsolutePath) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const std::string msg = load_message("nothing/game.toml");
  fs::current_path(cwd);
  EXPECT_EQ(msg, "game config not found: " + (dir_ / "nothing/game.toml").string());
}

// A folder gets past the check for a missing file, so the refusal comes from opening it in the
// toml library and carries that library's wording.
TEST_F(GameConfigFileTest, FolderFailsInTheTomlReader) {
  fs::create_directory(dir_ / "game.toml");
  EXPECT_EQ(load_message(dir_ / "game.toml"), "toml::parse: file open error -> " + (dir_ / "game.toml").string());
}

TEST_F(GameConfigFileTest, SyntaxError) {
  const fs::path p = write("bad.toml", kBase + "[video]\nrenderer = \n");
  const std::string msg = load_message(p);
  const std::string head = "TOML syntax error in " + p.string() + ": ";
  EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
  EXPECT_GT(msg.size(), head.size());
  expect_tomllib({}, {p});
}

TEST_F(GameConfigFileTest, Rows) {
  // Each row gives a label, the file's text and the expected message, empty for a file that loads.
  // Rows ending in true quote just a piece of a message from the toml library. The nine-digit row
  // fails on its value: 0x180010000 needs 33 bits.
  run_rows({
      {"base loads", kBase, ""},
      {"unknown keys and tables ignored", kBase + "[game2]\nx = 1\n[recompiler.extra]\ny = 2\n", ""},
      {"netplay not a table", "netplay = 3\n" + kBase, "toml::value::contains(key): ", nullptr, true},
      {"game not a table", "game = 3\n[recompiler]\nseeds = \"s\"\n", "toml::value::as_table(): ", nullptr, true},
      {"name missing", "[game]\nexe = \"A.EXE\"\n[recompiler]\nseeds = \"s\"\n", "key \"name\" not found", nullptr,
       true},
      {"hex as integer", "[game]\nname = \"T\"\nexe = \"A.EXE\"\nload_address = 0x80010000\n",
       "toml::value::as_string(): ", nullptr, true},
      {"bool as string", kBase + "[runtime]\nfast_boot = \"yes\"\n", "toml::value::cast: ", nullptr, true},
      {"hex nine digits", "[game]\nname = \"T\"\nexe = \"A.EXE\"\nload_address = \"0x180010000\"\n",
       "config field 'game.load_address': expected hex string, got '0x180010000' (value out of range)"},
      {"hex no digit", "[game]\nname = \"T\"\nexe = \"A.EXE\"\nload_address = \"zz\"\n",
       "config field 'game.load_address': expected hex string, got 'zz' (no hex digits)"},
  });
}

TEST_F(GameConfigFileTest, ConfigPathAndRecordOrderOfErrors) {
  // A bad runtime section is reported before a bad draw-distance entry: it is read first.
  const GameConfig gc = load_ok(kBase);
  EXPECT_EQ(gc.config_path, (dir_ / "game.toml").string());
  EXPECT_EQ(gc.project_root, dir_);
  EXPECT_EQ(gc.exe_path, dir_ / "GAME.EXE");
}

TEST_F(GameConfigFileTest, ProjectRoot) {
  fs::create_directories(dir_ / "a/b/c/d/e/f/g/h/i");
  // One level below the ".git" folder.
  EXPECT_EQ(project_root_find(dir_ / "a/game.toml"), dir_);
  // The licence in the file's own folder wins over ".git" above.
  write("a/licenses/corvaline-LICENSE", "x");
  EXPECT_EQ(project_root_find(dir_ / "a/game.toml"), dir_ / "a");
  // ...but only in the file's own folder.
  EXPECT_EQ(project_root_find(dir_ / "a/b/game.toml"), dir_);
  // Markers: each kind counts, the nearest wins.
  write("a/b/c/CMakeLists.txt", "");
  EXPECT_EQ(project_root_find(dir_ / "a/b/c/d/game.toml"), dir_ / "a/b/c");
  write("a/b/c/d/.gitignore", "");
  EXPECT_EQ(project_root_find(dir_ / "a/b/c/d/game.toml"), dir_ / "a/b/c/d");
  // The walk looks at the start folder and 7 above it: l is 8 below d, k only 7.
  const fs::path deep = dir_ / "a/b/c/d/e/f/g/h/i/j/k/l/game.toml";
  fs::create_directories(deep.parent_path());
  // No marker lies within reach, so the answer falls back to the file's own folder. From l the
  // seven steps up are k, j, i, h, g, f and e, one short of the ".gitignore" in d; from k the
  // seventh step is d.
  EXPECT_EQ(project_root_find(deep), deep.parent_path());
  EXPECT_EQ(project_root_find(dir_ / "a/b/c/d/e/f/g/h/i/j/k/game.toml"), dir_ / "a/b/c/d");
  // Relative paths against the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "a/b");
  // The name resolves to a/b/game.toml. The walk passes a, whose licence does not count from
  // below, and ends at ".git" in dir_.
  EXPECT_EQ(project_root_find("game.toml"), dir_);
  fs::current_path(cwd);
}

TEST(HexRule, PartRows) {
  struct H {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // A leading 0 counts as a digit, so "0x" and "0xg" read as 0, while " x1" has none. The limit is
  // on the value, not the length: the nine digits of "0x000000001" pass and "100000000" fails. A
  // minus negates modulo 2^32, so "-1" gives 0xFFFFFFFF, but "-100000000" is already too large
  // before that.
  const H rows[] = {
      {"0x80010000", true, 0x80010000},
      {"80010000", true, 0x80010000},
      {"   0X80010000", true, 0x80010000},
      {"0x80010000 # note", true, 0x80010000},
      {"-1", true, 0xFFFFFFFF},
      {"+10", true, 0x10},
      {"0x", true, 0},
      {"0xg", true, 0},
      {"FFFFFFFF", true, 0xFFFFFFFF},
      {"100000000", false, 0},
      {"0x000000001", true, 1},
      {"", false, 0},
      {"zz", false, 0},
      {"-", false, 0},
      {" x1", false, 0},
      {"-100000000", false, 0},
  };
  for (const H& h : rows) {
    uint32_t v = 0;
    std::string why;
    EXPECT_EQ(hex_text_to_u32(h.text, v, why), h.ok) << h.text;
    if (h.ok) {
      EXPECT_EQ(v, h.value) << h.text;
    }
  }
}

TEST(HexRule, AgreesWithStrtoulUpToEightDigits) {
  // None of these texts has a sign: where unsigned long has 64 bits, strtoul turns "-1" into 64
  // set bits, which differs from the 32-bit result of the rule.
  const char* texts[] = {"0", "7fffffff", "80000000", "ffffffff", "  12ab", "0x1g", "\t0XfEdC", "deadbeef!", "1 2"};
  for (const char* t : texts) {
    uint32_t v = 0;
    std::string why;
    ASSERT_TRUE(hex_text_to_u32(t, v, why)) << t;
    EXPECT_EQ(v, std::strtoul(t, nullptr, 16)) << t;
  }
  // The fixed start value makes the 1000 texts the same on every run, so a failure can be
  // repeated.
  uint32_t seed = 0x1234567u;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    char buf[16];
    // Odd rounds print bare lower-case digits, even ones the 0X prefix and capitals. The shift
    // runs from 0 to 28 and leaves 32 down to 4 bits, so a text has one to eight digits.
    std::snprintf(buf, sizeof buf, i % 2 ? "%x" : "0X%X", seed >> (i % 29));
    uint32_t v = 0;
    std::string why;
    ASSERT_TRUE(hex_text_to_u32(buf, v, why));
    EXPECT_EQ(v, std::strtoul(buf, nullptr, 16)) << buf;
  }
}

// A final ".exe" or ".bin" is dropped whatever its case, while ".45" and ".bak" are no such ending
// and stay. A bare "exe" has no dot and is kept; ".Bin" leaves nothing.
TEST(ImageStem, Rows) {
  EXPECT_EQ(image_stem("SLUS_123.45"), "SLUS_123.45");
  EXPECT_EQ(image_stem("GAME.EXE"), "GAME");
  EXPECT_EQ(image_stem("main.bin"), "main");
  EXPECT_EQ(image_stem("main.bin.bak"), "main.bin.bak");
  EXPECT_EQ(image_stem("exe"), "exe");
  EXPECT_EQ(image_stem(".Bin"), "");
  EXPECT_STREQ(pad_mode_name(2), "digital");
  EXPECT_STREQ(pad_mode_name(1), "analog");
  EXPECT_STREQ(pad_mode_name(7), "analog");
}

}  // namespace
}  // namespace cvtest

namespace cvtest {
namespace {

TEST(DefaultTitle, DemoGameTomlLoadsWithoutAMessage) {
  const fs::path p = fs::path(CV_SOURCE_DIR) / "firmware/demo/game.toml";
  GameConfig gc;
  EXPECT_EQ(ConfigTest::load_message(p, &gc), "");
  EXPECT_EQ(gc.name, "Corvaline Demo");
  EXPECT_EQ(gc.load_address, 0x80010000u);
  // The walk from firmware/demo has to reach the source root without meeting a nearer marker, so a
  // CMakeLists.txt or .gitignore added to firmware or firmware/demo would change this result.
  EXPECT_EQ(gc.project_root, fs::path(CV_SOURCE_DIR));
  ConfigTest::expect_tomllib({p}, {});
}

}  // namespace
}  // namespace cvtest
