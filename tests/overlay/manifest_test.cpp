// The ".ranges" grammar and the library file names, case by case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/manifest.h"

namespace {

// One row of the grammar table. `what` becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores; `functions` is compared only when `ok` is true.
struct ManifestCase {
  const char* what;
  std::string text;
  bool ok;
  size_t functions;
};

// The smallest valid manifest: F gives an entry and its CRC, R a start and a length, all in
// hexadecimal. The range covers 0x80100000 up to but not including 0x80100020.
const std::string kOne = "F 80100000 1234ABCD\nR 80100000 20\n";

// A comment line of `length` characters, the newline not counted: line_of(128) is "#", 127 times
// "x" and the newline. The length must be at least 1, because length - 1 wraps around for 0.
std::string line_of(size_t length) { return "#" + std::string(length - 1, 'x') + "\n"; }

class ManifestGrammar : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestGrammar, AcceptsOrRejectsWhole) {
  const ManifestCase& c = GetParam();
  OverlayManifest m;
  std::string error;
  EXPECT_EQ(overlay_manifest_parse_text(c.text, &m, &error), c.ok) << error;
  // For a rejected text only the verdict is checked, not what the manifest object then holds.
  if (c.ok) {
    EXPECT_EQ(m.candidates.size(), c.functions);
  }
}

// The limit of 128 counts neither the newline nor a carriage return before it; insert(128, "\r")
// places one exactly there. The explicit length 6 keeps the zero byte inside its string, which
// would otherwise end at it. In range_past_8mb, 0x7FFFF8 + 0x10 = 0x800008 passes the end at
// 0x800000 by 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, ManifestGrammar,
    testing::Values(ManifestCase{"one_function", kOne, true, 1},
                    ManifestCase{"range_before_any_function_ignored", "R 80100000 20\n" + kOne, true, 1},
                    ManifestCase{"function_without_range", "F 80100000 0\n", false, 0},
                    ManifestCase{"entry_outside_its_ranges", "F 80100040 0\nR 80100000 20\n", false, 0},
                    ManifestCase{"two_functions_one_entry", kOne + kOne, false, 0},
                    ManifestCase{"line_of_128_accepted", line_of(128) + kOne, true, 1},
                    ManifestCase{"line_of_129_rejected", line_of(129) + kOne, false, 0},
                    ManifestCase{"crlf_line_of_128_accepted", line_of(128).insert(128, "\r") + kOne, true, 1},
                    ManifestCase{"byte_0x00", std::string("# a\0b\n", 6) + kOne, false, 0},
                    ManifestCase{"byte_0x80", "# caf\x80\n" + kOne, false, 0},
                    ManifestCase{"second_segment", "S 80000000\nS 80000000\n" + kOne, false, 0},
                    ManifestCase{"segment_after_function", kOne + "S 80000000\n", false, 0},
                    ManifestCase{"segment_not_allowed", "S 40000000\n" + kOne, false, 0},
                    ManifestCase{"entry_in_other_segment", "S A0000000\n" + kOne, false, 0},
                    ManifestCase{"kseg1_entry_kseg0_range", "S A0000000\nF A0100000 1\nR 80100000 20\n", true, 1},
                    ManifestCase{"nine_digit_number", "F 080100000 1\nR 80100000 20\n", false, 0},
                    ManifestCase{"trailing_garbage", "F 80100000 1 x\nR 80100000 20\n", false, 0},
                    ManifestCase{"zero_length_range", kOne + "R 80100100 0\n", false, 0},
                    ManifestCase{"seventeenth_range",
                                 [] {
                                   std::string t = "F 80100000 1\n";
                                   // The sum is printed in decimal and its digits are read as
                                   // hexadecimal: i = 1 gives "80100100" and i = 16 gives
                                   // "80101600". The ranges thus lie 0x100 apart, do not overlap,
                                   // and the first holds the entry, so only their number can cause
                                   // the refusal.
                                   for (int i = 0; i < 17; ++i) t += "R " + std::to_string(80100000 + i * 100) + " 4\n";
                                   return t;
                                 }(),
                                 false, 0},
                    ManifestCase{"overlapping_ranges", kOne + "R 80100010 20\n", false, 0},
                    ManifestCase{"range_past_8mb", "F 807FFFF8 1\nR 807FFFF8 10\n", false, 0},
                    ManifestCase{"unknown_words_and_comments", "FOO 1\n# note\n\n" + kOne + "X 1 2\n", true, 1},
                    ManifestCase{"second_pair_id", "P 1\nP 2\n" + kOne, false, 0},
                    ManifestCase{"no_function", "S 80000000\n", false, 0}),
    [](const testing::TestParamInfo<ManifestCase>& info) { return std::string(info.param.what); });

// An unknown suffix and a repeated line both give -1, and no line at all gives 0. None of them
// makes the parse fail, so the functions remain usable.
TEST(ManifestProvenance, OnlyTheTwoSuffixesAreKnown) {
  struct Row {
    const char* line;
    int provenance;
  } rows[] = {{"# corvaline overlay provenance hosted-v1\n", 1},
              {"# corvaline overlay provenance orphan-v1\n", 2},
              {"# corvaline overlay provenance guessed-v1\n", -1},
              {"# corvaline overlay provenance hosted-v2\n", -1},
              {"# corvaline overlay provenance hosted-v1\n# corvaline overlay provenance hosted-v1\n", -1},
              {"", 0}};
  for (const Row& r : rows) {
    OverlayManifest m;
    // The error pointer may be null, as here, when the caller does not want the text.
    ASSERT_TRUE(overlay_manifest_parse_text(std::string(r.line) + kOne, &m, nullptr)) << r.line;
    EXPECT_EQ(m.provenance, r.provenance) << r.line;
  }
}

// The pair id fills all 64 bits, and lower-case digits are accepted. The separate flag tells an
// absent id from one whose value is 0.
TEST(ManifestPairId, SixteenDigits) {
  OverlayManifest m;
  ASSERT_TRUE(overlay_manifest_parse_text("P 0123456789abcdef\n" + kOne, &m, nullptr));
  EXPECT_TRUE(m.has_pair_id);
  EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
}

// A name is eight hexadecimal digits of region, an underscore, eight of key, optionally another
// underscore and eight digits, then ".so". Either case is accepted; a missing digit, another
// separator or another suffix refuses the name.
TEST(LibraryNames, ShapeOfTheFileName) {
  struct Row {
    const char* name;
    bool library;
    uint32_t region, key;
  } rows[] = {{"00100000_1234abcd.so", true, 0x00100000u, 0x1234ABCDu},
              {"0010A000_DEADbeef.so", true, 0x0010A000u, 0xDEADBEEFu},
              {"00100000_1234abcd_00000001.so", true, 0x00100000u, 0x1234ABCDu},
              {"0100000_1234abcd.so", false, 0, 0},
              {"00100000-1234abcd.so", false, 0, 0},
              {"00100000_1234abcg.so", false, 0, 0},
              {"00100000_1234abcd.dll", false, 0, 0},
              {"00100000_1234abcd_0000001.so", false, 0, 0}};
  for (const Row& r : rows) {
    uint32_t region = 0, key = 0;
    EXPECT_EQ(overlay_library_name_parse(r.name, &region, &key), r.library) << r.name;
    // The outputs are compared only for accepted names; the zeros in the other rows are fillers.
    if (r.library) {
      EXPECT_EQ(region, r.region) << r.name;
      EXPECT_EQ(key, r.key) << r.name;
    }
  }
}

// The component is matched without regard to case and with a trailing slash allowed. A path that
// names no segment counts as KSEG0, 0x80000000.
TEST(LibraryDirectories, SegmentFromTheLastComponent) {
  EXPECT_EQ(overlay_directory_segment("/c/g/gcc/linux-x64/cg18/seg-kuseg"), 0u);
  EXPECT_EQ(overlay_directory_segment("/c/g/gcc/linux-x64/cg18/SEG-KSEG1/"), 0xA0000000u);
  EXPECT_EQ(overlay_directory_segment("/c/g/gcc/linux-x64/cg18"), 0x80000000u);
}

}  // namespace

// The file reader refuses what is no manifest before reading it: a folder, and a file past the cap (which an
// earlier reader took whole, however large).
TEST(ManifestFile, RefusedUnreadPastTheCap) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char pattern[] = "/tmp/cv_manifest_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::filesystem::path big = dir / "big.manifest";
  { std::ofstream(big) << "x"; }
  // The stream above is closed by its own scope before the file is resized. Growing it to one byte
  // past the cap sets the size without the test writing that much data.
  std::filesystem::resize_file(big, OVERLAY_MANIFEST_CAP + 1);
  const struct {
    const char* what;
    std::filesystem::path path;
    const char* message;
  } rows[] = {
      {"past the cap", big, "is larger than"},
      {"a folder", dir, "cannot open"},
      {"missing", dir / "none.manifest", "cannot open"},
  };
  for (const auto& row : rows) {
    OverlayManifest m;
    std::string error;
    EXPECT_FALSE(overlay_manifest_parse(row.path.string(), &m, &error)) << row.what;
    // Only a fragment of the message is looked for, so its other wording can change without
    // breaking the test.
    EXPECT_NE(error.find(row.message), std::string::npos) << row.what << ": " << error;
  }
  std::filesystem::remove_all(dir);
}
