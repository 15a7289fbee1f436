/*
 * Checks GTE commands one at a time by loading registers into a fresh fixture, running an
 * instruction word and comparing MAC, IR, FIFO and FLAG values with hand-worked results. The
 * division is tested first, on its table, on edge cases and against exact quotients, because later
 * projection tests rely on it. Registers persist between runs of one fixture, so a second run sees
 * what the first left in IR and MAC unless the test reloads them. The last tests cover undefined
 * functions, which end the process, and the routines that work on a bare register file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/bus.h"
#include "core/interlock.h"
#include "gte_test_util.h"

namespace {

TEST(GteDivide, TableMatchesTheHardwareListing) {
  // Rows 00h and F0h of the published table, and the extra entry.
  const uint8_t first[16] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1,
                             0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3};
  const uint8_t last[16] = {0x07, 0x07, 0x06, 0x06, 0x05, 0x05, 0x04, 0x04,
                            0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00};
  const uint8_t mid[16] = {0x63, 0x62, 0x61, 0x60, 0x5F, 0x5E, 0x5D, 0x5D,
                           0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57, 0x56, 0x55};  // row 70h
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(gte_unr_table[i], first[i]) << i;
    EXPECT_EQ(gte_unr_table[0xF0 + i], last[i]) << i;
    EXPECT_EQ(gte_unr_table[0x70 + i], mid[i]) << i;
  }
  // The table has 257 entries; index 256 is reached by divisors such as 0xFFFF, whose rounded
  // index runs one past the 256 regular rows.
  EXPECT_EQ(gte_unr_table[256], 0);
}

TEST(GteDivide, Cases) {
  struct Case {
    uint32_t h, sz3, q;
    bool overflow;
  };
  const Case cases[] = {
      {0x100, 0x100, 0x10000, false}, {0x80, 0x100, 0x8000, false}, {1, 0xFFFF, 1, false},
      {5, 0, 0x1FFFF, true},          {0, 0, 0x1FFFF, true},        {0x200, 0x100, 0x1FFFF, true},
      {0xFE3F, 0x7F20, 0x1FFFF, false}, {0xF015, 0x780B, 0x1FFFF, false}, {1000, 1000, 0x10000, false},
      {0, 1, 0, false},
  };
  // Overflow means h >= 2 * sz3, not a saturated result. 0xFE3F / 0x7F20 is one below the limit
  // 0xFE40, so it returns 0x1FFFF with no flag, while 0x200 / 0x100 sits on the limit and sets it.
  for (const Case& k : cases) {
    uint32_t flag = 0;
    EXPECT_EQ(gte_divide(k.h, k.sz3, &flag), k.q) << k.h << "/" << k.sz3;
    EXPECT_EQ(flag != 0, k.overflow) << k.h << "/" << k.sz3;
  }
}

TEST(GteDivide, StaysCloseToTheExactQuotient) {
  uint32_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps at 32 bits, so the fixed seed gives the same sequence on each run
    // and a failing pair can be reproduced.
    seed = seed * 1664525u + 1013904223u;
    // Setting the low bit keeps the divisor from being zero.
    const uint32_t sz3 = (seed >> 8 & 0xFFFF) | 1;
    // % binds before &, so the remainder is already below 2 * sz3 and the cut to 16 bits can only
    // lower it. That keeps h in the range where no overflow flag is due.
    const uint32_t h = (seed >> 3) % (2 * sz3) & 0xFFFF;
    if (h >= 2 * sz3) continue;
    uint32_t flag = 0;
    const int64_t q = gte_divide(h, sz3, &flag);
    // Rounds h * 0x10000 / sz3 to nearest by dividing at twice the scale, adding one and halving.
    // For 1 / 3: 131072 / 3 = 43690, and 43691 / 2 = 21845.
    int64_t exact = ((static_cast<int64_t>(h) * 0x20000 / sz3) + 1) / 2;
    if (exact > 0x1FFFF) exact = 0x1FFFF;
    ASSERT_LE(std::abs(q - exact), 3) << h << "/" << sz3;
    ASSERT_EQ(flag, 0u);
  }
}

TEST(GteCommands, RtpsProjectsThroughIdentity) {
  GteFixture g;
  g.identity_rt();
  g.set_c(24, 160u << 16);
  g.set_c(25, 120u << 16);
  g.set_c(26, 1000);
  g.set_c(27, static_cast<uint32_t>(-0x100));  // DQA
  g.set_c(28, 0x1400000);                     // DQB
  // The first vertex word packs Y in the high half and X in the low half, so this is (100, 50).
  g.set_d(0, (50u << 16) | 100u);
  g.set_d(1, 1000);
  g.run(kRTPS);
  EXPECT_EQ(g.d(25), 100u);
  EXPECT_EQ(g.d(26), 50u);
  EXPECT_EQ(g.d(27), 1000u);
  EXPECT_EQ(g.d(19), 1000u);
  // H equals SZ3, so q = 0x10000 and the coordinates pass through at 1:1: X = 160 + 100 and Y =
  // 120 + 50.
  EXPECT_EQ(g.d(14), (170u << 16) | 260u);
  EXPECT_EQ(g.d(15), g.d(14));
  // MAC0 = q * DQA + DQB = 0x10000 * -0x100 + 0x1400000
  EXPECT_EQ(g.d(24), 0x0400000u);
  // IR0 is MAC0 >> 12: 0x400000 gives 0x400, inside its range of 0 to 0x1000, so FLAG stays clear.
  EXPECT_EQ(g.d(8), 0x400u);
  EXPECT_EQ(g.c(31), 0u);
  EXPECT_EQ(g.d(28), g.ctx.gte_data[29]);
}

TEST(GteCommands, RtpsSaturatesAndFlags) {
  GteFixture g;
  g.identity_rt();
  g.set_c(26, 1000);
  g.set_d(0, 0x7FFF);   // X far off screen
  g.set_d(1, 100);      // near: H >= 2*SZ3 -> divide overflow
  g.run(kRTPS);
  const uint32_t flag = g.c(31);
  EXPECT_TRUE(flag & (1u << 17));
  EXPECT_TRUE(flag & (1u << 14));
  EXPECT_TRUE(flag & (1u << 31));
  // With q saturated to 0x1FFFF the X of 0x7FFF nearly doubles, far above the screen limit of
  // 1023, which is what bit 14 reports.
  EXPECT_EQ(g.d(14) & 0xFFFF, 0x3FFu);
  // Behind the camera: SZ3 = 0 with bit 18, and IR3 is clamped by lm.
  g.set_d(1, static_cast<uint32_t>(-100));
  g.set_d(0, 0);
  g.run(kRTPS | 1u << 10);
  EXPECT_EQ(g.d(19), 0u);
  EXPECT_TRUE(g.c(31) & (1u << 18));
  EXPECT_EQ(g.d(11), 0u);
  EXPECT_FALSE(g.c(31) & (1u << 22));  // -100 fits in 16 bits, so no IR3 flag despite lm
}

TEST(GteCommands, RtptSetsMac0AndIr0FromTheThirdVertexOnly) {
  GteFixture g;
  g.identity_rt();
  g.set_c(26, 200);
  g.set_c(27, 0x100);
  g.set_c(28, 0);
  g.set_d(1, 400);                  // V0 z
  g.set_d(3, 100);                  // V1 z: divide overflow
  g.set_d(5, 800);                  // V2 z
  g.run(kRTPT);
  uint32_t flag = 0;
  // The expected quotient, about 0x4000, comes from the same divide routine, so this test checks
  // which vertex feeds MAC0 and IR0 and not the division itself.
  const uint32_t q2 = gte_divide(200, 800, &flag);
  EXPECT_EQ(g.d(24), q2 * 0x100u);
  EXPECT_EQ(g.d(8), (q2 * 0x100u) >> 12);
  EXPECT_EQ(g.d(17), 400u);
  EXPECT_EQ(g.d(18), 100u);
  EXPECT_EQ(g.d(19), 800u);
  // FLAG collects over all three vertices: V1 overflows because 200 >= 2 * 100, and the clean
  // division for V2 does not clear the bit.
  EXPECT_TRUE(g.c(31) & (1u << 17));  // from V1
}

TEST(GteCommands, NclipCrossProduct) {
  GteFixture g;
  g.set_d(12, (0u << 16) | 0u);
  g.set_d(13, (0u << 16) | 10u);
  g.set_d(14, (10u << 16) | 0u);
  g.run(kNCLIP);
  // The points (0, 0), (10, 0) and (0, 10) give 10 * 10 - 0 * 0 = 100, twice the area of the
  // triangle, and swapping two of them would flip the sign.
  EXPECT_EQ(static_cast<int32_t>(g.d(24)), 100);
  g.set_d(12, (0xFC00u << 16) | 0xFC00u);  // (-1024, -1024)
  g.set_d(13, (0xFC00u << 16) | 0x3FF);
  g.set_d(14, (0x3FFu << 16) | 0xFC00u);
  g.run(kNCLIP);
  // Opposite screen limits give sides of 1023 + 1024 = 2047. The product, 4190209, fits easily in
  // 32 bits, hence no flag.
  EXPECT_EQ(static_cast<int32_t>(g.d(24)), 2047 * 2047);
  EXPECT_EQ(g.c(31), 0u);
}

TEST(GteCommands, Avsz3WithNegativeScaleGivesZero) {
  GteFixture g;
  g.set_d(17, 100);
  g.set_d(18, 200);
  g.set_d(19, 300);
  g.set_c(29, static_cast<uint32_t>(-0x155));
  g.run(kAVSZ3);
  EXPECT_EQ(g.d(7), 0u);
  EXPECT_EQ(g.c(31), (1u << 18) | (1u << 31));
  // MAC0 keeps the signed product, -204600, although OTZ was clamped to 0; only the clamped result
  // loses the sign.
  EXPECT_EQ(static_cast<int32_t>(g.d(24)), -0x155 * 600);
  g.set_c(29, 0x155);
  g.run(kAVSZ3);
  // 0x155 is roughly 4096 / 12, so the result is a quarter of the average depth: 204600 >> 12 =
  // 49.
  EXPECT_EQ(g.d(7), static_cast<uint32_t>((0x155 * 600) >> 12));
  EXPECT_EQ(g.c(31), 0u);
  g.set_d(16, 0xFFFF);
  g.set_c(30, 0x7FFF);
  g.set_d(17, 0xFFFF);
  g.set_d(18, 0xFFFF);
  g.set_d(19, 0xFFFF);
  g.run(kAVSZ4);
  EXPECT_EQ(g.d(7), 0xFFFFu);
  EXPECT_EQ(g.c(31), (1u << 18) | (1u << 16) | (1u << 31));  // 0x7FFF * 0x3FFFC leaves 32 bits too
}

TEST(GteCommands, SqrOfMostNegative) {
  GteFixture g;
  g.set_d(9, 0x8000);
  g.set_d(10, 0x10);
  g.set_d(11, static_cast<uint32_t>(-3));
  g.run(kSQR_SF);
  // (-0x8000) squared is 0x40000000, and >> 12 leaves 0x40000. MAC1 holds that in full while IR1
  // stops at 0x7FFF and raises bit 24.
  EXPECT_EQ(g.d(25), 0x40000u);
  EXPECT_EQ(g.d(9), 0x7FFFu);
  EXPECT_EQ(g.d(26), 0u);       // 0x100 >> 12
  EXPECT_EQ(g.d(27), 0u);
  EXPECT_EQ(g.c(31), (1u << 24) | (1u << 31));
  // The first run overwrote IR1 with 0x7FFF and IR3 with 0, so both inputs are loaded again.
  g.set_d(9, 0x8000);
  g.set_d(11, static_cast<uint32_t>(-3));
  g.run(kSQR_SF & ~(1u << 19));
  EXPECT_EQ(g.d(25), 0x40000000u);
  EXPECT_EQ(g.d(27), 9u);
}

TEST(GteCommands, MvmvaFarColourQuirk) {
  GteFixture g;
  // M11 = 0x7FFF with X = 0x7FFF and FC large: the first column overflows only the flags.
  g.set_c(0, 0x00020000 | 0x7FFF);  // RT11 = 0x7FFF, RT12 = 2
  g.set_c(1, 3);                    // RT13 = 3
  g.set_c(21, 0x7FFFFFFF);          // RFC
  g.set_d(0, (10u << 16) | 0x7FFF); // X, Y
  g.set_d(1, 20);                   // Z
  // The fields select sf = 1, the rotation matrix, V0 and, with cv = 2, the far colour as the
  // translation.
  const uint32_t instr = 0x0400012 | (1u << 19) | (0u << 17) | (0u << 15) | (2u << 13);
  g.run(instr);
  // Only the second and third columns reach MAC1: 20 + 60 = 80, and 80 >> 12 = 0. The first column
  // and the far colour leave their mark in FLAG alone.
  EXPECT_EQ(static_cast<int32_t>(g.d(25)), (2 * 10 + 3 * 20) >> 12);
  EXPECT_TRUE(g.c(31) & (1u << 30));  // 44-bit overflow of FC<<12 + M11*X
  EXPECT_TRUE(g.c(31) & (1u << 24));  // and the IR flag from that column
  EXPECT_EQ(g.d(9), 0u);
  // Same input with cv = 3 adds nothing: the full first column counts.
  g.run(0x0400012 | (3u << 13));
  EXPECT_EQ(static_cast<int32_t>(g.d(25)), 0x7FFF * 0x7FFF + 2 * 10 + 3 * 20);
  EXPECT_EQ(g.d(9), 0x7FFFu);
  EXPECT_EQ(g.c(31), (1u << 24) | (1u << 31));
}

TEST(GteCommands, MvmvaGarbageMatrix) {
  GteFixture g;
  g.set_d(6, 0x10);               // R = 0x10 -> -(0x100), 0x100
  g.set_d(8, 0x20);               // IR0
  g.set_c(1, 0x0005);             // RT13 = 5
  g.set_c(2, 0x0007);             // RT22 = 7
  g.set_d(9, 1);
  g.set_d(10, 2);
  g.set_d(11, 3);
  // Matrix selector 3 has no matrix of its own: row 1 is built from the R byte and IR0, row 2
  // repeats RT13 and row 3 repeats RT22. Vector selector 3 takes IR1 to IR3, here 1, 2 and 3 with
  // sum 6.
  g.run(0x0400012 | (3u << 17) | (3u << 15) | (3u << 13));
  EXPECT_EQ(static_cast<int32_t>(g.d(25)), -0x100 * 1 + 0x100 * 2 + 0x20 * 3);
  EXPECT_EQ(static_cast<int32_t>(g.d(26)), 5 * 6);
  EXPECT_EQ(static_cast<int32_t>(g.d(27)), 7 * 6);
}

TEST(GteCommands, ColourPushLimits) {
  struct Case {
    int32_t ir;
    uint32_t byte;
    bool flag;
  };
  // GPF with sf clear and IR0 = 1: MAC = IR, pushed as MAC >> 4.
  const Case cases[] = {{4095, 255, false}, {4096, 255, true}, {-1, 0, true}, {0, 0, false}, {0x7F0, 0x7F, false}};
  for (const Case& k : cases) {
    GteFixture g;
    g.set_d(6, 0xAB000000);
    g.set_d(8, 1);
    g.set_d(9, static_cast<uint32_t>(k.ir));
    g.run(0x190003D);
    // 4095 >> 4 is exactly 255 and raises nothing, while 4096 >> 4 = 256 is clamped and flagged.
    // Negative values shift toward minus infinity, so -1 stays -1 and is clamped to 0.
    EXPECT_EQ(g.d(22) & 0xFF, k.byte) << k.ir;
    EXPECT_EQ(g.d(22) >> 24, 0xABu);
    EXPECT_EQ((g.c(31) & (1u << 21)) != 0, k.flag) << k.ir;
  }
}

TEST(GteCommands, GplAddsToTheAccumulator) {
  GteFixture g;
  g.set_d(25, 0x1000);
  g.set_d(8, 0x800);
  g.set_d(9, 0x1000);
  g.run(kGPL_SF);
  EXPECT_EQ(g.d(25), 0x1800u);  // ((0x1000 << 12) + 0x800 * 0x1000) >> 12
  EXPECT_EQ(g.d(9), 0x1800u);
  // GPF starts from zero instead of MAC1, but its IR1 is the 0x1800 that GPL just left: 0x800 *
  // 0x1800 >> 12 = 0xC00.
  g.run(kGPF_SF);
  EXPECT_EQ(g.d(25), 0xC00u);
}

TEST(GteCommands, OpCrossProduct) {
  GteFixture g;
  g.identity_rt();
  g.set_d(9, 0x1000);
  g.set_d(10, 0x2000);
  g.set_d(11, 0x3000);
  g.run(kOP_SF);
  // D = (0x1000, 0x1000, 0x1000): (IR3 - IR2, IR1 - IR3, IR2 - IR1)
  EXPECT_EQ(static_cast<int32_t>(g.d(25)), 0x1000);
  EXPECT_EQ(static_cast<int32_t>(g.d(26)), -0x2000);
  EXPECT_EQ(static_cast<int32_t>(g.d(27)), 0x1000);
}

TEST(GteCommands, DepthCueInterpolatesTowardFarColour) {
  GteFixture g;
  g.set_d(6, 0x00804020);         // R 0x20, G 0x40, B 0x80
  g.set_c(21, 0xFF0);             // RFC
  g.set_c(22, 0);
  g.set_c(23, 0x800);
  g.set_d(8, 0x800);              // half way
  g.run(kDPCS);
  // MAC1 = ((0x20 << 16) + 0x800 * ((0xFF0 << 12) - (0x20 << 16) >> 12)) >> 12
  const int64_t in1 = 0x20 << 16, t1 = ((0xFF0LL << 12) - in1) >> 12;
  // Works out to 0x8F8, midway between the input 0x200 (0x20 << 4) and the far colour 0xFF0; the
  // pushed red byte is then 0x8F.
  EXPECT_EQ(static_cast<int32_t>(g.d(25)), static_cast<int32_t>((in1 + 0x800 * t1) >> 12));
  const int64_t in2 = 0x40 << 16, t2 = (0 - in2) >> 12;
  EXPECT_EQ(static_cast<int32_t>(g.d(26)), static_cast<int32_t>((in2 + 0x800 * t2) >> 12));
  EXPECT_EQ(g.d(22) & 0xFF, static_cast<uint32_t>(((in1 + 0x800 * t1) >> 12) >> 4));
}

TEST(GteCommands, NcdsLightsAColour) {
  GteFixture g;
  g.set_c(8, 0x1000);    // L11 = 1.0
  g.set_c(16, 0x1000);   // LR1 = 1.0
  g.set_c(18, 0x1000);   // LG3? (LG2LG3 low half is LG2)
  g.set_c(20, 0x1000);   // LB3
  g.set_c(13, 0x10);     // RBK
  g.set_d(0, 0x800);     // VX0 = 0.5
  g.set_d(6, 0x30808080);
  g.set_d(8, 0);         // no depth cue
  g.run(kNCDS);
  // Light vector: IR1 = 0x800; light colour: MAC1 = (0x10 << 12 + 0x1000 * 0x800) >> 12 = 0x810.
  // Colour: (0x80 * 0x810) << 4 >> 12 = 0x408; pushed R = 0x40.
  EXPECT_EQ(g.d(25), 0x408u);
  // Only IR1 of the light vector is non-zero, so the coefficients in registers 18 and 20 multiply
  // zeros, and green and blue are pushed as 0. The top byte is the code from RGBC.
  EXPECT_EQ(g.d(22), 0x30000040u);
  EXPECT_EQ(g.c(31), 0u);
}

TEST(GteCommands, CycleTable) {
  // A cycle count does not imply a working function: 0x00 and 0x1A have counts of 14 and 7 here,
  // yet the death test expects both to halt.
  const std::pair<uint32_t, uint32_t> cases[] = {{kRTPS, 14}, {kRTPT, 22}, {kNCLIP, 7}, {kMVMVA, 7}, {kNCDS, 18},
                                                 {0x16, 43}, {0x3F, 38}, {0x02, 0}, {0x1A, 7}, {0x00, 14}};
  for (auto [instr, cycles] : cases) EXPECT_EQ(timing_gte_cycles(instr), cycles) << std::hex << instr;
}

TEST(GteCommands, FlagIsClearedAtEachCommand) {
  GteFixture g;
  g.set_c(31, 0x7FFFF000);
  g.run(kNCLIP);
  EXPECT_EQ(g.c(31), 0u);
}

using GteDeathTest = ::testing::Test;

TEST(GteDeathTest, UndefinedFunctionHaltsWithACrashNote) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gte_death_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (uint32_t instr : {0x00000000u, 0x00000002u, 0x0140001Au}) {
    // The statement runs in a child process, so its change of directory and guest function do not
    // reach this one. Exit codes 3 and 0 differ from the expected 1, so a failed chdir or a
    // command that returns also fails the test.
    EXPECT_EXIT(
        {
          if (chdir(dir.c_str()) != 0) std::_Exit(3);
          current_function = 0x80012340;
          GteFixture g;
          g.run(instr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "corvaline: undefined GTE function 0x[0-9A-F]{2} \\(instruction 0x[0-9A-F]{8}\\) in guest function 0x80012340");
  }
  // The children share one note file, and its first line must belong to the last instruction, so
  // each halt has to replace the note and not append to it.
  std::ifstream note(dir / "psx_crash.txt");
  std::string line;
  std::getline(note, line);
  EXPECT_EQ(line, "corvaline: undefined GTE function 0x1A (instruction 0x0140001A) in guest function 0x80012340");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(GteRegisterFileRoutines, MatchTheCommandEntry) {
  GteFixture g;
  g.identity_rt();
  g.set_c(26, 300);
  g.set_d(0, 0x00200010);
  g.set_d(1, 200);
  GteRegisterFile ws;
  // The copy is taken before the command runs, so both paths start from identical registers.
  std::memcpy(ws.data, g.ctx.gte_data, sizeof ws.data);
  std::memcpy(ws.ctrl, g.ctx.gte_ctrl, sizeof ws.ctrl);
  g.run(kRTPS);
  EXPECT_EQ(gte_ws_rtps(&ws, kRTPS), g.c(31));
  EXPECT_EQ(0, std::memcmp(ws.data, g.ctx.gte_data, sizeof ws.data));
  gte_ws_write_data(&ws, 9, 0x8000);
  EXPECT_EQ(gte_ws_read_data(&ws, 9), 0xFFFF8000u);
  EXPECT_EQ(gte_ws_sqr(&ws, kSQR_SF), (1u << 24) | (1u << 31));
  gte_ws_write_ctrl(&ws, 31, 0x2000);
  // Bit 13 is one of the error bits summarised by bit 31, so writing 0x2000 reads back with bit 31
  // set as well.
  EXPECT_EQ(gte_ws_read_ctrl(&ws, 31), 0x80002000u);
}

}  // namespace
