// CD audio through the drive: Play with position reports and INT4 at the end of a CD-DA track, and XA
// real-time sectors (played, filtered or delivered as data according to the mode).
#include <unistd.h>

#include <cstdio>

#include "controller_support.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

// Packs 0 to 99 as two decimal digits: 59 becomes 0x59.
uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
// The high digit counts 16 in the byte but 10 in the value, so 6 is taken off for each ten: 0x59
// is 89, and 89 - 5 * 6 = 59.
int unbcd(uint8_t b) { return b - (b >> 4) * 6; }

class Play : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
  }
};

TEST_F(Play, ReportsThenInt4AtTheEndOfTheLastTrack) {
  command(0x0E, {0x04});  // report
  // The mode's own answer is taken first, so that the next one belongs to Play.
  next_answer();
  command(0x03, {0x03});
  Answer a = next_answer();
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.bytes, Bytes({0x82}));
  int reports = 0, relative = 0, absolute = 0;
  // Runs until INT4 arrives; a missing interrupt (~0) or an unexpected type fails an assertion and
  // leaves the test.
  for (;;) {
    Answer b = next_answer(100000000ull);
    ASSERT_NE(b.cycles, ~0ull);
    if (b.type == 4) {
      EXPECT_EQ(b.bytes, Bytes({0x02}));  // the play bit is gone
      break;
    }
    ASSERT_EQ(b.type, 1);
    ASSERT_EQ(b.bytes.size(), 8u);
    EXPECT_EQ(b.bytes[0], 0x82);
    EXPECT_EQ(b.bytes[1], 0x03);
    ++reports;
    // Bit 7 of the seconds byte marks a time relative to the track, and reports of both kinds must
    // turn up.
    if (b.bytes[4] & 0x80) ++relative;
    else {
      ++absolute;
      EXPECT_EQ(unbcd(b.bytes[5]) % 10, 0);  // absolute frames end in 0
    }
  }
  EXPECT_GT(reports, 4);
  EXPECT_GT(relative, 0);
  EXPECT_GT(absolute, 0);
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x02}));
}

TEST_F(Play, PlayFromTheSetlocPositionAndGetlocP) {
  command(0x14, {0x02});  // GetTD 2
  Answer td = next_answer();
  // Minutes and seconds become sectors at 75 per second, less the 150 sectors before LBA 0: 00:02
  // gives 0.
  const int lba = unbcd(td.bytes[1]) * 4500 + unbcd(td.bytes[2]) * 75 - 150;
  // Frame 5 puts the start 5 sectors into the track, which the lower bound below relies on.
  command(0x02, {td.bytes[1], td.bytes[2], 0x05});
  next_answer();
  command(0x03);
  EXPECT_EQ(next_answer().bytes, Bytes({0x82}));
  // 451584 cycles are one sector at single speed (33868800 / 75), so about three sectors play.
  advance(451584 * 3);
  command(0x11);
  Answer p = next_answer();
  ASSERT_EQ(p.bytes.size(), 8u);
  EXPECT_EQ(p.bytes[0], 0x02);  // track 2
  EXPECT_EQ(p.bytes[1], 0x01);
  const int abs = unbcd(p.bytes[5]) * 4500 + unbcd(p.bytes[6]) * 75 + unbcd(p.bytes[7]) - 150;
  EXPECT_GE(abs, lba + 5);
  // Allows one sector more than the three periods, for start-up timing.
  EXPECT_LE(abs, lba + 5 + 4);
  command(0x09);
  next_answer();
  // Pause answers twice: the acknowledgement taken above, then INT2 on completion.
  EXPECT_EQ(next_answer().type, 2);
}

// A disc of XA real-time audio sectors (channel 0 and 1 interleaved), then an end-of-file sector.
class XaStream : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    // The process id keeps test processes running side by side from sharing a disc.
    base_ = testing::TempDir() + "/cv_xadisc_" + std::to_string(getpid());
    FILE* f = std::fopen((base_ + ".bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int lba = 0; lba < 64; ++lba) {
      uint8_t s[2352] = {};
      // Bytes 0 and 11 stay zero, which completes the 12-byte sync pattern.
      for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
      // The header holds the absolute time, 150 sectors ahead of the LBA: LBA 40 is 190, written
      // as 00:02:40.
      const int a = lba + 150;
      s[12] = bcd(a / 4500);
      s[13] = bcd((a / 75) % 60);
      s[14] = bcd(a % 75);
      s[15] = 2;
      const uint8_t channel = lba & 1;
      // 0x64 combines the audio, Form 2 and real-time bits, and 0xE4 adds end of file. LBA 40 is
      // even, so that sector is on channel 0.
      const uint8_t submode = lba == 40 ? 0xE4 : 0x64;  // LBA 40: end of file
      const uint8_t sub[4] = {1, channel, submode, 0x00};
      // The subheader is stored twice in a row, as XA sectors require.
      for (int i = 0; i < 4; ++i) s[16 + i] = s[20 + i] = sub[i];
      for (int i = 24; i < 24 + 2304; ++i) s[i] = static_cast<uint8_t>(i * 7 + lba);
      std::fwrite(s, 1, sizeof s, f);
    }
    std::fclose(f);
    f = std::fopen((base_ + ".cue").c_str(), "wb");
    std::fprintf(f, "FILE \"%s.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", base_.c_str());
    std::fclose(f);
    mount(base_ + ".cue");
    ASSERT_TRUE(cdrom_disc_present());
  }
  void TearDown() override {
    Drive::TearDown();
    std::remove((base_ + ".bin").c_str());
    std::remove((base_ + ".cue").c_str());
  }
  // Reads from LBA 20 with the mode; returns the interrupt types seen over `sectors` periods.
  std::vector<uint8_t> stream(uint8_t mode, int sectors) {
    command(0x0E, {mode});
    next_answer();
    // 00:02:20 is 2 * 75 + 20 - 150 = LBA 20.
    command(0x02, {0x00, 0x02, 0x20});
    next_answer();
    command(0x06);
    next_answer();
    std::vector<uint8_t> types;
    // A double-speed sector lasts 225792 cycles. One single-speed period is added so that the
    // start of the read does not use up the count.
    const uint64_t end = now() + 451584 + static_cast<uint64_t>(sectors) * 225792;
    while (now() < end) {
      const uint64_t c = run_until_irq(end - now());
      if (c == ~0ull) break;
      types.push_back(flag());
      response();
      // Without the acknowledgement the next interrupt would stay pending behind this one.
      ack();
    }
    return types;
  }
  std::string base_;
};

TEST_F(XaStream, AudioSectorsPlayAndRaiseNoDataReady) {
  // 0xC0 is double speed (0x80) with XA playback (0x40).
  const std::vector<uint8_t> t = stream(0xC0, 10);
  for (uint8_t x : t) EXPECT_NE(x, 1);
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  EXPECT_TRUE(cdrom_stream_active());
  EXPECT_FALSE(cdrom_data_read_active());
}

TEST_F(XaStream, WithoutTheXaBitTheyAreData) {
  const std::vector<uint8_t> t = stream(0x80, 10);
  // One sector fewer than the ten periods is accepted, because the read's start delay varies.
  EXPECT_GE(std::count(t.begin(), t.end(), 1), 9);
  EXPECT_EQ(cdrom_xa_stream_active(), 0);
}

TEST_F(XaStream, FilteredChannelIsNeitherPlayedNorDelivered) {
  // The filter selects file 1, channel 0, and takes effect through bit 0x08 in the mode 0xC8.
  command(0x0D, {0x01, 0x00});
  next_answer();
  const std::vector<uint8_t> t = stream(0xC8, 10);
  for (uint8_t x : t) EXPECT_NE(x, 1);
  const CdromSectorHistoryRecord* h = nullptr;
  const uint64_t n = cdrom_sector_history_ring(&h);
  // With too few records the loop below would prove nothing.
  ASSERT_GE(n, 4u);
  for (uint64_t i = 0; i < n; ++i) {
    const CdromSectorHistoryRecord& r = h[i];
    EXPECT_EQ(r.data_delivered, 0);
    EXPECT_EQ(r.xa_audio_delivered, r.xa_channel == 0 ? 1 : 0) << r.lba;
  }
}

TEST_F(XaStream, EndOfFileSectorAnswersInt4) {
  // LBA 40 is the 21st sector from LBA 20, so 24 periods pass it once.
  const std::vector<uint8_t> t = stream(0xC0, 24);
  EXPECT_EQ(std::count(t.begin(), t.end(), 4), 1);
}

TEST_F(XaStream, AutoPauseStopsTheReadAtTheEndOfFile) {
  // Bit 0x02 turns on auto-pause. Thirty periods would carry the read well beyond LBA 40, so a
  // last LBA of 40 shows that it stopped there.
  const std::vector<uint8_t> t = stream(0xC2, 30);
  EXPECT_EQ(std::count(t.begin(), t.end(), 4), 1);
  EXPECT_FALSE(cdrom_data_read_active());
  CdromStatusSnapshot s{};
  cdrom_status_snapshot(&s);
  EXPECT_EQ(s.reading, 0);
  EXPECT_EQ(s.last_lba, 40);
}

}  // namespace
