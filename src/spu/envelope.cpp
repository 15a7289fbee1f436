// The public volume sweep step and the ADPCM block decoder.
#include "spu/envelope.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void spu_volume_sweep_step(VolumeSweep* sweep, uint16_t value) {
  if (sweep) spu_sweep_step_inline(sweep, value);
}

namespace {
constexpr int32_t kFilterPositive[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilterNegative[5] = {0, 0, -52, -55, -60};
}  // namespace

void spu_decode_block(SpuVoice& v, const uint8_t* block) {
  const uint8_t header = block[0];
  int shift = header & 0x0F;
  if (shift > 12) shift = 12;
  const int filter = header > 0x4F ? 0 : header >> 4;
  const int32_t pos = kFilterPositive[filter], neg = kFilterNegative[filter];
  int16_t* d = v.decoded();
  int16_t* tail = v.prev_tail();
  tail[0] = d[25];
  tail[1] = d[26];
  tail[2] = d[27];
  // The shifted nibbles do not depend on the history: expand them first, then run the prediction chain.
  alignas(16) int16_t x[32];
#if defined(__SSE2__)
  {
    // Bytes 2..15 of the block hold the 28 nibbles, low nibble first; each becomes nibble << 12 shifted right
    // arithmetically. The whole 16-byte block is loaded (every block source holds 16 readable bytes) and the
    // header pair drops out of the front.
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_slli_epi16(_mm_and_si128(raw, mask), 4);                       // nibble << 4
    const __m128i hi = _mm_and_si128(raw, _mm_set1_epi8(static_cast<char>(0xF0)));       // nibble << 4
    const __m128i pairs_lo = _mm_unpacklo_epi8(lo, hi);  // bytes 0..7 as lo, hi, lo, hi...
    const __m128i pairs_hi = _mm_unpackhi_epi8(lo, hi);  // bytes 8..15
    const __m128i zero = _mm_setzero_si128();
    const __m128i count = _mm_cvtsi32_si128(shift);
    _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_sra_epi16(_mm_unpacklo_epi8(zero, pairs_lo), count));
    _mm_store_si128(reinterpret_cast<__m128i*>(x + 8), _mm_sra_epi16(_mm_unpackhi_epi8(zero, pairs_lo), count));
    _mm_store_si128(reinterpret_cast<__m128i*>(x + 16), _mm_sra_epi16(_mm_unpacklo_epi8(zero, pairs_hi), count));
    _mm_store_si128(reinterpret_cast<__m128i*>(x + 24), _mm_sra_epi16(_mm_unpackhi_epi8(zero, pairs_hi), count));
  }
  const int16_t* const nib = x + 4;  // the header pair expanded into x[0..3]
#else
  for (int i = 0; i < 14; ++i) {
    const uint8_t byte = block[2 + i];
    x[2 * i] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>((byte & 0x0F) << 12)) >> shift);
    x[2 * i + 1] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>((byte >> 4) << 12)) >> shift);
  }
  const int16_t* const nib = x;
#endif
  int32_t h1 = v.hist1, h2 = v.hist2;
  if (filter == 0) {
    // No prediction: the shifted nibble is the sample (it always fits in 16 bits).
    for (int j = 0; j < 28; ++j) d[j] = nib[j];
    h2 = nib[26];
    h1 = nib[27];
  } else {
#pragma GCC unroll 28
    for (int j = 0; j < 28; ++j) {
      // x + ((h1 * pos + h2 * neg + 32) >> 6) == (h1 * pos + (h2 * neg + 32 + x * 64)) >> 6: everything but
      // the newest sample's product is known a step ahead, off the dependency chain.
      const int32_t ahead = h2 * neg + 32 + nib[j] * 64;
      int32_t s = (h1 * pos + ahead) >> 6;
      // Rarely out of range: a branch keeps the clamp off the chain from one sample to the next.
      if (__builtin_expect(s != static_cast<int16_t>(s), 0)) s = spu_clamp16(s);
      h2 = h1;
      h1 = s;
      d[j] = static_cast<int16_t>(s);
    }
  }
  v.hist1 = static_cast<int16_t>(h1);
  v.hist2 = static_cast<int16_t>(h2);
}
