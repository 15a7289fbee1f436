// Opening keyed packs: the root, the scan of "replacements" and what it warns about, duplicates, statistics.
#include <sys/stat.h>

#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"

namespace {

namespace fs = std::filesystem;

using cvkeyed::KeyedTest;
using cvkeyed::write_text;

// The parts are the kind, mode, texture hash, region size, texel offset and texel size. In C16 a
// texel is one halfword, so both sizes are 32x16.
const char* kC16 = "texupload-C16-0123456789ABCDEF-32x16-0-0-32x16";
// Palette modes add a palette hash after the texture hash and a range of entries at the end. At
// four texels per halfword, the 64-wide region is 256 texels wide.
const char* kP4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15";

TEST_F(KeyedTest, OpenRefusesAMissingOrFileRoot) {
  // Starts as a non-null value that must not be used, so the check below proves that a failed open
  // writes null.
  KeyedEngine* e = reinterpret_cast<KeyedEngine*>(1);
  char error[128] = {};
  EXPECT_FALSE(keyed_open("", &e, error, sizeof error));
  EXPECT_EQ(e, nullptr);
  EXPECT_STREQ(error, "texture pack root is unset");
  EXPECT_FALSE(keyed_open("x", nullptr, error, sizeof error));
  EXPECT_STREQ(error, "texture pack root is unset");
  write_text(dir_ / "file", "x");
  std::string message;
  // An existing file is refused, while a missing path further down is accepted.
  EXPECT_EQ(open(dir_ / "file", &message), nullptr);
  EXPECT_EQ(message, "texture pack root is not a directory");
  // A root that does not exist yet is an empty pack.
  KeyedEngine* empty = open(dir_ / "nothing");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(stats(empty).replacements, 0u);
  EXPECT_EQ(std::string(stats(empty).root), (dir_ / "nothing").string());
}

TEST_F(KeyedTest, AReplacementsRootInAnyCaseMeansItsParent) {
  write_text(dir_ / "pack" / "RePlaceMents" / (std::string(kC16) + ".png"), "x");
  KeyedEngine* e = open(dir_ / "pack" / "RePlaceMents");
  ASSERT_NE(e, nullptr);
  // The engine steps up from the replacements folder itself, so dumps end up beside it and not
  // inside it.
  EXPECT_EQ(std::string(stats(e).root), (dir_ / "pack").string());
  EXPECT_EQ(stats(e).replacements, 1u);
  EXPECT_EQ(e->dumps_dir, (dir_ / "pack" / "dumps").string());
  // The trailing slash is dropped, so both ways of naming the pack report the same root.
  KeyedEngine* other = open(dir_ / "pack/");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(std::string(stats(other).root), (dir_ / "pack").string());
}

TEST_F(KeyedTest, TheScanWarnsAboutWhatItCannotUse) {
  const fs::path rep = dir_ / "pack" / "replacements";
  // The name is 193 characters long: 37 before the zeros, 144 zeros and 12 after. The offset still
  // has the value 0, so the refusal comes from its length, not its value.
  const std::string name193 = "texupload-C16-0123456789ABCDEF-32x16-" + std::string(144, '0') + "-0-32x16.png";
  struct Case {
    fs::path file;
    const char* warning;  // null: no warning, the file is an entry
  } cases[] = {
      {rep / (std::string(kC16) + ".png"), nullptr},
      {rep / "a" / (std::string(kP4) + ".webp"), nullptr},
      {rep / name193, "invalid or unsupported replacement filename"},
      {rep / "texupload-C16-0123456789ABCDEF-32x16-0-0-32x16-7.png", "invalid or unsupported replacement filename"},
      {rep / "vram-write-C16-0123456789ABCDEF-32x16-0-0-32x16.png", "invalid or unsupported replacement filename"},
      {rep / "texupload-C16-0123456789AB\\CDEF-32x16-0-0-32x16.png", "invalid or unsupported replacement filename"},
      {rep / "texpage-C16-0123456789ABCDEF-256x256-0-0-32x16.bmp", "unsupported replacement image format"},
      {rep / "readme.txt", nullptr},
      {rep / "other.png", nullptr},
  };
  for (const Case& c : cases) write_text(c.file, "x");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  const KeyedEngineStats s = stats(e);
  // Four rows have no warning, but two of them become entries. "readme.txt" and "other.png" do not
  // begin like a key, so they are passed over in silence.
  EXPECT_EQ(s.replacements, 2u);
  // One for each row with a warning. Four of those rows share the same text, so this count is what
  // accounts for them one by one.
  EXPECT_EQ(s.ignored, 5u);
  const std::string text = s.diagnostic;
  for (const Case& c : cases) {
    if (c.warning != nullptr) {
      EXPECT_NE(text.find(c.warning), std::string::npos) << c.warning;
    }
  }
  EXPECT_EQ(text.find("readme"), std::string::npos);
}

TEST_F(KeyedTest, DeepTreesAndLinks) {
  const fs::path rep = dir_ / "pack" / "replacements";
  fs::path deep = rep;
  // Builds d0 to d16. The path at16 below is its first 16 folders, so both files sit on one
  // branch.
  for (int i = 0; i < 17; ++i) deep /= "d" + std::to_string(i);
  write_text(deep / (std::string(kC16) + ".png"), "x");  // depth 17: its folder is never entered
  fs::path at16 = rep;
  for (int i = 0; i < 16; ++i) at16 /= "d" + std::to_string(i);
  // The hash differs from kC16, so the two files could not be merged as duplicates and the count
  // of 1 means that one was not reached.
  write_text(at16 / "texupload-C16-1123456789ABCDEF-32x16-0-0-32x16.png", "x");  // depth 16: still considered
  // The link points to a parent of its own folder; following it would scan the same tree again and
  // again.
  fs::create_directory_symlink(dir_ / "pack", rep / "back");                // not descended
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(stats(e).replacements, 1u);
  EXPECT_NE(diagnostic(e).find("replacement nesting exceeds 16 levels"), std::string::npos);

  // A link to itself cannot be resolved, and unlike a bad name this fails the whole open instead
  // of adding a warning.
  fs::create_symlink(rep / "loop.png", rep / "loop.png");
  std::string message;
  EXPECT_EQ(open(dir_ / "pack", &message), nullptr);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(message.rfind("cannot scan replacement directory: ", 0), 0u) << message;
}

TEST_F(KeyedTest, DuplicateKeysKeepTheFirstAndFlagIt) {
  const fs::path rep = dir_ / "pack" / "replacements";
  // The files are written with "b" before "a", so the entry kept below follows the sorted paths
  // and not the order of creation.
  write_text(rep / "b" / (std::string(kC16) + ".png"), "b");
  write_text(rep / "a" / (std::string(kC16) + ".png"), "a");
  write_text(rep / "c" / (std::string(kC16) + ".jpg"), "c");
  write_text(rep / (std::string(kP4) + ".png"), "p");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(stats(e).replacements, 2u);
  // Three files share the key, as the extension is not part of it, but they count as one ambiguous
  // key.
  EXPECT_EQ(stats(e).ambiguous, 1u);
  ASSERT_EQ(e->entries.size(), 2u);
  EXPECT_EQ(e->entries[0].path, (rep / "a" / (std::string(kC16) + ".png")).string());
  EXPECT_EQ(e->entries[0].ambiguous, 1);
  EXPECT_EQ(e->entries[1].ambiguous, 0);
}

TEST_F(KeyedTest, WarningsTextStopsGrowingButTheCountGoesOn) {
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 400; ++i) keyed_warn(e, "a warning of some length");
  EXPECT_EQ(stats(e).ignored, 400u);
  // A warning is still added whole while the text is at most 2047 long, so the end can overshoot
  // by a separator of 2 and this message of 24. All 400 messages would take 9600 characters.
  EXPECT_LE(e->warnings.size(), 2047u + 2 + 24);
  EXPECT_GT(e->warnings.size(), 2047u);
}

TEST_F(KeyedTest, NullEnginesAreHarmless) {
  KeyedEngineStats s;
  // s is not initialised, so the checks below show that the call fills it even without an engine.
  keyed_stats(nullptr, &s);
  EXPECT_EQ(s.root, nullptr);
  EXPECT_EQ(s.replacements, 0u);
  EXPECT_FALSE(keyed_linear_scaling(nullptr));
  EXPECT_EQ(keyed_generation(nullptr), 0u);
  KeyedSettings settings;
  keyed_get_settings(nullptr, &settings);
  // Without an engine the settings are zeros and not the defaults, where this threshold is 16.
  EXPECT_EQ(settings.dump_texture_width_threshold, 0);
  keyed_destroy(nullptr);
}

}  // namespace
