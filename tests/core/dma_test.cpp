/*
 * Checks the DMA controller by writing its registers, then looking at RAM, the raw dma_ctl state
 * and the interrupt flags. A channel is normally enabled in DPCR first, then given an address and
 * length, and the CHCR write comes last because it starts the transfer. Ordering-table clears and
 * list walks normally finish within that write, while the channel 4 transfer ends only as the
 * clock advances and is synced. The later tests save, damage and reload the controller state and
 * deliver CD blocks straight to RAM.
 */
#include "core/machine_fixture.h"

#include "fatal_report.h"

#include <cstring>

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0, kDicr = 0x1F8010F4;
// Channels lie 16 bytes apart: channel 2 has its address at 0x1F8010A0, its length at 0x1F8010A4
// and its control at 0x1F8010A8.
uint32_t madr(int n) { return 0x1F801080 + 16 * n; }
uint32_t bcr(int n) { return madr(n) + 4; }
uint32_t chcr(int n) { return madr(n) + 8; }

TEST_F(Machine, ResetValues) {
  EXPECT_EQ(bus_read32(kDpcr), 0x07654321u);
  EXPECT_EQ(bus_read32(kDicr), 0u);
  EXPECT_EQ(bus_read32(0x1F80108C), 0u);
}

struct DicrCase {
  const char* what;
  uint32_t stored;
  uint32_t write;
  uint32_t read_after;
  bool irq;
};
class DicrWrites : public testing::TestWithParam<DicrCase> {};

TEST_P(DicrWrites, AcknowledgeAndBit31) {
  const DicrCase& c = GetParam();
  power_on_machine();
  // Planted directly, because a register write would acknowledge flags instead of setting them.
  dma_ctl.dicr = c.stored;
  dma_write(kDicr, c.write, 0xFFFFFFFF);
  EXPECT_EQ(dma_read(kDicr), c.read_after) << c.what;
  EXPECT_EQ((irq_ctl.i_stat >> 3) & 1u, c.irq ? 1u : 0u) << c.what;
}

// Flags start at bit 24 and clear when written as 1, while enables are replaced. Bit 31 is
// derived, and i_stat bit 3 rises only when it goes from 0 to 1: writing 0x8000 over a stored
// 0x8000 raises nothing, but adding master enable 0x00800000 to the pending flag 0x01000000 reads
// as 0x81800000 and raises.
INSTANTIATE_TEST_SUITE_P(
    Table, DicrWrites,
    testing::Values(DicrCase{"flag acknowledged, enables kept", 0x01810000, 0x01810000, 0x00810000, false},
                    DicrCase{"flag and enables cleared", 0x01810000, 0x01000000, 0x00000000, false},
                    DicrCase{"force raises once", 0x00000000, 0x00008000, 0x80008000, true},
                    DicrCase{"force while already set", 0x00008000, 0x00008000, 0x80008000, false},
                    DicrCase{"master enable with a pending flag", 0x01000000, 0x00800000, 0x81800000, true},
                    DicrCase{"bit 31 never stored", 0x00000000, 0x80000000, 0x00000000, false}), NameByWhat());

TEST_F(Machine, ReadOfStoredFlagShowsBit31) {
  dma_ctl.dicr = 0x01810000;
  EXPECT_EQ(dma_read(kDicr), 0x81810000u);
}

TEST_F(Machine, ByteWriteToChcrNeitherStartsNorStops) {
  bus_write32(kDpcr, 0x07654321 | 0x800);
  bus_write8(chcr(2), 0x01);
  EXPECT_EQ(dma_ctl.chan[2].chcr, 0x01u);
  EXPECT_FALSE(dma_gpu_list_active());
}

TEST_F(Machine, StartRefusedWithoutEnable) {
  bus_write32(kDpcr, 0);
  bus_write32(chcr(2), 0x01000401);
  // The register keeps the start bit even though the channel is disabled.
  EXPECT_EQ(dma_ctl.chan[2].chcr, 0x01000401u);
  EXPECT_FALSE(dma_gpu_list_active());
}

TEST_F(Machine, OrderingTableClear) {
  bus_write32(kDpcr, 0x08000000);
  bus_write32(madr(6), 0x100);
  bus_write32(bcr(6), 3);
  bus_write32(chcr(6), 0x11000002);
  // Entries run downwards from MADR, each pointing at the one below: 0x100 holds 0xFC, 0xFC holds
  // 0xF8, and the third holds the end marker. MADR itself does not move.
  EXPECT_EQ(bus_read32(0x100), 0xFCu);
  EXPECT_EQ(bus_read32(0xFC), 0xF8u);
  EXPECT_EQ(bus_read32(0xF8), 0x00FFFFFFu);
  EXPECT_EQ(bus_read32(madr(6)), 0x100u);
  EXPECT_EQ(dma_ctl.chan[6].chcr & 0x11000000u, 0u);
}

TEST_F(Machine, OrderingTableClearOfOneEntry) {
  bus_write32(kDpcr, 0x08000000);
  bus_write32(madr(6), 0x200);
  bus_write32(bcr(6), 1);
  bus_write32(chcr(6), 0x11000002);
  EXPECT_EQ(bus_read32(0x200), 0x00FFFFFFu);
  EXPECT_EQ(bus_read32(0x1FC), 0u);
}

TEST_F(Machine, SpuTransferCompletesAfter768Cycles) {
  bus_write32(kDpcr, 0x00080000);
  bus_write32(kDicr, 0x00900000);  // master + channel 4
  bus_write32(madr(4), 0x1000);
  bus_write32(bcr(4), 0x00010010);  // 16 words
  bus_write32(chcr(4), 0x01000201);
  // One block of 16 words at 48 cycles a word gives 768. MADR already moves on by 64 bytes at the
  // start, not at completion.
  EXPECT_EQ(dma_ctl.timed[4].remaining, 768u);
  EXPECT_EQ(dma_ctl.chan[4].madr, 0x1040u);
  timing_add_cycles(767);
  timing_sync_for_io();
  EXPECT_TRUE(dma_ctl.chan[4].chcr & 0x01000000u);
  timing_add_cycles(1);
  timing_sync_for_io();
  EXPECT_FALSE(dma_ctl.chan[4].chcr & 0x01000000u);
  // The enables 0x00900000, the channel 4 flag 0x10000000 and the derived bit 31.
  EXPECT_EQ(dma_read(kDicr), 0x90900000u);
  EXPECT_EQ(irq_ctl.i_stat & 8u, 8u);
}

TEST_F(Machine, HugeSpuTransferWaitsForever) {
  bus_write32(kDpcr, 0x00080000);
  dma_ctl.chan[4].bcr = 0;  // 0x10000 words in one block
  dma_ctl.chan[4].chcr = 0x01000201;
  dma_channel_start(4);
  EXPECT_EQ(dma_ctl.timed[4].remaining, 0x10000u * 48);
}

TEST(DmaDeathTest, InsaneSyncModeOneLength) {
  // The threadsafe style runs a death statement in a freshly started process that repeats the test
  // up to that point.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  power_on_machine();
  bus_write32(kDpcr, 0x00000800);
  // A block size of 0 means 0x10000 words, so nine blocks make 0x90000.
  bus_write32(bcr(2), 0x00090000);
  FatalReportFolder folder;
  EXPECT_FATAL_HALT(folder, bus_write32(chcr(2), 0x01000201));
  EXPECT_EQ(folder.reason(),
            "DMA ch2 insane transfer length 0x90000 words (MADR=0x00000000 BCR=0x00090000 CHCR=0x01000201)");
}

// A linked list built in RAM: node at 0x100 with three payload words, then an end node at 0x200.
void build_list() {
  // The top byte of the header is the payload count, 3, and the low 24 bits are the next node,
  // 0x200.
  bus_write32(0x100, 0x03000200);
  bus_write32(0x104, 0xE1000001);
  bus_write32(0x108, 0xE1000002);
  bus_write32(0x10C, 0xE1000003);
  bus_write32(0x200, 0x00FFFFFF);
}

TEST_F(Machine, ListWalkCostsOneCyclePerStep) {
  build_list();
  bus_write32(kDpcr, 0x00000800);
  bus_write32(madr(2), 0x100);
  bus_write32(bcr(2), 0);
  const uint64_t before = timing_now();
  bus_write32(chcr(2), 0x01000401);  // the hold runs the list to its end
  // The head waits 1 cycle; node 1 then costs 4 (header 0, accept 1, three words 1 each), node 2 ends it.
  EXPECT_EQ(timing_now() - before, 5u);
  EXPECT_FALSE(dma_gpu_list_active());
  EXPECT_EQ(dma_ctl.chan[2].madr, 0x00FFFFFFu);
  EXPECT_FALSE(dma_ctl.chan[2].chcr & 0x01000000u);
  DmaStats s{};
  dma_stats(&s);
  EXPECT_EQ(s.list.nodes_last, 2u);
  // Headers count as words: 1 + 3 for the first node and 1 for the end node.
  EXPECT_EQ(s.list.words_last, 5u);
  EXPECT_EQ(s.list.completes, 1u);
}

TEST_F(Machine, ListWithOnlyAnEndHeader) {
  bus_write32(0x300, 0x00FFFFFF);
  bus_write32(kDpcr, 0x00000800);
  bus_write32(kDicr, 0x00840000);
  bus_write32(madr(2), 0x300);
  bus_write32(chcr(2), 0x01000401);
  EXPECT_EQ(dma_ctl.chan[2].madr, 0x00FFFFFFu);
  // A list without payload still completes and sets the channel 2 flag, bit 26.
  EXPECT_EQ(dma_read(kDicr) & 0x04000000u, 0x04000000u);
}

TEST_F(Machine, EndlessListAbortsAtTheNodeLimit) {
  bus_write32(0x400, 0x00000400);  // points at itself
  bus_write32(kDpcr, 0x00000800);
  bus_write32(madr(2), 0x400);
  bus_write32(chcr(2), 0x01000401);
  EXPECT_FALSE(dma_gpu_list_active());
  EXPECT_EQ(dma_ctl.chan[2].madr, 0x400u);
}

TEST_F(Machine, StopMidWalkRaisesNothing) {
  build_list();
  bus_write32(kDpcr, 0x00000800);
  bus_write32(kDicr, 0x00840000);
  bus_write32(madr(2), 0x100);
  dma_ctl.chan[2].chcr = 0x01000401;
  // Start without the hold (as if inside an event step) so the walk stays in flight.
  cycle_clock.events_running = true;
  dma_channel_start(2);
  cycle_clock.events_running = false;
  ASSERT_TRUE(dma_gpu_list_active());
  // Writing CHCR without bit 24 drops the walk. MADR keeps the list head, and no interrupt rises
  // although the master and channel 2 enables are set.
  bus_write32(chcr(2), 0x00000401);
  EXPECT_FALSE(dma_gpu_list_active());
  EXPECT_EQ(dma_ctl.chan[2].madr, 0x100u);
  EXPECT_EQ(irq_ctl.i_stat & 8u, 0u);
}

TEST_F(Machine, CompletionWithoutMasterEnableSetsNoFlag) {
  bus_write32(kDpcr, 0x08000000);
  bus_write32(kDicr, 0x00400000);  // channel 6 enabled, master off
  bus_write32(madr(6), 0x100);
  bus_write32(bcr(6), 1);
  bus_write32(chcr(6), 0x11000002);
  EXPECT_EQ(dma_read(kDicr), 0x00400000u);
  EXPECT_FALSE(dma_ctl.chan[6].chcr & 0x01000000u);
}

TEST_F(Machine, GpuBlockToRamInSyncModeZeroCompletesAtOnce) {
  bus_write32(kDpcr, 0x00000800);
  bus_write32(bcr(2), 0x10);
  bus_write32(chcr(2), 0x01000000);
  EXPECT_FALSE(dma_ctl.chan[2].chcr & 0x01000000u);
  EXPECT_FALSE(dma_ctl.timed[2].busy);
}

TEST_F(Machine, DmaBlobRoundTripsByteForByte) {
  bus_write32(kDpcr, 0x0FFFFFFF);
  bus_write32(kDicr, 0x00FF0000);
  for (int n = 0; n < 7; ++n) {
    dma_ctl.chan[n].madr = 0x1000u * n;
    // Values that differ by channel would expose channels restored in the wrong order.
    dma_ctl.chan[n].bcr = 0x10001u * n;
  }
  dma_ctl.walk = GpuListWalk{1, 3, 1, 0, 0x100, 0x104, 0x200, 3, 1, 1, 1, 0x40000, 2, 0};
  dma_ctl.cd = DmaCdTransfer{1, 0, 512, 100, 3, 0x2000};
  dma_ctl.timed[4] = DmaTimedCompletion{1, 16, 700};
  dma_ctl.mdec[1] = DmaMdecTransfer{1, 1, 64, 32, 7, 0};
  uint8_t a[DMA_STATE_SIZE], b[DMA_STATE_SIZE];
  ASSERT_EQ(dma_state_size(), 253u);
  dma_state_save(a);
  // The reset wipes the live state, so a matching second blob has to come from the load.
  dma_reset();
  ASSERT_TRUE(dma_state_load(a, sizeof a));
  dma_state_save(b);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(dma_ctl.walk.count, 3u);
}

struct BadBlob {
  const char* what;
  size_t offset;
  uint8_t value;
};
class DmaBlobRefusals : public testing::TestWithParam<BadBlob> {};

TEST_P(DmaBlobRefusals, LeaveTheControllerAsItWas) {
  power_on_machine();
  dma_ctl.chan[0].madr = 0x1234;
  uint8_t blob[DMA_STATE_SIZE];
  dma_state_save(blob);
  blob[0] = 0x99;  // a change that a refused load must not apply
  blob[GetParam().offset] = GetParam().value;
  EXPECT_FALSE(dma_state_load(blob, sizeof blob)) << GetParam().what;
  EXPECT_EQ(dma_ctl.chan[0].madr, 0x1234u) << GetParam().what;
}

// The CD start address is stored low byte first: 0x01 at offset 145 makes it at least 0x01000000,
// beyond RAM, and 0x02 at offset 142 makes it no multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    Table, DmaBlobRefusals,
    testing::Values(BadBlob{"walk phase 4", 147, 4}, BadBlob{"walk index above count", 166, 9},
                    BadBlob{"CD start outside RAM", 145, 0x01}, BadBlob{"CD start unaligned", 142, 0x02},
                    BadBlob{"active flag not 0/1", 146, 7}), NameByWhat());

TEST_F(Machine, DmaBlobOfWrongSizeIsRefused) {
  uint8_t blob[DMA_STATE_SIZE] = {};
  // 252 is one byte short of the full state; a null blob is refused even with the right size.
  EXPECT_FALSE(dma_state_load(blob, 252));
  EXPECT_FALSE(dma_state_load(nullptr, 253));
}

TEST_F(Machine, CdBlockDelivery) {
  const uint32_t words[4] = {1, 2, 3, 4};
  EXPECT_TRUE(dma_deliver_cd_block(0x80010000, words, 16, 20));
  EXPECT_EQ(bus_read32(0x1000C), 4u);
  EXPECT_EQ(bus_store_ctx.device_store_depth, 0);
  // Refused in turn are an unaligned destination, a block that would end 8 bytes past 2 MiB, and a
  // null source. With size 0 the null source is accepted.
  EXPECT_FALSE(dma_deliver_cd_block(0x80010002, words, 16, 20));
  EXPECT_FALSE(dma_deliver_cd_block(0x801FFFF8, words, 16, 20));
  EXPECT_FALSE(dma_deliver_cd_block(0x80010000, nullptr, 16, 20));
  EXPECT_TRUE(dma_deliver_cd_block(0x80010000, nullptr, 0, 20));
  int32_t lba = 0;
  uint32_t dest = 0, size = 0;
  ASSERT_GE(dma_cd_read_log_count(), 1u);
  // The newest entry still has size 16, so the empty delivery was not logged. The destination is
  // logged without its segment bits.
  dma_cd_read_log_entry(dma_cd_read_log_count() - 1, &lba, &dest, &size);
  EXPECT_EQ(lba, 20);
  EXPECT_EQ(dest, 0x10000u);
  EXPECT_EQ(size, 16u);
}

}  // namespace
