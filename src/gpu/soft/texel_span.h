// Modulation and writing of runs of fetched texels, eight pixels at a time. The lanes compute exactly the
// per-pixel rules of pixel_pipeline.h: a channel is min((texel channel * modulation) >> 4, 31), which equals
// the product saturating at 496; texel 0 leaves its pixel alone.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "gpu/soft/pixel_pipeline.h"

namespace texel_span_detail {

inline __m128i modulate8(__m128i tex, __m128i mr, __m128i mg, __m128i mb) {
  const __m128i five = _mm_set1_epi16(31), top = _mm_set1_epi16(31);
  const __m128i r = _mm_and_si128(tex, five);
  const __m128i g = _mm_and_si128(_mm_srli_epi16(tex, 5), five);
  const __m128i b = _mm_and_si128(_mm_srli_epi16(tex, 10), five);
  const __m128i rr = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(r, mr), 4), top);
  const __m128i gg = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(g, mg), 4), top);
  const __m128i bb = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(b, mb), 4), top);
  return _mm_or_si128(rr, _mm_or_si128(_mm_slli_epi16(gg, 5), _mm_slli_epi16(bb, 10)));
}

// Eight int32 modulation values, clamped to 0..31, as eight int16 lanes.
inline __m128i clamp_pack(const int32_t* m) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4));
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), _mm_set1_epi16(31));
}

inline int clamp_modulation(int32_t c) { return c < 1 ? 0 : (c > 30 ? 31 : c); }

}  // namespace texel_span_detail

// colour[i] = red | green << 5 | blue << 10 from int32 channels, each clamped to 0..31 first.
inline void compose_span(uint16_t* colour, const int32_t* r, const int32_t* g, const int32_t* b, int n) {
  using namespace texel_span_detail;
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + i),
                     _mm_or_si128(clamp_pack(r + i), _mm_or_si128(_mm_slli_epi16(clamp_pack(g + i), 5),
                                                                  _mm_slli_epi16(clamp_pack(b + i), 10))));
  for (; i < n; ++i) {
    const auto c = [](int32_t v) { return v < 0 ? 0 : (v > 31 ? 31 : v); };
    colour[i] = static_cast<uint16_t>(c(r[i]) | c(g[i]) << 5 | c(b[i]) << 10);
  }
}

// colour[i] from tex[i] with per-pixel modulation channels (int32, clamped to 0..31 first).
inline void modulate_span(uint16_t* colour, const uint16_t* tex, int n, const int32_t* mr, const int32_t* mg,
                          const int32_t* mb) {
  using namespace texel_span_detail;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + i),
                     modulate8(t, clamp_pack(mr + i), clamp_pack(mg + i), clamp_pack(mb + i)));
  }
  for (; i < n; ++i)
    colour[i] = sw_modulate(tex[i], clamp_modulation(mr[i]), clamp_modulation(mg[i]), clamp_modulation(mb[i]));
}

// colour[i] from tex[i] with one modulation colour, or the texel's colour bits when raw.
inline void modulate_span_const(uint16_t* colour, const uint16_t* tex, int n, int r, int g, int b, int raw) {
  using namespace texel_span_detail;
  int i = 0;
  if (raw || (r == 16 && g == 16 && b == 16)) {  // 16 leaves every channel as it is
    const __m128i keep = _mm_set1_epi16(0x7FFF);
    for (; i + 8 <= n; i += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + i),
                       _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i)), keep));
    for (; i < n; ++i) colour[i] = static_cast<uint16_t>(tex[i] & 0x7FFF);
    return;
  }
  const __m128i mr = _mm_set1_epi16(static_cast<int16_t>(r)), mg = _mm_set1_epi16(static_cast<int16_t>(g)),
                mb = _mm_set1_epi16(static_cast<int16_t>(b));
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colour + i),
                     modulate8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i)), mr, mg, mb));
  for (; i < n; ++i) colour[i] = sw_modulate(tex[i], r, g, b);
}

namespace texel_span_detail {

inline __m128i blend_channel(__m128i b, __m128i f, int mode) {
  const __m128i top = _mm_set1_epi16(31);
  switch (mode) {
    case 0:
      return _mm_srli_epi16(_mm_add_epi16(b, f), 1);
    case 1:
      return _mm_min_epi16(_mm_add_epi16(b, f), top);
    case 2:
      return _mm_max_epi16(_mm_sub_epi16(b, f), _mm_setzero_si128());
    default:
      return _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), top);
  }
}

// sw_blend of eight pixel pairs.
inline __m128i blend8(__m128i back, __m128i front, int mode) {
  const __m128i five = _mm_set1_epi16(31);
  const __m128i r = blend_channel(_mm_and_si128(back, five), _mm_and_si128(front, five), mode);
  const __m128i g = blend_channel(_mm_and_si128(_mm_srli_epi16(back, 5), five),
                                  _mm_and_si128(_mm_srli_epi16(front, 5), five), mode);
  const __m128i b = blend_channel(_mm_and_si128(_mm_srli_epi16(back, 10), five),
                                  _mm_and_si128(_mm_srli_epi16(front, 10), five), mode);
  return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b) {  // mask ? a : b
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

}  // namespace texel_span_detail

// Textured writes of a run; returns whether any pixel was written.
inline bool write_texel_span(uint16_t* dst, const uint16_t* tex, const uint16_t* colour, int n,
                             const PixelRules& rules) {
  using namespace texel_span_detail;
  int i = 0;
  bool wrote = false;
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(static_cast<int16_t>(0x8000)),
                mask_or = _mm_set1_epi16(static_cast<int16_t>(rules.mask_or)),
                check = _mm_set1_epi16(static_cast<int16_t>(rules.check));
  const __m128i semi = rules.semi ? top : zero;
  for (; i + 8 <= n; i += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(t, zero),
                                      _mm_cmpeq_epi16(_mm_and_si128(d, check), top));
    const __m128i masked = _mm_and_si128(t, top);
    if (rules.semi) {
      const __m128i blend = _mm_cmpeq_epi16(_mm_and_si128(masked, semi), top);
      c = select(blend, blend8(d, c, rules.mode), c);
    }
    const __m128i out = _mm_or_si128(_mm_or_si128(c, masked), mask_or);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), select(keep, d, out));
    wrote |= _mm_movemask_epi8(keep) != 0xFFFF;
  }
  for (; i < n; ++i)
    if (tex[i] != 0) wrote |= sw_write_textured(dst + i, tex[i], colour[i], rules);
  return wrote;
}

// dst[0..n) = value, eight pixels a store.
inline void fill_span(uint16_t* dst, int64_t n, uint16_t value) {
  const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
  for (; i < n; ++i) dst[i] = value;
}

// The untextured write rules of eight pixels, with the rules' lanes made once per run.
struct ColourLanes {
  __m128i top, mask_or, check;
  int semi, mode;
};

inline ColourLanes colour_lanes(const PixelRules& rules) {
  return ColourLanes{_mm_set1_epi16(static_cast<int16_t>(0x8000)), _mm_set1_epi16(static_cast<int16_t>(rules.mask_or)),
                     _mm_set1_epi16(static_cast<int16_t>(rules.check)), rules.semi, rules.mode};
}

// Untextured writes of eight colours; returns whether any pixel was written.
inline bool write_colour8(uint16_t* dst, __m128i c, const ColourLanes& l) {
  using namespace texel_span_detail;
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i keep = _mm_cmpeq_epi16(_mm_and_si128(d, l.check), l.top);
  if (l.semi) c = blend8(d, c, l.mode);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), select(keep, d, _mm_or_si128(c, l.mask_or)));
  return _mm_movemask_epi8(keep) != 0xFFFF;
}

// Untextured writes of a run of colours; returns whether any pixel was written.
inline bool write_colour_span(uint16_t* dst, const uint16_t* colour, int n, const PixelRules& rules) {
  const ColourLanes lanes = colour_lanes(rules);
  int i = 0;
  bool wrote = false;
  for (; i + 8 <= n; i += 8)
    wrote |= write_colour8(dst + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + i)), lanes);
  for (; i < n; ++i) wrote |= sw_write_untextured(dst + i, colour[i], rules);
  return wrote;
}
