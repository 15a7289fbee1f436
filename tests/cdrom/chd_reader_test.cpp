#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdrom/chd_reader.h"
#include "cdrom/disc_access.h"
#include "cdrom/disc_image.h"
#include "cdrom_fixtures.h"

namespace {

// Reads every sector of both images the way the drive does (raw first, user data when raw fails) and
// through the plain DiscImage calls, and compares them.
void expect_same_disc(const std::string& reference, const std::string& chd_path, bool compare_user = true) {
  DiscImage ref, chd;
  ASSERT_TRUE(ref.open(reference)) << ref.last_error();
  ASSERT_TRUE(chd.open(chd_path)) << chd.last_error();
  ASSERT_EQ(ref.leadout_lba(), chd.leadout_lba());
  ASSERT_EQ(ref.track_count(), chd.track_count());
  for (int t = 1; t <= ref.track_count(); ++t) {
    EXPECT_EQ(ref.track_start_lba(t), chd.track_start_lba(t)) << "track " << t;
    EXPECT_EQ(ref.track_pregap_lba(t), chd.track_pregap_lba(t)) << "track " << t;
    EXPECT_EQ(ref.track_is_audio(t), chd.track_is_audio(t)) << "track " << t;
  }
  if (compare_user) {
    EXPECT_EQ(ref.volume_id(), chd.volume_id());
  }
  CdromDisc* a = cdrom_disc_open(reference.c_str());
  CdromDisc* b = cdrom_disc_open(chd_path.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint8_t x[2352], y[2352];
  int mismatches = 0;
  for (uint32_t lba = 0; lba < ref.leadout_lba() && mismatches < 5; ++lba) {
    const bool rx = ref.read_raw_sector(lba, x), ry = chd.read_raw_sector(lba, y);
    EXPECT_EQ(rx, ry) << "raw read at " << lba;
    if (rx && ry && std::memcmp(x, y, 2352) != 0) {
      ADD_FAILURE() << "raw sector differs at " << lba;
      ++mismatches;
    }
    ASSERT_TRUE(ref.read_user_sector(lba, x));
    ASSERT_TRUE(chd.read_user_sector(lba, y)) << "user read at " << lba << ": " << chd.chd()->error;
    if (compare_user && std::memcmp(x, y, 2048) != 0) {
      ADD_FAILURE() << "user sector differs at " << lba;
      ++mismatches;
    }
    // The drive: raw first, user data when the raw read is refused.
    std::memset(x, 0, sizeof(x));
    std::memset(y, 0, sizeof(y));
    int ga = cdrom_disc_read_raw(a, int32_t(lba), x, 2352);
    int gb = cdrom_disc_read_raw(b, int32_t(lba), y, 2352);
    if (!ga) ga = cdrom_disc_read_user(a, int32_t(lba), x, 2352);
    if (!gb) gb = cdrom_disc_read_user(b, int32_t(lba), y, 2352);
    EXPECT_TRUE(ga && gb);
    EXPECT_EQ(0, std::memcmp(x, y, 2352)) << "drive read differs at " << lba;
  }
  EXPECT_FALSE(chd.read_user_sector(chd.leadout_lba(), y));
  cdrom_disc_close(a);
  cdrom_disc_close(b);
}

class ChdCodecTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ChdCodecTest, EverySectorEqualsTheCueSheet) {
  expect_same_disc(fixture("game.cue"), fixture(std::string("game_") + GetParam() + ".chd"));
}

// Sectors read in a scattered order (more hunks in play than the cache holds, revisits, evictions) come out
// as the cue sheet has them, and a hunk read a moment ago stays decoded.
TEST(ChdReader, ScatteredReadsThroughTheHunkCacheMatchTheCueSheet) {
  DiscImage ref, chd;
  ASSERT_TRUE(ref.open(fixture("game.cue")));
  ASSERT_TRUE(chd.open(fixture("game_small.chd"))) << chd.last_error();
  const uint32_t n = ref.leadout_lba();
  const uint32_t per_hunk = chd.chd()->frames_per_hunk;
  ASSERT_GT(n / per_hunk, uint32_t(ChdReader::kCachedHunks) + 2) << "the fixture is too small to evict";
  uint8_t x[2352], y[2352];
  uint32_t lba = 7;
  for (int i = 0; i < 600; ++i) {
    lba = (lba * 1103515245u + 12345u) % n;
    ASSERT_TRUE(ref.read_raw_sector(lba, x));
    ASSERT_TRUE(chd.read_raw_sector(lba, y)) << lba << ": " << chd.chd()->error;
    ASSERT_EQ(0, std::memcmp(x, y, sizeof(x))) << "sector " << lba;
    // Two files read in turn: the other one's hunk is still held.
    const uint32_t other = (lba + n / 2) % n;
    ASSERT_TRUE(chd.read_raw_sector(other, y));
    for (const ChdTrackRange& r : chd.chd()->ranges)
      if (r.present && lba >= r.start_lba && lba - r.start_lba < r.frames) {
        EXPECT_TRUE(chd.chd()->hunk_cached(uint32_t((r.chd_frame + lba - r.start_lba) / per_hunk))) << lba;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdCodecTest, ::testing::Values("cdzl", "cdlz", "cdfl", "none", "small", "big", "default"));

TEST(ChdReader, Mode1FramesHaveTheirParityRegenerated) {
  for (const char* c : {"cdzl", "cdlz"}) {
    // A raw BIN serves user data from offset 24 whatever its mode; the CHD knows the track is Mode 1.
    expect_same_disc(fixture("mode1.cue"), fixture(std::string("mode1_") + c + ".chd"), false);
    DiscImage chd;
    ASSERT_TRUE(chd.open(fixture(std::string("mode1_") + c + ".chd")));
    uint8_t buf[2352];
    for (uint32_t lba = 0; lba < chd.leadout_lba(); ++lba) ASSERT_TRUE(chd.read_raw_sector(lba, buf));
    EXPECT_GT(chd.chd()->chd.ecc_regenerated, 0u) << c;
  }
}

TEST(ChdReader, Mode2FramesHaveTheirParityRegenerated) {
  for (const char* c : {"cdzl", "cdlz"}) {
    DiscImage chd;
    ASSERT_TRUE(chd.open(fixture(std::string("game_") + c + ".chd")));
    uint8_t buf[2352];
    for (uint32_t lba = 0; lba < chd.leadout_lba(); ++lba) ASSERT_TRUE(chd.read_raw_sector(lba, buf));
    // Every Form 1 sector of the data track went through the rebuild (the Form 2 tail has no parity).
    EXPECT_GE(chd.chd()->chd.ecc_regenerated, 390u) << c;
  }
}

TEST(ChdReader, IsoMadeChdIsCookedMode1AndMatchesTheIso) {
  EXPECT_NE(fixture_text(fixture("iso_info.txt")).find("TYPE:MODE1 "), std::string::npos);
  DiscImage iso, chd;
  ASSERT_TRUE(iso.open(fixture("game.iso")));
  ASSERT_TRUE(chd.open(fixture("iso.chd"))) << chd.last_error();
  ASSERT_EQ(iso.leadout_lba(), chd.leadout_lba());
  EXPECT_EQ(chd.volume_id(), "CORVTEST");
  uint8_t x[2352], y[2352];
  CdromDisc* d = cdrom_disc_open(fixture("iso.chd").c_str());
  ASSERT_NE(d, nullptr);
  for (uint32_t lba = 0; lba < iso.leadout_lba(); ++lba) {
    ASSERT_TRUE(iso.read_user_sector(lba, x));
    ASSERT_TRUE(chd.read_user_sector(lba, y));
    ASSERT_EQ(0, std::memcmp(x, y, 2048)) << lba;
    // A cooked 2048-byte track has no raw form: the drive falls back to the user read.
    EXPECT_FALSE(chd.read_raw_sector(lba, y));
    EXPECT_EQ(0, cdrom_disc_read_raw(d, int32_t(lba), y, 2352));
    ASSERT_EQ(1, cdrom_disc_read_user(d, int32_t(lba), y, 2352));
    ASSERT_EQ(0, std::memcmp(x, y, 2048)) << lba;
  }
  cdrom_disc_close(d);
  // Its zero-filled system area repeats one hunk: the later copies are stored as references.
  int self_refs = 0;
  for (const ChdMapEntry& e : chd.chd()->chd.map) self_refs += e.kind == kChdHunkSelf;
  EXPECT_GT(self_refs, 0);
}

TEST(ChdReader, Mode2CookedTrackGetsItsSyncAndHeaderBack) {
  EXPECT_NE(fixture_text(fixture("game2336_info.txt")).find("TYPE:MODE2 "), std::string::npos);
  DiscImage bin, chd;
  ASSERT_TRUE(bin.open(fixture("game.bin")));
  ASSERT_TRUE(chd.open(fixture("game2336.chd"))) << chd.last_error();
  ASSERT_EQ(bin.leadout_lba(), chd.leadout_lba());
  EXPECT_EQ(chd.volume_id(), "CORVTEST");
  uint8_t x[2352], y[2352];
  for (uint32_t lba = 0; lba < bin.leadout_lba(); ++lba) {
    ASSERT_TRUE(bin.read_raw_sector(lba, x));
    ASSERT_TRUE(chd.read_raw_sector(lba, y));
    ASSERT_EQ(0, std::memcmp(x, y, 2352)) << lba;
    ASSERT_TRUE(bin.read_user_sector(lba, x));
    ASSERT_TRUE(chd.read_user_sector(lba, y));
    ASSERT_EQ(0, std::memcmp(x, y, 2048)) << lba;
  }
}

}  // namespace
