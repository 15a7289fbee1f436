// The lid cycle as the guest sees it, the multi-disc list and disc changes.
#include <string>

#include "controller_support.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

class Lid : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
  }
};

TEST_F(Lid, OpenThenClosedThenShellBitOnce) {
  const uint64_t start = now();
  cdrom_lid_cycle();
  Answer a = next_answer();
  EXPECT_EQ(a.type, 5);
  EXPECT_EQ(a.bytes, Bytes({0x11, 0x08}));
  EXPECT_FALSE(cdrom_disc_present());
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x11}));
  command(0x06);
  EXPECT_EQ(next_answer().type, 5);  // no reading with the lid open
  advance(67737600 - (now() - start) + 1);
  EXPECT_TRUE(cdrom_disc_present());
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x12}));
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x02}));
}

TEST_F(Lid, InterruptWaitsForTheAcknowledgeAndTheLidForItsInterrupt) {
  command(0x01);
  run_until_irq();  // INT3 left unacknowledged
  const uint64_t start = now();
  cdrom_lid_cycle();
  advance(67737600 + 100);  // past the close time, but the INT5 has not been delivered
  EXPECT_FALSE(cdrom_disc_present());
  EXPECT_EQ(flag(), 3);
  ack();
  Answer a = next_answer();
  EXPECT_EQ(a.type, 5);
  EXPECT_EQ(a.bytes, Bytes({0x11, 0x08}));
  advance(1);
  EXPECT_TRUE(cdrom_disc_present());  // closes at the first tick after both conditions hold
  EXPECT_GT(now() - start, 67737600u);
}

TEST_F(Lid, DiscListWithANullEntryAndLongPaths) {
  const std::string long_path(3000, 'x');
  const std::string cue = game_cue();
  const char* list[4] = {cue.c_str(), nullptr, long_path.c_str(), cue.c_str()};
  cdrom_set_disc_list(list, 4, 1);
  EXPECT_EQ(cdrom_disc_list_count(), 3);  // the null entry is skipped, later ones move up
  EXPECT_EQ(cdrom_current_disc_index(), 1);
  EXPECT_EQ(std::string(cdrom_disc_list_path(2)), long_path);  // no length limit
  EXPECT_EQ(cdrom_disc_list_path(0), nullptr);
  EXPECT_EQ(cdrom_disc_list_path(4), nullptr);
  cdrom_set_disc_list(nullptr, 3, 1);
  EXPECT_EQ(cdrom_disc_list_count(), 0);
  EXPECT_EQ(cdrom_current_disc_index(), 0);
  const char* many[10];
  for (const char*& p : many) p = cue.c_str();
  cdrom_set_disc_list(many, 10, 9);
  EXPECT_EQ(cdrom_disc_list_count(), 8);
  EXPECT_EQ(cdrom_current_disc_index(), 0);  // index beyond the list
}

TEST_F(Lid, SelectDiscRunsALidCycleAndReopens) {
  const std::string cue = game_cue();
  const std::string mode1 = fixture("mode1.cue");
  const std::string missing = testing::TempDir() + "/no_such_disc.cue";
  const char* list[3] = {cue.c_str(), mode1.c_str(), missing.c_str()};
  cdrom_set_disc_list(list, 3, 1);
  EXPECT_FALSE(cdrom_select_disc(0));
  EXPECT_FALSE(cdrom_select_disc(4));
  const int32_t tracks_before = cdrom_current_disc_track_count();
  EXPECT_EQ(tracks_before, 3);
  ASSERT_TRUE(cdrom_select_disc(2));
  EXPECT_EQ(cdrom_current_disc_index(), 2);
  EXPECT_EQ(cdrom_current_disc_track_count(), 1);
  EXPECT_EQ(cdrom_setloc_lba(), -1);
  Answer a = next_answer();
  EXPECT_EQ(a.bytes, Bytes({0x11, 0x08}));
  advance(67737600);
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x12}));
  ASSERT_TRUE(cdrom_select_disc(2));  // the mounted one again: a full cycle
  next_answer();
  EXPECT_FALSE(cdrom_select_disc(3));  // fails to open: no disc
  EXPECT_EQ(next_answer().bytes, Bytes({0x11, 0x08}));
  EXPECT_EQ(cdrom_current_disc_index(), 0);
  EXPECT_EQ(cdrom_current_disc_leadout(), 0u);
  advance(67737600 + 10);
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x10}));
  command(0x1A);
  next_answer();
  EXPECT_EQ(next_answer().type, 5);
}

}  // namespace
