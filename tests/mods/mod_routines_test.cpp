// The small routines as tables: package-relative paths, hex text, encodings, versions and their order,
// canonical integer text, option values, ordered-integer constraints, channels and ids.
#include <gtest/gtest.h>

#include <map>

#include "mods/manifest/mod_constraints.h"
#include "mods/manifest/mod_encodings.h"
#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_paths.h"
#include "mods/manifest/mod_versions.h"

namespace {

using namespace CorvalineV4;

// A dot part is refused only when it is a whole component: "a..b" and "a/..b/c" pass, "a/../b"
// does not, with either separator. An empty component may stand in the middle ("a//b") but not at
// the end ("a//"). The length limit lies between 512 and 513 characters.
TEST(ModRoutines, SafeRelativePath) {
  const struct {
    // A std::string and not a char pointer, so that the rows built with an explicit length keep
    // what follows their NUL. As a C string "a\0b" would shrink to "a", a name of the accepted
    // kind, and the row would test nothing.
    std::string text;
    bool safe;
  } rows[] = {
      {"file.bin", true},
      {"a/b/c.bin", true},
      {"a\\b\\c.bin", true},
      {"a//b", true},
      {"x", true},
      {"a..b", true},
      {"a/..b/c", true},
      {std::string(512, 'a'), true},
      {"", false},
      {std::string(513, 'a'), false},
      {"/etc/passwd", false},
      {"\\share", false},
      {"C:", false},
      {"c:file", false},
      {"C:\\x", false},
      {"1:x", true},  // only a letter makes a drive
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {"a\\..\\b", false},
      {"..\\a", false},
      {"a/", false},
      {"a\\", false},
      {"a//", false},
      {std::string("a\0b", 3), false},
      {std::string("payload.bin\0.txt", 16), false},
  };
  for (const auto& r : rows) EXPECT_EQ(mod_is_safe_relative_path(r.text), r.safe) << r.text;
}

// On POSIX systems a backslash is an ordinary file name character, so without the conversion the
// first path would name one file called "a\b\c.bin" directly under /pkg.
TEST(ModRoutines, JoinTurnsBackslashesIntoSeparators) {
  EXPECT_EQ(mod_join_relative("/pkg", "a\\b\\c.bin"), std::filesystem::path("/pkg/a/b/c.bin"));
  EXPECT_EQ(mod_join_relative("/pkg", "a/b"), std::filesystem::path("/pkg/a/b"));
}

// Spaces, tabs, newlines and underscores are skipped and the digits left over must pair up: "a_b"
// is one byte, "abc" has half a byte too many and fails. Text holding nothing but separators
// succeeds with no bytes.
TEST(ModRoutines, Hex) {
  const struct {
    std::string text;
    bool ok;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"De ad_Be\tEF", true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"00ff10", true, {0x00, 0xFF, 0x10}},
      {"", true, {}},
      {" _ \n", true, {}},
      {"abc", false, {}},
      {"0g", false, {}},
      {"0x10", false, {}},
      {"-1", false, {}},
      {"a_b", true, {0xAB}},  // separators may even split a pair
  };
  for (const auto& r : rows) {
    // The vector starts non-empty so that both outcomes show. Success has to replace the content,
    // because the empty text must leave no bytes at all, and failure must keep 0x55.
    std::vector<uint8_t> bytes = {0x55};
    EXPECT_EQ(mod_parse_hex(r.text, bytes), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(bytes, r.bytes) << r.text;
    } else {
      EXPECT_EQ(bytes, std::vector<uint8_t>{0x55}) << "failure leaves the bytes alone";
    }
  }
}

// Names match exactly, with no case folding or trimming. The MIPS form has a width of 8 although
// its maximum is that of 32 bits, since a lui and an ori of four bytes each carry one half of the
// value.
TEST(ModRoutines, Encodings) {
  const struct {
    std::string name;
    bool ok;
    ModValueEncoding value;
    uint64_t width, max;
  } rows[] = {
      {"u8", true, kModEncodingU8, 1, 255},
      {"u16le", true, kModEncodingU16le, 2, 65535},
      {"u32le", true, kModEncodingU32le, 4, 4294967295u},
      {"mips_lui_ori_u32", true, kModEncodingMipsLuiOriU32, 8, 4294967295u},
      {"U8", false, {}, 0, 0},
      {"u16be", false, {}, 0, 0},
      {"u24le", false, {}, 0, 0},
      {"u64le", false, {}, 0, 0},
      {"", false, {}, 0, 0},
      {"u8 ", false, {}, 0, 0},
  };
  for (const auto& r : rows) {
    ModValueEncoding e = kModEncodingU8;
    EXPECT_EQ(mod_parse_encoding(r.name, e), r.ok) << r.name;
    // A refused name gives no encoding to index the two tables with, so the zeros in those rows
    // are not compared.
    if (!r.ok) continue;
    EXPECT_EQ(e, r.value);
    EXPECT_EQ(kModEncodingWidth[e], r.width);
    EXPECT_EQ(kModEncodingMax[e], r.max);
  }
}

// Three numbers are required and leading zeros are dropped, so "01.002.3" reads as 1, 2, 3. The
// first dash after them starts the prerelease and later dashes belong to it: "1.2.3-a-b" yields
// "a-b", while a bare trailing dash yields an empty one. A number beyond INT64_MAX makes the
// version invalid instead of wrapping.
TEST(ModRoutines, SemanticVersion) {
  const struct {
    std::string text;
    bool valid;
    int64_t major, minor, patch;
    std::string prerelease;
  } rows[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"10.0.0-beta.2", true, 10, 0, 0, "beta.2"},
      {"1.2.3-", true, 1, 2, 3, ""},
      {"1.2.3-rc1", true, 1, 2, 3, "rc1"},
      {"01.002.3", true, 1, 2, 3, ""},
      {"1.2.3-a-b", true, 1, 2, 3, "a-b"},
      {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
      {"9223372036854775808.0.0", false, 0, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"1.2.3+build", false, 0, 0, 0, ""},
      {"1.2.x", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {".1.2", false, 0, 0, 0, ""},
      {"+1.2.3", false, 0, 0, 0, ""},
      {" 1.2.3", false, 0, 0, 0, ""},
      {"-1.2.3", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
  };
  for (const auto& r : rows) {
    const SemanticVersion v = parse_semantic_version(r.text);
    EXPECT_EQ(v.valid, r.valid) << r.text;
    if (!r.valid) continue;
    EXPECT_EQ(v.major, r.major) << r.text;
    EXPECT_EQ(v.minor, r.minor) << r.text;
    EXPECT_EQ(v.patch, r.patch) << r.text;
    EXPECT_EQ(v.prerelease, r.prerelease) << r.text;
  }
}

// Prereleases compare as plain bytes, unlike the numeric identifiers of Semantic Versioning:
// "alpha.10" sorts before "alpha.2" because '1' is less than '2'. Rows with text that is no valid
// version come out in plain text order, so "1.2" precedes "1.2.3".
TEST(ModRoutines, VersionOrder) {
  const struct {
    std::string a, b;
    int sign;
  } rows[] = {
      {"1.2.10", "1.2.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"1.0.0-alpha.10", "1.0.0-alpha.2", -1},
      {"1.0.0-rc10", "1.0.0-rc9", -1},
      {"1.2.3-", "1.2.3", 0},
      {"01.2.3", "1.2.3", 0},
      {"banana", "cherry", -1},
      {"1.2", "1.2.3", -1},
      {"1.2.3", "1.2", 1},
      {"1.0.0-a", "1.0.0-ab", -1},
      {"1.0.0-\xC3", "1.0.0-a", 1},  // bytes compare unsigned
      {"9223372036854775807.0.0", "1.0.0", 1},
      {"", "", 0},
      {"", "1.0.0", -1},
  };
  for (const auto& r : rows) {
    const int got = mod_compare_versions(r.a, r.b);
    // Reduces the result to -1, 0 or 1, as callers may rely on its sign but not on its size.
    EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " vs " << r.b;
    // Swapping the arguments must flip the sign, and equal versions must give 0 both ways; an
    // order without this property would break sorting.
    const int back = mod_compare_versions(r.b, r.a);
    EXPECT_EQ((back > 0) - (back < 0), -r.sign) << r.b << " vs " << r.a;
  }
}

// Accepts just the text that printing the number would give, so a value has one spelling: plus
// signs, leading zeros, "-0", blanks and exponents are refused, and so are numbers outside
// int64_t.
TEST(ModRoutines, IntegerText) {
  const struct {
    std::string text;
    bool ok;
    int64_t value;
  } rows[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+5", false, 0},
      {"007", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"-0", false, 0},
      {"1e3", false, 0},
      {"7.0", false, 0},
      {"12abc", false, 0},
      {"0x10", false, 0},
      {std::string("5\0", 2), false, 0},
  };
  for (const auto& r : rows) {
    // No row has 12345 as its value, so finding it afterwards proves that a refused text left the
    // output alone.
    int64_t v = 12345;
    EXPECT_EQ(mod_parse_integer_text(r.text, v), r.ok) << r.text;
    EXPECT_EQ(v, r.ok ? r.value : 12345) << r.text;
  }
}

// Sets the fields without checking them, which lets a test build an option with a step of 0. Valid
// values are min plus a whole number of steps, up to max.
ModOption integer(int64_t min, int64_t max, int64_t step) {
  ModOption o;
  o.type = kModOptionInteger;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

TEST(ModRoutines, OptionValueValid) {
  ModOption boolean;
  ModOption choice;
  choice.type = kModOptionChoice;
  choice.choices = {{"low", "Low"}, {"high", "High"}};
  const ModOption grid = integer(0, 100, 5);
  const ModOption full = integer(INT64_MIN, INT64_MAX, 1);
  // From this minimum the grid holds three values: INT64_MIN, -1 and 9223372036854775806. The full
  // range spans 2^64 - 1, more than int64_t can hold, so a signed distance from the minimum would
  // overflow.
  const ModOption wide = integer(INT64_MIN, INT64_MAX, INT64_MAX);
  // With a step of 0 even the minimum is refused. The step has to be tested before it divides
  // anything, since a remainder by zero is undefined.
  const ModOption broken = integer(0, 10, 0);
  const struct {
    const ModOption* option;
    std::string value;
    bool ok;
  } rows[] = {
      {&boolean, "true", true},
      {&boolean, "false", true},
      {&boolean, "True", false},
      {&boolean, "1", false},
      {&choice, "low", true},
      {&choice, "LOW", false},
      {&choice, "", false},
      {&grid, "5", true},
      {&grid, "100", true},
      {&grid, "0", true},
      {&grid, "7", false},
      {&grid, "+5", false},
      {&grid, "05", false},
      {&grid, "105", false},
      {&grid, "-5", false},
      {&full, "-9223372036854775808", true},
      {&full, "9223372036854775807", true},
      {&wide, "-1", true},                   // distance 2^63 - 1 from the minimum
      {&wide, "9223372036854775806", true},  // distance 2 * (2^63 - 1)
      {&wide, "9223372036854775807", false},
      {&wide, "0", false},
      {&broken, "0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(mod_option_value_valid(*r.option, r.value), r.ok) << r.value;
}

// Neighbours are compared in the order listed and the first failing pair gives the reason: with 4,
// 2, 9 the pair a, b fails and c does not matter. Equal neighbours pass in both directions.
TEST(ModRoutines, OrderedIntegerSatisfied) {
  ModPackage pkg;
  for (const char* id : {"a", "b", "c"}) {
    ModOption o = integer(INT64_MIN, INT64_MAX, 1);
    o.feature = "f";
    o.id = id;
    o.label = std::string("Label ") + id;
    pkg.options.push_back(o);
  }
  ModConstraint up;
  up.feature = "f";
  up.options = {"a", "b", "c"};
  ModConstraint down = up;
  down.direction = 1;
  // The package has no option zz, yet its value still takes part, and the reason shows the bare id
  // where a label would stand.
  ModConstraint unknown = up;
  unknown.options = {"a", "zz"};
  // One option forms no pair, so its value is not even parsed and the text "x" passes.
  ModConstraint single = up;
  single.options = {"a"};
  // A constraint of another kind is refused without a reason, so a caller cannot count on a text
  // whenever the result is false.
  ModConstraint other = up;
  other.kind = kModConstraintRequiresFeature;
  const struct {
    const ModConstraint* c;
    std::map<std::string, std::string> values;
    bool ok;
    std::string reason;
  } rows[] = {
      {&up, {{"a", "1"}, {"b", "2"}, {"c", "2"}}, true, ""},
      {&up, {{"a", "4"}, {"b", "2"}, {"c", "9"}}, false, "Label a must be less than or equal to Label b"},
      {&up, {{"a", "1"}, {"b", "3"}, {"c", "2"}}, false, "Label b must be less than or equal to Label c"},
      {&down, {{"a", "4"}, {"b", "2"}, {"c", "2"}}, true, ""},
      {&down, {{"a", "1"}, {"b", "2"}, {"c", "0"}}, false, "Label a must be greater than or equal to Label b"},
      {&up, {{"a", "3"}, {"b", "3"}, {"c", "3"}}, true, ""},
      {&down, {{"a", "3"}, {"b", "3"}, {"c", "3"}}, true, ""},
      {&up, {{"a", "-9223372036854775808"}, {"b", "9223372036854775807"}, {"c", "9223372036854775807"}}, true, ""},
      {&down, {{"a", "-9223372036854775808"}, {"b", "9223372036854775807"}, {"c", "0"}}, false,
       "Label a must be greater than or equal to Label b"},
      {&up, {{"a", "+1"}, {"b", "2"}, {"c", "3"}}, false, "constraint references a non-integer value"},
      {&up, {{"a", "1"}, {"b", "2"}, {"c", "x"}}, false, "constraint references a non-integer value"},
      {&unknown, {{"a", "5"}, {"zz", "1"}}, false, "Label a must be less than or equal to zz"},
      {&single, {{"a", "x"}}, true, ""},
      {&other, {}, false, ""},
  };
  for (const auto& r : rows) {
    std::string reason;
    const auto value_of = [&](const std::string& id) {
      const auto it = r.values.find(id);
      return it == r.values.end() ? std::string() : it->second;
    };
    EXPECT_EQ(mod_ordered_integer_satisfied(pkg, *r.c, value_of, &reason), r.ok);
    EXPECT_EQ(reason, r.reason);
    mod_ordered_integer_satisfied(pkg, *r.c, value_of);  // no reason wanted
  }
}

TEST(ModRoutines, IdsLinksChannels) {
  EXPECT_TRUE(mod_is_id("a"));
  EXPECT_TRUE(mod_is_id("a-b_c.d9"));
  EXPECT_FALSE(mod_is_id("a b"));
  EXPECT_FALSE(mod_is_id("\xE2\x82\xAC"));
  EXPECT_FALSE(mod_is_id(std::string("a\0", 2)));
  EXPECT_TRUE(mod_is_http_url("https://x"));
  EXPECT_TRUE(mod_is_http_url("http://"));
  EXPECT_FALSE(mod_is_http_url("Http://x"));
  EXPECT_FALSE(mod_is_http_url("https:/x"));
  EXPECT_FALSE(mod_is_http_url(""));
  ModChannel c = kModChannelStable;
  EXPECT_TRUE(mod_parse_channel("experimental", c));
  EXPECT_EQ(c, kModChannelExperimental);
  EXPECT_FALSE(mod_parse_channel("Developer", c));
  EXPECT_EQ(c, kModChannelExperimental);
  EXPECT_STREQ(mod_channel_name(2), "developer");
  EXPECT_STREQ(mod_channel_name(1), "experimental");
  EXPECT_STREQ(mod_channel_name(0), "stable");
  EXPECT_STREQ(mod_channel_name(7), "stable");
}

}  // namespace
