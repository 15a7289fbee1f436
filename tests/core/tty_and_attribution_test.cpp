/*
 * Feeds the TTY capture through tty_putc and DUART writes, and the DMA channels through bus
 * writes, then checks what they leave behind. The capture has two outputs: stderr gets whole
 * lines, while the ring takes bytes as they arrive. The ring outlives a test, so the capture tests
 * reset it before and after.
 */
#include "cdrom/controller.h"
#include "core/machine_fixture.h"

namespace {

TEST(TtyCapture, RingKeepsTheNewestBytes) {
  tty_ring_reset();
  testing::internal::CaptureStderr();
  for (char c : std::string("hello\r\nworld\n")) tty_putc(c);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tty: hello\ntty: world\n");
  char buf[8] = {};
  uint64_t total = 0;
  EXPECT_EQ(tty_ring_read(buf, 6, &total), 6u);
  // The total counts bytes written, including the carriage return that stderr drops: 5 + 2 + 6 =
  // 13.
  EXPECT_EQ(total, 13u);
  EXPECT_EQ(std::string(buf, 6), "world\n");
  tty_ring_reset();
  EXPECT_EQ(tty_ring_read(buf, 6, &total), 0u);
}

TEST(TtyCapture, LongLineFlushesAt256) {
  tty_ring_reset();
  testing::internal::CaptureStderr();
  // 257 bytes split into a full line of 256 and a remainder of one, which the newline ends.
  for (int i = 0; i < 257; ++i) tty_putc('x');
  tty_putc('\n');
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tty: " + std::string(256, 'x') + "\ntty: x\n");
  tty_ring_reset();
}

// The guest's putchar lands in the DUART's channel A transmit holding register; its neighbours do not feed it.
TEST_F(Machine, DuartTransmitByteFeedsTheCapture) {
  tty_ring_reset();
  testing::internal::CaptureStderr();
  for (char c : std::string("ok\n")) bus_write8(0x1F802023u, static_cast<uint8_t>(c));
  bus_write8(0x1F802022u, 'x');  // command register A
  bus_write8(0x1F80202Bu, 'y');  // channel B transmit
  bus_write8(0xBF802023u, '!');  // the same register through KSEG1
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tty: ok\n");
  char buf[8] = {};
  uint64_t total = 0;
  // With no newline after it, '!' stays out of stderr, yet the ring already holds it.
  EXPECT_EQ(tty_ring_read(buf, sizeof buf, &total), 4u);
  EXPECT_EQ(std::string(buf, 4), "ok\n!");
  tty_ring_reset();
}

TEST_F(Machine, DeviceStoresAreAttributedToTheirChannel) {
  uint64_t before = 0;
  bus_word_watch_ring(&before);
  // The DMA store has no instruction of its own, so its record takes this pc.
  last_store_pc = 0x80031234;
  bus_write32(0x1F8010F0, 0x08000000);
  bus_write32(0x1F8010E0, 0x79D44);  // clear an ordering table of one entry onto the watched word
  bus_write32(0x1F8010E4, 1);
  bus_write32(0x1F8010E8, 0x11000002);
  uint64_t total = 0;
  const BusWordWatchRecord* ring = bus_word_watch_ring(&total);
  ASSERT_EQ(total, before + 1);
  // The total keeps counting past the ring's size, so the newest record is found modulo the slot
  // count.
  const BusWordWatchRecord& r = ring[(total - 1) % BUS_WORD_WATCH_SLOTS];
  EXPECT_EQ(r.value, 0x00FFFFFFu);
  EXPECT_EQ(r.device_kind, 6);
  EXPECT_EQ(r.device_store_depth, 1);
  EXPECT_EQ(r.pc, 0x80031234u);
  EXPECT_EQ(bus_store_ctx.device_store_depth, 0);
  EXPECT_EQ(bus_store_ctx.device_kind, -1);
}

TEST_F(Machine, CdTransferWithNothingBufferedWaitsForTheDrive) {
  cdrom_init(nullptr);
  bus_write32(0x1F8010F0, 0x00008000);
  bus_write32(0x1F8010B0, 0x80001000);
  bus_write32(0x1F8010B4, 0);  // length from the drive: one 2048-byte sector
  bus_write32(0x1F8010B8, 0x11000000);
  EXPECT_TRUE(dma_ctl.cd.active);
  EXPECT_EQ(dma_ctl.cd.remaining, 512u);
  EXPECT_TRUE(dma_ctl.chan[3].chcr & 0x01000000u);
  timing_add_cycles(5000);
  EXPECT_EQ(dma_ctl.cd.remaining, 512u);  // no data: nothing moves
}

TEST_F(Machine, CdTransferTowardsTheDriveIsDroppedWithoutCompletion) {
  bus_write32(0x1F8010F0, 0x00008000);
  bus_write32(0x1F8010F4, 0x00880000);
  bus_write32(0x1F8010B4, 0x10);
  bus_write32(0x1F8010B8, 0x11000001);
  // Bit 0 means RAM to device. Start bits 24 and 28 are cleared, leaving 1, and DICR gains no
  // completion flag although channel 3's interrupt is enabled (bits 19 and 23).
  EXPECT_EQ(dma_ctl.chan[3].chcr, 0x00000001u);
  EXPECT_EQ(dma_read(0x1F8010F4), 0x00880000u);
}

TEST_F(Machine, StateReportShowsWhatIsInFlight) {
  bus_write32(0x1F8010F0, 0x00080000);
  bus_write32(0x1F8010C4, 0x00010004);
  bus_write32(0x1F8010C8, 0x01000201);
  DmaStateReport r{};
  dma_state_report(&r);
  EXPECT_EQ(r.dpcr, 0x00080000u);
  EXPECT_TRUE(r.chan[4].active);
  // 0x00010004 asks for one block of 4 words, so 4 words and 4 * 48 = 192 cycles are outstanding.
  EXPECT_EQ(r.chan[4].remaining_words, 4u);
  EXPECT_EQ(r.chan[4].cycles_accum, 4u * 48);
  EXPECT_FALSE(r.chan[2].active);
}

}  // namespace
