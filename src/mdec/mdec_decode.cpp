// Run-length decoding and dequantisation of 8x8 blocks, and the assembly of colour macroblocks and
// monochrome blocks into the output buffer.
#include <algorithm>
#include <cstring>

#include "mdec/mdec_device.h"

namespace {

// Stream position k -> position in the block (zig-zag with rows and columns exchanged).
constexpr uint8_t kZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

constexpr uint16_t kEndOfBlock = 0xFE00;

int sext10(uint32_t h) { return static_cast<int>(static_cast<uint32_t>(h) << 22) >> 22; }
// Signs of coefficients are random in real streams, so these stay free of branches.
int rounding(int n) { return ((n > 0) - (n < 0)) * -8; }
int16_t clamp_coefficient(int v) { return static_cast<int16_t>(std::min(std::max(v, -16384), 16383)); }

void decode_colour(MdecState& s, const uint16_t* data, uint32_t count, uint32_t& pos) {
  const bool depth24 = s.output_depth == 2;
  const uint32_t mb_bytes = depth24 ? 768 : 512;
  alignas(16) int16_t blocks[6][64];  // Cr, Cb, Y1, Y2, Y3, Y4
  s.decode_stop_reason = 1;
  while (pos < count) {
    bool complete = true;
    for (int b = 0; b < 6; ++b) {
      if (!mdec_decode_block(blocks[b], b < 2 ? s.chroma_q : s.luma_q, data, pos, count)) {
        s.decode_stop_reason = 2 + static_cast<uint32_t>(b);
        complete = false;
        break;
      }
    }
    if (!complete) break;
    ++s.decode_macroblocks;
    if (!mdec_grow_output(s.output_size + mb_bytes)) continue;  // no room: this macroblock is dropped
    uint8_t* out = s.output + s.output_size;
    for (int yy = 0; yy < 16; ++yy) {
      const int16_t* yl = blocks[yy < 8 ? 2 : 4] + (yy & 7) * 8;
      const int16_t* yr = blocks[yy < 8 ? 3 : 5] + (yy & 7) * 8;
      const int16_t* cr = blocks[0] + (yy >> 1) * 8;
      const int16_t* cb = blocks[1] + (yy >> 1) * 8;
      if (depth24) {
        mdec_convert_row8(yl, cr, cb, s.output_signed != 0, out);
        mdec_convert_row8(yr, cr + 4, cb + 4, s.output_signed != 0, out + 24);
        out += 48;
      } else {
        uint16_t px[16];
        mdec_convert_row8_15(yl, cr, cb, s.output_signed != 0, s.output_bit15 != 0, px);
        mdec_convert_row8_15(yr, cr + 4, cb + 4, s.output_signed != 0, s.output_bit15 != 0, px + 8);
        std::memcpy(out, px, sizeof px);  // x86-64 stores halfwords little-endian, as the guest reads them
        out += 32;
      }
    }
    s.output_size += mb_bytes;
  }
}

// 4-bit pixel of a signed 8-bit value: the unsigned value v rounded to min(15, (v + 8) >> 4); signed output
// flips the top bit as the 8-bit form does.
uint8_t nibble(int16_t y, bool is_signed) {
  const int v = (y + 128 + 8) >> 4;
  return static_cast<uint8_t>((v > 15 ? 15 : v) ^ (is_signed ? 8 : 0));
}

void decode_mono(MdecState& s, const uint16_t* data, uint32_t count, uint32_t& pos) {
  alignas(16) int16_t block[64];
  const uint8_t flip = s.output_signed ? 0 : 0x80;
  const bool four_bit = s.output_depth == 0;
  const uint32_t block_bytes = four_bit ? 32 : 64;
  while (mdec_decode_block(block, s.luma_q, data, pos, count)) {
    ++s.decode_macroblocks;
    if (!mdec_grow_output(s.output_size + block_bytes)) continue;
    uint8_t* out = s.output + s.output_size;
    if (four_bit) {
      // Two pixels a byte, the left one in the low nibble.
      for (int i = 0; i < 32; ++i)
        out[i] = static_cast<uint8_t>(nibble(block[2 * i], s.output_signed) | nibble(block[2 * i + 1], s.output_signed) << 4);
    } else {
      for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(block[i]) ^ flip;
    }
    s.output_size += block_bytes;
  }
  s.decode_stop_reason = 1;
}

}  // namespace

bool mdec_decode_block(int16_t block[64], const uint8_t q[64], const uint16_t* data, uint32_t& pos, uint32_t count) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  if (pos >= count) return false;
  ++g_mdec.decode_blocks;
  uint32_t h0;
  do {
    h0 = data[pos++];
  } while (h0 == kEndOfBlock && pos < count);
  const int qscale = static_cast<int>(h0 >> 10);
  int n = sext10(h0);
  block[0] = clamp_coefficient(q[0] ? n * q[0] * 16 + rounding(n) : n * 32);
  bool ac = false;
  int k = 0;
  while (pos < count) {
    const uint32_t h = data[pos++];
    if (h == kEndOfBlock) break;
    k += static_cast<int>(h >> 10) + 1;
    if (k > 63) break;
    n = sext10(h);
    const int m = q[k] * qscale;
    const int16_t v = clamp_coefficient(m ? 2 * ((n * m) & ~7) + rounding(n) : n * 32);
    block[kZigzag[k]] = v;
    ac |= v != 0;
    if (k == 63) break;
  }
  if (ac) mdec_idct(block);
  else mdec_idct_dc_only(block);
  return true;
}

void mdec_decode_command() {
  MdecState& s = g_mdec;
  uint32_t pos = 0;
  const uint32_t count = s.input_count;
  if (s.output_depth >= 2) decode_colour(s, s.params, count, pos);
  else decode_mono(s, s.params, count, pos);
  s.decode_input_pos = pos;
}
