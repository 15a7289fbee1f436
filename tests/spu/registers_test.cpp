// Register side effects, read-back values, the data port and DMA words.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Writes SPU registers and checks what changes in the core, in the read-back values and in sound
// RAM. Addresses held in registers count units of 8 bytes. Most tests look at the spu global
// directly as well as through the read functions, and each starts with fresh() because that state
// is shared.
TEST(SpuRegisters, KeyOnKeyOffEvents) {
  fresh();
  voice_write(3, 0x6, 0x201);  // odd start unit: the even unit below
  write(0x188, 1u << 3);
  SpuVoiceSnapshot vs;
  spu_voice_snapshot(3, &vs);
  EXPECT_EQ(vs.active, 1);
  EXPECT_EQ(vs.cur_addr, 0x200u * 8);
  // 28 means the block is used up, so the first sample the voice plays has to fetch its start
  // block.
  EXPECT_EQ(vs.sample_idx, 28);
  const uint64_t before = spu_event_count();
  write(0x18C, 1u << 7);  // voice 7 is not playing: nothing recorded
  EXPECT_EQ(spu_event_count(), before);
  write(0x18C, 1u << 3);
  EXPECT_EQ(spu_event_count(), before + 1);
  EXPECT_EQ(spu.voices[3].env_phase, SPU_RELEASE);
  write(0x18A, 0x00FF);  // voices 16..23
  SpuStatusSnapshot st;
  spu_status_snapshot(&st);
  // Voice 3 is in release but still counts as active, giving bit 3 beside bits 16 to 23. The
  // key-on count is 1 + 8.
  EXPECT_EQ(st.active_mask, 0xFF0008u);
  EXPECT_EQ(st.key_on_count, 9u);
}

TEST(SpuRegisters, VolumeWordsAndCurrentVolumes) {
  fresh();
  voice_write(1, 0x0, 0x2000);
  // The current volume is twice the written 15-bit value: 0x2000 gives 0x4000. Each voice has a
  // left and a right word here, four bytes per voice.
  EXPECT_EQ(spu_read_register(0x1F801E04), 0x4000u);
  spu.sweep_l[1].counter = 123;
  voice_write(1, 0x0, 0x8000);  // sweep mode: keeps the current value, restarts the counter
  EXPECT_EQ(spu.sweep_l[1].current, 0x4000);
  EXPECT_EQ(spu.sweep_l[1].counter, 0);
  voice_write(1, 0x2, 0x1234);
  EXPECT_EQ(spu_read_register(0x1F801E06), 0x2468u);
  // Just past the last of the 24 voices (24 * 4 = 0x60), where reads give zero. The write below
  // shows that current volumes cannot be set from here.
  EXPECT_EQ(spu_read_register(0x1F801E60), 0u);
  spu_write_register(0x1F801E04, 0x7777);
  EXPECT_EQ(spu_read_register(0x1F801E04), 0x4000u);
  write(0x180, 0x3000);
  EXPECT_EQ(read(0x1B8), 0x6000u);
  EXPECT_EQ(read(0x180), 0x3000u);
}

TEST(SpuRegisters, StatusFollowsControlAndCapture) {
  fresh();
  write(0x1AA, 0x8000 | 0x3F);
  // The low six control bits come back unchanged; 0x80 is added on top for the transfer mode
  // chosen in them.
  EXPECT_EQ(read(0x1AE) & 0xFF, 0x3Fu | 0x80u);
  EXPECT_EQ(read(0x1AE) & 0x800, 0u);
  run(256);
  EXPECT_EQ(read(0x1AE) & 0x800, 0x800u);
  run(256);
  EXPECT_EQ(read(0x1AE) & 0x800, 0u);
}

TEST(SpuRegisters, DataPortAndDmaWords) {
  fresh();
  write(0x1A6, 0x7FFF8 / 8);
  write(0x1A8, 0x1111);
  write(0x1A8, 0x2222);
  write(0x1A8, 0x3333);  // now at 0x7FFFE
  spu_dma_write_word(0xAABBCCDD);  // would cross the end: dropped, address wraps to 2
  spu_dma_write_word(0x44332211);
  EXPECT_EQ(spu.ram[0x7FFFE], 0);
  EXPECT_EQ(spu.ram[0], 0);
  EXPECT_EQ(spu.ram[2], 0x11);
  EXPECT_EQ(spu.ram[5], 0x44);
  write(0x1A6, 0x7FFF8 / 8);
  EXPECT_EQ(spu_dma_read_word(), 0x22221111u);
  EXPECT_EQ(spu_dma_read_word(), 0x00003333u);
  // The previous read ended at the top of RAM, so this one starts at 0: two untouched bytes, then
  // 0x11 and 0x22 from the word stored at 2.
  EXPECT_EQ(spu_dma_read_word(), 0x22110000u);
  uint8_t buf[8];
  EXPECT_EQ(spu_ram_copy(0x7FFFC, buf, 8), 4u);
  EXPECT_EQ(spu_ram_copy(0x80000, buf, 8), 0u);
  EXPECT_EQ(spu_ram_copy(0, nullptr, 8), 0u);
}

TEST(SpuRegisters, RepeatAddressAndEndx) {
  fresh();
  voice_write(9, 0xE, 0x0123);
  // 0x123 * 8 is 0x918, rounded down to the 16-byte block at 0x910, while the register still reads
  // back as written.
  EXPECT_EQ(spu.voices[9].repeat_addr, (0x123u * 8) & 0x7FFF0);
  EXPECT_EQ(read(9 * 16 + 0xE), 0x123u);
  spu.endx = 0xABCDEF;
  EXPECT_EQ(read(0x19C), 0xCDEFu);
  EXPECT_EQ(read(0x19E), 0xABu);
}

}  // namespace
