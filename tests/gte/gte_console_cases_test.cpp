// Register files where the console's 32-bit and 44-bit accumulator paths part ways, with the results worked
// by hand from the console's arithmetic.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "gte_test_util.h"

namespace {

struct Reg {
  bool ctrl;
  uint32_t n, value;
};
Reg D(uint32_t n, uint32_t v) { return {false, n, v}; }
Reg C(uint32_t n, uint32_t v) { return {true, n, v}; }

struct Row {
  const char* name;
  uint32_t instruction;
  std::vector<Reg> in, out;
};

void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    GteFixture g;
    for (const Reg& x : r.in) x.ctrl ? g.set_c(x.n, x.value) : g.set_d(x.n, x.value);
    g.run(r.instruction);
    for (const Reg& x : r.out)
      EXPECT_EQ(x.ctrl ? g.c(x.n) : g.d(x.n), x.value)
          << r.name << (x.ctrl ? " ctrl " : " data ") << x.n;
  }
}

// Depth cue with sf = 0, IR0 = 1 and far colours chosen so that (FC << 12) - in has 32 low bits of the other
// sign than its 44-bit value (or a small value after a carry out of bit 31):
//   R: RFC = 0x80000,   in = 0         : t = 0x80000000  -> 32-bit -0x80000000 -> -0x8000 (flag 24)
//      v = 0 + 1 * -0x8000 = -0x8000   -> MAC1 = 0xFFFF8000, IR1 = 0 (lm) / -0x8000 (no lm), flag 24
//   G: GFC = 0x100001,  in = 0         : t = 0x100001000 -> 32-bit 0x1000 -> 0x1000, no flag
//      v = 0x1000                      -> MAC2 = 0x1000, IR2 = 0x1000, no flag
//   B: BFC = -0x80001,  in = 0x100000  : t = -0x80101000 -> 32-bit 0x7FEFF000 -> 0x7FFF (flag 22)
//      v = 0x100000 + 0x7FFF = 0x107FFF -> MAC3 = 0x107FFF, IR3 = 0x7FFF (flag 22)
// Colour push: MAC1 < 0 -> 0 (flag 21); MAC2 = 4096 -> 255 (flag 20); MAC3 -> 255 (flag 19); code 0x30.
// FLAG = 31 | 24 | 22 | 21 | 20 | 19 = 0x81780000.
// (Saturating the untruncated t instead gives R: t = 0x7FFF and IR1 = 0x7FFF; G: t = 0x7FFF with flag 23.)
constexpr uint32_t kCueSf0 = 0x0000000;  // sf clear
constexpr uint32_t kLm = 1u << 10;
constexpr uint32_t kCueFlag = 0x81780000u, kPushed = 0x30FFFF00u;

std::vector<Reg> cue_far(std::initializer_list<Reg> more) {
  std::vector<Reg> v = {C(21, 0x80000), C(22, 0x100001), C(23, 0xFFF7FFFFu), D(8, 1),
                        D(20, 0x11), D(21, 0x22), D(22, 0x33)};
  v.insert(v.end(), more);
  return v;
}

std::vector<Reg> cue_out(bool lm, std::initializer_list<Reg> more) {
  std::vector<Reg> v = {D(25, 0xFFFF8000u), D(26, 0x1000), D(27, 0x107FFF), D(9, lm ? 0u : 0xFFFF8000u),
                        D(10, 0x1000), D(11, 0x7FFF), C(31, kCueFlag)};
  v.insert(v.end(), more);
  return v;
}

TEST(GteConsoleCases, DepthCueFarColourCutTo32Bits) {
  // One colour push: RGB0 = 0x22, RGB1 = 0x33, RGB2 = the new colour.
  const std::initializer_list<Reg> one = {D(20, 0x22), D(21, 0x33), D(22, kPushed)};
  // Three pushes of the same colour.
  const std::initializer_list<Reg> three = {D(20, kPushed), D(21, kPushed), D(22, kPushed)};
  // The light stages of CDP/NCDS/NCDT: L = 0 gives IR = 0 after the light vector; LR = 0 and BK = (0, 0, 1)
  // with sf = 0 give MAC = IR = (0, 0, 0x1000); then in = (R*IR) << 4 = (0, 0, 0x10 * 0x1000 * 16 = 0x100000).
  const std::vector<Row> rows = {
      // DPCS: in = RGBC bytes << 16 = (0, 0, 0x10 << 16).
      {"DPCS lm", 0x10 | kCueSf0 | kLm, cue_far({D(6, 0x30100000)}), cue_out(true, one)},
      {"DPCS", 0x10 | kCueSf0, cue_far({D(6, 0x30100000)}), cue_out(false, one)},
      // DPCT: in from RGB0 each time; the FIFO holds the same colour three times.
      {"DPCT", 0x2A | kCueSf0, cue_far({D(6, 0x30000000), D(20, 0x100000), D(21, 0x100000), D(22, 0x100000)}),
       cue_out(false, three)},
      {"DPCT lm", 0x2A | kCueSf0 | kLm,
       cue_far({D(6, 0x30000000), D(20, 0x100000), D(21, 0x100000), D(22, 0x100000)}), cue_out(true, three)},
      // INTPL: in = IR << 12 = (0, 0, 0x100 << 12).
      {"INTPL lm", 0x11 | kCueSf0 | kLm, cue_far({D(6, 0x30000000), D(9, 0), D(10, 0), D(11, 0x100)}),
       cue_out(true, one)},
      {"INTPL", 0x11 | kCueSf0, cue_far({D(6, 0x30000000), D(9, 0), D(10, 0), D(11, 0x100)}), cue_out(false, one)},
      // DCPL: in = (RGBC byte * IR) << 4 = (0, 0, 0x10 * 0x1000 << 4).
      {"DCPL lm", 0x29 | kCueSf0 | kLm, cue_far({D(6, 0x30100000), D(9, 0x7FFF), D(10, 0x7FFF), D(11, 0x1000)}),
       cue_out(true, one)},
      {"DCPL", 0x29 | kCueSf0, cue_far({D(6, 0x30100000), D(9, 0x7FFF), D(10, 0x7FFF), D(11, 0x1000)}),
       cue_out(false, one)},
      {"CDP lm", 0x14 | kCueSf0 | kLm, cue_far({D(6, 0x30100000), C(15, 1), D(9, 0x7FFF)}), cue_out(true, one)},
      {"CDP", 0x14 | kCueSf0, cue_far({D(6, 0x30100000), C(15, 1), D(9, 0x7FFF)}), cue_out(false, one)},
      {"NCDS lm", 0x13 | kCueSf0 | kLm, cue_far({D(6, 0x30100000), C(15, 1), D(0, 0x12345678), D(1, 0x9ABC)}),
       cue_out(true, one)},
      {"NCDS", 0x13 | kCueSf0, cue_far({D(6, 0x30100000), C(15, 1), D(0, 0x12345678), D(1, 0x9ABC)}),
       cue_out(false, one)},
      {"NCDT lm", 0x16 | kCueSf0 | kLm, cue_far({D(6, 0x30100000), C(15, 1), D(2, 0x7FFF7FFF), D(5, 0x8000)}),
       cue_out(true, three)},
      {"NCDT", 0x16 | kCueSf0, cue_far({D(6, 0x30100000), C(15, 1), D(2, 0x7FFF7FFF), D(5, 0x8000)}),
       cue_out(false, three)},
  };
  run_rows(rows);
}

TEST(GteConsoleCases, DepthCueWithShiftIsUnchanged) {
  // With sf set the shifted 44-bit value always fits in 32 bits: RFC = 0x80000, in = 0 gives t = 0x80000 after
  // the shift, saturated to 0x7FFF (flag 24); IR0 = 1: MAC1 = (0 + 0x7FFF) >> 12 = 7, IR1 = 7; R = 7 >> 4 = 0.
  run_rows({{"DPCS sf", 0x10 | (1u << 19), {C(21, 0x80000), D(8, 1), D(6, 0x30000000)},
             {D(25, 7), D(9, 7), D(22, 0x30000000), C(31, 0x81000000u)}}});
}

// RTPS/RTPT whose third-row sum leaves the 44-bit range (sf set, lm clear, identity rows 1 and 2, H = 0x1000,
// DQA = 0x100, DQB = 0, OFX = OFY = 0, V = (0x10, 0x20, VZ)):
//  Negative: TRZ = -0x80000000, RT33 = 0x7FFF, VZ = -1: s3 = -2^43 - 0x7FFF (flag 25), 44-bit 0x7FFFFFF8001.
//    MAC3 = 0x7FFFFFF8001 >> 12 = 0x7FFFFFF8, IR3 = 0x7FFF; s3 >> 12 does not fit 16 bits (flag 22);
//    SZ3 = 0xFFFF (flag 18). Divide(0x1000, 0xFFFF): z = 0, u = table[0x100] + 0x101 = 0x101,
//    d = 0x20000 + ((0x80 - 0xFFFF * 0x101) >> 8) = 0xFF01, d = (0x80 + 0xFF01 * 0x101) >> 8 = 0x10000,
//    q = (0x1000 * 0x10000 + 0x8000) >> 16 = 0x1000. SX2 = 0x10 * 0x1000 >> 16 = 1, SY2 = 0x20 * 0x1000 >> 16 = 2.
//    MAC0 = 0x1000 * 0x100 = 0x100000, IR0 = 0x100. FLAG = 31 | 25 | 22 | 18 = 0x82440000.
//    (Unwrapped: SZ3 = 0, q = 0x1FFFF with flag 17, SXY2 = (0x3F, 0x1F), IR0 = 0x1000 with flag 12.)
//  Positive: TRZ = 0x7FFFFFFF, RT33 = 0x7FFF, VZ = 0x7FFF: s3 = 0x7FFFFFFF000 + 0x3FFF0001 = 0x8003FFEF001
//    (flag 28), 44-bit -0x7FFC0010FFF: MAC3 = 0x8003FFEF, IR3 = -0x8000; flag 22; SZ3 = 0 (flag 18);
//    q = 0x1FFFF (flag 17); SX2 = 0x10 * 0x1FFFF >> 16 = 0x1F, SY2 = 0x20 * 0x1FFFF >> 16 = 0x3F;
//    MAC0 = 0x1FFFF00, IR0 = 0x1FFF -> 0x1000 (flag 12). FLAG = 31 | 28 | 22 | 18 | 17 | 12 = 0x90461000.
//    (Unwrapped: SZ3 = 0xFFFF and q = 0x1000.)
std::vector<Reg> rtp_in(uint32_t trz, uint32_t vz) {
  return {C(0, 0x1000), C(2, 0x1000), C(4, 0x7FFF), C(7, trz), C(26, 0x1000), C(27, 0x100), C(28, 0),
          D(0, 0x00200010), D(1, vz), D(2, 0x00200010), D(3, vz), D(4, 0x00200010), D(5, vz),
          D(16, 5), D(17, 6), D(18, 7), D(19, 8), D(12, 0x1111), D(13, 0x2222), D(14, 0x3333)};
}

TEST(GteConsoleCases, PerspectiveDepthWrapsTo44Bits) {
  const uint32_t kNeg = 0x82440000u, kPos = 0x90461000u;
  const std::vector<Row> rows = {
      {"RTPS negative", kRTPS, rtp_in(0x80000000u, 0xFFFF),
       {D(25, 0x10), D(26, 0x20), D(27, 0x7FFFFFF8u), D(9, 0x10), D(10, 0x20), D(11, 0x7FFF), D(16, 6), D(17, 7),
        D(18, 8), D(19, 0xFFFF), D(12, 0x2222), D(13, 0x3333), D(14, 0x00020001), D(15, 0x00020001),
        D(24, 0x100000), D(8, 0x100), C(31, kNeg)}},
      {"RTPT negative", kRTPT, rtp_in(0x80000000u, 0xFFFF),
       {D(25, 0x10), D(26, 0x20), D(27, 0x7FFFFFF8u), D(9, 0x10), D(10, 0x20), D(11, 0x7FFF), D(16, 8),
        D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF), D(12, 0x00020001), D(13, 0x00020001), D(14, 0x00020001),
        D(24, 0x100000), D(8, 0x100), C(31, kNeg)}},
      {"RTPS positive", kRTPS, rtp_in(0x7FFFFFFF, 0x7FFF),
       {D(25, 0x10), D(26, 0x20), D(27, 0x8003FFEFu), D(9, 0x10), D(10, 0x20), D(11, 0xFFFF8000u), D(16, 6),
        D(17, 7), D(18, 8), D(19, 0), D(14, 0x003F001F), D(24, 0x1FFFF00), D(8, 0x1000), C(31, kPos)}},
      {"RTPT positive", kRTPT, rtp_in(0x7FFFFFFF, 0x7FFF),
       {D(25, 0x10), D(26, 0x20), D(27, 0x8003FFEFu), D(9, 0x10), D(10, 0x20), D(11, 0xFFFF8000u), D(16, 8),
        D(17, 0), D(18, 0), D(19, 0), D(12, 0x003F001F), D(13, 0x003F001F), D(14, 0x003F001F),
        D(24, 0x1FFFF00), D(8, 0x1000), C(31, kPos)}},
  };
  run_rows(rows);
}

}  // namespace
