// YCbCr to RGB for colour macroblocks: the per-pixel formula (with its 9-bit wrap and the cleared low bits
// of the green term) and the SSE2 form that converts 8 pixels at once.
#include <emmintrin.h>

#include <cstring>

#include "mdec/mdec_device.h"

namespace {

int wrap9_clamp(int v) {
  v = static_cast<int>(static_cast<uint32_t>(v) << 23) >> 23;
  return v < -128 ? -128 : v > 127 ? 127 : v;
}

// Signed R, G, B of 8 pixels as 16-bit lanes, clamped to -128..127.
inline void convert8(const int16_t* y, const int16_t* cr, const int16_t* cb, __m128i& r, __m128i& g, __m128i& b) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  const __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  const __m128i bias = _mm_set1_epi32(128);
  // (c, 1) . (k, 128) = k * c + 128, exactly, in 32 bits.
  const __m128i rt = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr4, one), _mm_set1_epi32(128 << 16 | 359)), 8);
  const __m128i bt = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb4, one), _mm_set1_epi32(128 << 16 | 454)), 8);
  const __m128i gcb = _mm_and_si128(_mm_mullo_epi16(cb4, _mm_set1_epi16(-88)), _mm_set1_epi16(static_cast<int16_t>(0xFFE0)));
  const __m128i gt = _mm_srai_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(gcb, cr4), _mm_set1_epi32(static_cast<int32_t>(0xFF490001u))), bias), 8);
  const __m128i rg = _mm_packs_epi32(rt, gt);
  const __m128i bb = _mm_packs_epi32(bt, bt);
  const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  auto finish = [](__m128i v) { return _mm_srai_epi16(_mm_slli_epi16(v, 7), 7); };
  r = finish(_mm_add_epi16(y8, _mm_unpacklo_epi16(rg, rg)));
  g = finish(_mm_add_epi16(y8, _mm_unpackhi_epi16(rg, rg)));
  b = finish(_mm_add_epi16(y8, _mm_unpacklo_epi16(bb, bb)));
  const __m128i lo = _mm_set1_epi16(-128), hi = _mm_set1_epi16(127);
  r = _mm_min_epi16(_mm_max_epi16(r, lo), hi);
  g = _mm_min_epi16(_mm_max_epi16(g, lo), hi);
  b = _mm_min_epi16(_mm_max_epi16(b, lo), hi);
}

// Four 32-bit pixels (R, G, B, 0) packed into the low 12 bytes, the rest zero.
inline __m128i pack4(__m128i v) {
  const __m128i lo3 = _mm_set1_epi64x(0xFFFFFF), hi3 = _mm_set1_epi64x(0xFFFFFF000000ll);
  v = _mm_or_si128(_mm_and_si128(v, lo3), _mm_and_si128(_mm_srli_epi64(v, 8), hi3));  // 6 bytes per half
  const __m128i first6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1), next6 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000u), 0);
  return _mm_or_si128(_mm_and_si128(v, first6), _mm_and_si128(_mm_srli_si128(v, 2), next6));
}

}  // namespace

void mdec_colour_pixel(int y, int cr, int cb, int* r, int* g, int* b) {
  *r = wrap9_clamp(y + ((359 * cr + 128) >> 8));
  *g = wrap9_clamp(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8));
  *b = wrap9_clamp(y + ((454 * cb + 128) >> 8));
}

namespace {

// One 5-bit component from the colour sum before its fraction is dropped: the integer part wraps at 9 bits
// and is clamped like the 8-bit component, and the 8 fraction bits take part in the rounding to 5 bits.
int c5_wide(int y, int term) {
  const int a = wrap9_clamp(y + (term >> 8)) + 128;
  const int v = ((a << 5) + ((term & 255) >> 3) + 128) >> 8;
  return v > 31 ? 31 : v;
}

}  // namespace

uint16_t mdec_colour_pixel15(int y, int cr, int cb, bool is_signed, bool bit15) {
  uint32_t hw = static_cast<uint32_t>(c5_wide(y, 359 * cr) | c5_wide(y, ((-88 * cb) & ~31) + (-183 * cr)) << 5 |
                                      c5_wide(y, 454 * cb) << 10);
  if (is_signed) hw ^= 0x4210;
  if (bit15) hw |= 0x8000;
  return static_cast<uint16_t>(hw);
}

void mdec_convert_row8(const int16_t* y, const int16_t* cr, const int16_t* cb, bool is_signed, uint8_t* dst) {
  __m128i r, g, b;
  convert8(y, cr, cb, r, g, b);
  __m128i rg8 = _mm_packs_epi16(r, g);  // R bytes then G bytes
  __m128i b8 = _mm_packs_epi16(b, b);
  if (!is_signed) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    rg8 = _mm_xor_si128(rg8, flip);
    b8 = _mm_xor_si128(b8, flip);
  }
  const __m128i rgi = _mm_unpacklo_epi8(rg8, _mm_srli_si128(rg8, 8));
  const __m128i b0 = _mm_unpacklo_epi8(b8, _mm_setzero_si128());
  const __m128i c03 = pack4(_mm_unpacklo_epi16(rgi, b0)), c47 = pack4(_mm_unpackhi_epi16(rgi, b0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(c03, _mm_slli_si128(c47, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_srli_si128(c47, 4));
}

void mdec_convert_row8_15(const int16_t* y, const int16_t* cr, const int16_t* cb, bool is_signed, bool bit15,
                          uint16_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  const __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  // The colour terms in 32 bits, without the rounding bias: R 359*Cr, B 454*Cb, G (-88*Cb AND ~31) - 183*Cr.
  const __m128i rt = _mm_madd_epi16(_mm_unpacklo_epi16(cr4, zero), _mm_set1_epi32(359));
  const __m128i bt = _mm_madd_epi16(_mm_unpacklo_epi16(cb4, zero), _mm_set1_epi32(454));
  const __m128i gcb = _mm_and_si128(_mm_mullo_epi16(cb4, _mm_set1_epi16(-88)), _mm_set1_epi16(static_cast<int16_t>(0xFFE0)));
  const __m128i gt = _mm_madd_epi16(_mm_unpacklo_epi16(gcb, cr4), _mm_set1_epi32(static_cast<int32_t>(0xFF490001u)));
  const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i lo = _mm_set1_epi16(-128), hi = _mm_set1_epi16(127), bias = _mm_set1_epi16(128),
                byte = _mm_set1_epi32(255), top = _mm_set1_epi16(31);
  auto c5 = [&](__m128i t) {
    // Integer part and fraction of the four terms, each widened to the two pixels it covers.
    const __m128i ip = _mm_packs_epi32(_mm_srai_epi32(t, 8), zero), fr = _mm_packs_epi32(_mm_and_si128(t, byte), zero);
    __m128i v = _mm_add_epi16(y8, _mm_unpacklo_epi16(ip, ip));
    v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
    v = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(v, lo), hi), bias);
    const __m128i f = _mm_srli_epi16(_mm_unpacklo_epi16(fr, fr), 3);
    return _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(v, 5), f), bias), 8), top);
  };
  __m128i hw = _mm_or_si128(c5(rt), _mm_or_si128(_mm_slli_epi16(c5(gt), 5), _mm_slli_epi16(c5(bt), 10)));
  if (is_signed) hw = _mm_xor_si128(hw, _mm_set1_epi16(0x4210));
  if (bit15) hw = _mm_or_si128(hw, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), hw);
}
