// The plan build: the stock bytes under overlay ranges against hashlib's digest of the same file pieces (raw
// BIN, cooked ISO, CHD), the refusals and their texts, the sector index and a failed build keeping the old plan.
#include <gtest/gtest.h>

#include <fstream>

#include "cdrom/disc_image.h"
#include "mods/plan/mod_plan_commit.h"
#include "plan_pipeline_support.h"

namespace {

using namespace pipeline_test;
using namespace CorvalineV4;
using mods_test::TempDir;

// An otherwise empty, valid plan. The fingerprint serves as a label by which the tests tell which
// plan is active.
ModPlan plan_named(const std::string& name) {
  ModPlan p;
  p.ok = true;
  p.fingerprint = name;
  return p;
}

// The payload's length also sets how many stock bytes the expected digest covers, so the fill
// value is irrelevant to the checks on the stock image.
ModPlanOverlay overlay(ModPatchTarget target, uint64_t offset, size_t length, const std::string& expected) {
  ModPlanOverlay o;
  o.target = target;
  o.offset = offset;
  o.payload.assign(length, 0xEE);
  o.expected_sha256 = expected;
  o.package_id = "pkg";
  o.feature_id = "feat";
  return o;
}

ModPlanPatch disc_patch(ModPatchTarget target, uint64_t offset) {
  ModPlanPatch p;
  p.target = target;
  p.address = offset;
  p.expected = {1, 2};
  p.replacement = {3, 4};
  return p;
}

class PlanCommit : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<TempDir>(); }
  // Points the shared runtime away from the temporary directory before the fixture, and with it
  // the directory, is destroyed.
  void TearDown() override { runtime_with_stock({}, {}); }
  std::unique_ptr<TempDir> dir_;
};

TEST_F(PlanCommit, StockRangeDigestsEqualHashlibPieces) {
  // User data starts 24 bytes into each 2352-byte sector. Offset 1000 is therefore file byte 1024,
  // with 1048 bytes left in sector 0; sector 1 gives 2048 bytes from 2352 + 24 = 2376, and sector
  // 2 the remaining 904 from 4728.
  const std::string raw_pieces = "1024:1048,2376:2048,4728:904";  // user data of Mode 2 Form 1 sectors 0..2
  struct Row {
    const char* name;
    fs::path stock;
    ModPatchTarget target;
    uint64_t offset;
    uint64_t length;
    fs::path judge;
    // Pairs of start and length in the judge file, joined in order before hashing. The CHD rows
    // use the BIN as judge, since their decoded sectors must equal it.
    std::string pieces;
  } rows[] = {
      {"raw BIN through its cue", fixture("game.cue"), kModTargetDiscUser, 1000, 4000, fixture("game.bin"), raw_pieces},
      {"raw BIN alone", fixture("game.bin"), kModTargetDiscUser, 1000, 4000, fixture("game.bin"), raw_pieces},
      {"CHD equal to its BIN", fixture("game_cdlz.chd"), kModTargetDiscUser, 1000, 4000, fixture("game.bin"),
       raw_pieces},
      {"cooked ISO", fixture("game.iso"), kModTargetDiscUser, 1000, 4000, fixture("game.iso"), "1000:4000"},
      {"disc_raw on a BIN", fixture("game.cue"), kModTargetDiscRaw, 2000, 5000, fixture("game.bin"), "2000:5000"},
      {"disc_raw on a CHD", fixture("game_cdlz.chd"), kModTargetDiscRaw, 2000, 5000, fixture("game.bin"), "2000:5000"},
      {"zero length", fixture("game.cue"), kModTargetDiscRaw, 0, 0, fixture("game.bin"), "0:0"},
  };
  for (const Row& r : rows) {
    runtime_with_stock(dir_->path / "mods", r.stock);
    std::string digest;
    ASSERT_TRUE(mod_stock_range_digest(r.target, r.offset, r.length, digest))
        << r.name << ": " << mod_runtime_state().last_error;
    EXPECT_EQ(digest, hashlib_file(r.judge, r.pieces)) << r.name;
    ModPlan plan = plan_named("p");
    // Feeds the digest back as the expected one, so the build has to read the same range with the
    // same result.
    plan.overlays.push_back(overlay(r.target, r.offset, size_t(r.length), digest));
    EXPECT_TRUE(mod_plan_build(plan, false, false)) << r.name << ": " << mod_runtime_state().last_error;
  }
}

TEST_F(PlanCommit, RefusalsKeepTheOldPlan) {
  const fs::path cut = dir_->path / "cut.chd";
  std::vector<uint8_t> whole = mods_test::read_bytes(fixture("game_none.chd"));
  std::vector<uint8_t> damaged = mods_test::read_bytes(fixture("game_cdlz.chd"));
  // Half a file makes opening fail, unlike the damaged copy below, which still opens and fails
  // later while decoding.
  whole.resize(whole.size() / 2);
  mods_test::write_bytes(cut, whole);
  const fs::path bad_data = dir_->path / "damaged.chd";
  // Damages 4096 bytes three quarters of the way in, leaving the start of the file intact. The
  // matching row reads every sector up to the lead-out so that the damaged part is sure to be
  // reached.
  for (size_t i = damaged.size() * 3 / 4; i < damaged.size() * 3 / 4 + 4096; ++i) damaged[i] ^= 0xFF;
  mods_test::write_bytes(bad_data, damaged);
  const fs::path no_file = dir_->path / "nofile.cue";
  { std::ofstream(no_file) << "TRACK 01 MODE2/2352\n"; }
  const fs::path short_bin = dir_->path / "short.bin";
  // The range starting at 2000 lies inside these 3000 bytes but ends at 4000, which tests the end
  // rather than the start.
  mods_test::write_bytes(short_bin, std::vector<uint8_t>(3000, 0));
  // Where a range cannot be read, this value is never compared; in the first row it is the wrong
  // digest that causes the refusal.
  const std::string any(64, '0');
  DiscImage image;
  ASSERT_TRUE(image.open(fixture("game_cdlz.chd").string()));
  const uint32_t leadout = image.leadout_lba();
  const uint64_t bin_size = fs::file_size(fixture("game.bin"));
  struct Row {
    const char* name;
    fs::path stock;
    ModPlanOverlay range;
    std::string error;
  } rows[] = {
      {"digest differs", fixture("game.cue"), overlay(kModTargetDiscRaw, 0, 16, any),
       "pkg/feat: stock overlay range checksum failed"},
      {"past the data file", fixture("game.cue"), overlay(kModTargetDiscRaw, bin_size - 10, 16, any),
       "overlay expected range exceeds stock image"},
      {"short stock image", short_bin, overlay(kModTargetDiscRaw, 2000, 2000, any),
       "overlay expected range exceeds stock image"},
      {"past the CHD", fixture("game_cdlz.chd"), overlay(kModTargetDiscUser, 2048ull * 100000, 16, any),
       "overlay expected range exceeds stock CHD"},
      {"truncated CHD", cut, overlay(kModTargetDiscRaw, 0, 16, any), "cannot open stock CHD range: " + cut.string()},
      {"damaged CHD data", bad_data, overlay(kModTargetDiscRaw, 0, 2352 * size_t(leadout), any),
       "cannot decode stock CHD overlay range"},
      {"cue without FILE", no_file, overlay(kModTargetDiscRaw, 0, 16, any),
       "disc CUE has no source file: " + no_file.string()},
      {"missing data file", dir_->path / "gone.bin", overlay(kModTargetDiscRaw, 0, 16, any),
       "cannot open stock image range: " + (dir_->path / "gone.bin").string()},
  };
  for (const Row& r : rows) {
    runtime_with_stock(dir_->path / "mods", r.stock);
    // Installs the plan that has to stay active when the next build fails.
    ASSERT_TRUE(mod_plan_build(plan_named("old"), false, false));
    // Leaves an old text in the shared state, to show that the failing build reports its own
    // reason and not this one.
    mod_runtime_state().last_error = "an earlier build's text";
    ModPlan failing = plan_named("new");
    failing.overlays.push_back(r.range);
    std::string error;
    EXPECT_FALSE(mod_plan_build(failing, false, false, &error)) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
    // A refused build leaves the active plan alone but is still recorded as the last one built, so
    // the two fingerprints part here.
    EXPECT_EQ(mod_active_plan().fingerprint, "old") << r.name;
    EXPECT_EQ(mod_runtime_state().last_built.fingerprint, "new") << r.name;
  }
}

TEST_F(PlanCommit, EmptyExpectedDigestIsNeverRead) {
  // The image does not exist, so any attempt to read the stock range would fail the build, as the
  // missing data file does in the refusals above.
  runtime_with_stock(dir_->path / "mods", dir_->path / "no-such-image.bin");
  ModPlan plan = plan_named("p");
  plan.overlays.push_back(overlay(kModTargetDiscRaw, 0, 16, ""));
  EXPECT_TRUE(mod_plan_build(plan, false, false)) << mod_runtime_state().last_error;
}

TEST_F(PlanCommit, InvalidPlanAndNetplayResources) {
  runtime_with_stock(dir_->path / "mods", dir_->path / "no-such-image.bin");
  ModPlan invalid;
  invalid.errors = {"first reason", "second reason"};
  // The link is reported on standard output even though the plan is refused, so the output has to
  // be captured before the build.
  invalid.requirement_links.push_back({"base", "core", "top", "extra"});
  std::string error;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mod_plan_build(invalid, false, false, &error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "corvaline: mod feature base/core activated implicitly (required by top/extra)\n");
  // Reasons are joined by a newline, with none after the last.
  EXPECT_EQ(error, "first reason\nsecond reason");

  // A 63-character digest fails before any overlay range is read (the stock image does not exist).
  ModPlan netplay = plan_named("n");
  ModPlanResource r;
  r.package_id = "pkg";
  r.feature_id = "feat";
  r.resource_id = "bank";
  r.sha256 = std::string(63, 'a');
  r.donor = std::make_shared<const std::vector<uint8_t>>(4, 0);
  netplay.resources.push_back(r);
  netplay.overlays.push_back(overlay(kModTargetDiscRaw, 0, 16, std::string(64, '0')));
  EXPECT_FALSE(mod_plan_build(netplay, false, true, &error));
  EXPECT_EQ(error, "pkg/feat: netplay requires a verified size and SHA-256 for resource bank");
  netplay.resources[0].sha256 = std::string(64, 'a');
  // The overlay must go as well: its stock range lies in a missing image and would fail the build
  // once the resource passes.
  netplay.overlays.clear();
  EXPECT_TRUE(mod_plan_build(netplay, false, true, &error)) << error;
}

// Each map leads from a sector to positions in the plan's patch or overlay list, using 2048-byte
// sectors for disc_user and 2352-byte ones for disc_raw.
TEST_F(PlanCommit, SectorIndex) {
  runtime_with_stock(dir_->path / "mods", dir_->path / "none.bin");
  ModPlan plan = plan_named("p");
  // An executable patch enters neither disc map but still takes position 0, so the two disc
  // patches after it are listed as 1 and 2.
  plan.patches.push_back(disc_patch(kModTargetMainExe, 0x80010000));
  plan.patches.push_back(disc_patch(kModTargetDiscUser, 4096));
  plan.patches.push_back(disc_patch(kModTargetDiscRaw, 2352 * 7 + 5));
  // Covers raw bytes 2000 to 6999, thus sectors 0 to 2, and must be listed under all three.
  plan.overlays.push_back(overlay(kModTargetDiscRaw, 2000, 5000, ""));
  // Two bytes across a boundary: 2047 ends sector 0 and 2048 begins sector 1.
  plan.overlays.push_back(overlay(kModTargetDiscUser, 2047, 2, ""));
  ASSERT_TRUE(mod_plan_build(plan, false, false));
  const ModSectorIndex& index = mod_runtime_state().index;
  EXPECT_EQ(index.user_patches, (ModSectorMap{{2, {1}}}));
  EXPECT_EQ(index.raw_patches, (ModSectorMap{{7, {2}}}));
  EXPECT_EQ(index.raw_overlays, (ModSectorMap{{0, {0}}, {1, {0}}, {2, {0}}}));
  EXPECT_EQ(index.user_overlays, (ModSectorMap{{0, {1}}, {1, {1}}}));
  EXPECT_EQ(mod_runtime_state().private_disc, fs::path());
}

}  // namespace
