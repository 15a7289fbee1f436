// Register-level command scripts: answers, interrupt types and second-response timings of the command set.
#include "controller_support.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

// Runs the drive through its port registers with the test disc mounted: a script writes a command,
// advances the clock to each interrupt, then compares type, response bytes and cycle count. The
// clock moves only while a script waits or advances, so times are exact. A later response is held
// until the earlier one is acknowledged, which next_answer() does, so answers must be consumed in
// order.
class Commands : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
    ASSERT_TRUE(cdrom_disc_present());
  }
};

TEST_F(Commands, StatusAfterResetAndTheParameterFifo) {
  EXPECT_EQ(r(kStatus), 0x18);
  select(1);
  EXPECT_EQ(r(kStatus), 0x19);
  // With index 1 this port gives the interrupt flag, whose upper three bits read as ones; 0xE0
  // therefore means nothing is pending, and flag() masks with 7.
  EXPECT_EQ(r(kData3), 0xE0);
  select(0);
  EXPECT_EQ(r(kData3), 0x1F);
  for (int i = 0; i < 16; ++i) w(kData2, static_cast<uint8_t>(i));
  EXPECT_EQ(r(kStatus), 0x00);  // FIFO full
  w(kData2, 0x99);              // the 17th byte is dropped
  EXPECT_EQ(r(kStatus), 0x00);
  EXPECT_EQ(r(kData1), 0);  // no response: reads 0 and nothing moves
  EXPECT_EQ(r(kStatus) & 0x20, 0);
}

struct Timed {
  const char* what;
  uint8_t cmd;
  Bytes first;
  uint8_t second_type;  // 0: no second response
  Bytes second;
  uint64_t second_at;  // cycles from the command to the second IRQ
};

class TimedCommands : public Commands, public testing::WithParamInterface<Timed> {};

TEST_P(TimedCommands, AnswerAndTiming) {
  const Timed& t = GetParam();
  const uint64_t start = now();
  command(t.cmd);
  Answer a = next_answer();
  EXPECT_EQ(a.cycles, 5000u);
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.bytes, t.first);
  if (!t.second_type) {
    // The wait outlasts the longest second response in the table, 30005000 cycles, so a stray one
    // would be caught.
    EXPECT_EQ(run_until_irq(40000000), ~0ull);
    return;
  }
  Answer b = next_answer();
  EXPECT_EQ(b.type, t.second_type);
  EXPECT_EQ(b.bytes, t.second);
  EXPECT_EQ(now() - start, t.second_at);
}

// Second times are the command's delay plus 5000 cycles of delivery: GetID is due at 33868 and
// arrives at 38868. Its last four bytes are the region string set by Drive::SetUp.
INSTANTIATE_TEST_SUITE_P(
    Table, TimedCommands,
    testing::Values(Timed{"GetStat", 0x01, {0x02}, 0, {}, 0},
                    Timed{"Init", 0x0A, {0x02}, 2, {0x02}, 131072 + 5000},
                    Timed{"GetID", 0x1A, {0x02}, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, 33868 + 5000},
                    Timed{"ReadTOC", 0x1E, {0x02}, 2, {0x02}, 30000000 + 5000},
                    Timed{"Stop", 0x08, {0x02}, 2, {0x00}, 30000 + 5000},
                    Timed{"Getparam", 0x0F, {0x02, 0x00, 0x00, 0x00, 0x00}, 0, {}, 0},
                    Timed{"GetTN", 0x13, {0x02, 0x01, 0x03}, 0, {}, 0}),
    NameByWhat());

TEST_F(Commands, GetIdWithoutADisc) {
  cdrom_shutdown();
  command(0x1A);
  Answer a = next_answer();
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.bytes, Bytes({0x10}));
  Answer b = next_answer();
  EXPECT_EQ(b.type, 5);
  EXPECT_EQ(b.bytes, Bytes({0x18, 0x80}));
  EXPECT_EQ(b.cycles, 33868u);  // from the acknowledge at 5000 to 33868 + 5000
}

TEST_F(Commands, QueuedCommandRunsAtTheAcknowledgeWithItsOwnParameters) {
  command(0x01);
  EXPECT_EQ(run_until_irq(), 5000u);
  command(0x19, {0x20});   // Test 0x20 written while INT3 is pending
  EXPECT_EQ(r(kStatus) & 0x80, 0x80);
  w(kData2, 0x04);  // a parameter pushed in between is replaced by the queued ones
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), Bytes({0x02}));
  ack();
  EXPECT_EQ(r(kStatus) & 0x80, 0);
  Answer a = next_answer();
  EXPECT_EQ(a.type, 3);
  // Test 0x04 would answer a lone 0x02, so these four bytes show that the queued 0x20 was used.
  EXPECT_EQ(a.bytes, Bytes({0x94, 0x09, 0x19, 0xC0}));
}

TEST_F(Commands, AcknowledgeBitsAndTheFifoClear) {
  command(0x01);
  run_until_irq();
  select(1);
  w(kData3, 0x40);  // clears the parameter FIFO only
  EXPECT_EQ(flag(), 3);
  ack(0x07);
  EXPECT_EQ(flag(), 0);
}

TEST_F(Commands, MaskedInterruptIsRaisedOnceEnabled) {
  select(1);
  w(kData2, 0x00);  // interrupt enable off
  command(0x01);
  EXPECT_EQ(run_until_irq(20000), ~0ull);
  // The enable register holds back only the IRQ line; the flag is set all the same.
  EXPECT_EQ(flag(), 3);
  select(1);
  w(kData2, 0x1F);
  advance(1);
  EXPECT_TRUE(irq_seen());
}

TEST_F(Commands, ErrorsAndSmallCommands) {
  struct Case {
    const char* what;
    uint8_t cmd;
    Bytes params;
    uint8_t type;
    Bytes answer;
  } cases[] = {
      {"MotorOn while running", 0x07, {}, 5, {0x03, 0x20}},
      {"Test 0x20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
      {"Test 0x04", 0x19, {0x04}, 3, {0x02}},
      {"GetTD 1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
      {"unknown 0x1F", 0x1F, {}, 5, {0x03}},
      {"unknown 0x00", 0x00, {}, 5, {0x03}},
      {"Play of a data track", 0x03, {0x01}, 5, {0x03, 0x10}},
      {"Mute", 0x0B, {}, 3, {0x02}},
      {"Setfilter", 0x0D, {0x01, 0x02}, 3, {0x02}},
  };
  for (const Case& c : cases) {
    // Written out by hand because command() takes an initializer list, not a vector. The cases
    // share one drive, so an error must not spoil the case after it.
    select(0);
    for (uint8_t p : c.params) w(kData2, p);
    w(kData1, c.cmd);
    Answer a = next_answer();
    EXPECT_EQ(a.type, c.type) << c.what;
    EXPECT_EQ(a.bytes, c.answer) << c.what;
  }
  // Getparam reads back the 0x01 and 0x02 left by Setfilter, the last case of the table.
  command(0x0F);
  EXPECT_EQ(next_answer().bytes, Bytes({0x02, 0x00, 0x00, 0x01, 0x02}));
}

TEST_F(Commands, GetTdOfTheLeadOut) {
  const uint32_t lba = cdrom_current_disc_leadout() + 150;
  // Minutes and seconds in BCD, frames dropped: an absolute position of 56550 gives 56550 / 4500 =
  // 12 and 754 % 60 = 34, hence 0x12, 0x34.
  const Bytes expect = {0x02, static_cast<uint8_t>(((lba / 4500) / 10) << 4 | (lba / 4500) % 10),
                        static_cast<uint8_t>((((lba / 75) % 60) / 10) << 4 | ((lba / 75) % 60) % 10)};
  command(0x14, {0x00});
  EXPECT_EQ(next_answer().bytes, expect);
  command(0x14, {0xAA});
  EXPECT_EQ(next_answer().bytes, expect);
}

TEST_F(Commands, SetlocWithTwoParametersKeepsTheTarget) {
  // 00:02:10 is 2 * 75 + 10 = 160 frames; less the 150 before LBA 0, that is LBA 10.
  command(0x02, {0x00, 0x02, 0x10});
  next_answer();
  EXPECT_EQ(cdrom_setloc_lba(), 10);
  command(0x02, {0x00, 0x03});
  EXPECT_EQ(next_answer().type, 3);
  EXPECT_EQ(cdrom_setloc_lba(), 10);
}

TEST_F(Commands, ANewCommandCancelsAPendingSecondResponse) {
  command(0x1A);
  next_answer();
  // Sent at cycle 5000, before GetID's result falls due at 33868.
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x02}));
  EXPECT_EQ(run_until_irq(40000000), ~0ull);  // GetID's INT2 never comes
}

TEST_F(Commands, SeekTimingShortAndLong) {
  command(0x02, {0x00, 0x02, 0x00});  // far from the reset position 00:00:00
  next_answer();
  command(0x02, {0x00, 0x02, 0x05});  // 5 sectors on: short
  next_answer();
  uint64_t start = now();
  command(0x15);
  Answer a = next_answer();
  EXPECT_EQ(a.bytes, Bytes({0x42}));
  Answer b = next_answer();
  EXPECT_EQ(b.type, 2);
  EXPECT_EQ(b.bytes, Bytes({0x22}));
  // Due after 2048 cycles, but it waits for the acknowledge of INT3 at 5000, then its own 5000.
  EXPECT_EQ(now() - start, 5000u + 5000u);
  command(0x02, {0x01, 0x00, 0x00});  // far away: long
  next_answer();
  start = now();
  command(0x16);
  next_answer();
  next_answer();
  // This delay outlasts the INT3 handshake, so it counts from the command with only the delivery
  // time added.
  EXPECT_EQ(now() - start, 1806336u + 5000u);
}

// Pause while reading at LBA 300000: the delay passes 32 bits in its product and must not wrap.
TEST_F(Commands, PauseAtLba300000) {
  for (uint8_t mode : {uint8_t{0x80}, uint8_t{0x00}}) {
    command(0x0E, {mode});
    next_answer();
    // BCD 66:42:00 is 66 * 4500 + 42 * 75 = 300150 frames, minus 150.
    command(0x02, {0x66, 0x42, 0x00});
    next_answer();
    EXPECT_EQ(cdrom_setloc_lba(), 300000);
    command(0x06);
    next_answer();
    const uint64_t start = now();
    // Pause goes out before the first sector is due, so no INT1 comes between and the position is
    // still the target.
    command(0x09);
    Answer a = next_answer();
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.bytes, Bytes({0x02}));  // reading and playing bits already gone
    Answer b = next_answer();
    EXPECT_EQ(b.type, 2);
    // The product is 12778800000, past 32 bits, hence the ull. With the division truncated d is
    // 3964317, and without mode bit 0x80 the delay doubles to 7928634.
    const uint64_t d = 300000ull * 42596 / 4500 + 1124584;
    EXPECT_EQ(now() - start, (mode & 0x80 ? d : 2 * d) + 5000) << int(mode);
  }
}

TEST_F(Commands, GetStatReportsNoDiscAsShellOpen) {
  cdrom_shutdown();
  command(0x01);
  EXPECT_EQ(next_answer().bytes, Bytes({0x10}));
  command(0x06);
  Answer a = next_answer();
  EXPECT_EQ(a.type, 5);
  command(0x15);
  // 0x04 and 0x01 are error bits on top of 0x10; the plain 0x10 of the next command shows they do
  // not persist.
  EXPECT_EQ(next_answer().bytes, Bytes({0x15}));
  command(0x13);
  EXPECT_EQ(next_answer().bytes, Bytes({0x10, 0x01, 0x01}));
}

}  // namespace
