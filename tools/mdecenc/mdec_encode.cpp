/*
 * Turns an RGB frame into MDEC run-level codes and turns such codes back into pixels. The encoder
 * makes signed Y, Cb and Cr samples for a macroblock, and encode_block applies the forward DCT,
 * the quantiser and the zigzag run-length step, appending to one shared vector. The decoder walks
 * the codes with a single read position and undoes these steps. Both sides must visit macroblocks
 * and blocks in the same order with the same tables, as the codes carry no positions.
 */
#include "mdec_encode.h"

#include <cmath>

const uint8_t kMdecZigzag[64] = {0, 1, 5, 6, 14, 15, 27, 28, 2, 4, 7, 13, 16, 26, 29, 42,
                                 3, 8, 12, 17, 25, 30, 41, 43, 9, 11, 18, 24, 31, 40, 44, 53,
                                 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

namespace {

double basis_value(int freq, int pos) {
  // The smaller factor at frequency 0 makes the basis orthonormal, so fdct and idct share one
  // table without extra scaling.
  const double k = freq == 0 ? std::sqrt(0.5) : 1.0;
  return 0.5 * k * std::cos((2 * pos + 1) * freq * M_PI / 16.0);
}

struct BasisTable {
  double v[8][8];
  BasisTable() {
    for (int f = 0; f < 8; ++f)
      for (int p = 0; p < 8; ++p) v[f][p] = basis_value(f, p);
  }
};

double basis(int freq, int pos) {
  // Built on the first call and kept, which keeps the cosines out of the innermost DCT loops.
  static const BasisTable table;
  return table.v[freq][pos];
}

int clamp_i(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void fdct(const double in[64], double out[64]) {
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += in[y * 8 + x] * basis(v, y) * basis(u, x);
      out[v * 8 + u] = s;
    }
}

void idct(const double in[64], double out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) s += in[v * 8 + u] * basis(v, y) * basis(u, x);
      out[y * 8 + x] = s;
    }
}

void encode_block(const double pixels[64], const std::array<uint8_t, 64>& quant, uint32_t scale, std::vector<uint16_t>& out) {
  double coef[64];
  fdct(pixels, coef);
  uint8_t zagzig[64];
  // Inverts the table to go from zigzag to natural index: kMdecZigzag[8] is 2, so zagzig[2] is 8.
  for (int i = 0; i < 64; ++i) zagzig[kMdecZigzag[i]] = uint8_t(i);
  // The DC step leaves out the scale: a flat block of 100 gives coef[0] = 800, and quant[0] = 2
  // makes the level 400. The clamp keeps the level in ten signed bits; without it the mask could
  // flip the sign.
  const int dc = clamp_i(int(std::lround(coef[0] / quant[0])), -512, 511);
  out.push_back(uint16_t(scale << 10 | (uint32_t(dc) & 0x3FF)));
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const double c = coef[zagzig[k]];
    // A coefficient of 50 at quant 16 and scale 4 gives 400 / 64 = 6.25, so level 6, which decodes
    // to 48.
    const int level = clamp_i(int(std::lround(c * 8.0 / (double(quant[k]) * scale))), -512, 511);
    if (level == 0) {
      ++run;
      continue;
    }
    out.push_back(uint16_t(run << 10 | (uint32_t(level) & 0x3FF)));
    run = 0;
  }
  // Zeros after the last nonzero level are not written; the end mark stands for them.
  out.push_back(kMdecEndOfBlock);
}

}  // namespace

MdecTables mdec_default_tables() {
  MdecTables t;
  for (int k = 0; k < 64; ++k) {
    t.luma[size_t(k)] = uint8_t(k == 0 ? 2 : 16 + k / 2);
    t.chroma[size_t(k)] = uint8_t(k == 0 ? 2 : 16 + k);
  }
  // The largest basis value is about 0.4904, which becomes 32138 and so fits int16_t.
  for (int f = 0; f < 8; ++f)
    for (int p = 0; p < 8; ++p) t.scale[size_t(f * 8 + p)] = int16_t(std::floor(65536.0 * basis(f, p)));  // 1.15, rounded down
  return t;
}

std::vector<uint16_t> mdec_encode_frame(const RgbImage& frame, const MdecTables& tables, uint32_t scale) {
  std::vector<uint16_t> out;
  // The scale divides the AC terms and has six bits in the code, so 0 and 64 are both out of
  // range.
  if (scale < 1) scale = 1;
  if (scale > 63) scale = 63;
  const uint32_t mbw = (frame.width + 15) / 16, mbh = (frame.height + 15) / 16;
  for (uint32_t mx = 0; mx < mbw; ++mx)
    for (uint32_t my = 0; my < mbh; ++my) {
      double y[16][16], cb[8][8] = {}, cr[8][8] = {};
      for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px) {
          // Past the right or bottom edge the last column or row is repeated, so partial
          // macroblocks get no artificial edge.
          const uint32_t sx = std::min(frame.width - 1, mx * 16 + uint32_t(px));
          const uint32_t sy = std::min(frame.height - 1, my * 16 + uint32_t(py));
          const uint8_t* p = frame.at(sx, sy);
          const double r = p[0], g = p[1], b = p[2];
          const double yy = 0.299 * r + 0.587 * g + 0.114 * b;
          y[py][px] = yy - 128.0;
          // Four pixels share a chroma sample and add a quarter each, hence the zeroed arrays.
          cb[py / 2][px / 2] += (b - yy) / 1.772 / 4.0;
          cr[py / 2][px / 2] += (r - yy) / 1.402 / 4.0;
        }
      double blk[64];
      for (int i = 0; i < 64; ++i) blk[i] = cr[i / 8][i % 8];
      encode_block(blk, tables.chroma, scale, out);
      for (int i = 0; i < 64; ++i) blk[i] = cb[i / 8][i % 8];
      encode_block(blk, tables.chroma, scale, out);
      for (int q = 0; q < 4; ++q) {
        // q runs left to right, then down: q = 2 is rows 8-15, columns 0-7.
        for (int i = 0; i < 64; ++i) blk[i] = y[(q / 2) * 8 + i / 8][(q % 2) * 8 + i % 8];
        encode_block(blk, tables.luma, scale, out);
      }
    }
  if (out.size() & 1) out.push_back(kMdecEndOfBlock);
  return out;
}

RgbImage mdec_decode_frame(const std::vector<uint16_t>& codes, const MdecTables& tables, uint32_t width, uint32_t height) {
  RgbImage img;
  img.width = width;
  img.height = height;
  img.rgb.assign(size_t(width) * height * 3, 0);
  uint8_t zagzig[64];
  for (int i = 0; i < 64; ++i) zagzig[kMdecZigzag[i]] = uint8_t(i);
  size_t pos = 0;
  // Decodes one block and moves the shared pos past it, so the calls below must keep the encoder's
  // order of Cr, Cb, then four Y.
  auto block = [&](const std::array<uint8_t, 64>& quant, double out[64]) {
    double coef[64] = {};
    while (pos < codes.size() && codes[pos] == kMdecEndOfBlock) ++pos;
    if (pos >= codes.size()) return;
    const uint16_t first = codes[pos++];
    const uint32_t scale = first >> 10;
    // Sign-extends ten bits: 0x3FF shifts to 0xFFC0, which is -64, and back down to -1.
    auto s10 = [](uint16_t n) { return int32_t(int16_t(uint16_t(n << 6))) >> 6; };
    coef[0] = clamp_i(s10(first) * quant[0], -1024, 1023);
    int k = 0;
    while (pos < codes.size()) {
      const uint16_t n = codes[pos++];
      if (n == kMdecEndOfBlock) break;
      k += (n >> 10) + 1;
      // A run that overshoots the block ends it here, before k can index past the tables.
      if (k > 63) break;
      coef[zagzig[k]] = clamp_i((s10(n) * quant[size_t(k)] * int32_t(scale) + 4) / 8, -1024, 1023);
    }
    idct(coef, out);
  };
  const uint32_t mbw = (width + 15) / 16, mbh = (height + 15) / 16;
  for (uint32_t mx = 0; mx < mbw; ++mx)
    for (uint32_t my = 0; my < mbh; ++my) {
      double cr[64], cb[64], y[4][64];
      block(tables.chroma, cr);
      block(tables.chroma, cb);
      for (int q = 0; q < 4; ++q) block(tables.luma, y[q]);
      for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px) {
          const uint32_t ox = mx * 16 + uint32_t(px), oy = my * 16 + uint32_t(py);
          // Only the store is skipped outside the image; the blocks were still decoded to keep pos
          // in step.
          if (ox >= width || oy >= height) continue;
          const double yy = y[(py / 8) * 2 + px / 8][(py % 8) * 8 + px % 8];
          const double r = cr[(py / 2) * 8 + px / 2], b = cb[(py / 2) * 8 + px / 2];
          const double rgb[3] = {yy + 1.402 * r, yy - 0.3437 * b - 0.7143 * r, yy + 1.772 * b};
          for (int c = 0; c < 3; ++c) img.at(ox, oy)[c] = uint8_t(clamp_i(int(std::lround(rgb[c])), -128, 127) + 128);
        }
    }
  return img;
}
