/*
 * Runs halfword streams through the device and through mdec_oracle with the same tables, and
 * expects the same bytes, macroblock count, stop reason and input position. compare does this for
 * one stream and one output mode, while the tests choose the streams and, in one case, extreme
 * tables. Random streams come from fixed seeds, so a failing byte number can be reproduced.
 */
#include "mdec/mdec_test_util.h"

namespace {

// Random but well-formed streams: fillers, short and long runs, runs past the end, blocks that fill all 63.
std::vector<uint16_t> random_stream(uint32_t seed, int blocks, int amplitude) {
  // amplitude may be at most 511: -512 would be 0x200 in the low ten bits, and with 63 above it
  // the word would read as the filler 0xFE00.
  std::vector<uint16_t> out;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of this kind of generator repeat quickly, so the lowest eight are dropped.
    return seed >> 8;
  };
  for (int b = 0; b < blocks; ++b) {
    if (next() % 7 == 0) out.push_back(0xFE00);
    // One block in eight draws its quantiser scale from 0 to 63, so 0 can come up too; the others
    // stay at 1 to 4.
    const uint32_t q = next() % 8 == 0 ? next() % 64 : 1 + next() % 4;
    // The subtraction wraps as unsigned and the mask keeps its low ten bits: -40 becomes 0x3D8.
    out.push_back(static_cast<uint16_t>(q << 10 | (((next() % (2 * amplitude + 1)) - amplitude) & 0x3FF)));
    int k = 0;
    // Mode 0 (runs of 0) and mode 1 (runs up to 63) go on until position 63 is reached or passed.
    // The other modes stop at each step with a chance of one in four, even before the first
    // coefficient.
    const uint32_t mode = next() % 10;
    while (true) {
      const int run = mode == 0 ? 0 : static_cast<int>(next() % (mode == 1 ? 64 : 6));
      if (mode > 1 && next() % 4 == 0) break;
      k += run + 1;
      out.push_back(static_cast<uint16_t>(run << 10 | (((next() % (2 * amplitude + 1)) - amplitude) & 0x3FF)));
      if (k >= 63) break;
    }
    // A block that lands on 63 exactly gets no end code, so the next header follows at once. One
    // that jumped past, say from 60 by a run of 5 to 66, still gets 0xFE00.
    if (k != 63) out.push_back(0xFE00);
  }
  return out;
}

struct Tables {
  uint8_t luma[64], chroma[64];
  int16_t scale[64];
};

Tables standard_setup() {
  Tables s;
  mdec_stream::luma_table(s.luma);
  mdec_stream::chroma_table(s.chroma);
  std::memcpy(s.scale, mdec_stream::kStandardScale, sizeof s.scale);
  return s;
}

// Resets and sends the tables first, so no call depends on an earlier one. A failed ASSERT leaves
// only this function; the calling test goes on with its next stream.
void compare(const std::vector<uint16_t>& stream, uint32_t depth, bool is_signed, bool bit15, const Tables& s,
             const char* what) {
  mdec_reset();
  mdec_send_tables(s.luma, s.chroma, s.scale);
  const uint32_t flags = depth << 27 | (is_signed ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0);
  const std::vector<uint8_t> got = mdec_run_decode(stream, flags);
  const OracleResult want = mdec_oracle(stream, depth, is_signed, bit15, s.luma, s.chroma, s.scale);
  MdecStatusSnapshot snap;
  mdec_debug_snapshot(&snap);
  // Output is read in whole words: a partial last word pads with zeros.
  std::vector<uint8_t> expect = want.bytes;
  while (expect.size() % 4) expect.push_back(0);
  ASSERT_EQ(got.size(), expect.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << what << " byte " << i;
  EXPECT_EQ(static_cast<int>(snap.decode_macroblocks), want.macroblocks) << what;
  EXPECT_EQ(static_cast<int>(snap.decode_stop_reason), want.stop) << what;
  EXPECT_EQ(static_cast<int>(snap.decode_input_pos), want.pos) << what;
}

TEST(MdecOracle, NaturalImageAllOutputModes) {
  const Tables s = standard_setup();
  const std::vector<uint16_t> stream = mdec_stream::natural_image(4, 3, 2);
  compare(stream, 2, false, false, s, "24-bit unsigned");
  compare(stream, 2, true, false, s, "24-bit signed");
  compare(stream, 3, false, false, s, "15-bit unsigned");
  compare(stream, 3, true, true, s, "15-bit signed bit15");
  compare(stream, 3, false, true, s, "15-bit unsigned bit15");
  compare(stream, 1, false, false, s, "8-bit unsigned");
  compare(stream, 0, true, false, s, "4-bit depth, signed");
  // In-range data stays within 2 of a floating-point decoder.
  const OracleResult r = mdec_oracle(stream, 2, false, false, s.luma, s.chroma, s.scale);
  EXPECT_LE(r.maxdev, 2.0);
  EXPECT_GT(r.macroblocks, 0);
}

TEST(MdecOracle, RandomStreamsWithWrapsAndClamps) {
  Tables s = standard_setup();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const std::vector<uint16_t> stream = random_stream(seed, 60, seed < 3 ? 40 : 511);
    compare(stream, 2, seed & 1, false, s, "random 24-bit");
    // Seeds 1 to 4 already give the four mixes of sign and bit 15.
    compare(stream, 3, seed & 2, seed & 1, s, "random 15-bit");
  }
  compare(random_stream(9, 30, 200), 1, true, false, s, "random mono");
}

TEST(MdecOracle, ZeroQuantisationAndOddTables) {
  Tables s = standard_setup();
  s.luma[0] = 0;
  for (int k = 0; k < 64; k += 3) s.luma[k] = 0;
  s.chroma[5] = 255;
  s.scale[9] = 0x7FFF;
  s.scale[10] = -0x8000;
  // Both streams run with all the changed entries, zeros and extremes alike.
  compare(random_stream(21, 40, 300), 2, false, false, s, "zero quantisation entries");
  compare(random_stream(22, 40, 511), 3, false, false, s, "extreme scale entries");
}

TEST(MdecOracle, TruncatedStreamsStopInsideTheMacroblock) {
  const Tables s = standard_setup();
  const std::vector<uint16_t> full = mdec_stream::natural_image(2, 1, 4);
  // size_t{5} and size_t{1} keep the list to one type, which the loop needs. A colour macroblock
  // has six block headers, so cuts of 1 and 5 halfwords cannot complete even the first.
  for (size_t cut : {full.size() - 1, full.size() / 2 + 3, size_t{5}, size_t{1}}) {
    std::vector<uint16_t> part(full.begin(), full.begin() + static_cast<long>(cut));
    compare(part, 2, false, false, s, "truncated");
  }
}

TEST(MdecOracle, DenseBlocks) {
  const Tables s = standard_setup();
  compare(mdec_stream::dense_blocks(24, 5), 2, false, false, s, "dense");
}

}  // namespace
