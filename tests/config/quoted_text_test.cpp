#include "config/quoted_text.h"

#include "settings_fixture.h"

TEST(QuotedText, TomlEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\games\\bios", "\"C:\\\\games\\\\bios\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b\x7f", "\"\\u001B\\u007F\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_quoted(c.in), c.out);
}

static std::string hex_of(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned loop variable keeps both digit indexes in 0..15; byte 0xC3 gives c3, as Python's
  // hex() prints it.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(QuotedText, TomlQuotedTextReadsBackThroughTomllib) {
  SettingsTempDir dir;
  // The explicit length of 18 keeps the bytes after the embedded NUL.
  const std::string nasty = std::string("q\"b\\n\nr\rt\tz\0e\x01\x1f\x7f\xc3\xa9", 18);
  write_file(dir / "t.toml", "k = " + toml_quoted(nasty) + "\n");
  EXPECT_EQ(python_on_file("import sys, tomllib\n"
                           "print(tomllib.load(open(sys.argv[1], \"rb\"))[\"k\"].encode().hex())",
                           dir / "t.toml"),
            hex_of(nasty) + "\n");
}

TEST(QuotedText, JsonEscapesAndRepairsBrokenUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"x\ny\x01", "x\\ny\\u0001"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"cut\xc3", "cut\\uFFFD"},        // a name shortened inside a character
      {"\xed\xa0\x80", "\\uFFFD\\uFFFD\\uFFFD"},  // an encoded surrogate
      {"\xc0\xaf", "\\uFFFD\\uFFFD"},   // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    json_escape_append(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}
