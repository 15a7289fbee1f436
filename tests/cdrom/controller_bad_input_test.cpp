// Guest writes of any value: BCD garbage, a 17th parameter, commands while one is queued, unreadable sectors,
// and random register scripts (run under the sanitizer leg) never leave the queues or the tables.
#include <cstring>

#include "cdrom/disc_access.h"
#include "cdrom_temp_dir.h"
#include "controller_support.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

class BadInput : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
  }
  void check_invariants() {
    CdromStatusSnapshot s{};
    cdrom_status_snapshot(&s);
    ASSERT_GE(s.param_count, 0);
    ASSERT_LE(s.param_count, 16);
    ASSERT_GE(s.response_read, 0);
    ASSERT_LE(s.response_read, 16);
    ASSERT_LE(s.response_count, 16);
    ASSERT_LE(s.sector_size, 2340);
    ASSERT_LE(s.sector_pos, s.sector_size < 0 ? 0 : std::max(s.sector_size, 0) + 3);
    ASSERT_LE(s.last_size, 2340);
    ASSERT_LE(s.queued_param_count, 16);
  }
};

TEST_F(BadInput, BcdGarbageInSetlocPlayAndGetTd) {
  command(0x02, {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(next_answer().type, 3);
  command(0x06);  // far beyond the disc: unreadable sectors arrive as zeros
  next_answer();
  Answer a = next_answer();
  EXPECT_EQ(a.type, 1);
  select(0);
  w(kData3, 0x80);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(cdrom_dma_read_word(), 0u);
  w(kData3, 0x00);
  command(0x10);  // GetlocL of a position past 99 minutes
  EXPECT_EQ(next_answer().bytes.size(), 8u);
  command(0x09);
  next_answer();
  next_answer();
  for (uint8_t t : {uint8_t{0xFF}, uint8_t{0x99}, uint8_t{0x9A}, uint8_t{0x63}}) {
    command(0x03, {t});
    Answer p = next_answer();
    EXPECT_EQ(p.type, 5) << int(t);
    command(0x14, {t});
    EXPECT_EQ(next_answer().type, 3) << int(t);
  }
  command(0x02, {0xA0, 0x00, 0xEE});
  next_answer();
  command(0x03);  // a position past the lead-out, inside the last (audio) track: it ends at once
  EXPECT_EQ(next_answer().bytes, Bytes({0x82}));
  Answer end = next_answer();
  EXPECT_EQ(end.type, 4);
  EXPECT_EQ(end.bytes, Bytes({0x02}));
  command(0x11);
  EXPECT_EQ(next_answer().bytes.size(), 8u);
  check_invariants();
}

TEST_F(BadInput, SeventeenParametersAndCommandsWhileOneIsQueued) {
  select(0);
  for (int i = 0; i < 40; ++i) w(kData2, static_cast<uint8_t>(i));
  w(kData1, 0x19);  // Test with 16 parameters, the first 0x00
  run_until_irq();
  for (int i = 0; i < 40; ++i) w(kData2, 0x20);
  w(kData1, 0x19);  // queued
  w(kData1, 0x01);  // replaces the queued one (parameters taken again: none now)
  w(kData1, 0x0F);
  EXPECT_EQ(r(kStatus) & 0x80, 0x80);
  ack();
  Answer a = next_answer();
  EXPECT_EQ(a.bytes, Bytes({0x02, 0x00, 0x00, 0x00, 0x00}));  // the last queued command: Getparam
  check_invariants();
}

TEST_F(BadInput, RandomRegisterScripts) {
  uint32_t s = 0xC0FFEEu;
  auto rnd = [&s]() { return s = s * 1103515245u + 12345u, (s >> 8) & 0xFFFFFFu; };
  const uint8_t commands[] = {0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                              0x10, 0x11, 0x13, 0x14, 0x15, 0x16, 0x19, 0x1A, 0x1B, 0x1E, 0x1F, 0x55, 0xFF};
  for (int step = 0; step < 60000; ++step) {
    const uint32_t k = rnd() % 100;
    if (k < 40) {
      w(0x1F801800u + rnd() % 4, static_cast<uint8_t>(rnd()));
    } else if (k < 55) {
      r(0x1F801800u + rnd() % 4);
    } else if (k < 70) {
      select(0);
      const int n = static_cast<int>(rnd() % 5);
      for (int i = 0; i < n; ++i) w(kData2, static_cast<uint8_t>(rnd()));
      w(kData1, commands[rnd() % sizeof commands]);
    } else if (k < 80) {
      select(0);
      w(kData3, static_cast<uint8_t>(rnd() & 0x80));
      for (int i = static_cast<int>(rnd() % 700); i > 0; --i) cdrom_dma_read_word();
      cdrom_dma_sector_words();
    } else if (k < 90) {
      ack(static_cast<uint8_t>(rnd()));
    } else if (k < 98) {
      advance(rnd() % 600000);
    } else if (k < 99) {
      cdrom_lid_cycle();
    } else {
      Bytes b(cdrom_state_size());
      cdrom_state_save(b.data());
      for (int i = 0; i < 8; ++i) b[rnd() % b.size()] = static_cast<uint8_t>(rnd());
      cdrom_state_load(b.data(), static_cast<uint32_t>(b.size()));
    }
    if (step % 1000 == 0) {
      check_invariants();
      if (HasFatalFailure()) return;
    }
  }
  uint8_t buf[4096];
  CdromLastSectorInfo info{};
  EXPECT_LE(cdrom_copy_last_sector(0, sizeof buf, buf, &info), 2340u);
  char json[2048];
  EXPECT_GT(cdrom_timing_summary_json(json, sizeof json), 0);
  EXPECT_GT(cdrom_warm_route_status_json(json, sizeof json), 0);
  CdromReadBurst bursts[200];
  EXPECT_LE(cdrom_bursts_copy(bursts, 200), 128);
}

TEST_F(BadInput, LastSectorCopyLimits) {
  command(0x0E, {0x80});
  next_answer();
  command(0x02, {0x00, 0x02, 0x16});
  next_answer();
  command(0x06);
  next_answer();
  next_answer();
  uint8_t buf[256];
  CdromLastSectorInfo info{};
  EXPECT_EQ(cdrom_copy_last_sector(2000, 128, buf, &info), 48u);
  EXPECT_EQ(info.last_size, 2048);
  EXPECT_EQ(info.last_lba, 16);
  EXPECT_EQ(cdrom_copy_last_sector(2048, 1, buf, nullptr), 0u);
  EXPECT_EQ(cdrom_copy_last_sector(0, 1, nullptr, nullptr), 0u);
  EXPECT_GT(cdrom_trace_count(), 5u);
  mount(game_cue());
  ASSERT_EQ(cdrom_trace_count(), 1u);  // after a reset: one 'N' record, 1 with a disc
  CdromTraceRecord t{};
  ASSERT_TRUE(cdrom_trace_get(0, &t));
  EXPECT_EQ(t.kind, 'N');
  EXPECT_EQ(t.addr, 1u);
}

}  // namespace

namespace {

using namespace cdtest;

std::vector<std::string> g_damage_reports;

// A chdman-made CHD whose first stored hunk (sectors 0 to 7) is damaged, in a folder of the test's own.
class DamagedChd : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    std::vector<uint8_t> b = fixture_bytes(fixture("game_cdzl.chd"));
    uint64_t map = 0, first = 0;
    for (int i = 0; i < 8; ++i) map = map << 8 | b[40 + size_t(i)];
    for (int i = 0; i < 6; ++i) first = first << 8 | b[map + 4 + size_t(i)];
    for (size_t i = 0; i < 64; ++i) b[first + 40 + i] ^= 0xFF;
    path_ = dir_.write("bad.chd", std::string(b.begin(), b.end()));
    g_damage_reports.clear();
    saved_ = cdrom_host;
    cdrom_host.damage_report = [](const char* text) { g_damage_reports.emplace_back(text); };
    mount(path_);
  }
  void TearDown() override {
    cdrom_host = saved_;
    Drive::TearDown();
  }
  void read_from(uint8_t frame) {
    command(0x02, {0x00, 0x02, frame});
    EXPECT_EQ(next_answer().type, 3);
    command(0x06);
    EXPECT_EQ(next_answer().type, 3);
  }
  TempDir dir_;
  std::string path_;
  CdromHost saved_;
};

TEST_F(DamagedChd, ADamagedHunkIsAReadErrorToldOnce) {
  // The guest sees the drive's error status in place of data, and the read stops there.
  read_from(0x03);
  const Answer a = next_answer();
  EXPECT_EQ(a.type, 5);
  ASSERT_EQ(a.bytes.size(), 2u);
  EXPECT_EQ(a.bytes[0] & 0x04, 0x04);
  EXPECT_EQ(a.bytes[1], 0x04);
  EXPECT_EQ(run_until_irq(20000000ull), ~0ull);
  ASSERT_EQ(g_damage_reports.size(), 1u);
  EXPECT_EQ(g_damage_reports[0], "The disc image " + path_ +
                                     " is damaged at hunk 0 (a CHD hunk's sector data is corrupt). The game sees a "
                                     "read error at sector 3, as from a scratched disc, and may stop there.");
  // A retry meets the same error; the player is not told again.
  read_from(0x04);
  EXPECT_EQ(next_answer().type, 5);
  EXPECT_EQ(g_damage_reports.size(), 1u);
  // Past the damaged hunk the disc reads as before.
  read_from(0x10);
  EXPECT_EQ(next_answer().type, 1);
}

}  // namespace
