// ADPCM block decoding against a decoder written here from the format's public description: each sample is
// the signed nibble shifted left by (12 - shift) plus a prediction from the two previous outputs,
// floor((old * f0 + older * f1 + 32) / 64), clamped to 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "spu_test_util.h"

namespace {

struct Reference {
  double old = 0, older = 0;
  void decode(int shift_range, int filter, const uint8_t nib[28], int16_t out[28]) {
    static const double f0[5] = {0.0, 60.0, 115.0, 98.0, 122.0};
    static const double f1[5] = {0.0, 0.0, -52.0, -55.0, -60.0};
    const int shift = 12 - shift_range;
    for (int j = 0; j < 28; ++j) {
      const int t = nib[j] >= 8 ? nib[j] - 16 : nib[j];
      double s = std::ldexp(static_cast<double>(t), shift);
      s += std::floor((old * f0[filter] + older * f1[filter] + 32.0) / 64.0);
      s = std::fmin(std::fmax(s, -32768.0), 32767.0);
      older = old;
      old = s;
      out[j] = static_cast<int16_t>(s);
    }
  }
};

void decode_chain(uint8_t header_byte, int ref_shift, int ref_filter, uint32_t seed) {
  std::mt19937 rng(seed);
  SpuVoice v{};
  Reference ref;
  // Start both from the same (random) history so every filter is exercised from the first sample.
  const int16_t h1 = static_cast<int16_t>(rng() & 0xFFFF), h2 = static_cast<int16_t>(rng() & 0xFFFF);
  v.hist1 = h1;
  v.hist2 = h2;
  ref.old = h1;
  ref.older = h2;
  for (int b = 0; b < 6; ++b) {
    uint8_t nib[28];
    for (uint8_t& n : nib) n = static_cast<uint8_t>(rng() & 0xF);
    if (b == 1)
      for (uint8_t& n : nib) n = 7;  // drive towards the positive clamp
    if (b == 2)
      for (uint8_t& n : nib) n = 8;  // and the negative one
    const std::vector<uint8_t> blk = spu_test::block(header_byte, 0, nib);
    int16_t want[28];
    ref.decode(ref_shift, ref_filter, nib, want);
    spu_decode_block(v, blk.data());
    for (int j = 0; j < 28; ++j)
      ASSERT_EQ(v.decoded()[j], want[j]) << "header " << int(header_byte) << " block " << b << " sample " << j;
  }
}

TEST(SpuAdpcm, EveryShiftAndFilterMatchesReference) {
  for (int filter = 0; filter <= 4; ++filter)
    for (int shift = 0; shift <= 12; ++shift)
      decode_chain(static_cast<uint8_t>(filter << 4 | shift), shift, filter, 1000u + filter * 16 + shift);
}

// Reserved header values: shifts 13..15 act as 12, filters 5..15 as 0 (header above 0x4F).
TEST(SpuAdpcm, ReservedHeaderValues) {
  struct Row {
    uint8_t header;
    int shift, filter;
  };
  const Row rows[] = {{0x0D, 12, 0}, {0x0E, 12, 0}, {0x0F, 12, 0}, {0x4D, 12, 4}, {0x4F, 12, 4},
                      {0x50, 0, 0},  {0x53, 3, 0},  {0x5F, 12, 0}, {0x9A, 10, 0}, {0xFF, 12, 0},
                      {0x2E, 12, 2}, {0x3D, 12, 3}};
  for (const Row& r : rows) decode_chain(r.header, r.shift, r.filter, 77u + r.header);
}

TEST(SpuAdpcm, PreviousTailKeepsLastThreeSamples) {
  SpuVoice v{};
  uint8_t nib[28];
  for (int j = 0; j < 28; ++j) nib[j] = static_cast<uint8_t>(j & 0xF);
  const std::vector<uint8_t> blk = spu_test::block(0x00, 0, nib);
  spu_decode_block(v, blk.data());
  const int16_t last25 = v.decoded()[25], last26 = v.decoded()[26], last27 = v.decoded()[27];
  spu_decode_block(v, blk.data());
  EXPECT_EQ(v.prev_tail()[0], last25);
  EXPECT_EQ(v.prev_tail()[1], last26);
  EXPECT_EQ(v.prev_tail()[2], last27);
}

TEST(SpuInterpolation, TableShapeAndSums) {
  const int16_t* t = spu_interpolation_table;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i], -1) << i;
  const int16_t mid[16] = {4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
                           4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t[0xF8 + i], mid[i]) << i;
  EXPECT_EQ(t[511], 22963);
  for (int i = 0; i < 256; ++i) {
    const int sum = t[i] + t[0x100 + i] + t[0xFF - i] + t[0x1FF - i];
    EXPECT_GE(sum, 32639) << i;
    EXPECT_LE(sum, 32641) << i;
  }
  for (int i = 1; i < 512; ++i) EXPECT_GE(t[i], t[i - 1]) << "the table rises monotonically at " << i;
}

}  // namespace
