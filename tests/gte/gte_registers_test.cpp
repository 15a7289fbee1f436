/*
 * Checks the GTE register moves on their own, without running a command. Tests start from a zeroed
 * context, write registers through the fixture's moves and compare what is read back, in several
 * cases also the raw word held in the context. Extension and truncation happen at the write, so
 * the stored word and the read must agree. The last test goes round the moves, fills the arrays
 * directly and expects gte_after_state_load to bring them into the form the moves would have left.
 */
#include <gtest/gtest.h>

#include "gte_test_util.h"

namespace {

TEST(GteRegisters, DataMovesExtendAndStore) {
  struct Case {
    uint32_t reg, value, stored, read;
  };
  const Case cases[] = {
      {1, 0x12345678, 0x00005678, 0x00005678},   // VZ0 keeps the low i16
      {3, 0x0000F000, 0xFFFFF000, 0xFFFFF000},   // VZ1 sign-extended
      {7, 0x1234F000, 0x0000F000, 0x0000F000},   // OTZ zero-extended
      {8, 0x00018000, 0xFFFF8000, 0xFFFF8000},   // IR0
      {9, 0x0000F000, 0xFFFFF000, 0xFFFFF000},   // IR1
      {16, 0xFFFF1234, 0x00001234, 0x00001234},  // SZ0
      {19, 0x8000FFFF, 0x0000FFFF, 0x0000FFFF},  // SZ3
      {23, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF},  // RES1 raw
      {24, 0x80000000, 0x80000000, 0x80000000},  // MAC0 raw
      {6, 0xAABBCCDD, 0xAABBCCDD, 0xAABBCCDD},   // RGBC raw
  };
  for (const Case& k : cases) {
    GteFixture g;
    g.set_d(k.reg, k.value);
    EXPECT_EQ(g.ctx.gte_data[k.reg], k.stored) << "register " << k.reg;
    EXPECT_EQ(g.d(k.reg), k.read) << "register " << k.reg;
  }
}

TEST(GteRegisters, NegativeIrGivesZeroColourComponent) {
  GteFixture g;
  // 0xF000 is held as -4096, and a negative IR packs as 0 instead of wrapping into the five-bit
  // field.
  g.set_d(9, 0x0000F000);
  EXPECT_EQ(g.d(29) & 0x1F, 0u);
  g.set_d(10, 0x100);  // 0x100 >> 7 = 2
  EXPECT_EQ(g.d(29), 2u << 5);
  EXPECT_EQ(g.ctx.gte_data[28], g.ctx.gte_data[29]);
}

TEST(GteRegisters, SxypPushesTheFifo) {
  GteFixture g;
  g.set_d(12, 0xA);
  g.set_d(13, 0xB);
  g.set_d(14, 0xC);
  EXPECT_EQ(g.d(15), 0xCu);
  g.set_d(15, 0x77);
  EXPECT_EQ(g.d(12), 0xBu);
  EXPECT_EQ(g.d(13), 0xCu);
  EXPECT_EQ(g.d(14), 0x77u);
  EXPECT_EQ(g.d(15), 0x77u);
  EXPECT_EQ(g.ctx.gte_data[15], 0x77u);
}

TEST(GteRegisters, IrgbExpandsAndOrgbIsReadOnly) {
  GteFixture g;
  // The low 15 bits count: each five-bit field is 31, which expands to 31 << 7 = 0xF80 in IR1 to
  // IR3 and packs back to 0x7FFF.
  g.set_d(28, 0xFFFF7FFF);
  EXPECT_EQ(g.d(9), 0xF80u);
  EXPECT_EQ(g.d(10), 0xF80u);
  EXPECT_EQ(g.d(11), 0xF80u);
  EXPECT_EQ(g.d(29), 0x7FFFu);
  EXPECT_EQ(g.d(28), 0x7FFFu);
  g.set_d(28, (3u) | (5u << 5) | (7u << 10));
  EXPECT_EQ(g.d(9), 3u << 7);
  EXPECT_EQ(g.d(10), 5u << 7);
  EXPECT_EQ(g.d(11), 7u << 7);
  const CpuContext before = g.ctx;
  g.set_d(29, 0x1234);
  g.set_d(31, 0x55);
  EXPECT_EQ(0, std::memcmp(&before, &g.ctx, sizeof before));
}

TEST(GteRegisters, LeadingBitCount) {
  // The count covers the leading bits equal to the top bit: 0xBFFFFFFF begins with 10, so it gives
  // 1, and 0xFFFFFFFE gives 31.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x40000000, 1}, {0xBFFFFFFF, 1}, {0x80000000, 1},
      {0x7FFFFFFF, 1}, {0xFFFF0000, 16}, {0x0000FFFF, 16}, {0xFFFFFFFE, 31},
  };
  for (auto [lzcs, lzcr] : cases) {
    GteFixture g;
    g.set_d(30, lzcs);
    EXPECT_EQ(g.d(31), lzcr) << std::hex << lzcs;
    EXPECT_EQ(g.ctx.gte_data[31], lzcr);
  }
}

TEST(GteRegisters, ControlMovesAndFlagMask) {
  GteFixture g;
  g.set_c(26, 0x8000);
  EXPECT_EQ(g.c(26), 0xFFFF8000u);
  // Bits 12 to 30 take the written value; bit 31 is the OR of bits 30 to 23 and 18 to 13. So
  // 0x00780000 (bits 19 to 22) leaves it clear and 0x00800000 (bit 23) sets it.
  const std::pair<uint32_t, uint32_t> flags[] = {
      {0x00001000, 0x00001000}, {0x00002000, 0x80002000}, {0x00000FFF, 0}, {0xFFFFFFFF, 0xFFFFF000},
      {0x00040000, 0x80040000}, {0x00010000, 0x80010000}, {0x00780000, 0x00780000}, {0x00800000, 0x80800000},
  };
  for (auto [in, out] : flags) {
    g.set_c(31, in);
    EXPECT_EQ(g.c(31), out) << std::hex << in;
  }
  const uint32_t half_regs[] = {4, 12, 20, 26, 27, 29, 30};
  for (uint32_t n : half_regs) {
    g.set_c(n, 0x1234ABCD);
    EXPECT_EQ(g.c(n), 0xFFFFABCDu) << n;
  }
  g.set_c(5, 0x1234ABCD);
  EXPECT_EQ(g.c(5), 0x1234ABCDu);
}

TEST(GteRegisters, NumbersAbove31ReadZeroAndIgnoreWrites) {
  GteFixture g;
  g.set_d(0, 0x11112222);
  const CpuContext before = g.ctx;
  for (uint32_t n : {32u, 63u, 255u}) {
    g.set_d(n, 0xFFFFFFFF);
    g.set_c(n, 0xFFFFFFFF);
    EXPECT_EQ(g.d(n), 0u);
    EXPECT_EQ(g.c(n), 0u);
  }
  EXPECT_EQ(0, std::memcmp(&before, &g.ctx, sizeof before));
  // Only the low 8 bits select the register.
  g.set_d(0x100, 0x33334444);
  EXPECT_EQ(g.d(0), 0x33334444u);
}

TEST(GteRegisters, NormalizeRepairsAForeignFile) {
  GteFixture g;
  g.ctx.gte_data[1] = 0x0001F000;
  g.ctx.gte_data[7] = 0xFFFF0001;
  g.ctx.gte_data[9] = 0x00010100;
  g.ctx.gte_data[14] = 0x5;
  g.ctx.gte_data[15] = 0x9;
  g.ctx.gte_data[30] = 1;
  g.ctx.gte_ctrl[26] = 0x00018000;
  // Derived registers are rebuilt from their sources: 15 copies 14, so 9 becomes 5; 28 packs IR1,
  // 0x100 >> 7 = 2; 31 counts the 31 leading zeros of register 30.
  gte_after_state_load(&g.ctx);
  EXPECT_EQ(g.ctx.gte_data[1], 0xFFFFF000u);
  EXPECT_EQ(g.ctx.gte_data[7], 1u);
  EXPECT_EQ(g.ctx.gte_data[9], 0x100u);
  EXPECT_EQ(g.ctx.gte_data[15], 5u);
  EXPECT_EQ(g.ctx.gte_data[28], 2u);
  EXPECT_EQ(g.ctx.gte_data[31], 31u);
  EXPECT_EQ(g.ctx.gte_ctrl[26], 0xFFFF8000u);
}

}  // namespace
