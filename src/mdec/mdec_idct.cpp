// The MDEC inverse DCT: two passes of eight-term dot products with the scale table, 32-bit wrapping sums,
// a 16-bit intermediate (fraction dropped toward zero) and a 9-bit wrap before the final clamp. The SSE2 path
// uses pairwise multiply-add, which wraps exactly like the 32-bit sums it replaces.
#include <emmintrin.h>

#include <cstring>

#include "mdec/mdec_device.h"

namespace {

// Scale table pairs for the multiply-add: kPairs[m][half] holds (T[8j+2m], T[8j+2m+1]) for j = 4*half..+3.
alignas(16) int16_t g_pairs[4][2][8];

int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// The first pass drops its 15 fraction bits toward zero (no rounding); the second rounds half up.
int16_t finish_pass1(int32_t s) { return static_cast<int16_t>(static_cast<uint32_t>((s + ((s >> 31) & 0x7FFF)) >> 15) & 0xFFFF); }

int16_t finish_pass2(int32_t s) {
  int32_t v = wrap_add(s, 0x4000) >> 15;
  v = static_cast<int32_t>(static_cast<uint32_t>(v) << 23) >> 23;  // the 9-bit wrap
  return static_cast<int16_t>(v < -128 ? -128 : v > 127 ? 127 : v);
}

// Eight sums over j of T[8j+k] * row[k], as two vectors of four 32-bit lanes.
inline void dot_rows(__m128i row, __m128i& lo, __m128i& hi) {
  const __m128i* p = reinterpret_cast<const __m128i*>(g_pairs);
  const __m128i b0 = _mm_shuffle_epi32(row, 0x00), b1 = _mm_shuffle_epi32(row, 0x55);
  const __m128i b2 = _mm_shuffle_epi32(row, 0xAA), b3 = _mm_shuffle_epi32(row, 0xFF);
  lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, p[0]), _mm_madd_epi16(b1, p[2])),
                     _mm_add_epi32(_mm_madd_epi16(b2, p[4]), _mm_madd_epi16(b3, p[6])));
  hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, p[1]), _mm_madd_epi16(b1, p[3])),
                     _mm_add_epi32(_mm_madd_epi16(b2, p[5]), _mm_madd_epi16(b3, p[7])));
}

inline bool is_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

inline void transpose8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

void mdec_idct_prepare() {
  const int16_t* t = g_mdec.scale;
  for (int m = 0; m < 4; ++m)
    for (int half = 0; half < 2; ++half)
      for (int q = 0; q < 4; ++q) {
        const int j = half * 4 + q;
        g_pairs[m][half][2 * q] = t[8 * j + 2 * m];
        g_pairs[m][half][2 * q + 1] = t[8 * j + 2 * m + 1];
      }
}

void mdec_idct_reference(int16_t block[64], const int16_t scale[64]) {
  int16_t u[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      int32_t s = 0;
      for (int k = 0; k < 8; ++k) s = wrap_add(s, scale[8 * j + k] * block[8 * i + k]);
      u[8 * j + i] = finish_pass1(s);
    }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      int32_t s = 0;
      for (int k = 0; k < 8; ++k) s = wrap_add(s, scale[8 * j + k] * u[8 * i + k]);
      block[8 * i + j] = finish_pass2(s);
    }
}

void mdec_idct_dc_only(int16_t block[64]) {
  const int16_t* t = g_mdec.scale;
  const int32_t c0 = block[0];
  int16_t u[8];
  for (int j = 0; j < 8; ++j) u[j] = finish_pass1(t[8 * j] * c0);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) block[8 * i + j] = finish_pass2(t[8 * j] * u[i]);
}

void mdec_idct(int16_t block[64]) {
  __m128i* rows = reinterpret_cast<__m128i*>(block);
  const __m128i round = _mm_set1_epi32(0x4000), toward_zero = _mm_set1_epi32(0x7FFF);
  __m128i r[8];
  // Pass 1: row i of the coefficients gives column i of the intermediate.
  for (int i = 0; i < 8; ++i) {
    const __m128i c = _mm_loadu_si128(rows + i);
    if (is_zero(c)) {
      r[i] = _mm_setzero_si128();
      continue;
    }
    __m128i lo, hi;
    dot_rows(c, lo, hi);
    lo = _mm_add_epi32(lo, _mm_and_si128(_mm_srai_epi32(lo, 31), toward_zero));
    hi = _mm_add_epi32(hi, _mm_and_si128(_mm_srai_epi32(hi, 31), toward_zero));
    lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(lo, 15), 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(hi, 15), 16), 16);
    r[i] = _mm_packs_epi32(lo, hi);
  }
  transpose8(r);
  const __m128i lo_clamp = _mm_set1_epi16(-128), hi_clamp = _mm_set1_epi16(127);
  for (int i = 0; i < 8; ++i) {
    if (is_zero(r[i])) {
      _mm_storeu_si128(rows + i, _mm_setzero_si128());
      continue;
    }
    __m128i lo, hi;
    dot_rows(r[i], lo, hi);
    lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 15), 23), 23);
    hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(hi, round), 15), 23), 23);
    const __m128i p = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), lo_clamp), hi_clamp);
    _mm_storeu_si128(rows + i, p);
  }
}
