/*
 * Writes small option declarations to a temporary folder, reads them through the schema loader and
 * compares either the resulting fields or the exception text. The valid cases fix file order,
 * defaults and number conversion. The failing ones run through a table, where a helper turns the
 * exception into a string, so that a load that wrongly succeeds shows up as an empty one.
 */
#include "config/game_options.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;

namespace {

// The message of the exception `game_options_schema_load` raises for `toml`, or "" when it raises none.
std::string load_error(const fs::path& file, const std::string& toml) {
  write_file(file, toml);
  try {
    game_options_schema_load(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(GameOptionsSchema, MissingFileGivesEmptyList) {
  SettingsTempDir dir;
  // An empty path, a missing file and a file with just a comment each mean that no options are
  // declared, which is not an error.
  EXPECT_TRUE(game_options_schema_load({}).empty());
  EXPECT_TRUE(game_options_schema_load(dir / "game_options.toml").empty());
  write_file(dir / "game_options.toml", "# nothing declared\n");
  EXPECT_TRUE(game_options_schema_load(dir / "game_options.toml").empty());
}

TEST(GameOptionsSchema, ReadsOptionsInFileOrder) {
  SettingsTempDir dir;
  const fs::path file = dir / "game_options.toml";
  write_file(file,
             "[[option]]\nname = \"volume\"\naddr = \"0x8001F000\"\nsize = 1\nmax = 10\nmin = -2\n"
             "init_store_pc = \"80012345\"\n\n"
             "[[option]]\nname = \"volume\"\naddr = \"1f002\"\nsize = 2\nmin = 2\n\n"
             "[[option]]\nname = \"wide\"\naddr = \"0\"\nsize = 4294967297\nmax = 9223372036854775807\n");
  // A second TOML reader must accept the text first, so that a slip in the sample is not blamed on
  // the loader.
  ASSERT_NE(tomllib_dump(file), "ERROR");
  const std::vector<GameOptionField> f = game_options_schema_load(file);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].name, "volume");
  EXPECT_EQ(f[0].addr, 0x8001F000u);
  EXPECT_EQ(f[0].size, 1);
  EXPECT_EQ(f[0].init_store_pc, 0x80012345u);
  EXPECT_TRUE(f[0].has_range);
  EXPECT_EQ(f[0].min, -2);
  EXPECT_EQ(f[0].max, 10);
  EXPECT_EQ(f[1].addr, 0x1F002u);
  EXPECT_EQ(f[1].size, 2);
  EXPECT_FALSE(f[1].has_range);  // min without max declares no range
  EXPECT_EQ(f[1].min, 0);
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1, which satisfies the rule that a
  // size is 1 or 2.
  EXPECT_EQ(f[2].size, 1);  // the low 32 bits decide
  EXPECT_EQ(f[2].max, INT64_MAX);
}

TEST(GameOptionsSchema, Errors) {
  SettingsTempDir dir;
  const fs::path file = dir / "game_options.toml";
  const std::string head = "[[option]]\nname = \"v\"\naddr = \"10\"\n";
  struct Case {
    std::string toml;
    std::string message;  // the whole message, or its fixed prefix when it ends in "..."
  } cases[] = {
      {head + "size = 4\n", "game_options [[option]] 'v' size must be 1 or 2: 4"},
      {head + "size = -1\n", "game_options [[option]] 'v' size must be 1 or 2: -1"},
      {head + "size = 1\nmax = 3\nmin = 5\n", "game_options 'v' max (3) < min (5)"},
      {head + "size = 1\ninit_store_pc = \"zz\"\n",
       "config field 'game_options 'v' init_store_pc': expected hex string, got 'zz' (no hex digits)"},
      {"[[option]]\nname = \"v\"\naddr = \"x1\"\nsize = 1\n",
       "config field 'game_options [[option]] 'v' addr': expected hex string, got 'x1' (no hex digits)"},
      {"[[option]]\nname = \"v\"\naddr = 16\nsize = 1\n", "toml::value::as_string()..."},
      {"[[option]]\naddr = \"10\"\nsize = 1\n", "...name..."},
      {head, "...size..."},
      {head + "size = \"1\"\n", "toml::value::cast..."},
      {"option = 3\n", "toml::value::as_array()..."},
      {"option = [1]\n", "toml::value::as_table()..."},
      {"[[option]\n", "...error..."},
  };
  for (const Case& c : cases) {
    const std::string got = load_error(file, c.toml);
    const std::string& m = c.message;
    // Dots at both ends mean that the middle may stand anywhere: "...name..." has 10 characters,
    // and substr(3, 4) leaves "name". Dots at the end alone are cut off and the rest is searched
    // for; without dots the whole text must be equal. The two-sided form has to be tested first,
    // because it ends in dots too.
    if (m.size() > 6 && m.compare(0, 3, "...") == 0) {
      EXPECT_NE(got.find(m.substr(3, m.size() - 6)), std::string::npos) << c.toml << "\n" << got;
    } else if (m.size() > 3 && m.compare(m.size() - 3, 3, "...") == 0) {
      EXPECT_NE(got.find(m.substr(0, m.size() - 3)), std::string::npos) << c.toml << "\n" << got;
    } else {
      EXPECT_EQ(got, m) << c.toml;
    }
  }
}
