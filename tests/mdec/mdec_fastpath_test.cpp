/*
 * Holds the fast inverse transform and the fast colour row conversion to a reference transform and
 * a per-pixel formula, and demands equal bits rather than close results. The transform tests load
 * a scale table straight into the device, run the full or the DC-only transform, and hand the same
 * table to the reference. Hand-worked cases pin the nine-bit wrap, the truncation in the first
 * pass and the 15-bit rounding, each with numbers chosen so that a wrong order or rounding shows.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mdec/mdec.h"
#include "mdec/mdec_device.h"
#include "mdec/mdec_stream.h"

namespace {

// Xorshift generator, so a fixed seed repeats the same data on each run. The state must not start
// at 0, since shifts and exclusive ors keep 0 at 0.
struct Rng {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

// Writes the device's table directly instead of through the data port, so t must already be in the
// stored form. The prepare call has to come after the copy, as it is given no table of its own.
void set_scale(const int16_t t[64]) {
  std::memcpy(g_mdec.scale, t, sizeof g_mdec.scale);
  mdec_idct_prepare();
}

TEST(MdecFastPath, IdctMatchesReferenceOnRandomBlocks) {
  mdec_reset();
  Rng rng{0x1234567};
  int16_t t[64];
  for (int round = 0; round < 40; ++round) {
    for (int16_t& v : t) v = static_cast<int16_t>(rng.next());  // any table, including ones that wrap
    // The standard table is in stream order; the stored form drops three bits and transposes, so n
    // = 10 goes to t[2 * 8 + 1] = t[17].
    if (round == 0)
      for (int n = 0; n < 64; ++n) t[(n % 8) * 8 + n / 8] = static_cast<int16_t>(mdec_stream::kStandardScale[n] >> 3);
    set_scale(t);
    for (int b = 0; b < 200; ++b) {
      alignas(16) int16_t fast[64], ref[64];
      const uint32_t density = rng.next() % 4;
      for (int i = 0; i < 64; ++i) {
        const uint32_t r = rng.next();
        // Density 0 fills all 64 places, 1 to 3 fill about that many quarters. The low two bits of
        // r choose and its high half gives the value.
        fast[i] = density == 0 || (r & 3) < density ? static_cast<int16_t>(r >> 16) : 0;
      }
      // b is a multiple of 10 here, so b % 8 clears row 0, 2, 4 or 6 in turn; 16 bytes are one row
      // of eight.
      if (b % 10 == 0) std::memset(fast + 8 * (b % 8), 0, 16);  // zero rows take the shortcut
      std::memcpy(ref, fast, sizeof ref);
      mdec_idct(fast);
      mdec_idct_reference(ref, t);
      ASSERT_EQ(0, std::memcmp(fast, ref, sizeof ref)) << "round " << round << " block " << b;
    }
    for (int dc = -16384; dc <= 16383; dc += 997) {
      alignas(16) int16_t fast[64] = {}, ref[64] = {};
      fast[0] = ref[0] = static_cast<int16_t>(dc);
      mdec_idct_dc_only(fast);
      mdec_idct_reference(ref, t);
      ASSERT_EQ(0, std::memcmp(fast, ref, sizeof ref)) << dc;
    }
  }
  mdec_reset();
}

// Clamping 300 straight away would give 127, so the expected -128 shows that the wrap, 300 - 512 =
// -212, comes before the clamp.
TEST(MdecFastPath, SecondPassWrapsNineBitsBeforeClamping) {
  mdec_reset();
  int16_t t[64] = {};
  for (int j = 0; j < 8; ++j) t[8 * j] = 0x1000;
  set_scale(t);
  // Pass 1: (0x1000 * 19200 + 0x4000) >> 15 = 2400; pass 2: (0x1000 * 2400 + 0x4000) >> 15 = 300 -> -212.
  alignas(16) int16_t a[64] = {}, b[64] = {}, c[64] = {};
  a[0] = b[0] = c[0] = 19200;
  mdec_idct(a);
  mdec_idct_dc_only(b);
  mdec_idct_reference(c, t);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(a[i], -128) << i;
    EXPECT_EQ(b[i], -128) << i;
    EXPECT_EQ(c[i], -128) << i;
  }
  mdec_reset();
}

// Had pass 1 rounded to -128, pass 2 would give floor(-127.496) = -128, so -127 tells the two
// apart.
TEST(MdecFastPath, FirstPassDropsItsFractionTowardZero) {
  mdec_reset();
  int16_t t[64] = {};
  for (int j = 0; j < 8; ++j) t[8 * j] = 0x7FFF;
  set_scale(t);
  // Pass 1: -128 * 0x7FFF = -4194176 = -127.996 * 2^15 -> -127 (rounding would give -128);
  // pass 2: (-127 * 0x7FFF + 0x4000) >> 15 = floor(-126.5) = -127.
  alignas(16) int16_t a[64] = {}, b[64] = {}, c[64] = {};
  a[0] = b[0] = c[0] = -128;
  mdec_idct(a);
  mdec_idct_dc_only(b);
  mdec_idct_reference(c, t);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(a[i], -127) << i;
    EXPECT_EQ(b[i], -127) << i;
    EXPECT_EQ(c[i], -127) << i;
  }
  mdec_reset();
}

TEST(MdecFastPath, ColourRowsMatchThePixelFormula) {
  Rng rng{0xC01055};
  for (int set = 0; set < 20000; ++set) {
    alignas(16) int16_t y[8], cr[4], cb[4];
    for (int16_t& v : y) v = static_cast<int16_t>(static_cast<int>(rng.next() % 256) - 128);
    for (int16_t& v : cr) v = static_cast<int16_t>(static_cast<int>(rng.next() % 256) - 128);
    for (int16_t& v : cb) v = static_cast<int16_t>(static_cast<int>(rng.next() % 256) - 128);
    // The two low bits of the counter run through the four mixes of sign and bit 15, 5000 sets
    // each.
    const bool is_signed = set & 1, bit15 = set & 2;
    uint8_t rgb[24];
    uint16_t px[8];
    mdec_convert_row8(y, cr, cb, is_signed, rgb);
    mdec_convert_row8_15(y, cr, cb, is_signed, bit15, px);
    for (int i = 0; i < 8; ++i) {
      int r, g, b;
      mdec_colour_pixel(y[i], cr[i / 2], cb[i / 2], &r, &g, &b);
      // The pixel formula gives signed components; flipping bit 7 adds 128 for unsigned output, so
      // -128 becomes 0 and 127 becomes 255.
      const uint8_t flip = is_signed ? 0 : 0x80;
      ASSERT_EQ(rgb[3 * i], static_cast<uint8_t>(r) ^ flip);
      ASSERT_EQ(rgb[3 * i + 1], static_cast<uint8_t>(g) ^ flip);
      ASSERT_EQ(rgb[3 * i + 2], static_cast<uint8_t>(b) ^ flip);
      ASSERT_EQ(px[i], mdec_colour_pixel15(y[i], cr[i / 2], cb[i / 2], is_signed, bit15));
    }
  }
}

TEST(MdecFastPath, FifteenBitRoundsFromTheFraction) {
  // Grey: no colour terms, so each component is the 8-bit value rounded: 127 -> 31, -128 -> 0.
  EXPECT_EQ(mdec_colour_pixel15(127, 0, 0, false, false), 0x7FFF);
  EXPECT_EQ(mdec_colour_pixel15(-128, 0, 0, false, true), 0x8000);
  // Y = 0, Cr = 1: R term 359 = 1 + 103/256, unsigned 129.4 -> 16; G term -183 = -1 + 73/256, 127.3 -> 16;
  // B 128 -> 16.
  EXPECT_EQ(mdec_colour_pixel15(0, 1, 0, false, false), 0x4210);
  // Y = 1, Cr = 2: R = 1 + 718/256 = 3.8, unsigned 131.8 -> 16 (the 8-bit value 132 alone would give 17);
  // G = 1 - 366/256, unsigned 127.6 -> 16; B 129 -> 16.
  EXPECT_EQ(mdec_colour_pixel15(1, 2, 0, false, false), 0x4210);
  // Y = 60, Cr = 127: R = 60 + 45593/256 -> 238 (no 9-bit wrap), clamped 127 -> 31; G = 60 - 23241/256 =
  // -30.8, unsigned 97.2 -> 12; B 188 -> 24 (24.0 after the half is added).
  EXPECT_EQ(mdec_colour_pixel15(60, 127, 0, false, false), 31 | 12 << 5 | 24 << 10);
  // Signed output flips the top bit of each 5-bit field (0x4210 is bits 4, 9 and 14): 31, 12, 24
  // become 15, 28, 8.
  EXPECT_EQ(mdec_colour_pixel15(60, 127, 0, true, false), (31 | 12 << 5 | 24 << 10) ^ 0x4210);
}

TEST(MdecFastPath, SelfCheckPassesAndLeavesNoScaleTable) {
  char why[128] = {};
  EXPECT_TRUE(mdec_selfcheck(why, sizeof why)) << why;
  for (int16_t v : g_mdec.scale) EXPECT_EQ(v, 0);
}

}  // namespace
