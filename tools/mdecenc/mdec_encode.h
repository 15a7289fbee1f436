// Movie frames to the MDEC's run-level codes. A frame (width and height multiples of 16) is cut into 16x16
// macroblocks, column by column (top to bottom, then the next column); each is six 8x8 blocks (Cr, Cb at
// half resolution, then Y1..Y4), each block its DCT coefficients in zigzag order: the first halfword holds
// the quantiser scale (bits 10-15) and the DC level (bits 0-9, over quant[0]), each later one a run of
// zeros (bits 10-15) and an AC level (bits 0-9, over quant[k] * scale / 8), and 0xFE00 ends the block.
// The decoder's scale table is the orthonormal 8-point DCT basis in 1.15 fixed point.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ppm_image.h"

constexpr uint16_t kMdecEndOfBlock = 0xFE00;

struct MdecTables {
  std::array<uint8_t, 64> luma{};    // by zigzag index
  std::array<uint8_t, 64> chroma{};  // by zigzag index
  std::array<int16_t, 64> scale{};   // [frequency * 8 + position]
};

// The tables this project's movies use: a DC step of 2 and steps growing with frequency.
MdecTables mdec_default_tables();
// zigzag[natural index] = zigzag index, as the decoder's table.
extern const uint8_t kMdecZigzag[64];

// Run-level codes of one frame (padded with kMdecEndOfBlock to whole 32-bit words). `scale` is 1..63.
std::vector<uint16_t> mdec_encode_frame(const RgbImage& frame, const MdecTables& tables, uint32_t scale);

// Decodes codes back to RGB with the same arithmetic (floating point IDCT), for checks and for choosing the
// scale.
RgbImage mdec_decode_frame(const std::vector<uint16_t>& codes, const MdecTables& tables, uint32_t width, uint32_t height);
