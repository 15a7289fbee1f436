// Load acceleration: the divisor and instant rates, XA keeping its own timing, the divisor held at 1 until
// the game-entry milestone, and warm CD routes.
#include "controller_support.h"
#include "core/game_entry.h"

namespace {

using namespace cdtest;

class Speed : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
  }
  void setmode(uint8_t m) {
    command(0x0E, {m});
    next_answer();
  }
  void setloc_lba(int lba) {
    const int a = lba + 150;
    auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
    next_answer();
  }
  // Cycles between the second and third sectors of a read from LBA 16, for a consumer that polls the flag
  // and acknowledges at once.
  uint64_t period(uint8_t mode) {
    setmode(mode);
    setloc_lba(16);
    command(0x06);
    next_answer();
    poll_until_flag();
    ack();
    const uint64_t p = poll_until_flag();
    ack();
    command(0x09);
    next_answer();
    next_answer();
    return p;
  }
};

TEST_F(Speed, RatesTable) {
  struct Row {
    const char* what;
    int divisor, instant;
    uint8_t mode;
    uint64_t period;
  } rows[] = {
      {"normal double speed", 1, 32, 0x80, 225792},
      {"divisor 4", 4, 32, 0x80, 56448},
      {"divisor 4 with XA mode keeps the drive's time", 4, 32, 0xC0, 225792},
      {"instant at 32 sectors a frame", 0, 32, 0x80, 17640},
      {"instant at 4096 stops at the 500-cycle floor", 0, 4096, 0x80, 500},
  };
  for (const Row& r : rows) {
    cdrom_set_instant_rate(r.instant);
    cdrom_set_speed_divisor(r.divisor);
    EXPECT_EQ(period(r.mode), r.period) << r.what;
  }
}

TEST_F(Speed, InstantRateClamps) {
  cdrom_set_instant_rate(0);
  EXPECT_EQ(cdrom_get_instant_rate(), 1);
  cdrom_set_instant_rate(5000);
  EXPECT_EQ(cdrom_get_instant_rate(), 4096);
  cdrom_set_instant_rate(-7);
  EXPECT_EQ(cdrom_get_instant_rate(), 1);
}

TEST_F(Speed, DivisorStaysOneUntilTheGameEntryMilestone) {
  cdrom_set_default_speed_divisor(4);
  mount(game_cue());  // a reset keeps the configured value but runs at 1
  EXPECT_EQ(period(0x80), 225792u);
  EXPECT_EQ(cdrom_restore_speed_divisor(), 4);  // what the milestone calls
  EXPECT_EQ(period(0x80), 56448u);
  mount(game_cue());
  EXPECT_EQ(period(0x80), 225792u);
}

TEST_F(Speed, AcceleratedReadWaitsAtMostOneNormalPeriodForABusyConsumer) {
  cdrom_set_speed_divisor(4);
  setmode(0x80);
  setloc_lba(16);
  command(0x06);
  next_answer();
  // The first sector: held while INT3 waited (5000 cycles), then its accelerated delay.
  EXPECT_EQ(poll_until_flag(), 451584u / 4u);
  // Not acknowledged: the next sector waits one normal period (counted in whole ticks), then its own
  // accelerated one.
  advance(225792 + 56448 + 0x4000 + 10);
  const uint64_t n = cdrom_timing_record_count();
  ASSERT_GE(n, 2u);
  CdromTimingRecord a{}, b{};
  ASSERT_TRUE(cdrom_timing_record_get(n - 2, &a));
  ASSERT_TRUE(cdrom_timing_record_get(n - 1, &b));
  EXPECT_GE(b.buffer - a.buffer, 225792u + 56448u);
  EXPECT_LT(b.buffer - a.buffer, 225792u + 56448u + 0x4000u);
  EXPECT_EQ(b.flags & 0x04, 0x04);  // held back as a deferred data-ready
  EXPECT_FALSE(cdrom_timing_record_get(n, &a));
}

class Routes : public Speed {};

TEST_F(Routes, ArmMatchMismatchAndTheSeventeenthRoute) {
  const int32_t lbas[3] = {100, 200, 300};
  cdrom_warm_route_add(50, lbas, 3, 64);
  char json[512];
  setloc_lba(50);
  cdrom_warm_route_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"armed\":1"), std::string::npos) << json;
  setloc_lba(100);  // first entry: the route becomes active
  cdrom_warm_route_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"active\":1,\"routes\":1,\"active_route\":0"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"matches\":1"), std::string::npos) << json;
  // Reading on the route runs at its own rate: 564480 / 64.
  setmode(0x80);
  command(0x06);
  next_answer();
  poll_until_flag();
  ack();
  EXPECT_EQ(poll_until_flag(), 564480u / 64u);
  ack();
  command(0x09);
  next_answer();
  next_answer();
  setloc_lba(200);
  setloc_lba(999);  // off the route
  cdrom_warm_route_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"active\":0"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"mismatches\":1"), std::string::npos) << json;
  setloc_lba(50);
  setloc_lba(101);  // armed, then not the first entry
  cdrom_warm_route_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"armed\":0,\"active\":0"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"mismatches\":2"), std::string::npos) << json;
  for (int i = 1; i < 16; ++i) cdrom_warm_route_add(1000 + i, lbas, 3, 8);
  cdrom_warm_route_add(5000, lbas, 3, 8);  // the seventeenth
  int32_t many[65] = {};
  cdrom_warm_route_add(6000, many, 65, 8);
  cdrom_warm_route_add(-1, lbas, 3, 8);
  cdrom_warm_route_add(7000, nullptr, 3, 8);
  cdrom_warm_route_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"routes\":16"), std::string::npos) << json;
}

TEST_F(Routes, ActiveRouteWaitsForTheConsumerWithoutLimit) {
  const int32_t lbas[1] = {16};
  cdrom_warm_route_add(10, lbas, 1, 64);
  setloc_lba(10);
  setloc_lba(16);
  setmode(0x80);
  command(0x06);
  EXPECT_EQ(run_until_irq(), 5000u);  // INT3, never acknowledged
  advance(50000000);
  char json[512];
  cdrom_warm_route_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"sectors\":0"), std::string::npos) << json;  // nothing read past the wait
  EXPECT_EQ(std::string(json).find("\"consumer_waits\":0,"), std::string::npos) << json;
}

}  // namespace
