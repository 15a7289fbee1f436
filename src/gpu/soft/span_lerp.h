// Attribute interpolation across one span, four pixels at a time. Each lane performs exactly the scalar
// single-precision operations (conversion, division, multiply, add, truncation), so results do not depend on
// the vector width or the build type.
#pragma once

#include <emmintrin.h>

#include <cstdint>

constexpr int kSpanChunk = 64;

// f[i] = float(first - left + i) / w for i < n.
inline void span_fractions(float* f, int32_t first, int n, int32_t left, float w) {
  int32_t base = first - left;
  int i = 0;
  const __m128 wv = _mm_set1_ps(w);
  for (; i + 4 <= n; i += 4) {
    __m128i c = _mm_add_epi32(_mm_set1_epi32(base + i), _mm_set_epi32(3, 2, 1, 0));
    _mm_storeu_ps(f + i, _mm_div_ps(_mm_cvtepi32_ps(c), wv));
  }
  for (; i < n; ++i) f[i] = static_cast<float>(base + i) / w;
}

// out[i] = trunc(l + f[i] * d) with d = r - l already formed.
inline void span_lerp_trunc(int32_t* out, const float* f, int n, float l, float d) {
  int i = 0;
  const __m128 lv = _mm_set1_ps(l), dv = _mm_set1_ps(d);
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_cvttps_epi32(_mm_add_ps(lv, _mm_mul_ps(_mm_loadu_ps(f + i), dv))));
  for (; i < n; ++i) out[i] = static_cast<int32_t>(l + f[i] * d);
}

// out[i] = l + f[i] * d (no rounding).
inline void span_lerp(float* out, const float* f, int n, float l, float d) {
  int i = 0;
  const __m128 lv = _mm_set1_ps(l), dv = _mm_set1_ps(d);
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(lv, _mm_mul_ps(_mm_loadu_ps(f + i), dv)));
  for (; i < n; ++i) out[i] = l + f[i] * d;
}
