/*
 * Loads the option store with addresses, sizes, names and ranges, lets it read an options file,
 * and checks what it serves, writes back and reports as JSON. Loading replaces what the store held
 * and reads the file at once; saving and the status then take the current values through a reader
 * callback, here one backed by a small array. The store and that array are shared by the tests, so
 * a test arms the store before looking at it, and clears the array when its result depends on
 * memory.
 */
#include "config/game_options.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;

namespace {

// A small guest memory for the store to read: bytes by physical address, zero elsewhere.
uint8_t g_ram[0x1000];
// The mask keeps the low 12 bits, so 0x80010010 reads g_ram[0x010] and no address can leave the
// array.
uint32_t fake_read8(uint32_t addr) { return g_ram[addr & 0xFFF]; }

// Options are held by column: index i in each vector describes one option. The mins and maxs may
// stay empty when arm passes null in their place.
struct Arm {
  std::vector<uint32_t> addrs;
  std::vector<uint8_t> sizes;
  std::vector<std::string> names;
  std::vector<int32_t> mins, maxs;
};

// The pointer array, and often the Arm itself, is gone by the time a test reads names back, so the
// store has to hold its own copies. The count comes from addrs, so the other columns that are
// passed must be at least as long.
void arm(const fs::path& file, const Arm& a, bool with_min = true, bool with_max = true) {
  std::vector<const char*> names;
  for (const std::string& n : a.names) names.push_back(n.c_str());
  game_options_load(file.c_str(), a.addrs.data(), a.sizes.data(), names.data(), with_min ? a.mins.data() : nullptr,
                    with_max ? a.maxs.data() : nullptr, static_cast<int>(a.addrs.size()));
}

Arm three_options() {
  return {{0x80010000, 0x80010010, 0x00010020}, {1, 2, 1}, {"volume", "difficulty", "subtitles"}, {0, 0, 0},
          {10, 1000, 1}};
}

std::string status_json() {
  std::vector<char> buf(65536);
  // The returned length is that of the whole text even when the buffer cuts it, so building the
  // string from n is valid as long as the status fits in these 65536 bytes.
  const size_t n = game_options_status_json_with(buf.data(), buf.size(), fake_read8);
  return std::string(buf.data(), n);
}

}  // namespace

TEST(GameOptionsStore, FileNameFromGameId) {
  // Separators, colons and control characters become "_", so "../../etc/passwd" turns into one
  // plain name, and an id that is empty, "." or ".." falls back to "game". The stem is cut to 247
  // bytes, which with ".options" makes 255, a common limit for file names. In the last row byte
  // 247 would be the first half of a two-byte character, so the cut moves back to 246.
  const std::pair<std::string, std::string> cases[] = {
      {"SLUS-00001", "SLUS-00001.options"},
      {"", "game.options"},
      {".", "game.options"},
      {"..", "game.options"},
      {"../../etc/passwd", ".._.._etc_passwd.options"},
      {"C:\\x:y", "C__x_y.options"},
      {"a\nb\x7f", "a_b_.options"},
      {"caf\xc3\xa9 game", "caf\xc3\xa9 game.options"},
      {std::string(300, 'x'), std::string(247, 'x') + ".options"},
      {std::string(246, 'x') + "\xc3\xa9\xc3\xa9", std::string(246, 'x') + ".options"},  // cut between characters
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(game_options_file_name(id), name) << id;
}

TEST(GameOptionsStore, SaveThenLoadRestoresValues) {
  SettingsTempDir dir;
  const fs::path file = dir / "game.options";
  std::memset(g_ram, 0, sizeof g_ram);
  g_ram[0x000] = 7;
  g_ram[0x010] = 0x34;
  g_ram[0x011] = 0x02;  // 0x0234 = 564
  arm(file, three_options());
  // The file does not exist yet, which is no error: the options stay armed and the save below
  // creates it.
  EXPECT_FALSE(game_options_store().file_opened);
  ASSERT_TRUE(game_options_save_with(fake_read8));
  EXPECT_EQ(read_file(file),
            "# Persistent game options. Written by the runtime on exit.\n"
            "format_version=1\nvolume=7\ndifficulty=564\nsubtitles=0\n");

  arm(file, three_options());
  const GameOptionsStore& s = game_options_store();
  EXPECT_TRUE(s.file_opened);
  EXPECT_TRUE(s.values_loaded);
  EXPECT_EQ(s.matched, 3);
  EXPECT_EQ(s.rejected, 0);
  EXPECT_EQ(game_options_value(0x80010010, 99), 564u);
  EXPECT_EQ(game_options_value(0xA0010010, 99), 564u);  // any segment of the same address
  EXPECT_EQ(game_options_value(0x00010000, 99), 7u);
  EXPECT_EQ(game_options_value(0x00010004, 99), 99u);
}

TEST(GameOptionsStore, TwoByteValueIsLittleEndian) {
  SettingsTempDir dir;
  std::memset(g_ram, 0, sizeof g_ram);
  g_ram[0x100] = 0x34;
  g_ram[0x101] = 0x12;
  arm(dir / "g.options", {{0x100}, {2}, {"w"}, {}, {}}, false, false);
  ASSERT_TRUE(game_options_save_with(fake_read8));
  EXPECT_NE(read_file(dir / "g.options").find("\nw=4660\n"), std::string::npos);
}

TEST(GameOptionsStore, NothingWrittenWhenAllZeroAndNothingLoaded) {
  SettingsTempDir dir;
  std::memset(g_ram, 0, sizeof g_ram);
  arm(dir / "g.options", three_options());
  EXPECT_FALSE(game_options_save_with(fake_read8));
  EXPECT_FALSE(fs::exists(dir / "g.options"));
  // All-zero values are held back while nothing was loaded; one non-zero byte is enough for the
  // save to write all three options, zeros included.
  g_ram[0x020] = 1;
  EXPECT_TRUE(game_options_save_with(fake_read8));
  EXPECT_EQ(read_file(dir / "g.options").substr(read_file(dir / "g.options").find("volume")),
            "volume=0\ndifficulty=0\nsubtitles=1\n");
}

// Each row: the file's text and what the store makes of it, for the three options above (ranges 0..10,
// 0..1000, 0..1).
TEST(GameOptionsStore, ReadingRules) {
  // matched counts accepted lines rather than options, so a repeated key gives 2 and the last
  // value wins. A space and a sign before the digits are accepted, text after them is ignored, and
  // "abc" reads as 0. A format_version of 2 drops the values read before it as well as those
  // after.
  struct Case {
    const char* text;
    int matched, rejected;
    bool version_rejected;
    uint32_t volume, difficulty;  // 99 when not served
  } cases[] = {
      {"volume=3\n", 1, 0, false, 3, 99},
      {"volume=0x0A\ndifficulty=010\n", 2, 0, false, 10, 8},  // hexadecimal and octal
      {"volume=11\n", 0, 1, false, 99, 99},
      {"volume=-1\ndifficulty= +999\n", 1, 1, false, 99, 999},
      {"volume = 3\n", 0, 0, false, 99, 99},  // the key keeps its space
      {"# volume=3\n\r\nvolume\n=5\n", 0, 0, false, 99, 99},
      {"volume=4junk\n", 1, 0, false, 4, 99},
      {"volume=abc\n", 1, 0, false, 0, 99},
      {"format_version=1\nvolume=2\n", 1, 0, false, 2, 99},
      {"volume=2\nformat_version=2\ndifficulty=5\n", 0, 0, true, 99, 99},
      {"volume=4294967298\n", 0, 1, false, 99, 99},           // never narrowed to 2 before the range test
      {"difficulty=9223372036854775808\n", 0, 1, false, 99, 99},  // beyond a long: saturates, out of range
      {"volume=1\nvolume=2\n", 2, 0, false, 2, 99},
      {"unknown=1\n", 0, 0, false, 99, 99},
  };
  SettingsTempDir dir;
  const fs::path file = dir / "g.options";
  for (const Case& c : cases) {
    write_file(file, c.text);
    // Arming again resets the counters and values, so no row sees what the row before it loaded.
    arm(file, three_options());
    const GameOptionsStore& s = game_options_store();
    EXPECT_EQ(s.matched, c.matched) << c.text;
    EXPECT_EQ(s.rejected, c.rejected) << c.text;
    EXPECT_EQ(s.version_rejected, c.version_rejected) << c.text;
    EXPECT_EQ(game_options_value(0x80010000, 99), c.volume) << c.text;
    EXPECT_EQ(game_options_value(0x80010010, 99), c.difficulty) << c.text;
  }
}

TEST(GameOptionsStore, LongLinesAreReadInPieces) {
  SettingsTempDir dir;
  const fs::path file = dir / "g.options";
  // The first 255 characters are one piece (no '='), the rest is a line of its own.
  write_file(file, std::string(255, 'x') + "volume=6\n");
  // Read as one line, the key would be 255 letters followed by "volume" and would match no option,
  // leaving the fallback 99.
  arm(file, three_options());
  EXPECT_EQ(game_options_value(0x80010000, 99), 6u);
}

// An options path naming a folder, a pipe or a file far over any real one is refused with a message and never
// waited on; no value is served.
TEST(GameOptionsStore, UnusableFilesAreRefused) {
  SettingsTempDir dir;
  const fs::path folder = dir / "folder.options", pipe = dir / "pipe.options", huge = dir / "huge.options";
  fs::create_directory(folder);
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // store that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  write_file(huge, "volume=3\n");
  // The file is stretched to 2 GiB without writing that much data. Its first line is still a valid
  // "volume=3", so the 99 below shows that the content was not used.
  fs::resize_file(huge, uintmax_t{2} << 30);
  for (const fs::path& file : {folder, pipe, huge}) {
    testing::internal::CaptureStderr();
    arm(file, three_options());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("corvaline: " + file.string() + " ignored: ", 0), 0u) << err;
    EXPECT_FALSE(game_options_store().file_opened) << file;
    EXPECT_EQ(game_options_value(0x80010000, 99), 99u) << file;
  }
}

TEST(GameOptionsStore, ArmingLimitsAndRanges) {
  SettingsTempDir dir;
  Arm many;
  // Forty options exceed the 32 that the store holds, and the rest are dropped. Entry i has size 2
  // when i is a multiple of 3 and the range -i..i, so index 5 must show -5 and 5.
  for (int i = 0; i < 40; ++i) {
    many.addrs.push_back(0x100 + i);
    many.sizes.push_back(i % 3 == 0 ? 2 : 1);
    many.names.push_back("opt" + std::to_string(i));
    many.mins.push_back(-i);
    many.maxs.push_back(i);
  }
  many.names[0] = std::string(40, 'n');
  arm(dir / "g.options", many);
  const GameOptionsStore& s = game_options_store();
  EXPECT_EQ(s.count, 32);
  EXPECT_EQ(s.name[0], std::string(31, 'n'));
  EXPECT_EQ(s.size[3], 2);
  EXPECT_EQ(s.size[4], 1);
  EXPECT_EQ(s.min[5], -5);
  EXPECT_EQ(s.max[5], 5);

  // Either bound may be missing on its own and then becomes the extreme of int32_t, which leaves
  // that side open.
  arm(dir / "g.options", many, false, true);
  EXPECT_EQ(game_options_store().min[5], INT32_MIN);
  EXPECT_EQ(game_options_store().max[5], 5);
  arm(dir / "g.options", many, true, false);
  EXPECT_EQ(game_options_store().min[5], -5);
  EXPECT_EQ(game_options_store().max[5], INT32_MAX);
  arm(dir / "g.options", many, false, false);
  EXPECT_EQ(game_options_store().max[5], INT32_MAX);

  // Only the shortened name matches on reading.
  write_file(dir / "g.options", std::string(40, 'n') + "=1\n" + std::string(31, 'n') + "=-1\n");
  arm(dir / "g.options", many);
  EXPECT_EQ(game_options_store().matched, 0);
  EXPECT_EQ(game_options_store().rejected, 1);  // -1 is below min 0

  std::vector<const char*> null_names(3, nullptr);
  const uint32_t addrs[3] = {1, 2, 3};
  const uint8_t sizes[3] = {1, 1, 1};
  game_options_load((dir / "g.options").c_str(), addrs, sizes, null_names.data(), nullptr, nullptr, 3);
  EXPECT_EQ(game_options_store().name[2], "f");
  // A null path disarms the store: the count drops from 3 to 0, and the save after it has nothing
  // to write.
  game_options_load(nullptr, addrs, sizes, null_names.data(), nullptr, nullptr, 3);
  EXPECT_EQ(game_options_store().count, 0);
  EXPECT_FALSE(game_options_save_with(fake_read8));
  game_options_load((dir / "g.options").c_str(), addrs, sizes, null_names.data(), nullptr, nullptr, 0);
  EXPECT_EQ(game_options_store().count, 0);
}

TEST(GameOptionsStore, LongPathIsKeptWhole) {
  SettingsTempDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 1100) deep /= std::string(100, 'd');
  fs::create_directories(deep);
  const fs::path file = deep / "g.options";
  std::memset(g_ram, 0, sizeof g_ram);
  g_ram[0] = 1;
  arm(file, {{0}, {1}, {"a"}, {}, {}}, false, false);
  EXPECT_EQ(game_options_store().path, file.string());
  ASSERT_TRUE(game_options_save_with(fake_read8));
  EXPECT_TRUE(fs::exists(file));
}

TEST(GameOptionsStore, SaveReplacesAtomically) {
  SettingsTempDir dir;
  const fs::path file = dir / "g.options";
  write_file(file, "volume=2\n");
  std::memset(g_ram, 0, sizeof g_ram);
  arm(file, three_options());
  // Returning false stops the replacement at the rename, so the old file must still be complete
  // afterwards. The hook stays set until it is cleared, which has to happen before the second
  // save.
  atomic_file_set_step_hook([](AtomicFileStep step) { return step != AtomicFileStep::Rename; });
  EXPECT_FALSE(game_options_save_with(fake_read8));
  atomic_file_set_step_hook(nullptr);
  EXPECT_EQ(read_file(file), "volume=2\n");
  EXPECT_TRUE(game_options_save_with(fake_read8));  // values were loaded: all-zero values are written
  EXPECT_EQ(read_file(dir / "g.options.bak"), "volume=2\n");
}

TEST(GameOptionsStore, StatusJsonParsesAndEscapes) {
  SettingsTempDir dir;
  const fs::path file = dir / "we\"ird\\dir" / "g.options";
  fs::create_directories(file.parent_path());
  write_file(file, "format_version=1\nvol\"ume=5\n");
  std::memset(g_ram, 0, sizeof g_ram);
  g_ram[0x010] = 0xFF;
  g_ram[0x011] = 0xFF;
  arm(file, {{0x80010000, 0x80010010, 0x20}, {1, 2, 1}, {"vol\"ume", "ti\ttle\xc3", "x\\y"}, {0, -5, 0}, {10, 5, 1}});
  const std::string json = status_json();
  write_file(dir / "status.json", json);
  std::string expected_path = file.string();
  // In the path a backslash is reported as "/", while in an option name it is escaped; a quote is
  // escaped in both.
  for (char& c : expected_path) {
    if (c == '\\') c = '/';
  }
  std::string escaped_path;
  for (char c : expected_path) {
    if (c == '"') escaped_path += '\\';
    escaped_path += c;
  }
  // The lone byte 0xC3 begins a two-byte character that never ends, so it is written as U+FFFD.
  // The cur field shows memory as it is, without the range test: 65535 stands beside a max of 5.
  EXPECT_EQ(json,
            "{\"count\":3,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,\"version_rejected\":0,"
            "\"format_version\":1,\"path\":\"" + escaped_path + "\",\"fields\":["
            "{\"name\":\"vol\\\"ume\",\"addr\":\"0x80010000\",\"size\":1,\"min\":0,\"max\":10,\"loaded\":5,\"valid\":1,\"cur\":0},"
            "{\"name\":\"ti\\ttle\\uFFFD\",\"addr\":\"0x80010010\",\"size\":2,\"min\":-5,\"max\":5,\"loaded\":0,\"valid\":0,\"cur\":65535},"
            "{\"name\":\"x\\\\y\",\"addr\":\"0x00000020\",\"size\":1,\"min\":0,\"max\":1,\"loaded\":0,\"valid\":0,\"cur\":0}]}");
  EXPECT_EQ(json_dump(dir / "status.json").substr(0, 12), "{\"count\": 3,");
}

TEST(GameOptionsStore, StatusJsonIsCutToCapacity) {
  SettingsTempDir dir;
  arm(dir / "g.options", three_options());
  const std::string full = status_json();
  char small[40];
  std::memset(small, 'Z', sizeof small);
  // The result is the full length even though just 39 characters and the terminator fit in 40
  // bytes. The fill of 'Z' would expose a missing terminator. A null buffer with capacity 0 is
  // allowed and measures the text.
  EXPECT_EQ(game_options_status_json_with(small, sizeof small, fake_read8), full.size());
  EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));
  EXPECT_EQ(game_options_status_json_with(nullptr, 0, fake_read8), full.size());
}

TEST(GameOptionsStore, ArmFromSchemaSaturatesRanges) {
  SettingsTempDir dir;
  std::vector<GameOptionField> fields(3);
  // With the range saturated, a=70000 passes; the low 32 bits of 4294967301 alone are 5 and would
  // refuse it. Option b declares no range, so its 7 and 9 are ignored and -3 passes. For c, 4 is
  // above 3, which is the one rejection.
  fields[0] = {"a", 0x10, 1, 0, true, -5000000000LL, 4294967301LL};  // cut to 32 bits this would be 5..5
  fields[1] = {"b", 0x11, 2, 0, false, 7, 9};                        // no range declared
  fields[2] = {"c", 0x12, 1, 0, true, 1, 3};
  write_file(dir / "g.options", "a=70000\nb=-3\nc=4\n");
  game_options_arm((dir / "g.options").string(), fields);
  const GameOptionsStore& s = game_options_store();
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.min[0], INT32_MIN);
  EXPECT_EQ(s.max[0], INT32_MAX);
  EXPECT_EQ(s.min[1], INT32_MIN);
  EXPECT_EQ(s.max[1], INT32_MAX);
  EXPECT_EQ(s.size[1], 2);
  EXPECT_EQ(s.matched, 2);
  EXPECT_EQ(s.rejected, 1);
  game_options_arm((dir / "g.options").string(), {});
  EXPECT_EQ(game_options_store().count, 3);  // an empty list leaves the store alone
}
