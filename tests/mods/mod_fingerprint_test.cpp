// Image fingerprints against Python's hashlib: plain files, cue sheets and their data files, CHDs by their
// decoded sectors (equal to the BIN chdman extracts), and the error texts.
#include <gtest/gtest.h>

#include <fstream>

#include "mods/mod_fingerprint.h"
#include "plan_pipeline_support.h"

namespace {

using namespace pipeline_test;
using mods_test::TempDir;

// Checks image_fingerprint against digests of whole files computed by a separate implementation.
// Each kind of image is paired with the file whose bytes it should stand for, and for a CHD that
// file is extracted with chdman. The last test damages images at different depths to reach each
// error text, and expects the fingerprint to be emptied each time.
TEST(ImageFingerprint, EqualsHashlib) {
  TempDir dir;
  const fs::path empty_file = dir.path / "empty.bin.part";
  std::ofstream(empty_file).close();
  const fs::path upper = dir.path / "GAME.CHD";
  fs::copy_file(fixture("game_cdlz.chd"), upper);
  // For a cue sheet the judge is a data file, never the text of the sheet; game.cue, which also
  // names audio files, answers to game.bin alone.
  struct Row {
    const char* name;
    fs::path path;
    fs::path judge;  // the file whose whole content hashlib digests
  } rows[] = {
      {"plain file", fixture("game.iso"), fixture("game.iso")},
      {"cue sheet", fixture("mode1.cue"), fixture("mode1.bin")},
      {"its data file", fixture("mode1.bin"), fixture("mode1.bin")},
      {"cue with audio files", fixture("game.cue"), fixture("game.bin")},
      {"empty file", empty_file, empty_file},
  };
  for (const Row& r : rows) {
    std::string fp, error;
    ASSERT_TRUE(image_fingerprint(r.path.string(), fp, &error)) << r.name << ": " << error;
    EXPECT_EQ(fp, hashlib_file(r.judge)) << r.name;
    EXPECT_EQ(fp.size(), 64u) << r.name;
  }
  // An empty path counts as success with an empty fingerprint, and the "x" shows that the old
  // value is cleared.
  std::string fp = "x";
  EXPECT_TRUE(image_fingerprint("", fp));
  EXPECT_EQ(fp, "");
  // Upper-case ".CHD" decodes: the same sectors as the lower-case original.
  std::string a, b;
  ASSERT_TRUE(image_fingerprint(upper.string(), a));
  ASSERT_TRUE(image_fingerprint(fixture("game_cdlz.chd").string(), b));
  EXPECT_EQ(a, b);
  // Equal fingerprints alone would not prove decoding, since the copy has the same bytes as the
  // original. Differing from the digest of the container file does.
  EXPECT_NE(a, hashlib_file(upper));
}

TEST(ImageFingerprint, ChdEqualsTheBinChdmanExtracts) {
  TempDir dir;
  const fs::path chd = dir.path / "one.chd";
  ASSERT_TRUE(sh("chdman createcd -f -i '" + fixture("mode1.cue").string() + "' -o '" + chd.string() + "'"));
  // extractcd writes the sheet to -o and the sectors to -ob; only the sectors are compared.
  ASSERT_TRUE(sh("chdman extractcd -f -i '" + chd.string() + "' -o '" + (dir.path / "out.cue").string() + "' -ob '" +
                 (dir.path / "out.bin").string() + "'"));
  std::string fp, error;
  ASSERT_TRUE(image_fingerprint(chd.string(), fp, &error)) << error;
  EXPECT_EQ(fp, hashlib_file(dir.path / "out.bin"));
}

TEST(ImageFingerprint, ErrorTexts) {
  TempDir dir;
  const fs::path missing = dir.path / "missing.iso";
  const fs::path bad_chd = dir.path / "bad.chd";
  mods_test::write_bytes(bad_chd, std::vector<uint8_t>(100, 7));
  // A CHD cut short does not open; one with damaged sector data opens, then a sector read fails.
  const fs::path cut = dir.path / "cut.chd";
  std::vector<uint8_t> whole = mods_test::read_bytes(fixture("game_none.chd"));
  std::vector<uint8_t> damaged = mods_test::read_bytes(fixture("game_cdlz.chd"));
  // Half a file keeps its header but loses what lies behind, so the failure comes at opening.
  whole.resize(whole.size() / 2);
  mods_test::write_bytes(cut, whole);
  const fs::path bad_data = dir.path / "damaged.chd";
  // Inverts 4096 bytes from the three-quarter mark and leaves the front intact so that the file
  // still opens. The last quarter must hold at least 4096 bytes, so the fixture must not be
  // smaller than 16384 or the loop runs past its end.
  for (size_t i = damaged.size() * 3 / 4; i < damaged.size() * 3 / 4 + 4096; ++i) damaged[i] ^= 0xFF;
  mods_test::write_bytes(bad_data, damaged);
  struct Row {
    fs::path path;
    std::string error;
  } rows[] = {
      {missing, "cannot fingerprint image: " + missing.string()},
      {bad_chd, "cannot decode image fingerprint: " + bad_chd.string()},
      {cut, "cannot decode image fingerprint: " + cut.string()},
      {bad_data, "cannot finish decoding image fingerprint: " + bad_data.string()},
      {dir.path, "cannot finish fingerprinting image: " + dir.path.string()},
  };
  // The folder row expects the "finish" text because Linux lets a folder be opened for reading and
  // fails at the first read.
  for (const Row& r : rows) {
    std::string fp = "x", error;
    EXPECT_FALSE(image_fingerprint(r.path.string(), fp, &error)) << r.path;
    EXPECT_EQ(fp, "");
    EXPECT_EQ(error, r.error);
  }
}

}  // namespace
