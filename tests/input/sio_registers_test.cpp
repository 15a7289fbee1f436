// Controller port registers, byte timing and interrupt 7.
#include "core/io_map.h"
#include "core/timing.h"
#include "sio_harness.h"

using namespace sio_test;

namespace {

// power_on clears the pending interrupts, unmasks them all and resets the port, so no test depends
// on what an earlier one left behind.
class SioRegisters : public ::testing::Test {
 protected:
  void SetUp() override { power_on(); }
};

TEST_F(SioRegisters, ResetValues) {
  EXPECT_EQ(sio_read(kStat), 0x0005u);
  EXPECT_EQ(sio_read(kData), 0xFFu);
  EXPECT_EQ(sio_read(kCtrl), 0u);
  EXPECT_EQ(sio_read(kMode), 0u);
  EXPECT_EQ(sio_read(kBaud), 0u);
  // The upper half of the 32-bit write is lost: 0x1234000D reads back as 0x000D.
  sio_write(kMode, 0x1234000D);
  sio_write(kBaud, 0x88);
  EXPECT_EQ(sio_read(kMode), 0x000Du);
  EXPECT_EQ(sio_read(kBaud), 0x88u);
  // Addresses other than the five registers read 0.
  for (uint32_t a : {0x1F801042u, 0x1F80104Cu, 0x1F801041u, 0x1F801050u, 0x1F801054u}) EXPECT_EQ(sio_read(a), 0u) << a;
}

TEST_F(SioRegisters, PadSelectTimingAndAckLevel) {
  select(0);
  irq_ctl.i_stat = 0;
  sio_write(kData, 0x01);
  EXPECT_EQ(sio_read(kStat) & 1u, 0u);
  sio_advance(1088);
  EXPECT_EQ(sio_read(kData), 0xFFu);
  // This status read comes before the acknowledge edge, so it takes nothing from the two reads
  // counted below.
  EXPECT_EQ(sio_read(kStat) & 0x80u, 0u);
  EXPECT_EQ(irq_ctl.i_stat, 0u);
  sio_advance(170);
  EXPECT_EQ(irq_ctl.i_stat, 0x80u);
  // Peeks with sio_get_stat because a sio_read of the status here would use up one of the two
  // reads that still show bit 7.
  EXPECT_NE(sio_get_stat() & 0x200u, 0u);
  // Bit 7 survives exactly two status reads.
  EXPECT_NE(sio_read(kStat) & 0x80u, 0u);
  EXPECT_NE(sio_read(kStat) & 0x80u, 0u);
  EXPECT_EQ(sio_read(kStat) & 0x80u, 0u);
  // Control bit 4 clears the interrupt request bit.
  sio_write(kCtrl, 0x1013);
  EXPECT_EQ(sio_get_stat() & 0x200u, 0u);
}

TEST_F(SioRegisters, NoInterruptWithoutControlBit12) {
  // 0x1003 less bit 12: the pad still acknowledges in status bit 7, but neither interrupt 7 nor
  // status bit 9 follows.
  sio_write(kCtrl, 0x0003);
  irq_ctl.i_stat = 0;
  sio_write(kData, 0x01);
  sio_advance(1088 + 170);
  EXPECT_NE(sio_read(kStat) & 0x80u, 0u);
  EXPECT_EQ(irq_ctl.i_stat, 0u);
  EXPECT_EQ(sio_get_stat() & 0x200u, 0u);
}

TEST_F(SioRegisters, AdvanceInOddSlicesHitsTheSameCycles) {
  select(0);
  irq_ctl.i_stat = 0;
  sio_write(kData, 0x01);
  // 1257 is one short of 1088 + 170. The exchange falls inside the loop, so the acknowledge delay
  // has to start and run on across single-cycle calls.
  for (int i = 0; i < 1257; ++i) sio_advance_if_busy(1);
  EXPECT_EQ(irq_ctl.i_stat, 0u);
  sio_advance_if_busy(1);
  EXPECT_EQ(irq_ctl.i_stat, 0x80u);
}

TEST_F(SioRegisters, BufferedByteAndLostThirdByte) {
  select(0);
  const uint32_t seq = sio_byte_seq();
  sio_write(kData, 0x01);
  sio_write(kData, 0x42);  // buffered
  sio_write(kData, 0x00);  // shifter and buffer taken: lost
  EXPECT_EQ(sio_get_stat() & 4u, 0u);
  sio_advance(1088);
  EXPECT_EQ(sio_read(kData), 0xFFu);  // answer to 0x01
  // The buffered byte began to shift at the exchange, yet the nearest event is the first byte's
  // acknowledge, 170 cycles away against 1088.
  EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 170u);
  sio_advance(1088);
  EXPECT_EQ(sio_read(kData), 0x41u);  // answer to 0x42, 1088 cycles after the first
  // Long enough for a third byte to finish had it been kept, so a count of 2 proves the loss.
  sio_advance(5000);
  EXPECT_EQ(sio_byte_seq() - seq, 2u) << "the third byte never reached the pad";
}

TEST_F(SioRegisters, ControlResetLeavesControlZero) {
  select(0);
  sio_write(kData, 0x01);
  // 0x1043 is the select value plus reset bit 6. The reset wins over the other bits of the same
  // write, and the byte being shifted is dropped with its events.
  sio_write(kCtrl, 0x1043);
  EXPECT_EQ(sio_read(kCtrl), 0u);
  EXPECT_EQ(sio_read(kStat), 5u);
  EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 0xFFFFFFFFu);
}

TEST_F(SioRegisters, MaskedInterruptReportsNoEventYetBytesComplete) {
  select(0);
  sio_write(kData, 0x01);
  // The argument is an interrupt mask. 0x7F lacks bit 7, so the port has nothing to report,
  // although the byte is still shifting and completes below.
  EXPECT_EQ(sio_cycles_to_next_event(0x7F), 0xFFFFFFFFu);
  EXPECT_EQ(sio_cycles_to_next_event(0x80), 1088u);
  sio_advance_if_busy(1088);
  EXPECT_NE(sio_get_stat() & 2u, 0u);
  EXPECT_EQ(sio_read(kData), 0xFFu);
}

TEST_F(SioRegisters, TransmitDisabledIgnoresData) {
  // Bit 0, transmit enable, is the only difference from the usual 0x1003.
  sio_write(kCtrl, 0x1002);
  const uint32_t seq = sio_byte_seq();
  sio_write(kData, 0x01);
  EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 0xFFFFFFFFu);
  sio_advance(5000);
  EXPECT_EQ(sio_byte_seq(), seq);
}

TEST_F(SioRegisters, NoPadNoAnswer) {
  // An empty port still clocks bytes: each is answered 0xFF without acknowledge and counts in the
  // sequence number.
  pad_set_connected(1, false);
  const uint32_t seq = sio_byte_seq();
  run_table(1, {{0x01, 0xFF, false}, {0x42, 0xFF, false}}, "port 2 without pad");
  EXPECT_EQ(sio_byte_seq() - seq, 2u);
}

}  // namespace

namespace {

TEST(SioPadSyncRx, PadAnswersAtOnceCardStaysPaced) {
  ::setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  // The reset must follow setenv, since the port takes up the switch after it; the closing
  // unsetenv and power_on restore the paced path in the same order.
  power_on();
  TempDir dir;
  memcard_open_defaults(dir.path().c_str());
  // The two button bytes come low half first: 0xFFFD gives the 0xFD and 0xFF that end the expected
  // answers.
  pad_set_buttons(0, 0xFFFD);
  select(0);
  const uint8_t expect[5] = {0xFF, 0x41, 0x5A, 0xFD, 0xFF};
  const uint8_t tx[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  for (int i = 0; i < 5; ++i) {
    irq_ctl.i_stat = 0;
    sio_write(kData, tx[i]);
    EXPECT_EQ(sio_read(kData), expect[i]) << i;  // readable right after the write
    if (i < 4) {
      // Only the data comes early. The interrupt keeps its usual time, 1088 + 170 cycles after the
      // write; the fifth byte gets no acknowledge and so leaves no event.
      EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 1258u);
      sio_advance(1258);
      EXPECT_EQ(irq_ctl.i_stat, 0x80u);
    } else {
      EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 0xFFFFFFFFu);
    }
    sio_write(kCtrl, 0x1013);
  }
  deselect();
  // Card traffic keeps its pace.
  select(0);
  sio_write(kData, 0x81);
  EXPECT_EQ(sio_cycles_to_next_event(0xFFFF), 1088u);
  deselect();
  ::unsetenv("PSX_SIO_PAD_SYNC_RX");
  memcard_open(nullptr, nullptr);
  power_on();
}

}  // namespace

namespace {

// Through the memory bus and the cycle clock, as the running program reaches the port.
TEST(SioOnTheBus, InterruptSevenOnTheExactCycle) {
  timing_reset();
  irq_reset();
  power_on();
  irq_ctl.i_stat = 0;
  // Must follow power_on, which sets the whole mask; from here on only interrupt 7 is enabled.
  io_write_imask(0x80, 0xFFFFFFFFu, 32);
  io_write16(kCtrl, 0x1003);
  io_write8(kData, 0x01);
  const uint64_t start = cycle_clock.cycle;
  uint64_t seen = 0;
  // Single cycles pin down the exact moment. If the interrupt never comes, the loop ends at 5000
  // and seen stays 0, which fails the check.
  for (int i = 0; i < 5000 && !seen; ++i) {
    timing_add_cycles(1);
    if (irq_ctl.i_stat & 0x80u) seen = cycle_clock.cycle - start;
  }
  EXPECT_EQ(seen, 1258u);
  EXPECT_EQ(io_read8(kData), 0xFFu);
  EXPECT_NE(io_read16(kStat) & 0x80u, 0u);
  // A large batch lands on the same cycle too: the clock stops at the port's events.
  irq_ctl.i_stat = 0;
  // Bit 4 acknowledges the first interrupt while the select bits stay set, so 0x42 continues the
  // same poll and is answered 0x41.
  io_write16(kCtrl, 0x1013);
  io_write8(kData, 0x42);
  // One batch crosses the exchange at 1088, where the acknowledge is first scheduled, and must
  // still stop one cycle short of it.
  timing_add_cycles(1257);
  EXPECT_EQ(irq_ctl.i_stat & 0x80u, 0u);
  timing_add_cycles(1);
  EXPECT_EQ(irq_ctl.i_stat & 0x80u, 0x80u);
  EXPECT_EQ(io_read8(kData), 0x41u);
  io_write16(kCtrl, 0);
}

}  // namespace
