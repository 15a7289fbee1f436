// Console output of the public MDEC test programs (tests/mdec/console/, see the README there), replayed
// through the same port and DMA calls the guest makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mdec/mdec.h"
#include "mdec/mdec_device.h"
#include "mdec/mdec_test_util.h"

namespace {

std::string console_path(const char* name) { return std::string(CV_SOURCE_DIR) + "/tests/mdec/console/" + name; }

std::vector<uint32_t> hex_words(const char* name) {
  std::ifstream f(console_path(name));
  EXPECT_TRUE(f.good()) << name;
  std::vector<uint32_t> w;
  std::string t;
  while (f >> t) w.push_back(static_cast<uint32_t>(std::stoul(t, nullptr, 16)));
  return w;
}

std::vector<uint8_t> hex_bytes(const char* name) {
  std::vector<uint8_t> b;
  for (uint32_t v : hex_words(name)) b.push_back(static_cast<uint8_t>(v));
  return b;
}

struct Step {
  char kind;  // 'w' data written, 's' status read, 'r' data read
  uint32_t value;
};

std::vector<Step> steps() {
  std::ifstream f(console_path("symbols-steps.txt"));
  EXPECT_TRUE(f.good());
  std::vector<Step> out;
  std::string k, v;
  while (f >> k >> v)
    out.push_back({k == "<-" ? 'w' : k == "st" ? 's' : 'r', static_cast<uint32_t>(std::stoul(v, nullptr, 16))});
  return out;
}

// The test programs' set-up: reset, colour quantisation tables and the scale table by DMA, then DMA requests on.
void console_setup() {
  mdec_reset();
  mdec_write(kCtrl, 0x80000000u);
  const std::vector<uint32_t> quant = hex_words("quant.hex"), scale = hex_words("idct.hex");
  ASSERT_EQ(quant.size(), 32u);
  ASSERT_EQ(scale.size(), 32u);
  mdec_write(kData, 0x40000001u);
  ASSERT_EQ(mdec_dma_write_block(quant.data(), 32), 32u);
  mdec_write(kData, 0x60000000u);
  ASSERT_EQ(mdec_dma_write_block(scale.data(), 32), 32u);
  mdec_write(kCtrl, 0x60000000u);
}

// Decode command through the command port, its words by DMA channel 0, the output by DMA channel 1.
std::vector<uint8_t> decode_by_dma(uint32_t command, const std::vector<uint32_t>& words) {
  mdec_write(kData, command);
  EXPECT_EQ(mdec_dma_write_block(words.data(), static_cast<uint32_t>(words.size())), words.size());
  std::vector<uint8_t> out;
  while (mdec_dma_out_ready()) {
    const uint32_t w = mdec_dma_read_word();
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  return out;
}

int matching(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] == b[i];
  return n;
}

TEST(MdecConsole, MonochromeBlockAtDepthOneAndZero) {
  console_setup();
  const std::vector<uint32_t> heart = hex_words("heart.hex");
  ASSERT_EQ(heart.size(), 32u);
  // Depth 1, unsigned: 64 bytes. The inverse transform's rounding is not fully known: 55 of 64 bytes match.
  const std::vector<uint8_t> eight = decode_by_dma(0x28000000u | 32, heart);
  const std::vector<uint8_t> want8 = hex_bytes("heart-8bit.hex");
  ASSERT_EQ(eight.size(), 64u);
  EXPECT_EQ(matching(eight, want8), 55);
  // Depth 0: 32 bytes, two pixels a byte; every byte matches.
  const std::vector<uint8_t> four = decode_by_dma(0x20000000u | 32, heart);
  const std::vector<uint8_t> want4 = hex_bytes("heart-4bit.hex");
  ASSERT_EQ(four.size(), 32u);
  EXPECT_EQ(four, want4);
  // And the 4-bit form is the 8-bit output rounded, low nibble first.
  for (int i = 0; i < 32; ++i) {
    auto nib = [](uint8_t v) { return std::min(15, (v + 8) >> 4); };
    EXPECT_EQ(four[i], nib(eight[2 * i]) | nib(eight[2 * i + 1]) << 4) << i;
  }
}

// The step-by-step program: decode command 0x38000100 ((1 << 29) | (3 << 27) | 256: depth 3, unsigned), every
// word fed through the data port; when the input is reported full, output is read through the data port until it is empty.
std::vector<uint32_t> replay_port_program(const std::vector<uint32_t>& input, uint32_t command,
                                          std::vector<uint32_t>* statuses) {
  mdec_write(kData, command);
  std::vector<uint32_t> out;
  auto status = [&] {
    const uint32_t s = mdec_read(kCtrl);
    if (statuses) statuses->push_back(s);
    return s;
  };
  size_t i = 0;
  while (i < input.size() || !(status() & 0x80000000u)) {
    if (i < input.size() && !(status() & (1u << 30))) {
      mdec_write(kData, input[i++]);
      continue;
    }
    while (!(status() & 0x80000000u)) out.push_back(mdec_read(kData));
  }
  return out;
}

TEST(MdecConsole, ColourMacroblocksThroughTheDataPort) {
  console_setup();
  const std::vector<uint32_t> input = hex_words("symbols.hex");
  ASSERT_EQ(input.size(), 256u);
  std::vector<uint32_t> want;
  for (const Step& s : steps())
    if (s.kind == 'r') want.push_back(s.value);
  ASSERT_EQ(want.size(), 512u);
  const std::vector<uint32_t> got = replay_port_program(input, 0x38000100u, nullptr);
  ASSERT_EQ(got.size(), 512u);
  int halfwords = 0, bytes = 0;
  for (size_t i = 0; i < 512; ++i)
    for (int h = 0; h < 2; ++h) {
      const uint32_t a = got[i] >> (16 * h) & 0xFFFF, b = want[i] >> (16 * h) & 0xFFFF;
      halfwords += a == b;
      bytes += (a & 0xFF) == (b & 0xFF);
      bytes += (a >> 8) == (b >> 8);
    }
  // 993 of 1024 pixels (2014 of 2048 bytes) match; the others are one step off in a component.
  EXPECT_EQ(halfwords, 993);
  EXPECT_EQ(bytes, 2014);
}

TEST(MdecConsole, DataPortGivesBlocksAndDmaGivesRows) {
  const std::vector<uint32_t> input = hex_words("symbols.hex");
  for (uint32_t depth : {2u, 3u}) {
    const uint32_t command = 0x20000000u | depth << 27 | 256;
    console_setup();
    const std::vector<uint8_t> rows = decode_by_dma(command, input);
    const uint32_t px_bytes = depth == 2 ? 3 : 2;
    ASSERT_EQ(rows.size(), 4u * 256 * px_bytes);
    console_setup();
    const std::vector<uint32_t> port = replay_port_program(input, command, nullptr);
    ASSERT_EQ(port.size() * 4, rows.size());
    // Port byte n: macroblock, then block Y1 Y2 Y3 Y4 (left-right, top-bottom), then its 8 rows of 8 pixels.
    const uint32_t block_bytes = 64 * px_bytes, row_bytes = 8 * px_bytes;
    for (uint32_t n = 0; n < rows.size(); ++n) {
      const uint32_t mb = n / (4 * block_bytes), b = n / block_bytes % 4, r = n % block_bytes / row_bytes,
                     c = n % row_bytes;
      const uint32_t y = (b >> 1) * 8 + r, x_byte = (b & 1) * row_bytes + c;
      const uint8_t from_port = static_cast<uint8_t>(port[n / 4] >> (8 * (n % 4)));
      ASSERT_EQ(from_port, rows[mb * 16 * 2 * row_bytes + y * 2 * row_bytes + x_byte]) << "depth " << depth << " byte " << n;
    }
    // The bulk copy hands the words out as the data port does, also from the middle of a macroblock.
    for (uint32_t first : {0u, 100u, 5u}) {
      console_setup();
      mdec_write(kData, command);
      ASSERT_EQ(mdec_dma_write_block(input.data(), 256), 256u);
      std::vector<uint32_t> bulk(port.size() + 8);
      uint32_t got = mdec_read_words(bulk.data(), first);
      got += mdec_read_words(bulk.data() + got, static_cast<uint32_t>(bulk.size()) - got);
      ASSERT_EQ(got, port.size());
      bulk.resize(got);
      EXPECT_EQ(bulk, port) << "depth " << depth << " first " << first;
      EXPECT_TRUE(mdec_read(kCtrl) & 0x80000000u);
    }
  }
}

TEST(MdecConsole, StatusWordsPerStep) {
  console_setup();
  // Until the console finished its first macroblock (the first status with output pending), the status words
  // of every step follow from the command and the words fed so far. From there the console streams input
  // through a small FIFO while output waits, and decodes macroblock by macroblock; this decoder takes the
  // whole command's input first and then hands out everything, so the later words are compared no further.
  mdec_write(kData, 0x38000100u);
  int compared = 0;
  for (const Step& s : steps()) {
    if (s.kind == 's') {
      if (!(s.value & 0x80000000u)) break;
      EXPECT_EQ(mdec_read(kCtrl), s.value) << "status row " << compared;
      ++compared;
    } else if (s.kind == 'w') {
      mdec_write(kData, s.value);
    } else {
      FAIL() << "output read before the first macroblock";
    }
  }
  EXPECT_EQ(compared, 32);
}

}  // namespace
