// Manifests from anyone: deep nesting, long dotted keys, crowded lines and oversized texts are refused by the
// guard before the TOML library sees them; bytes above 0x7F are refused in ids and keys.
#include "config/toml_guard.h"
#include "mods_fixture.h"

namespace cvtest {
namespace {

// Checks the limits that toml_guard_check puts on size, nesting, dotted keys, values per line and
// UTF-8. Most texts are built with repeat() so that they land just on or just past one limit. The
// manifest rows go through run_rows of the fixture, with an empty message meaning that the text is
// accepted, while the TomlGuard tests call the guard directly and can pass their own limits.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ManifestTest, GuardRefusesHostileTexts) {
  // 200000 brackets stay below the 262144-byte limit, so it is the nesting check that refuses this
  // text.
  const std::string nested_arrays = head(1, "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n");
  // Each level takes six bytes, about 600000 in total, so the size check answers before nesting is
  // looked at.
  const std::string nested_tables = head(1, "x = " + repeat("{a = ", 100000) + "1" + repeat("}", 100000) + "\n");
  const std::string mixed = head(1, "x = " + repeat("[{a=", 30000) + "1" + repeat("}]", 30000) + "\n");
  const std::string dotted = head(1, repeat("a.", 90000) + "b = 1\n");
  const std::string crowded = head(1, "x = [" + repeat("1,", 50000) + "1]\n");
  const std::string big = head(1, "description = \"" + std::string(2 << 20, 'x') + "\"\n");
  // The length of the manifest around an empty description. Filling it with 262144 - frame
  // characters makes the whole text exactly 262144 bytes, and one more character passes the limit.
  const size_t frame = head(1, "description = \"\"\n").size();
  const std::string at_limit = head(1, "description = \"" + std::string(262144 - frame, 'x') + "\"\n");
  const std::string past_limit = head(1, "description = \"" + std::string(262145 - frame, 'x') + "\"\n");
  // Counts include the last item: 63 times "a." plus "b" is 64 key parts, and 1023 times "1," plus
  // "1" is 1024 values. Values are counted per line, so 5001 of them spread over lines pass.
  // Brackets, dots and commas in strings or comments do not count: 2000 times four characters
  // gives the description of 8000. In the row with five closing quotes, the first two belong to
  // the string and the last three end it.
  std::vector<Row> rows = {
      {"100000 nested arrays", nested_arrays, "TOML nesting is deeper than 64 levels"},
      {"100000 nested inline tables are too long already", nested_tables, "TOML text is larger than 262144 bytes"},
      {"arrays of inline tables", mixed, "TOML nesting is deeper than 64 levels"},
      {"90000 dotted-key parts", dotted, "TOML key has more than 64 dotted parts"},
      {"50000 values on one line", crowded, "TOML line holds more than 1024 values"},
      {"2 MiB of text", big, "TOML text is larger than 262144 bytes"},
      {"text of exactly 256 KiB", at_limit, ""},
      {"one byte more", past_limit, "TOML text is larger than 262144 bytes"},
      {"64 levels of nesting", head(1, "x = " + repeat("[", 64) + repeat("]", 64) + "\n"), ""},
      {"65 levels of nesting", head(1, "x = " + repeat("[", 65) + repeat("]", 65) + "\n"),
       "TOML nesting is deeper than 64 levels"},
      {"64 dotted parts", head(1, repeat("a.", 63) + "b = 1\n"), ""},
      {"65 dotted parts", head(1, repeat("a.", 64) + "b = 1\n"), "TOML key has more than 64 dotted parts"},
      {"1024 values on one line", head(1, "x = [" + repeat("1,", 1023) + "1]\n"), ""},
      {"1025 values on one line", head(1, "x = [" + repeat("1,", 1024) + "1]\n"), "TOML line holds more than 1024 values"},
      {"many values over many lines", head(1, "x = [\n" + repeat("1,\n", 5000) + "1]\n"), ""},
      {"brackets, dots and commas inside strings and comments",
       head(1, "description = \"" + repeat("[{.,", 2000) + "\"\nlicense = '" + repeat("[{.,", 2000) + "'\n" +
                   "author = \"\"\"\n" + repeat("[{.,\\\"", 500) + "\"\"\"\nsource_name = '''" + repeat("[{.,", 500) +
                   "'''\n# " + repeat("[{.,", 2000) + "\n"),
       "", false, [](const ModPackage& p) { EXPECT_EQ(p.description.size(), 8000u); }},
      {"multi-line string closing with extra quotes", head(1, "author = \"\"\"a[[[[\"\"\"\"\"\nlicense = \"[\"\n"), "",
       false, [](const ModPackage& p) { EXPECT_EQ(p.author, "a[[[[\"\""); }},
      {"id with bytes above 0x7F", "format_version = 1\nid = \"\xC3\xA9t\xC3\xA9\"\nversion = \"1.0.0\"\nname = \"n\"\n",
       "invalid package id"},
      {"feature id with bytes above 0x7F", head(1) + "[[feature]]\nid = \"f\xE2\x82\xAC\"\nname = \"F\"\n",
       "invalid or duplicate feature id"},
      {"key with bytes above 0x7F is ignored", head(1, "\"\xC3\xA9\" = 1\n"), ""},
      {"requirement key with bytes above 0x7F", head(9) + kFeature + "[[requirement]]\n\"f\xC3\xA9\" = 1\n",
       "requirement has unknown field: f\xC3\xA9"},
      {"option id with bytes above 0x7F", head(9) + kFeature + bool_option("b\xC3\xA9"), "invalid or duplicate option id"},
  };
  // These rows are picked by position, so a new row must go after the first four or this range
  // must change with it.
  for (size_t i = 0; i < 4; ++i) rows[i].tomllib = false;  // Python recurses as deep as the text nests
  run_rows(rows);
}

TEST(TomlGuard, DeepInlineTablesUnderAWiderSizeLimit) {
  TomlGuardLimits wide;
  // 4 MiB leaves room for the text of about 600000 bytes, so this time the nesting check is
  // reached.
  wide.max_bytes = 4u << 20;
  std::string message;
  EXPECT_FALSE(toml_guard_check("x = " + repeat("{a = ", 100000) + "1" + repeat("}", 100000) + "\n", message, wide));
  EXPECT_EQ(message, "TOML nesting is deeper than 64 levels");
}

TEST(TomlGuard, LimitsAreParameters) {
  std::string message;
  TomlGuardLimits tight;
  // The limits are inclusive: "[[1]]" with two levels passes and three fail. The other texts stay
  // within 20 bytes, so their own limit is the one that answers; the string of digits has 21.
  tight.max_bytes = 20;
  tight.max_nesting = 2;
  tight.max_key_parts = 2;
  tight.max_values_per_line = 2;
  EXPECT_TRUE(toml_guard_check("a = [[1]]", message, tight));
  EXPECT_FALSE(toml_guard_check("a = [[[1]]]", message, tight));
  EXPECT_EQ(message, "TOML nesting is deeper than 2 levels");
  EXPECT_FALSE(toml_guard_check("a.b.c = 1", message, tight));
  EXPECT_EQ(message, "TOML key has more than 2 dotted parts");
  EXPECT_FALSE(toml_guard_check("a=[1,2,3]", message, tight));
  EXPECT_EQ(message, "TOML line holds more than 2 values");
  EXPECT_TRUE(toml_guard_check("a = [1, 2]", message, tight));
  EXPECT_FALSE(toml_guard_check("123456789012345678901", message, tight));
  EXPECT_EQ(message, "TOML text is larger than 20 bytes");
  EXPECT_TRUE(toml_guard_check("x = 1.5", message, tight));
  EXPECT_TRUE(toml_guard_check("", message));
  // The guard does not report syntax errors. Unclosed strings, and a text that stops right after a
  // backslash, have to end the scan at the end of the text and be accepted.
  EXPECT_TRUE(toml_guard_check("\"unterminated [[[[", message));
  EXPECT_TRUE(toml_guard_check("'''unterminated", message));
  EXPECT_TRUE(toml_guard_check("a = \"\\", message));
}

// TOML text is UTF-8: malformed sequences (which made the parser read past the text's end, found by fuzzing)
// are refused before parsing, well-formed ones of every length pass.
TEST(TomlGuard, MalformedUtf8IsRefused) {
  std::string message;
  // The texts cover bytes that cannot start a character, sequences cut short, an overlong form, a
  // surrogate, a value above U+10FFFF and a five-byte form, the last one inside a comment. The
  // literal before "f" is split because the hex escape would otherwise take the f as another
  // digit.
  for (const char* bad : {"'\xFF\xFF\xFF\xFF'\xFF\xFF f", "'\xB3\xB3\xB3" "f'", "a = \"\xC3\"", "a = '\xC0\xAF'",
                          "a = '\xED\xA0\x80'", "a = '\xF4\x90\x80\x80'", "a = '\xE2\x82'", "# \xF8\x88\x80\x80\x80"}) {
    // Cleared so that the message of the previous text cannot satisfy the check for this one.
    message.clear();
    EXPECT_FALSE(toml_guard_check(bad, message)) << bad;
    EXPECT_EQ(message, "TOML text is not valid UTF-8");
  }
  // Holds sequences of two, three and four bytes.
  EXPECT_TRUE(toml_guard_check("a = 'caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAE'", message));
}

}  // namespace
}  // namespace cvtest
