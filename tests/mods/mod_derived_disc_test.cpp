// Derived discs through the real xdelta3: a VCDIFF made with "xdelta3 -e -s", the cached image against a decode
// by hand, the cache's reuse rules, the decoder's failures, the checks of size and digest, the cue sheet's FILE
// lines and the derived cue sheet published beside the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cdrom/cue_sheet.h"
#include "mods/mod_fingerprint.h"
#include "mods/plan/mod_derived_disc.h"
#include "plan_pipeline_support.h"

namespace {

using namespace pipeline_test;
using CorvalineV4::ModPlanDerivedDisc;
using mods_test::TempDir;

// Sixty-four characters, which the build uses as the stem of both cache files, kPlan + ".bin" and
// kPlan + ".cue". The two halves differ, so a name cut short or swapped would not match.
const std::string kPlan = std::string(32, 'a') + std::string(32, 'b');

std::string read_text(const fs::path& p) {
  const std::vector<uint8_t> b = mods_test::read_bytes(p);
  return std::string(b.begin(), b.end());
}

// The stock disc (game.cue with its three files) copied into the test folder, a changed data track, and the
// VCDIFF between them.
class DerivedDisc : public ::testing::Test {
 protected:
  // The order matters: the patch needs both images on disk, and the digests and the size can only
  // be taken once the patch and the target exist. The values in disc_ therefore describe files
  // made in this run, not constants.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    stock_ = dir_->path / "stock";
    fs::create_directories(stock_);
    for (const char* f : {"game.cue", "game.bin", "game (track 2).bin", "game (track 3).bin"}) {
      fs::copy_file(fixture(f), stock_ / f);
    }
    std::vector<uint8_t> target = mods_test::read_bytes(stock_ / "game.bin");
    // XOR with a nonzero value is sure to change each of the 100 bytes. They lie in one raw
    // sector, since 5000 / 2352 and 5099 / 2352 are both 2.
    for (size_t i = 5000; i < 5100; ++i) target[i] ^= 0x5A;
    // One more raw sector makes the target longer than the stock image, so an unpatched copy of
    // the stock could not pass the size check.
    target.resize(target.size() + 2352, 0x11);
    mods_test::write_bytes(dir_->path / "target.bin", target);
    patch_ = dir_->path / "pkg" / "disc.vcdiff";
    fs::create_directories(patch_.parent_path());
    ASSERT_TRUE(sh("xdelta3 -e -f -s '" + (stock_ / "game.bin").string() + "' '" +
                   (dir_->path / "target.bin").string() + "' '" + patch_.string() + "'"));
    // The mods folder sits one level down, in "app", because the decoder test puts its own xdelta3
    // in the parent of mods_.
    mods_ = dir_->path / "app" / "mods";
    fs::create_directories(mods_);
    runtime_with_stock(mods_, stock_ / "game.cue");
    disc_.patch_path = patch_;
    ASSERT_TRUE(image_fingerprint(patch_.string(), disc_.patch_sha256));
    disc_.output_size = int64_t(target.size());
    // The expected digest comes from the target itself, not from decoder output, so a wrong decode
    // cannot confirm itself.
    disc_.output_sha256 = hashlib_file(dir_->path / "target.bin");
    disc_.package_id = "demo.disc";
    // A value inherited from the shell would choose another decoder and change what the tests run.
    unsetenv("CORVALINE_XDELTA3");
  }
  // The environment belongs to the whole process, so a value set by one test would otherwise reach
  // the next.
  void TearDown() override { unsetenv("CORVALINE_XDELTA3"); }

  // Captures standard output around the build, because the messages are part of what is tested.
  // The capture is ended before the return whether the build worked or not, and *printed is
  // replaced even by an empty text, so a silent second build does not keep the first one's lines.
  bool build(fs::path& out, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    const bool ok = mod_derived_disc_build(kPlan, {disc_}, out);
    const std::string text = testing::internal::GetCapturedStdout();
    if (printed) *printed = text;
    return ok;
  }
  // No decoder output is left in the cache after a failure.
  void expect_no_temporary() {
    // With the error code a cache folder that does not exist gives an empty iteration instead of
    // an exception, so a build that failed before making the folder passes too.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mods_ / "cache", ec)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
  }
  fs::path cached() const { return mods_ / "cache" / (kPlan + ".bin"); }

  std::unique_ptr<TempDir> dir_;
  fs::path stock_, patch_, mods_;
  ModPlanDerivedDisc disc_;
};

TEST_F(DerivedDisc, BuildsEqualToDecodingByHandThenReuses) {
  fs::path out;
  std::string printed;
  ASSERT_TRUE(build(out, &printed)) << mod_runtime_state().last_error;
  EXPECT_EQ(out, cached());
  EXPECT_EQ(printed, "corvaline: building derived disc for demo.disc...\ncorvaline: cached derived disc " +
                         cached().string() + "\n");
  const fs::path by_hand = dir_->path / "by_hand.bin";
  ASSERT_TRUE(sh("xdelta3 -d -f -s '" + (stock_ / "game.bin").string() + "' '" + patch_.string() + "' '" +
                 by_hand.string() + "'"));
  // Both digests come from sha256sum, outside the program's own hashing. The cut keeps the 64 hex
  // digits and drops the file name, which differs between the two.
  EXPECT_EQ(mods_test::run("sha256sum '" + out.string() + "' | cut -c1-64"),
            mods_test::run("sha256sum '" + by_hand.string() + "' | cut -c1-64"));
  expect_no_temporary();

  // Exact size: used as it is, silently, even with other content.
  std::vector<uint8_t> other(size_t(disc_.output_size), 0);
  // The zeros have the planned size but not the planned digest. The build accepting them shows
  // that reuse is decided by size alone and that the digest is checked only when the image is
  // made.
  mods_test::write_bytes(cached(), other);
  ASSERT_TRUE(build(out, &printed));
  EXPECT_EQ(printed, "");
  EXPECT_EQ(mods_test::read_bytes(cached()), other);

  // One byte short: built again.
  other.pop_back();
  // At output_size - 1 bytes the cached file no longer counts as a match, so the decoder runs
  // again and replaces it. The digest below proves the zeros are gone.
  mods_test::write_bytes(cached(), other);
  ASSERT_TRUE(build(out, &printed));
  EXPECT_NE(printed.find("building derived disc"), std::string::npos);
  EXPECT_EQ(hashlib_file(cached()), disc_.output_sha256);
}

TEST_F(DerivedDisc, DerivedCueKeepsTheOtherTracks) {
  fs::path out;
  ASSERT_TRUE(build(out)) << mod_runtime_state().last_error;
  // The derived sheet lives in the cache folder, where the stock sheet's relative names would no
  // longer resolve. The untouched tracks are therefore expected with the absolute, normalised
  // stock folder in front.
  const std::string abs = fs::absolute(stock_).lexically_normal().string();
  // The first FILE line names the new image without a folder, since image and sheet lie side by
  // side. The TRACK, PREGAP and INDEX lines are expected unchanged.
  EXPECT_EQ(read_text(mods_ / "cache" / (kPlan + ".cue")), "FILE \"" + kPlan +
                                                               ".bin\" BINARY\n"
                                                               "  TRACK 01 MODE2/2352\n"
                                                               "    INDEX 01 00:00:00\n"
                                                               "FILE \"" +
                                                               abs +
                                                               "/game (track 2).bin\" BINARY\n"
                                                               "  TRACK 02 AUDIO\n"
                                                               "    PREGAP 00:02:00\n"
                                                               "    INDEX 01 00:00:00\n"
                                                               "FILE \"" +
                                                               abs +
                                                               "/game (track 3).bin\" BINARY\n"
                                                               "  TRACK 03 AUDIO\n"
                                                               "    INDEX 00 00:00:00\n"
                                                               "    INDEX 01 00:00:30\n");
}

TEST_F(DerivedDisc, DecoderBesideTheModsFolderAndItsFailures) {
  // "CORVALINE_XDELTA3" empty: the decoder beside the mods folder, here one that exits with 2.
  const fs::path beside = mods_.parent_path() / "xdelta3";
  { std::ofstream(beside) << "#!/bin/sh\nexit 2\n"; }
  // A stream creates the file without execute permission, so the script could not be started
  // without this.
  fs::permissions(beside, fs::perms::owner_all);
  setenv("CORVALINE_XDELTA3", "", 1);
  // The filler value lets the check below show that a failed build empties the path rather than
  // leaving it alone.
  fs::path out = "x";
  EXPECT_FALSE(build(out));
  EXPECT_EQ(out, fs::path());
  EXPECT_EQ(mod_runtime_state().last_error, "trusted xdelta3 decoder failed with exit code 2");
  expect_no_temporary();

  // The script beside the mods folder still exists here, yet the error names this path: a variable
  // that is not empty decides alone, with no fallback.
  setenv("CORVALINE_XDELTA3", (dir_->path / "none").c_str(), 1);
  EXPECT_FALSE(build(out));
  EXPECT_EQ(mod_runtime_state().last_error,
            "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir_->path / "none").string());
}

TEST_F(DerivedDisc, ChecksRefuseWrongPatchOutputAndSize) {
  // Each change spoils one field of an otherwise good plan, so a single check can object. The
  // digest rows swap one digit for '0' or '1', which is sure to differ and keeps the text valid
  // hex.
  struct Row {
    const char* name;
    void (*change)(ModPlanDerivedDisc&);
    std::string error;
  } rows[] = {
      {"patch digest", [](ModPlanDerivedDisc& d) { d.patch_sha256[0] = d.patch_sha256[0] == '0' ? '1' : '0'; },
       "demo.disc: derived-disc patch checksum failed"},
      {"output digest", [](ModPlanDerivedDisc& d) { d.output_sha256[5] = d.output_sha256[5] == '0' ? '1' : '0'; },
       "demo.disc: derived disc checksum failed"},
      {"output size", [](ModPlanDerivedDisc& d) { d.output_size += 1; },
       "demo.disc: derived disc has the wrong output size"},
  };
  for (const Row& r : rows) {
    // The plan is put back after each row; otherwise the patch digest spoiled first would hide the
    // later errors.
    const ModPlanDerivedDisc saved = disc_;
    r.change(disc_);
    fs::path out;
    EXPECT_FALSE(build(out)) << r.name;
    EXPECT_EQ(mod_runtime_state().last_error, r.error) << r.name;
    EXPECT_FALSE(fs::exists(cached())) << r.name;
    expect_no_temporary();
    disc_ = saved;
  }
}

TEST_F(DerivedDisc, NonVcdiffPatchFailsInTheDecoder) {
  mods_test::write_bytes(patch_, std::vector<uint8_t>(300, 0x42));
  // The digest is taken again from the garbage, or the patch checksum would refuse it before the
  // decoder ever saw it.
  ASSERT_TRUE(image_fingerprint(patch_.string(), disc_.patch_sha256));
  fs::path out;
  EXPECT_FALSE(build(out));
  // rfind with position 0 tests for a prefix. The number after it is xdelta3's own and is left
  // open.
  EXPECT_EQ(mod_runtime_state().last_error.rfind("trusted xdelta3 decoder failed with exit code ", 0), 0u)
      << mod_runtime_state().last_error;
  expect_no_temporary();
  EXPECT_FALSE(fs::exists(cached()));
}

// An empty list is a success, not an error: the path comes back empty and not even the cache
// folder is created.
TEST_F(DerivedDisc, PlanWithoutDerivedDiscMakesNoCache) {
  fs::path out = "x";
  EXPECT_TRUE(mod_derived_disc_build(kPlan, {}, out));
  EXPECT_EQ(out, fs::path());
  EXPECT_FALSE(fs::exists(mods_ / "cache"));
}

TEST(DiscCueResolve, FileLines) {
  TempDir dir;
  // Long enough to break a reader that takes lines in small fixed pieces, which could miss the
  // FILE line after it.
  const std::string long_line(100 * 1024, 'x');
  struct Row {
    const char* name;
    std::string sheet;
    std::string source;  // relative to the folder; empty: fails
    std::string error;
  } rows[] = {
      {"lower case, indented, quoted with a space", "  file \"a b.bin\" BINARY\n", "a b.bin", ""},
      {"unquoted", "REM x\nFILE data.bin BINARY\n", "data.bin", ""},
      {"unclosed quote skipped", "FILE \"broken.bin BINARY\nFILE \"next.bin\" BINARY\n", "next.bin", ""},
      {"first usable only", "FILE one.bin BINARY\nFILE two.bin BINARY\n", "one.bin", ""},
      {"a 100 KB line", "REM " + long_line + "\nFILE after.bin BINARY\n", "after.bin", ""},
      {"no FILE line", "TRACK 01 MODE2/2352\nFILE\n", "", "disc CUE has no source file: "},
      {"unclosed only", "FILE \"x.bin BINARY\n", "", "disc CUE has no source file: "},
      {"a byte-order mark before the first FILE line", "\xEF\xBB\xBF" "FILE \"bom.bin\" BINARY\n", "bom.bin", ""},
      {"a remark whose word holds the letters", "REM Profile.bin\nFILE data.bin BINARY\n", "data.bin", ""},
  };
  for (const Row& r : rows) {
    const fs::path cue = dir.path / "sheet.cue";
    { std::ofstream(cue, std::ios::binary) << r.sheet; }
    runtime_with_stock(dir.path / "mods", cue);
    fs::path out = "x";
    // Success is judged by the path alone: an empty one means failure, and then last_error must
    // end with the sheet's path.
    mod_disc_cue_resolve(out);
    if (r.source.empty()) {
      EXPECT_EQ(out, fs::path()) << r.name;
      EXPECT_EQ(mod_runtime_state().last_error, r.error + cue.string()) << r.name;
    } else {
      EXPECT_EQ(out, dir.path / r.source) << r.name;
    }
  }
  // Not a cue sheet: its own source; a missing sheet: its text.
  runtime_with_stock(dir.path / "mods", dir.path / "image.iso");
  fs::path out;
  mod_disc_cue_resolve(out);
  EXPECT_EQ(out, dir.path / "image.iso");
  runtime_with_stock(dir.path / "mods", dir.path / "gone.cue");
  mod_disc_cue_resolve(out);
  EXPECT_EQ(out, fs::path());
  EXPECT_EQ(mod_runtime_state().last_error, "cannot open disc CUE: " + (dir.path / "gone.cue").string());
}

// A sheet past the cue reader's cap is refused unread (an earlier reader of its own took any size), with the
// reader's reason.
TEST(DiscCueResolve, SheetPastTheCapIsRefused) {
  TempDir dir;
  const fs::path cue = dir.path / "huge.cue";
  { std::ofstream(cue, std::ios::binary) << "FILE a.bin BINARY\n"; }
  // The sheet opens with a usable FILE line and is only one byte over the cap, so nothing but its
  // size can make it fail.
  fs::resize_file(cue, CUE_SHEET_CAP + 1);
  runtime_with_stock(dir.path / "mods", cue);
  fs::path out = "x";
  mod_disc_cue_resolve(out);
  EXPECT_EQ(out, fs::path());
  EXPECT_EQ(mod_runtime_state().last_error.rfind("disc CUE: " + cue.string() + " is larger than", 0), 0u)
      << mod_runtime_state().last_error;
}

TEST(DerivedCueText, QuoteInAPathMeansNoSheet) {
  std::string out, error;
  // The second track's name would become /stock/odd"dir/b.bin, and a quote inside a quoted cue
  // name would end it early. The call fails with an empty text instead of writing half a sheet.
  EXPECT_FALSE(derived_cue_text("FILE a.bin BINARY\nFILE b.bin WAVE\n", "/stock/odd\"dir", "p.bin", out, error));
  EXPECT_EQ(out, "");
  EXPECT_NE(error.find("double quote"), std::string::npos);
  ASSERT_TRUE(derived_cue_text("FILE a.bin BINARY\nFILE b.wav WAVE\n", "/stock", "p.bin", out, error));
  EXPECT_EQ(out, "FILE \"p.bin\" BINARY\nFILE \"/stock/b.wav\" WAVE\n");
  // The mark stays where it was; the first FILE line after it is the one rewritten.
  ASSERT_TRUE(derived_cue_text("\xEF\xBB\xBF" "FILE \"a.bin\" BINARY\nTITLE \"Profile\"\n", "/stock", "p.bin", out,
                               error));
  // TITLE "Profile" contains the letters of FILE but is no FILE line, so it stays. The literal is
  // split after \xBF because the F of FILE would otherwise be read as one more hex digit.
  EXPECT_EQ(out, "\xEF\xBB\xBF" "FILE \"p.bin\" BINARY\nTITLE \"Profile\"\n");
}

}  // namespace
