// Reading: first-sector and sector-period timing, the data port and DMA words against the disc image, held
// and lost data-ready interrupts, whole-sector mode.
#include <cstring>

#include "controller_support.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

// Checks sectors delivered by the drive against image_, the raw bytes of the same disc. Each
// script sets mode and target, issues ReadN, and then gets one INT1 per sector as the clock
// advances. An INT1 is not delivered while an earlier interrupt is unacknowledged, and only the
// newest waiting sector is kept. The size check covers the highest sector read, 30, and a failure
// there stops the test before its body runs.
class Reading : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
    image_ = fixture_bytes(fixture("game.bin"));
    ASSERT_GT(image_.size(), 2352u * 40);
  }
  void setmode(uint8_t m) {
    command(0x0E, {m});
    next_answer();
  }
  void setloc_lba(int lba) {
    // An LBA counts from 00:02:00, so 150 frames are added: 16 becomes 166, or 00:02:16, sent as
    // BCD 0x00, 0x02, 0x16.
    const int a = lba + 150;
    auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
    next_answer();
  }
  // Raw sectors are 2352 bytes: 12 of sync, 4 of header, 8 of subheader, then data from byte 24.
  // No bound is checked, so lba must lie inside the image.
  const uint8_t* raw(int lba) const { return image_.data() + 2352u * static_cast<size_t>(lba); }
  std::vector<uint8_t> image_;
};

TEST_F(Reading, FirstSectorAndPeriodAtBothSpeeds) {
  struct Case {
    uint8_t mode;
    uint64_t first, period;
  } cases[] = {{0x80, 451584, 225792}, {0x00, 903168, 451584}};
  for (const Case& k : cases) {
    setmode(k.mode);
    setloc_lba(16);
    const uint64_t start = now();
    command(0x06);
    Answer a = next_answer();
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.bytes, Bytes({0x22}));
    Answer s1 = next_answer();
    EXPECT_EQ(s1.type, 1);
    EXPECT_EQ(now() - start, k.first + 5000);
    const uint64_t t1 = now();
    Answer s2 = next_answer();
    EXPECT_EQ(s2.type, 1);
    // Both ends include the 5000-cycle delivery, which cancels out and leaves the bare period.
    EXPECT_EQ(now() - t1, k.period);
    // Pause and its two answers stop the read, so the next speed starts afresh.
    command(0x09);
    next_answer();
    next_answer();
  }
}

TEST_F(Reading, DmaWordsEqualTheDiscSectorAndThePortFollows) {
  setmode(0x80);
  setloc_lba(16);
  command(0x06);
  next_answer();
  for (int lba = 16; lba < 20; ++lba) {
    Answer a = next_answer();
    ASSERT_EQ(a.type, 1) << lba;
    select(0);
    w(kData3, 0x80);  // want data
    EXPECT_EQ(r(kStatus) & 0x40, 0x40);
    EXPECT_EQ(cdrom_dma_sector_words(), 512u);
    std::vector<uint8_t> got;
    while (cdrom_dma_data_ready()) {
      const uint32_t word = cdrom_dma_read_word();
      // Lowest byte first: 0x44332211 yields 0x11, 0x22, 0x33, 0x44.
      for (int b = 0; b < 4; ++b) got.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    ASSERT_EQ(got.size(), 2048u);
    EXPECT_EQ(0, std::memcmp(got.data(), raw(lba) + 24, 2048)) << "LBA " << lba;
    EXPECT_EQ(cdrom_dma_read_word(), 0u);
    EXPECT_EQ(r(kStatus) & 0x40, 0);
    w(kData3, 0x00);  // rewinds the slot
    w(kData3, 0x80);
    EXPECT_EQ(r(kData2), raw(lba)[24]);
    w(kData3, 0x00);
  }
  EXPECT_EQ(image_[2352 * 16 + 25], 'C');  // the volume descriptor really was read
}

TEST_F(Reading, WholeSectorMode) {
  setmode(0xA0);
  setloc_lba(16);
  command(0x06);
  next_answer();
  ASSERT_EQ(next_answer().type, 1);
  select(0);
  w(kData3, 0x80);
  // Mode bit 0x20 selects all but the 12 sync bytes: 2352 - 12 = 2340 bytes, 585 words.
  EXPECT_EQ(cdrom_dma_sector_words(), 585u);
  std::vector<uint8_t> got;
  while (cdrom_dma_data_ready()) {
    const uint32_t word = cdrom_dma_read_word();
    for (int b = 0; b < 4; ++b) got.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  ASSERT_EQ(got.size(), 2340u);
  EXPECT_EQ(got[0], 0x00);
  EXPECT_EQ(got[1], 0x02);
  EXPECT_EQ(got[2], 0x16);
  EXPECT_EQ(got[3], 0x02);
  EXPECT_EQ(0, std::memcmp(got.data(), raw(16) + 12, 2340));
}

TEST_F(Reading, SectorHeldWhileInt3IsPendingArrivesAfterTheAcknowledge) {
  setmode(0x80);
  setloc_lba(16);
  const uint64_t start = now();
  command(0x06);
  EXPECT_EQ(run_until_irq(), 5000u);
  advance(451584 - 5000 + 10);  // the first sector arrives, INT3 still unacknowledged
  CdromStatusSnapshot s{};
  cdrom_status_snapshot(&s);
  EXPECT_EQ(s.int1_pending_now, 1);
  EXPECT_EQ(s.int1_pended, 1u);
  const uint64_t acked = now();
  ack();
  Answer a = next_answer();
  EXPECT_EQ(a.type, 1);
  // A held sector is announced 500 cycles after the acknowledge, plus the usual 5000 of delivery.
  EXPECT_EQ(now() - acked, 500u + 5000u);
  (void)start;
}

TEST_F(Reading, TwoSectorsBeforeTheAcknowledgeLoseTheFirst) {
  setmode(0x80);
  setloc_lba(16);
  command(0x06);
  run_until_irq();
  // Ends 682376 cycles after the command: sectors fell due at 451584 and 677376, and the third is
  // not due until 903168.
  advance(451584 + 225792);  // two sectors while INT3 waits
  CdromStatusSnapshot s{};
  cdrom_status_snapshot(&s);
  EXPECT_EQ(s.int1_lost, 1u);
  ack();
  ASSERT_EQ(next_answer().type, 1);
  select(0);
  w(kData3, 0x80);
  uint8_t first[4];
  for (uint8_t& b : first) b = r(kData2);
  EXPECT_EQ(0, std::memcmp(first, raw(17) + 24, 4));  // only the newer sector is announced
}

TEST_F(Reading, ReadNTwiceAtTheSameTargetOnlyAcknowledges) {
  setmode(0x80);
  setloc_lba(20);
  command(0x06);
  next_answer();
  next_answer();  // sector 20
  command(0x06);
  EXPECT_EQ(next_answer().type, 3);
  const uint64_t t = now();
  ASSERT_EQ(next_answer().type, 1);
  // A restarted read would need 451584 cycles to its first sector, so this bound tells the two
  // apart.
  EXPECT_LT(now() - t, 225792u + 5000u);  // the running read went on
  EXPECT_EQ(cdrom_last_sector_lba(), 21);
  setloc_lba(30);
  // The answers to Setloc and ReadN take 10000 cycles together, well inside one sector period, so
  // sector 22 cannot slip in between.
  command(0x06);
  next_answer();
  next_answer();
  EXPECT_EQ(cdrom_last_sector_lba(), 30);  // a new target restarts the read
}

}  // namespace
