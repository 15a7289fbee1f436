// Builders of MDEC command streams for the tests and the benchmark: the standard scale table, a run-length
// encoder and a synthetic natural image cut into quantised macroblocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace mdec_stream {

// The inverse-DCT matrix as games send it with command 3.
inline const int16_t kStandardScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, -0x18F9, -0x471D, -0x6A6E, -0x7D8B,
    0x7641, 0x30FB, -0x30FC, -0x7642, -0x7642, -0x30FC, 0x30FB, 0x7641,
    0x6A6D, -0x18F9, -0x7D8B, -0x471D, 0x471C, 0x7D8A, 0x18F8, -0x6A6E,
    0x5A82, -0x5A83, -0x5A83, 0x5A82, 0x5A82, -0x5A83, -0x5A83, 0x5A82,
    0x471C, -0x7D8B, 0x18F8, 0x6A6D, -0x6A6E, -0x18F9, 0x7D8A, -0x471D,
    0x30FB, -0x7642, 0x7641, -0x30FC, -0x30FC, 0x7641, -0x7642, 0x30FB,
    0x18F8, -0x471D, 0x6A6D, -0x7D8B, 0x7D8A, -0x6A6E, 0x471C, -0x18F9,
};

inline const uint8_t kZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

inline void luma_table(uint8_t q[64]) {
  for (int k = 0; k < 64; ++k) q[k] = static_cast<uint8_t>(k == 0 ? 2 : 8 + k / 2);
}
inline void chroma_table(uint8_t q[64]) {
  for (int k = 0; k < 64; ++k) q[k] = static_cast<uint8_t>(k == 0 ? 2 : 12 + k / 2);
}

// Quantised levels by stream position k (0 = DC) into halfwords.
inline void encode_levels(std::vector<uint16_t>& out, const int levels[64], int qscale) {
  out.push_back(static_cast<uint16_t>(qscale << 10 | (levels[0] & 0x3FF)));
  int last = 0;
  for (int k = 1; k < 64; ++k) {
    if (levels[k] == 0) continue;
    out.push_back(static_cast<uint16_t>((k - last - 1) << 10 | (levels[k] & 0x3FF)));
    last = k;
  }
  if (last != 63) out.push_back(0xFE00);
}

// Forward DCT of an 8x8 block of -128..127 samples, quantised for the MDEC's dequantisation.
inline void quantise_block(const double px[64], const uint8_t q[64], int qscale, int levels[64]) {
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 64; ++k) {
    const int pos = kZigzag[k], v = pos / 8, u = pos % 8;  // row frequency v, column frequency u
    double s = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        s += px[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
    const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
    const double f = 0.25 * cu * cv * s;
    const double n = k == 0 ? f / q[0] : 8.0 * f / (q[k] * qscale);
    long l = std::lround(n);
    if (l > 511) l = 511;
    if (l < -512) l = -512;
    levels[k] = static_cast<int>(l);
  }
}

// A smooth synthetic picture with edges and texture, as YCbCr macroblocks (Cr, Cb, Y1..Y4 each).
inline std::vector<uint16_t> natural_image(int mb_w, int mb_h, int qscale) {
  uint8_t lq[64], cq[64];
  luma_table(lq);
  chroma_table(cq);
  std::vector<uint16_t> out;
  uint32_t seed = 77;
  auto noise = [&]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>(seed >> 16 & 0xFF) / 255.0 - 0.5;
  };
  for (int my = 0; my < mb_h; ++my)
    for (int mx = 0; mx < mb_w; ++mx) {
      double y[16][16], cr[8][8], cb[8][8];
      for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
          const double X = mx * 16 + i, Y = my * 16 + j;
          double v = 60 * std::sin(X / 37.0) + 40 * std::cos(Y / 23.0) + ((static_cast<int>(X) / 40 + static_cast<int>(Y) / 30) % 2 ? 30 : -30);
          v += 6 * noise();
          y[j][i] = v < -120 ? -120 : v > 120 ? 120 : v;
        }
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
          cr[j][i] = 40 * std::sin((mx * 8 + i) / 19.0);
          cb[j][i] = 35 * std::cos((my * 8 + j) / 17.0);
        }
      double px[64];
      int levels[64];
      for (int b = 0; b < 6; ++b) {
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i)
            px[8 * j + i] = b == 0 ? cr[j][i] : b == 1 ? cb[j][i] : y[j + (b >= 4 ? 8 : 0)][i + ((b - 2) & 1 ? 8 : 0)];
        quantise_block(px, b < 2 ? cq : lq, qscale, levels);
        encode_levels(out, levels, qscale);
      }
    }
  return out;
}

// Every coefficient present: the most work per macroblock.
inline std::vector<uint16_t> dense_blocks(int blocks, uint32_t seed) {
  std::vector<uint16_t> out;
  for (int b = 0; b < blocks; ++b) {
    seed = seed * 1664525u + 1013904223u;
    out.push_back(static_cast<uint16_t>(1 << 10 | (seed >> 20 & 0x3F)));
    for (int k = 1; k < 64; ++k) {
      seed = seed * 1664525u + 1013904223u;
      out.push_back(static_cast<uint16_t>((seed >> 16) % 9 + 0x3FC) & 0x3FF);  // levels -4..4, run 0
    }
  }
  return out;
}

}  // namespace mdec_stream
