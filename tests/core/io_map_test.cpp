/*
 * Drives the bus read and write functions over the I/O window and checks which register lane
 * responds, what a write leaves behind and whether the access adds to the unmapped counters. The
 * table cases power on the machine, plant known register values and make a single access of the
 * given width. The remaining tests write through the bus and then look at the shared globals
 * behind it, such as irq_ctl, io_map_state and dma_ctl, or read back through the bus.
 */
#include "core/machine_fixture.h"

#include "core/io_map.h"

namespace {

// The three reads must stay ahead of the writes, because the test body takes any op up to R8 as a
// read.
enum Op { R32, R16, R8, W32, W16, W8 };

struct IoCase {
  const char* what;
  Op op;
  uint32_t address;
  uint32_t value;       // written value, or expected read value
  int unmapped_delta;   // change of the matching unmapped counter
};

class IoMapTable : public testing::TestWithParam<IoCase> {};

TEST_P(IoMapTable, RoutesPerWidth) {
  const IoCase& c = GetParam();
  power_on_machine();
  // Planted after power-on so that the reset cannot replace them. The bytes within each word
  // differ, so a result names its lane: 0x1F80100A must give the upper half 0x1122, and 0x1F801009
  // the second byte 0x33.
  io_map_state.memctrl[2] = 0x11223344;
  io_map_state.ram_size_reg = 0xAABBCCDD;
  irq_ctl.i_stat = 0x0005;
  irq_ctl.i_mask = 0x0201;
  // Sampled just before the access, so that only the difference it makes is compared.
  const uint64_t ur = bus_counters.io_unmapped_reads, uw = bus_counters.io_unmapped_writes;
  uint32_t got = 0;
  switch (c.op) {
    case R32: got = bus_read32(c.address); break;
    case R16: got = bus_read16(c.address); break;
    case R8: got = bus_read8(c.address); break;
    case W32: bus_write32(c.address, c.value); break;
    case W16: bus_write16(c.address, c.value); break;
    case W8: bus_write8(c.address, c.value); break;
  }
  // For a write, c.value is only the data sent; what the register holds afterwards is not compared
  // here.
  if (c.op <= R8) {
    EXPECT_EQ(got, c.value) << c.what;
    EXPECT_EQ(bus_counters.io_unmapped_reads - ur, static_cast<uint64_t>(c.unmapped_delta)) << c.what;
  } else {
    EXPECT_EQ(bus_counters.io_unmapped_writes - uw, static_cast<uint64_t>(c.unmapped_delta)) << c.what;
  }
}

// DPCR and GPUSTAT are not planted, so their cases expect what power-on leaves. Width matters as
// much as address: at 0x1F802040 a halfword read is counted, while a word read is not.
INSTANTIATE_TEST_SUITE_P(
    Reads, IoMapTable,
    testing::Values(IoCase{"memctrl word", R32, 0x1F801008, 0x11223344, 0},
                    IoCase{"memctrl halfword", R16, 0x1F80100A, 0x1122, 0},
                    IoCase{"memctrl byte", R8, 0x1F801009, 0x33, 0},
                    IoCase{"ram size word", R32, 0x1F801060, 0xAABBCCDD, 0},
                    IoCase{"ram size halfword", R16, 0x1F801062, 0xAABB, 0},
                    IoCase{"ram size byte", R8, 0x1F801061, 0xCC, 0},
                    IoCase{"I_STAT word", R32, 0x1F801070, 0x0005, 0},
                    IoCase{"I_MASK halfword", R16, 0x1F801074, 0x0201, 0},
                    IoCase{"I_MASK byte", R8, 0x1F801075, 0x02, 0},
                    IoCase{"DPCR halfword high", R16, 0x1F8010F2, 0x0765, 0},
                    IoCase{"DPCR byte", R8, 0x1F8010F1, 0x43, 0},
                    IoCase{"GPUSTAT halfword is unmapped", R16, 0x1F801814, 0, 1},
                    IoCase{"GPUSTAT word", R32, 0x1F801814, 0x14800000, 0},
                    IoCase{"timer byte is unmapped", R8, 0x1F801100, 0, 1},
                    IoCase{"expansion 2 byte not counted", R8, 0x1F802041, 0, 0},
                    IoCase{"expansion 2 halfword counted", R16, 0x1F802040, 0, 1},
                    IoCase{"expansion 2 word not counted", R32, 0x1F802040, 0, 0},
                    IoCase{"unknown word counted", R32, 0x1F801200, 0, 1},
                    IoCase{"DMA unaligned word", R32, 0x1F801082, 0, 1}), NameByWhat());

INSTANTIATE_TEST_SUITE_P(
    Writes, IoMapTable,
    testing::Values(IoCase{"GPU halfword unmapped", W16, 0x1F801810, 1, 1},
                    IoCase{"SPU byte unmapped", W8, 0x1F801C00, 1, 1},
                    IoCase{"expansion 2 halfword counted", W16, 0x1F802000, 1, 1},
                    IoCase{"expansion 2 word not counted", W32, 0x1F802000, 1, 0},
                    IoCase{"expansion 2 byte not counted", W8, 0x1F802000, 1, 0},
                    IoCase{"memctrl byte", W8, 0x1F801001, 1, 0},
                    IoCase{"unknown word", W32, 0x1F801300, 1, 1}), NameByWhat());

TEST_F(Machine, ByteWriteToImaskEnablesInterruptSeven) {
  uint32_t total_before = 0;
  imask_trace_ring(nullptr, &total_before);
  const uint64_t edges = sio_irq_enable_edges;
  bus_write8(0x1F801074, 0x80);
  EXPECT_EQ(irq_ctl.i_mask, 0x080u);
  uint32_t index = 0, total = 0;
  const ImaskTraceRecord* ring = imask_trace_ring(&index, &total);
  ASSERT_EQ(total, total_before + 1);
  // index is the slot to be filled next, so the newest record lies one before it. Adding
  // IMASK_TRACE_SLOTS first keeps the unsigned sum from wrapping below zero: index 0 gives the
  // last slot.
  const ImaskTraceRecord& r = ring[(index + IMASK_TRACE_SLOTS - 1) % IMASK_TRACE_SLOTS];
  EXPECT_EQ(r.b7s, 1);
  EXPECT_EQ(r.w, 8);
  EXPECT_EQ(sio_irq_enable_edges, edges + 1);
}

// Zeros acknowledge and ones keep: 0x005 AND 0xFFFFFFFE leaves 0x004, and clearing bit 0 adds one
// to the vblank count.
TEST_F(Machine, WordAcknowledgeCountsVblank) {
  irq_ctl.i_stat = 0x005;
  const uint64_t acks = io_map_state.vblank_ack_count;
  bus_write32(0x1F801070, 0xFFFFFFFE);
  EXPECT_EQ(irq_ctl.i_stat, 0x004u);
  EXPECT_EQ(io_map_state.vblank_ack_count, acks + 1);
}

// Bits outside a narrow write must survive. Zero in the upper half changes nothing, 0xFFFE clears
// bit 0, and a zero byte at offset 1 clears bits 8 to 15, turning 0x7FE into 0x0FE.
TEST_F(Machine, UpperHalfwordAcknowledgeLeavesLowBits) {
  irq_ctl.i_stat = 0x7FF;
  bus_write16(0x1F801072, 0);
  EXPECT_EQ(irq_ctl.i_stat, 0x7FFu);
  bus_write16(0x1F801070, 0xFFFE);
  EXPECT_EQ(irq_ctl.i_stat, 0x7FEu);
  bus_write8(0x1F801071, 0x00);
  EXPECT_EQ(irq_ctl.i_stat, 0x0FEu);
}

TEST_F(Machine, MaskWriteKeepsElevenBits) {
  bus_write32(0x1F801074, 0xFFFFFFFF);
  EXPECT_EQ(irq_ctl.i_mask, 0x7FFu);
  bus_write16(0x1F801076, 0xFFFF);
  EXPECT_EQ(irq_ctl.i_mask, 0x7FFu);
}

TEST_F(Machine, RamSizeRegisterDoesNotChangeMirroring) {
  bus_write32(0x80000010, 0x77);
  bus_write32(0x1F801060, 0x00000888);
  EXPECT_EQ(bus_read32(0x1F801060), 0x888u);
  // 0x00600010 is offset 0x10 plus three times 2 MB, so it must still reach the word written at
  // 0x80000010.
  EXPECT_EQ(bus_read32(0x00600010), 0x77u);
}

// The byte at offset 1 replaces bits 8 to 15 only: 0x1234 becomes 0x5634.
TEST_F(Machine, TimerByteWriteMergesIntoTheRegister) {
  bus_write32(0x1F801108, 0x1234);
  bus_write8(0x1F801109, 0x56);
  EXPECT_EQ(root_counters[0].target, 0x5634u);
}

// Offset 2 places 0x00AB in bits 16 to 31, then offset 1 places 0xCD in bits 8 to 15 without
// disturbing them.
TEST_F(Machine, DmaHalfwordWriteUsesItsLane) {
  bus_write16(0x1F801082, 0x00AB);
  EXPECT_EQ(dma_ctl.chan[0].madr, 0x00AB0000u);
  bus_write8(0x1F801081, 0xCD);
  EXPECT_EQ(dma_ctl.chan[0].madr, 0x00ABCD00u);
}

// Every value to every register of the window, at every width: nothing crashes or leaves host storage.
TEST_F(Machine, AnyValueAnywhereInTheWindow) {
  const uint32_t values[] = {0, 0xFFFFFFFF, 0x01000401, 0x11000002, 0x00FF807F, 0x80000000};
  for (uint32_t v : values) {
    power_on_machine();
    for (uint32_t a = 0x1F801000; a < 0x1F801200; a += 1) {
      // Writes keep to the natural alignment of their width, while the reads below use every
      // address, unaligned ones included.
      bus_write8(a, v);
      if ((a & 1) == 0) bus_write16(a, v);
      if ((a & 3) == 0) bus_write32(a, v);
      (void)bus_read8(a);
      (void)bus_read16(a);
      (void)bus_read32(a);
    }
  }
}

}  // namespace
