// Texel addressing of a triangle span, four pixels at a time: the span fraction, the interpolated texture
// coordinates (and shading channels), the texture window and the page arithmetic of sw_texel_at, fused so that
// only word indices and nibble shifts reach the gather. Every lane performs the scalar single-precision
// operations of span_lerp.h exactly.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "gpu/soft/pixel_pipeline.h"

struct SpanTexelRun {
  int32_t idx[64];  // word index into the video memory
  int32_t sh[64];   // bit shift of the texel's index inside that word (CLUT depths)
  int32_t r[64], g[64], b[64];
};

template <int Depth>
inline void span_texel_address_one(SpanTexelRun& out, int i, int32_t u, int32_t v, const TextureSource& src) {
  u = (u & src.and_u & 0xFF) | src.or_u;
  v = (v & src.and_v & 0xFF) | src.or_v;
  const int32_t row = ((v + src.base_y) & 0x1FF) << 10;
  if constexpr (Depth == 2) {
    out.idx[i] = row | ((u + src.base_x) & 0x3FF);
  } else if constexpr (Depth == 1) {
    out.idx[i] = row | (((u >> 1) + src.base_x) & 0x3FF);
    out.sh[i] = (u & 1) << 3;
  } else {
    out.idx[i] = row | (((u >> 2) + src.base_x) & 0x3FF);
    out.sh[i] = (u & 3) << 2;
  }
}

// Fills out for pixels first .. first + n - 1 (n <= 64) of a span whose left column is left and width w.
// Edge values: texture coordinates lu + f * du, lv + f * dv; with Shaded the channels lc[k] + f * dc[k].
template <int Depth, bool Shaded>
inline void span_texel_addresses(SpanTexelRun& out, int32_t first, int n, int32_t left, float w, float lu, float du,
                                 float lv, float dv, const float* lc, const float* dc, const TextureSource& src) {
  const int32_t base = first - left;
  int i = 0;
  const __m128 wv = _mm_set1_ps(w), luv = _mm_set1_ps(lu), duv = _mm_set1_ps(du), lvv = _mm_set1_ps(lv),
               dvv = _mm_set1_ps(dv);
  const __m128i and_u = _mm_set1_epi32(src.and_u & 0xFF), or_u = _mm_set1_epi32(src.or_u),
                and_v = _mm_set1_epi32(src.and_v & 0xFF), or_v = _mm_set1_epi32(src.or_v),
                base_y = _mm_set1_epi32(src.base_y), base_x = _mm_set1_epi32(src.base_x),
                rows = _mm_set1_epi32(0x1FF), cols = _mm_set1_epi32(0x3FF), lanes = _mm_set_epi32(3, 2, 1, 0);
  for (; i + 4 <= n; i += 4) {
    const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(base + i), lanes)), wv);
    __m128i u = _mm_cvttps_epi32(_mm_add_ps(luv, _mm_mul_ps(f, duv)));
    __m128i v = _mm_cvttps_epi32(_mm_add_ps(lvv, _mm_mul_ps(f, dvv)));
    u = _mm_or_si128(_mm_and_si128(u, and_u), or_u);
    v = _mm_or_si128(_mm_and_si128(v, and_v), or_v);
    const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, base_y), rows), 10);
    __m128i col;
    if constexpr (Depth == 2) {
      col = _mm_and_si128(_mm_add_epi32(u, base_x), cols);
    } else if constexpr (Depth == 1) {
      col = _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(u, 1), base_x), cols);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.sh + i), _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3));
    } else {
      col = _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(u, 2), base_x), cols);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.sh + i), _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.idx + i), _mm_or_si128(row, col));
    if constexpr (Shaded) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.r + i),
                       _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(lc[0]), _mm_mul_ps(f, _mm_set1_ps(dc[0])))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.g + i),
                       _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(lc[1]), _mm_mul_ps(f, _mm_set1_ps(dc[1])))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.b + i),
                       _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(lc[2]), _mm_mul_ps(f, _mm_set1_ps(dc[2])))));
    }
  }
  for (; i < n; ++i) {
    const float f = static_cast<float>(base + i) / w;
    span_texel_address_one<Depth>(out, i, static_cast<int32_t>(lu + f * du), static_cast<int32_t>(lv + f * dv), src);
    if constexpr (Shaded) {
      out.r[i] = static_cast<int32_t>(lc[0] + f * dc[0]);
      out.g[i] = static_cast<int32_t>(lc[1] + f * dc[1]);
      out.b[i] = static_cast<int32_t>(lc[2] + f * dc[2]);
    }
  }
}

// tex[i] = the texel at the prepared address of pixel i.
template <int Depth>
inline void span_gather(uint16_t* __restrict tex, const SpanTexelRun& run, int n, const TextureSource& src) {
  const uint16_t* const vram = src.vram;
  const uint16_t* const clut = src.clut_row;
  const int32_t clut_x = src.clut_x;
  for (int i = 0; i < n; ++i) {
    const uint32_t word = vram[run.idx[i]];
    if constexpr (Depth == 2) {
      tex[i] = static_cast<uint16_t>(word);
    } else if constexpr (Depth == 1) {
      tex[i] = clut[(clut_x + ((word >> run.sh[i]) & 0xFF)) & 0x3FF];
    } else {
      tex[i] = clut[(clut_x + ((word >> run.sh[i]) & 0xF)) & 0x3FF];
    }
  }
}
