// The reverb work area: addressing, wrap-around, write enable and the data path of one step.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

int16_t ram16(uint32_t a) { return static_cast<int16_t>(spu.ram[a] | (spu.ram[a + 1] << 8)); }
void set16(uint32_t a, int16_t v) {
  spu.ram[a] = static_cast<uint8_t>(v);
  spu.ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

TEST(SpuReverb, SmallestWorkAreaKeepsEveryAccessInside) {
  fresh();
  write(0x1A2, 0xFFFF);  // base 0x7FFF8: an 8-byte work area
  for (uint32_t r = 0x1C0; r < 0x200; r += 2) write(r, 0x1234 + r);
  std::vector<uint8_t> before(spu.ram, spu.ram + SPU_RAM_SIZE);
  for (int i = 0; i < 64; ++i) {
    spu_reverb_step(12000, -9000, true);
    EXPECT_GE(spu.reverb_cur, 0x7FFF8u);
  }
  for (uint32_t a = 0; a < 0x7FFF8; ++a) ASSERT_EQ(spu.ram[a], before[a]) << std::hex << a;
}

TEST(SpuReverb, PositionZeroReadsLastWordAndReadsRaiseIrqWithoutWrites) {
  fresh();
  write(0x1A2, 0x1000);  // base 0x8000, reverb_cur = base
  write(0x1A4, 0x7FFFE >> 3);
  write(0x1AA, 0x0040);  // IRQ enabled, reverb writes off
  std::vector<uint8_t> before(spu.ram, spu.ram + SPU_RAM_SIZE);
  spu_reverb_step(1000, 1000, false);
  EXPECT_TRUE(irq_ctl.i_stat & 0x200) << "[0 - 2] is the last word of the work area";
  SpuEvent ev[4];
  const uint32_t n = spu_events_copy(ev, 4);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(ev[n - 1].address, 0x7FFF8u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), spu.ram)) << "write enable clear: nothing written";
}

TEST(SpuReverb, CurrentAddressWrapsToBase) {
  fresh();
  write(0x1A2, 0x2000);
  spu.reverb_cur = 0x7FFFE;
  spu_reverb_step(0, 0, true);
  EXPECT_EQ(spu.reverb_cur, 0x10000u);
  spu_reverb_step(0, 0, true);
  EXPECT_EQ(spu.reverb_cur, 0x10002u);
}

TEST(SpuReverb, ReflectionAndCombPathValues) {
  fresh();
  const uint32_t base = 0x1000 * 8;
  write(0x1A2, 0x1000);
  spu.reverb_cur = base + 0x40;
  write(0x1FC, 0x4000);  // in_vol_l
  write(0x1CE, 0x2000);  // wall
  write(0x1C4, 0x6000);  // reflect
  write(0x1D4, 0x10);    // same_l_dst, unit 0x10
  write(0x1E0, 0x20);    // same_l_src
  write(0x1D8, 0x30);    // comb1_l_src
  write(0x1C6, 0x7FFF);  // comb1_vol
  write(0x1F4, 0x40);    // apf1_l_dst
  write(0x1F8, 0x50);    // apf2_l_dst
  write(0x1E4, 0x60);    // diff_l_dst
  write(0x1E6, 0x68);    // diff_r_dst
  write(0x1D6, 0x70);    // same_r_dst
  write(0x1F6, 0x78);    // apf1_r_dst
  write(0x1FA, 0x7C);    // apf2_r_dst
  write(0x184, 0x5000);  // out_vol_l
  const uint32_t cur = spu.reverb_cur;
  set16(cur + 0x10 * 8 - 2, 3000);  // a
  set16(cur + 0x20 * 8, -8000);     // b
  set16(cur + 0x30 * 8, 20000);     // c1
  spu_reverb_step(1000, 0, true);
  const int32_t lin = (0x4000 * 1000) >> 15;
  const int32_t a = 3000, b = -8000;
  const int32_t want_same = a + (((lin + ((b * 0x2000) >> 15) - a) * 0x6000) >> 15);
  EXPECT_EQ(ram16(cur + 0x10 * 8), want_same);
  const int32_t l1 = (20000 * 0x7FFF) >> 15;
  EXPECT_EQ(ram16(cur + 0x40 * 8), l1);
  EXPECT_EQ(ram16(cur + 0x50 * 8), l1);
  EXPECT_EQ(spu.reverb_out_l, (l1 * 0x5000) >> 15);
  EXPECT_EQ(spu.reverb_out_r, 0);
}

TEST(SpuReverb, MixerRunsReverbAtHalfRate) {
  fresh();
  write(0x1A2, 0x1000);
  write(0x1AA, 0x8080);
  write(0x180, 0x3FFF);
  run(10);
  EXPECT_EQ(spu.reverb_cur, 0x1000u * 8 + 10);
}

}  // namespace
