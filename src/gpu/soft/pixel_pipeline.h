// The rules every written pixel passes through: mask test and mask set, the four blend modes, colour
// modulation of texels and texel fetch through the texture window and the colour look-up table.
// Pixels: red bits 0-4, green 5-9, blue 10-14, mask bit 15. The texel 0 is transparent.
#pragma once

#include <cstdint>

#include "gpu/soft/raster_state.h"
#include "gpu/soft/vram_dirty.h"

// Blended 15-bit colour of back and front under mode 0..3 (bit 15 clear).
inline uint16_t sw_blend(uint16_t back, uint16_t front, int mode) {
  int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
  int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
  int r, g, b;
  switch (mode & 3) {
    case 0:
      r = (br + fr) >> 1;
      g = (bg + fg) >> 1;
      b = (bb + fb) >> 1;
      break;
    case 1:
      r = br + fr;
      g = bg + fg;
      b = bb + fb;
      r = r > 31 ? 31 : r;
      g = g > 31 ? 31 : g;
      b = b > 31 ? 31 : b;
      break;
    case 2:
      r = br - fr;
      g = bg - fg;
      b = bb - fb;
      r = r < 0 ? 0 : r;
      g = g < 0 ? 0 : g;
      b = b < 0 ? 0 : b;
      break;
    default:
      r = br + (fr >> 2);
      g = bg + (fg >> 2);
      b = bb + (fb >> 2);
      r = r > 31 ? 31 : r;
      g = g > 31 ? 31 : g;
      b = b > 31 ? 31 : b;
      break;
  }
  return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

// The per-primitive part of the write rules, taken once from the drawing state for one target.
struct PixelRules {
  int semi;
  int mode;
  uint16_t mask_or;  // 0x8000 with set_mask
  uint16_t check;    // 0x8000 with check_mask
  bool dirty;        // the target is the bound video memory and tracking is on
};

inline PixelRules sw_pixel_rules(const RasterTarget& target) {
  PixelRules rules;
  rules.semi = sw_state.semi_transparency;
  rules.mode = sw_state.blend_mode & 3;
  rules.mask_or = sw_state.set_mask ? 0x8000 : 0;
  rules.check = sw_state.check_mask ? 0x8000 : 0;
  rules.dirty = vram_dirty_rows.tracking && target.pixels == sw_state.vram;
  return rules;
}

// Untextured write of colour c; returns whether the pixel was written.
inline bool sw_write_untextured(uint16_t* p, uint16_t c, const PixelRules& rules) {
  uint16_t back = *p;
  if (back & rules.check) return false;
  if (rules.semi) c = sw_blend(back, c, rules.mode);
  *p = static_cast<uint16_t>(c | rules.mask_or);
  return true;
}

// Texel channel times a five-bit modulation channel, 16 leaving it unchanged, saturating at 31.
inline int sw_modulate_channel(int texel_channel, int modulation) {
  int product = texel_channel * modulation;
  return product >= 496 ? 31 : product >> 4;
}

inline uint16_t sw_modulate(uint16_t texel, int r, int g, int b) {
  return static_cast<uint16_t>(sw_modulate_channel(texel & 31, r) | (sw_modulate_channel((texel >> 5) & 31, g) << 5) |
                               (sw_modulate_channel((texel >> 10) & 31, b) << 10));
}

// Textured write of a non-zero texel already modulated into colour: semi-transparency only for texels with
// bit 15; the written pixel carries the texel's bit 15 or the forced mask bit.
inline bool sw_write_textured(uint16_t* p, uint16_t texel, uint16_t colour, const PixelRules& rules) {
  uint16_t back = *p;
  if (back & rules.check) return false;
  if ((texel & 0x8000) && rules.semi) colour = sw_blend(back, colour, rules.mode);
  *p = static_cast<uint16_t>(colour | (texel & 0x8000) | rules.mask_or);
  return true;
}

// Texel lookups of one textured primitive: page, depth, colour table and texture window resolved once.
struct TextureSource {
  const uint16_t* vram;
  const uint16_t* clut_row;
  int32_t clut_x;
  int32_t depth;  // 0 four-bit, 1 eight-bit, 2 fifteen-bit
  int32_t base_x;
  int32_t base_y;
  int32_t and_u, or_u, and_v, or_v;
};

TextureSource sw_texture_source(uint32_t texpage, int32_t clut_x, int32_t clut_y);

// The texture row of v (0..255) and the texel at u (0..255) in it: a run along one row resolves the row once.
inline const uint16_t* sw_texel_row(const TextureSource& src, int32_t v) {
  v = (v & src.and_v) | src.or_v;
  return src.vram + (((v + src.base_y) & 0x1FF) << 10);
}

// Where the texel of u (0..255) lies in a texture row: the word, and for the table depths the index's shift in it.
// A run that reads the same columns on many rows works them out once.
struct TexelColumn {
  int32_t word, shift;
};

template <int Depth>
inline TexelColumn sw_texel_column(const TextureSource& src, int32_t u) {
  u = (u & src.and_u) | src.or_u;
  if constexpr (Depth == 2) return {(u + src.base_x) & 0x3FF, 0};
  else if constexpr (Depth == 1) return {((u >> 1) + src.base_x) & 0x3FF, (u & 1) * 8};
  else return {((u >> 2) + src.base_x) & 0x3FF, (u & 3) * 4};
}

template <int Depth>
inline uint16_t sw_texel_from(const TextureSource& src, const uint16_t* row, TexelColumn c) {
  if constexpr (Depth == 2) {
    return row[c.word];
  } else {
    const int index = (row[c.word] >> c.shift) & (Depth == 1 ? 0xFF : 0xF);
    return src.clut_row[(src.clut_x + index) & 0x3FF];
  }
}

template <int Depth>
inline uint16_t sw_texel_in_row(const TextureSource& src, const uint16_t* row, int32_t u) {
  return sw_texel_from<Depth>(src, row, sw_texel_column<Depth>(src, u));
}

template <int Depth>
inline uint16_t sw_texel_at(const TextureSource& src, int32_t u, int32_t v) {
  return sw_texel_in_row<Depth>(src, sw_texel_row(src, v), u);
}

// tex[i] = the texel at (us[i] AND 0xFF, vs[i] AND 0xFF) for a run of pixels. The lookup values live in
// locals so that the stores into tex cannot make the compiler reload them.
template <int Depth>
inline void sw_gather_texels(uint16_t* __restrict tex, const int32_t* us, const int32_t* vs, int n,
                             const TextureSource& source) {
  const uint16_t* const vram = source.vram;
  const uint16_t* const clut = source.clut_row;
  const int32_t clut_x = source.clut_x, base_x = source.base_x, base_y = source.base_y;
  const int32_t and_u = source.and_u & 0xFF, or_u = source.or_u, and_v = source.and_v & 0xFF, or_v = source.or_v;
  for (int i = 0; i < n; ++i) {
    const int32_t u = (us[i] & and_u) | or_u;
    const int32_t v = (vs[i] & and_v) | or_v;
    const uint16_t* row = vram + (((v + base_y) & 0x1FF) << 10);
    if constexpr (Depth == 2) {
      tex[i] = row[(u + base_x) & 0x3FF];
    } else if constexpr (Depth == 1) {
      const uint32_t word = row[((u >> 1) + base_x) & 0x3FF];
      tex[i] = clut[(clut_x + ((word >> ((u & 1) << 3)) & 0xFF)) & 0x3FF];
    } else {
      const uint32_t word = row[((u >> 2) + base_x) & 0x3FF];
      tex[i] = clut[(clut_x + ((word >> ((u & 3) << 2)) & 0xF)) & 0x3FF];
    }
  }
}

inline uint16_t sw_texel_any(const TextureSource& src, int32_t u, int32_t v) {
  switch (src.depth) {
    case 0:
      return sw_texel_at<0>(src, u, v);
    case 1:
      return sw_texel_at<1>(src, u, v);
    default:
      return sw_texel_at<2>(src, u, v);
  }
}

// The texel at u, v (0..255) of the page from the bound video memory.
uint16_t sw_fetch_texel(int32_t u, int32_t v, uint32_t texpage, int32_t clut_x, int32_t clut_y);
// Bilinear sample at u, v; 0 when the texel under the sample is transparent.
uint16_t sw_sample_bilinear(float u, float v, uint32_t texpage, int32_t clut_x, int32_t clut_y);
uint16_t sw_sample_bilinear_src(const TextureSource& src, float u, float v);
// Writes one textured pixel (or nothing) with modulation r, g, b (five bits each) or raw.
void sw_plot_texel(const RasterTarget& target, int32_t x, int32_t y, uint16_t texel, int r, int g, int b, int raw);
// Offset added to bilinear sample positions for a target's scale.
float sw_sample_offset(int32_t scale);
// The box of a rectangle axis from its texture start t0 and end t1 (0..255 rule applied).
void sw_rect_uv_axis(int32_t t0, int32_t t1, int32_t* min_out, int32_t* max_out);
