/*
 * Fetches texels from video memory, directly or with bilinear filtering, and writes single
 * textured pixels. sw_texture_source resolves page, depth, colour table row and texture window
 * from sw_state, and the samplers work from that result. The last helpers supply the sample offset
 * for a scale and the texture range a rectangle axis covers.
 */
#include "gpu/soft/pixel_pipeline.h"

#include <cmath>

TextureSource sw_texture_source(uint32_t texpage, int32_t clut_x, int32_t clut_y) {
  TextureSource src;
  src.vram = sw_state.vram;
  src.clut_row = sw_state.vram + ((clut_y & 0x1FF) << 10);
  src.clut_x = clut_x;
  int depth = static_cast<int>((texpage >> 7) & 3);
  src.depth = depth >= 2 ? 2 : depth;
  src.base_x = static_cast<int32_t>((texpage & 0xF) * 64);
  src.base_y = static_cast<int32_t>((texpage & 0x10) * 16);
  // Window units are 8 texels, and coordinate bits set in the mask are replaced by the offset's.
  // Mask 2 with offset 3 clears bit 4 of u and sets it again, so u 5 reads texel 21.
  int32_t mask_x = sw_state.window_mask_x & 0x1F, mask_y = sw_state.window_mask_y & 0x1F;
  src.and_u = ~(mask_x * 8);
  src.or_u = (sw_state.window_offset_x & mask_x) * 8;
  src.and_v = ~(mask_y * 8);
  src.or_v = (sw_state.window_offset_y & mask_y) * 8;
  return src;
}

uint16_t sw_fetch_texel(int32_t u, int32_t v, uint32_t texpage, int32_t clut_x, int32_t clut_y) {
  if (!sw_state.vram) return 0;
  return sw_texel_any(sw_texture_source(texpage, clut_x, clut_y), u, v);
}

namespace {
int32_t clamp_axis(int32_t value, int32_t lo, int32_t hi) { return value < lo ? lo : (value < hi ? value : hi); }
}  // namespace

uint16_t sw_sample_bilinear_src(const TextureSource& src, float u, float v) {
  int32_t fu = static_cast<int32_t>(std::floor(u));
  int32_t fv = static_cast<int32_t>(std::floor(v));
  int32_t frac_u = static_cast<int32_t>((u - static_cast<float>(fu)) * 256.0f);
  int32_t frac_v = static_cast<int32_t>((v - static_cast<float>(fv)) * 256.0f);
  // 128 is the texel centre, so the neighbour lies on the side the sample leans to: u 10.25 gives
  // 64, mixing texel 10 at 192/256 with texel 9 at 64/256.
  int32_t step_u = frac_u < 128 ? -1 : 1, step_v = frac_v < 128 ? -1 : 1;
  int32_t wu = frac_u - 128 < 0 ? 128 - frac_u : frac_u - 128;
  int32_t wv = frac_v - 128 < 0 ? 128 - frac_v : frac_v - 128;
  wu = wu > 128 ? 128 : wu;
  wv = wv > 128 ? 128 : wv;
  int32_t u_main = fu & 0xFF, v_main = fv & 0xFF;
  int32_t u_next = (fu + step_u) & 0xFF, v_next = (fv + step_v) & 0xFF;
  // Keeps neighbours inside the primitive's texture box. With a window set, the lookup remaps the
  // coordinates, so the box is not applied.
  if (sw_state.window_mask_x == 0 && sw_state.window_mask_y == 0) {
    const UvClampBox& box = sw_state.uv_box;
    u_main = clamp_axis(u_main, box.umin, box.umax);
    u_next = clamp_axis(u_next, box.umin, box.umax);
    v_main = clamp_axis(v_main, box.vmin, box.vmax);
    v_next = clamp_axis(v_next, box.vmin, box.vmax);
  }
  uint16_t t[4];
  t[0] = sw_texel_any(src, u_main, v_main);
  if (t[0] == 0) return 0;
  t[1] = sw_texel_any(src, u_next, v_main);
  t[2] = sw_texel_any(src, u_main, v_next);
  t[3] = sw_texel_any(src, u_next, v_next);
  int32_t w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  int32_t total = 0, masked = 0, r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    // Transparent neighbours drop out and the average is taken over the remaining weight, so edges
    // do not darken. The main texel is non-zero here and holds at least a quarter of the full
    // weight, so total is never zero.
    if (t[i] == 0) w[i] = 0;
    total += w[i];
    if (t[i] & 0x8000) masked += w[i];
    r += w[i] * (t[i] & 31);
    g += w[i] * ((t[i] >> 5) & 31);
    b += w[i] * ((t[i] >> 10) & 31);
  }
  uint16_t out = static_cast<uint16_t>((r / total) | ((g / total) << 5) | ((b / total) << 10));
  if (2 * masked >= total) out |= 0x8000;
  return out;
}

uint16_t sw_sample_bilinear(float u, float v, uint32_t texpage, int32_t clut_x, int32_t clut_y) {
  if (!sw_state.vram) return 0;
  return sw_sample_bilinear_src(sw_texture_source(texpage, clut_x, clut_y), u, v);
}

void sw_plot_texel(const RasterTarget& target, int32_t x, int32_t y, uint16_t texel, int r, int g, int b, int raw) {
  if (x < 0 || x >= target.width || y < 0 || y >= target.height || x < target.clip_x0 || x > target.clip_x1 ||
      y < target.clip_y0 || texel == 0 || y > target.clip_y1)
    return;
  PixelRules rules = sw_pixel_rules(target);
  // Bit 15 is left out of the colour here; sw_write_textured adds it back from the texel.
  uint16_t colour = raw ? static_cast<uint16_t>(texel & 0x7FFF) : sw_modulate(texel, r, g, b);
  if (sw_write_textured(target.pixels + static_cast<int64_t>(y) * target.width + x, texel, colour, rules) &&
      rules.dirty)
    vram_dirty_set_row(static_cast<uint32_t>(y));
}

float sw_sample_offset(int32_t scale) {
  if (scale <= 0) return 0.484375f;
  // Half an output pixel in native units, less 1/64: scale 1 gives 0.484375, scale 2 gives
  // 0.234375.
  return 0.5f / static_cast<float>(scale) - 0.015625f;
}

void sw_rect_uv_axis(int32_t t0, int32_t t1, int32_t* min_out, int32_t* max_out) {
  int32_t hi = t0 > t1 ? t0 : t1;
  int32_t lo = t0 < t1 ? t0 : t1;
  // The higher end is exclusive going up, the lower end going down: 0 to 16 covers 0..15, and the
  // mirrored 16 to 0 covers 1..16.
  if (t1 > t0) hi -= 1;
  if (lo < hi && t1 < t0) lo += 1;
  // A range that crosses a 256 boundary wraps, so it takes the whole axis: 248 to 264 ends at 263
  // and gives 0..255.
  if ((lo ^ hi) >= 256) {
    *min_out = 0;
    *max_out = 255;
  } else {
    *min_out = lo & 0xFF;
    *max_out = hi & 0xFF;
  }
}
