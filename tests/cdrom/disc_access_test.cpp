/*
 * Checks the C-style disc handle from both sides: bad arguments must be refused with a plain
 * return value, and good ones must give what a DiscImage opened on the same cue sheet gives. The
 * plain and the effective calls are both compared, since they must agree when no mod layer is
 * present.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_access.h"
#include "cdrom/disc_image.h"
#include "cdrom_fixtures.h"

namespace {

TEST(DiscAccess, NullHandleAndShortBuffers) {
  uint8_t buf[2352];
  EXPECT_EQ(cdrom_disc_open("/no/such/disc.bin"), nullptr);
  EXPECT_EQ(cdrom_disc_open(nullptr), nullptr);
  // Without a disc the count is 1, not 0, while the lead-out and reads give 0; closing null is
  // allowed.
  EXPECT_EQ(cdrom_disc_track_count(nullptr), 1);
  EXPECT_EQ(cdrom_disc_leadout(nullptr), 0u);
  EXPECT_EQ(cdrom_disc_read_user(nullptr, 16, buf, 2048), 0);
  cdrom_disc_close(nullptr);
  CdromDisc* d = cdrom_disc_open(fixture("game.cue").c_str());
  ASSERT_NE(d, nullptr);
  // The pattern shows that a refused read writes nothing: 2047 is one byte short of a sector's
  // 2048 user bytes, and the buffer must stay as it was.
  std::memset(buf, 0xAB, sizeof(buf));
  EXPECT_EQ(cdrom_disc_read_user(d, 16, buf, 2047), 0);
  for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
  EXPECT_EQ(cdrom_disc_read_raw(d, 16, buf, 2351), 0);
  EXPECT_EQ(cdrom_disc_read_raw(d, 16, nullptr, 2352), 0);
  EXPECT_EQ(cdrom_disc_read_user(d, -1, buf, 2048), 0);
  EXPECT_EQ(cdrom_disc_effective_read_raw(d, 16, buf, 100), 0);
  SubchannelQ q;
  int32_t valid = 0;
  // The size must cover all 12 bytes of Q, and the valid pointer is required too.
  EXPECT_EQ(cdrom_disc_read_subq(d, 150, &q, 11, &valid), 0);
  EXPECT_EQ(cdrom_disc_read_subq(d, 150, &q, 12, nullptr), 0);
  cdrom_disc_close(d);
}

TEST(DiscAccess, WithoutAModLayerTheDriveSeesTheImage) {
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.cue")));
  CdromDisc* d = cdrom_disc_open(fixture("game.cue").c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(cdrom_disc_track_count(d), 3);
  EXPECT_EQ(cdrom_disc_effective_track_count(d), 3);
  EXPECT_EQ(cdrom_disc_leadout(d), img.leadout_lba());
  EXPECT_EQ(cdrom_disc_effective_leadout(d), img.leadout_lba());
  for (int t = 1; t <= 3; ++t) {
    EXPECT_EQ(cdrom_disc_track_start(d, t), img.track_start_lba(t));
    EXPECT_EQ(cdrom_disc_effective_track_start(d, t), img.track_start_lba(t));
    EXPECT_EQ(cdrom_disc_track_pregap(d, t), img.track_pregap_lba(t));
    EXPECT_EQ(cdrom_disc_effective_track_pregap(d, t), img.track_pregap_lba(t));
    EXPECT_EQ(cdrom_disc_track_is_audio(d, t), img.track_is_audio(t));
    EXPECT_EQ(cdrom_disc_effective_track_is_audio(d, t), img.track_is_audio(t));
  }
  uint8_t a[2352], b[2352];
  // Three sectors into track 2, so the read is well clear of the track's start.
  const uint32_t audio = img.track_start_lba(2) + 3;
  ASSERT_EQ(cdrom_disc_effective_read_raw(d, int32_t(audio), a, 2352), 1);
  ASSERT_TRUE(img.read_raw_sector(audio, b));
  EXPECT_EQ(0, std::memcmp(a, b, 2352));
  SubchannelQ q, r;
  int32_t valid = 0;
  uint8_t v = 0;
  ASSERT_EQ(cdrom_disc_read_subq(d, audio, &q, 12, &valid), 1);
  ASSERT_TRUE(img.read_subq(audio, &r, &v));
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(0, std::memcmp(q.bytes, r.bytes, 12));
  cdrom_disc_close(d);
}

}  // namespace
