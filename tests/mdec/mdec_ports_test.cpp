/*
 * Drives the device as a guest does, through the control and data ports and the DMA calls, and
 * checks the status word, the stored tables and the output along the way. A command word announces
 * its parameter words and the last of them runs it; the output then has to be read out before DMA
 * input is taken again. Many cases decode flat blocks with DC 0, whose result is known without a
 * transform: 0x80 unsigned, 0 signed.
 */
#include "core/timing.h"
#include "mdec/mdec_device.h"
#include "mdec/mdec_test_util.h"

namespace {

class MdecPorts : public ::testing::Test {
 protected:
  // The activity test measures spans on the global cycle_clock, so the clock goes back to 0 along
  // with the device.
  void SetUp() override {
    cycle_clock.cycle = 0;
    mdec_reset();
  }
};

// Bit 31 says that no output waits, bits 25 and 26 hold depth 3, and 0xFFFF is the number of words
// due less one, so none are due.
TEST_F(MdecPorts, StatusAfterReset) { EXPECT_EQ(mdec_read(kCtrl), 0x8604FFFFu); }

// A count of 0 leaves no parameter to wait for, so the busy bit 29 stays clear, yet depth 2 from
// command bits 27 and 28 still shows in status bits 25 and 26.
TEST_F(MdecPorts, ZeroLengthDecodeEndsAtOnce) {
  mdec_write(kData, 0x30000000);
  const uint32_t st = mdec_read(kCtrl);
  EXPECT_EQ(st & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(st >> 25 & 3, 2u);
  EXPECT_FALSE(st & (1u << 29));
}

// The low half of the status is the words due less one: it starts at 31, reads 0 with one word
// left and wraps to 0xFFFF with none. Stored entries lose three bits, so -16 becomes -2.
TEST_F(MdecPorts, ScaleTableCommandCountsDownAndStoresTransposed) {
  mdec_write(kData, 0x60000000);
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, 31u);
  EXPECT_TRUE(mdec_read(kCtrl) & (1u << 29));
  for (uint32_t i = 0; i < 32; ++i) {
    // Halfword n = 2i, 2i+1 carries n * 8 (and a negative one for n = 1).
    const uint32_t lo = 2 * i * 8, hi = i == 0 ? 0xFFF0 : (2 * i + 1) * 8;
    mdec_write(kData, lo | hi << 16);
    EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, i == 31 ? 0xFFFFu : 30 - i) << i;
  }
  EXPECT_EQ(g_mdec.scale[0], 0);
  EXPECT_EQ(g_mdec.scale[8], -2);                    // n = 1 -> T[8]
  EXPECT_EQ(g_mdec.scale[(10 % 8) * 8 + 10 / 8], 10);  // n = 10
  EXPECT_EQ(g_mdec.scale[63], 63);
}

// Bit 0 set calls for 32 words, the first 16 for luma and the rest for chroma. With it clear only
// 16 are due, and both tables take the same 64 bytes.
TEST_F(MdecPorts, QuantisationTables) {
  mdec_write(kData, 0x40000001);
  for (uint32_t i = 0; i < 32; ++i) mdec_write(kData, 0x01010101u * (i + 1));
  EXPECT_EQ(g_mdec.luma_q[0], 1);
  EXPECT_EQ(g_mdec.luma_q[63], 16);
  EXPECT_EQ(g_mdec.chroma_q[0], 17);
  EXPECT_EQ(g_mdec.chroma_q[63], 32);
  mdec_write(kData, 0x40000000);
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, 15u);
  // Bytes go in from the low end: word 1 is 0x08070605 and fills entries 4 to 7 with 5 to 8.
  for (uint32_t i = 0; i < 16; ++i) mdec_write(kData, 0x04030201u + 0x04040404u * i);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(g_mdec.luma_q[k], k + 1);
    EXPECT_EQ(g_mdec.chroma_q[k], k + 1);
  }
}

// The top three bits are 0, 4 and 7 here. Such a word waits for no parameters and its low half is
// not taken as a count; bits 25 to 28 still move to status bits 23 to 26.
TEST_F(MdecPorts, OtherCommandsOnlyTakeOutputFlags) {
  for (uint32_t cmd : {0x1E00FFFFu, 0x80000010u, 0xE6000000u}) {
    mdec_write(kData, cmd);
    const uint32_t st = mdec_read(kCtrl);
    EXPECT_EQ(st & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(st >> 23 & 0xF, cmd >> 25 & 0xF);
    EXPECT_FALSE(st & (1u << 29));
  }
}

// One colour macroblock of six blocks "DC 0x0400, end" with Q[0] = 2.
std::vector<uint16_t> flat_macroblock() {
  std::vector<uint16_t> h;
  // 0x0400 is a quantiser scale of 1 with DC 0, and 0xFE00 ends the block, so six blocks make
  // twelve halfwords or six words.
  for (int b = 0; b < 6; ++b) h.insert(h.end(), {0x0400, 0xFE00});
  return h;
}

TEST_F(MdecPorts, FlatMacroblockIsMidGrey) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  const std::vector<uint8_t> out = mdec_run_decode(flat_macroblock(), 2u << 27);
  // 16 x 16 pixels at 3 bytes each.
  ASSERT_EQ(out.size(), 768u);
  for (uint8_t b : out) ASSERT_EQ(b, 0x80);
}

TEST_F(MdecPorts, StatusDuringADmaDecode) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  mdec_write(kCtrl, 0x60000000);  // both DMA enables
  const std::vector<uint16_t> h = flat_macroblock();
  mdec_write(kData, 0x30000000u | 6);
  std::vector<uint32_t> words;
  // The halfword that is decoded first has to sit in the low half of the word.
  for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
  EXPECT_TRUE(mdec_read(kCtrl) & (1u << 28));
  EXPECT_TRUE(mdec_dma_in_ready());
  EXPECT_EQ(mdec_dma_write_block(words.data(), 3), 3u);
  // Three of the six words are in, so three are due and the status shows 2.
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, 2u);
  EXPECT_TRUE(mdec_read(kCtrl) & (1u << 28));
  // Offer more than the command needs plus another command: the block stops once output is pending.
  words.push_back(0x30000001);
  EXPECT_EQ(mdec_dma_write_block(words.data() + 3, 4), 3u);
  uint32_t st = mdec_read(kCtrl);
  EXPECT_FALSE(st & (1u << 28));
  EXPECT_TRUE(st & (1u << 27));
  EXPECT_TRUE(st & (1u << 30));
  EXPECT_FALSE(st & (1u << 31));
  EXPECT_FALSE(mdec_dma_in_ready());
  // 767 / 4 = 191 of the 192 words still leave output waiting. The read after the loop takes the
  // last one, which sets bit 31 and brings back the input request in bit 28.
  for (int i = 0; i < 767 / 4; ++i) {
    EXPECT_EQ(mdec_dma_read_word(), 0x80808080u);
    EXPECT_FALSE(mdec_read(kCtrl) & (1u << 31));
  }
  EXPECT_EQ(mdec_dma_read_word(), 0x80808080u);
  st = mdec_read(kCtrl);
  EXPECT_TRUE(st & (1u << 31));
  EXPECT_TRUE(st & (1u << 28));
  EXPECT_TRUE(mdec_recently_active(2));
}

// What the DMA channels may move before the MDEC changes: a command word alone, then the parameter words up to
// the one that runs the command; nothing while output waits, whose words are counted down for channel 1.
TEST_F(MdecPorts, DmaWordsBeforeTheDecoderChanges) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  mdec_write(kCtrl, 0x60000000);
  const std::vector<uint16_t> h = flat_macroblock();
  std::vector<uint32_t> words;
  for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
  EXPECT_EQ(mdec_dma_in_words_until_change(), 1u);
  EXPECT_EQ(mdec_dma_out_words_pending(), 0u);
  mdec_write(kData, 0x30000000u | 6);
  EXPECT_EQ(mdec_dma_in_words_until_change(), 6u);
  EXPECT_EQ(mdec_dma_write_block(words.data(), 4), 4u);
  EXPECT_EQ(mdec_dma_in_words_until_change(), 2u);
  EXPECT_EQ(mdec_dma_write_block(words.data() + 4, 2), 2u);
  EXPECT_EQ(mdec_dma_in_words_until_change(), 0u);
  EXPECT_EQ(mdec_dma_out_words_pending(), 192u);
  // The count must fall by one per read; at 0 the input side opens again for a single command
  // word.
  for (uint32_t left = 192; left > 0; --left) {
    EXPECT_EQ(mdec_dma_out_words_pending(), left);
    mdec_dma_read_word();
  }
  EXPECT_EQ(mdec_dma_out_words_pending(), 0u);
  EXPECT_EQ(mdec_dma_in_words_until_change(), 1u);
}

// A data read with nothing waiting gives 0 and counts both as an underflow and as an output word,
// though it came through the port and not by DMA.
TEST_F(MdecPorts, UnderflowReadsZeroAndCounts) {
  EXPECT_EQ(mdec_read(kData), 0u);
  EXPECT_EQ(mdec_read(kData), 0u);
  MdecStatusSnapshot s;
  mdec_debug_snapshot(&s);
  EXPECT_EQ(s.dma_read_underflows, 2u);
  EXPECT_EQ(s.dma_out_words, 2u);
}

TEST_F(MdecPorts, ControlResetDropsPendingWork) {
  mdec_write(kData, 0x60000000);
  mdec_write(kData, 0x12345678);
  // One write can both reset (bit 31) and enable input DMA (bit 30). The enable survives the
  // reset, so the status is 0x8604FFFF plus the request in bit 28.
  EXPECT_EQ(mdec_write(kCtrl, 0xC0000000), 1u);
  EXPECT_EQ(mdec_read(kCtrl), 0x9604FFFFu);  // as after reset, DMA-in enabled
  EXPECT_EQ(mdec_write(kCtrl, 0), 0u);
  EXPECT_EQ(mdec_read(kCtrl), 0x8604FFFFu);
}

// At depths 0 and 1 each block is output by itself, so three blocks of 64 pixels give 3 * 32 = 96
// bytes or 3 * 64 = 192.
TEST_F(MdecPorts, MonochromeBlocksGive64BytesOr32AtFourBits) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  std::vector<uint16_t> h = {0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00};
  // Depth 0: mid grey (unsigned 0x80) is nibble (0x80 + 8) >> 4 = 8, two a byte; signed it is 0.
  const std::vector<uint8_t> four = mdec_run_decode(h, 0);
  ASSERT_EQ(four.size(), 96u);
  for (uint8_t b : four) ASSERT_EQ(b, 0x88);
  const std::vector<uint8_t> four_signed = mdec_run_decode(h, 1u << 26);
  ASSERT_EQ(four_signed.size(), 96u);
  for (uint8_t b : four_signed) ASSERT_EQ(b, 0x00);
  EXPECT_EQ(mdec_run_decode(h, 1u << 27).size(), 192u);
  const std::vector<uint8_t> s = mdec_run_decode(h, 1u << 27 | 1u << 26);
  ASSERT_EQ(s.size(), 192u);
  EXPECT_EQ(s[5], 0);
  EXPECT_FALSE(mdec_recently_active(30));  // monochrome decodes do not count as video
}

TEST_F(MdecPorts, DepthChangedWhileOutputWaitsStaysInsideTheOutput) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  const std::vector<uint16_t> mb = flat_macroblock();
  mdec_write(kData, 0x20000000u | 2u << 27 | static_cast<uint32_t>((mb.size() + 1) / 2));
  for (size_t i = 0; i < mb.size(); i += 2)
    mdec_write(kData, mb[i] | static_cast<uint32_t>(i + 1 < mb.size() ? mb[i + 1] : 0xFE00) << 16);
  // 768 bytes of 24-bit output wait; a quantisation command switches the depth to 15-bit.
  mdec_write(kData, 0x40000000u | 3u << 27);
  int words = 0;
  while (!(mdec_read(kCtrl) & 0x80000000u)) {
    ASSERT_EQ(mdec_read(kData), 0x80808080u);
    // The bound ends the loop should bit 31 never be set. The count follows the depth of the
    // decode, 768 / 4 = 192 words, not the new depth, at which a macroblock has 512 bytes.
    ASSERT_LT(++words, 1000);
  }
  EXPECT_EQ(words, 192);
}

TEST_F(MdecPorts, RunPastTheEndStartsTheNextBlockAfterFillers) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  // Block 1: DC, a run of 63 zeros jumps past the end. Then two fillers, block 2: DC, end.
  std::vector<uint16_t> h = {0x0400, 0xFC01, 0xFE00, 0xFE00, 0x0400, 0xFE00};
  // 0xFC01 is run 63 with value 1: from position 0 it lands on 64, which ends the block without an
  // end code. The two 0xFE00 after it are skipped, and at depth 1 each block counts as a
  // macroblock.
  mdec_run_decode(h, 1u << 27);
  MdecStatusSnapshot s;
  mdec_debug_snapshot(&s);
  EXPECT_EQ(s.decode_blocks, 2u);
  EXPECT_EQ(s.decode_macroblocks, 2u);
  EXPECT_EQ(s.decode_input_pos, 6u);
  EXPECT_EQ(s.decode_stop_reason, 1u);
}

// -1 means no decode since the reset. An argument of 2 holds through 2 * 338688 + 169344 = 846720
// cycles; one cycle more needs an argument of 3.
TEST_F(MdecPorts, RecentActivityFollowsTheClock) {
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  EXPECT_FALSE(mdec_recently_active(30));
  EXPECT_EQ(mdec_cycles_since_decode(), -1);
  cycle_clock.cycle = 1000000;
  mdec_run_decode(flat_macroblock(), 3u << 27);
  cycle_clock.cycle += 2 * 338688 + 169344;
  EXPECT_TRUE(mdec_recently_active(2));
  cycle_clock.cycle += 1;
  EXPECT_FALSE(mdec_recently_active(2));
  EXPECT_TRUE(mdec_recently_active(3));
  EXPECT_EQ(mdec_cycles_since_decode(), 2 * 338688 + 169344 + 1);
  cycle_clock.cycle = 0;
}

TEST_F(MdecPorts, RandomWordsNeverBreakThePorts) {
  uint32_t x = 99;
  uint32_t sink = 0;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1664525u + 1013904223u;
    const uint32_t v = x ^ (x << 7);
    // The top three bits of x choose the action: 0 writes control, 1 reads data, 2 reads the
    // status, and the other five write data.
    switch (x >> 29) {
      case 0: mdec_write(kCtrl, v & 0xE0000000u); break;
      case 1: sink += mdec_read(kData); break;
      case 2: sink += mdec_read(kCtrl); break;
      // When the top four bits of x are 7, the mask keeps the command and its flags but holds the
      // count to 255, so that short commands turn up too.
      default: mdec_write(kData, (x >> 28) == 7 ? (v & 0xFE0000FFu) : v); break;
    }
  }
  EXPECT_NE(sink, 1u);  // keeps the reads
}

}  // namespace
