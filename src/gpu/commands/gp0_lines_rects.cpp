// Single-segment lines (0x40-0x47, 0x50-0x57) and rectangles (0x60-0x7F: sized, 1x1, 8x8, 16x16).
#include <algorithm>
#include <cstdlib>

#include "gpu/commands/gp0_families.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/core/gpu_state.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"

namespace {

// Drawing-area test of a rectangle at (x, y) with shift and draw offset applied; the horizontal range is
// the widened one.
bool clipped(int32_t x, int32_t y, int32_t w, int32_t h) {
  const GpuState& s = gpu_state;
  int32_t left, right;
  ws_widened_area_x(&left, &right);
  // The area's edges are inclusive: a rectangle starting at x == right still shows one column,
  // while one with x + w == left ends a column short and is clipped.
  return left >= x + w || right < x || s.draw_area_top >= y + h || s.draw_area_bottom < y;
}

// Packs the fields back into bits 0-8 as the 0xE1 command delivers them: page x 5 with
// semi-transparency 2 gives 0x45.
uint32_t current_page() {
  const GpuState& s = gpu_state;
  return (s.texpage_x & 0xFu) | ((s.texpage_y & 1u) << 4) | ((s.semi_transparency & 3u) << 5) |
         ((s.texpage_colors & 3u) << 7);
}

// Red, green and blue lie in the low three bytes. Bits 24 and 25 are the lowest two opcode bits,
// the second of which turns on semi-transparency.
void tint_and_blend(uint32_t c) {
  renderer_set_sprite_tint(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 1);
  renderer_set_blend_mode((c >> 25) & 1, static_cast<int>(gpu_state.semi_transparency));
}

bool x_squash_live() { return ws_engine.ratio_num != ws_engine.ratio_den && !ws_frame_is_2d(); }

struct Texture {
  int32_t u, v, clut_x, clut_y;
};

// w and h are the size on screen, tw and th the texels covered. A 64-texel sprite squashed to 48
// columns takes the scaled call and still samples from u to u + 64, so it shrinks instead of
// losing its edge.
void draw_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tw, int32_t th, const Texture& t) {
  if (w == tw && h == th) {
    renderer_draw_textured_rect(x, y, w, h, t.u, t.v, t.clut_x, t.clut_y, current_page());
  } else {
    renderer_draw_scaled_textured_rect(x, y, w, h, t.u, t.v, t.u + tw, t.v + th, t.clut_x, t.clut_y, current_page());
  }
}

void sized_flat(uint32_t c, int32_t x, int32_t y, uint32_t size) {
  const GpuState& s = gpu_state;
  // Clamped while still unsigned, so a large half-word cannot turn negative. A width of 1024
  // becomes 1023 here, whereas the mask in sized_textured makes it 0.
  int32_t w = static_cast<int32_t>(std::min<uint32_t>(size & 0xFFFFu, 1023));
  int32_t h = static_cast<int32_t>(std::min<uint32_t>(size >> 16, 511));
  // Widening may change all four values, so it precedes the squash, the shift and the empty test,
  // which work on its result.
  ws_widen_full_rect(&x, &y, &w, &h);
  if (x_squash_live() && w > 0) ws_squash_sprite(&x, &y, &w, &h);
  const int32_t shift = ws_sprite_shift(x, w);
  if (w < 1 || h < 1) return;
  const int32_t xs = x + shift + s.draw_offset_x, ys = y + s.draw_offset_y;
  if (clipped(xs, ys, w, h)) return;
  renderer_set_blend_mode((c >> 25) & 1, static_cast<int>(s.semi_transparency));
  renderer_draw_flat_rect(xs, ys, w, h, gpu_c15(c));
}

void sized_textured(uint32_t c, int32_t x, int32_t y, const Texture& t, uint32_t size) {
  const GpuState& s = gpu_state;
  // Kept apart from w because the squash changes only the drawn width; the shift and the texel
  // range still need the original.
  const int32_t width = static_cast<int32_t>(size & 0x3FFu);
  int32_t h = static_cast<int32_t>((size >> 16) & 0x1FFu);
  int32_t w = width;
  if (x_squash_live() && w >= 1) {
    int32_t anchor = 0;
    // When an anchor is available, position and width are squashed about it and the height is left
    // alone; otherwise the sprite is squashed on its own.
    if (ws_squash_anchor(&anchor)) {
      x = ws_squash_x(x, anchor);
      w = ws_squash_width(w);
    } else {
      ws_squash_sprite(&x, &y, &w, &h);
    }
  }
  const int32_t shift = ws_sprite_shift(x, width);
  if (h < 1 || w < 1) return;
  const int32_t xs = x + shift + s.draw_offset_x, ys = y + s.draw_offset_y;
  if (clipped(xs, ys, w, h)) return;
  tint_and_blend(c);
  draw_textured(xs, ys, w, h, width, h, t);
}

}  // namespace

void gp0_line(uint32_t opcode) {
  const GpuState& s = gpu_state;
  const uint32_t* b = s.gp0_cmd_buf;
  const bool shaded = opcode & 0x10u;
  int32_t x[2], y[2];
  gpu_decode_vertex(b[1], &x[0], &y[0]);
  // A shaded line is sent as colour, vertex, colour, vertex, putting its second vertex in word 3.
  // A flat line has no second colour, so the vertex is in word 2.
  gpu_decode_vertex(b[shaded ? 3 : 2], &x[1], &y[1]);
  // Measured on the decoded coordinates, before shift and offset. A line that is too long is
  // dropped whole, not shortened.
  if (std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511) return;
  ws_shift_polygon(x, 2);
  for (int i = 0; i < 2; ++i) {
    x[i] += s.draw_offset_x;
    y[i] += s.draw_offset_y;
  }
  if (gp0_outside_draw_area(x, y, 2)) return;
  renderer_set_blend_mode((b[0] >> 25) & 1, static_cast<int>(s.semi_transparency));
  if (shaded) renderer_draw_shaded_line(x[0], y[0], gpu_c15(b[0]), x[1], y[1], gpu_c15(b[2]));
  else renderer_draw_line(x[0], y[0], x[1], y[1], gpu_c15(b[0]));
}

void gp0_rectangle(uint32_t opcode) {
  const GpuState& s = gpu_state;
  const uint32_t* b = s.gp0_cmd_buf;
  const uint32_t c = b[0];
  const bool textured = opcode & 0x04u;
  int32_t x, y;
  gpu_decode_vertex(b[1], &x, &y);
  const uint32_t tw = textured ? b[2] : 0;
  // The palette's x is stored in steps of 16, and shifting by 12 instead of 16 performs that
  // multiplication: 0x00410000 gives clut_x 16 and clut_y 1.
  const Texture t{static_cast<int32_t>(tw & 0xFFu), static_cast<int32_t>((tw >> 8) & 0xFFu),
                  static_cast<int32_t>((tw >> 12) & 0x3F0u), static_cast<int32_t>((tw >> 22) & 0x1FFu)};
  // Opcode bits 3-4 choose the size: 0 sized, 1 a dot, 2 is 8x8 and 3 is 16x16. Opcode 0x74 gives
  // 2 with the texture bit set, a textured 8x8 sprite.
  const uint32_t family = (opcode >> 3) & 3u;
  if (family == 0) {
    // The size word comes after the texture word, so it moves from word 2 to word 3 when there is
    // a texture.
    if (textured) sized_textured(c, x, y, t, b[3]);
    else sized_flat(c, x, y, b[2]);
    return;
  }

  // Dots and fixed-size sprites.
  const int32_t nominal = family == 1 ? 1 : (family == 2 ? 8 : 16);
  int32_t h = nominal;
  const int32_t r = ws_squash_sprite_x(&x, &y, nominal, &h);
  // A result of 0 keeps the nominal width, and a dot stays one column whatever the squash returns.
  // Any other width makes draw_textured scale the full nominal texels into it.
  const int32_t w = family == 1 || r == 0 || r == nominal ? nominal : r;
  const int32_t shift = ws_sprite_shift(x, nominal);
  const int32_t xs = x + shift + s.draw_offset_x, ys = y + s.draw_offset_y;
  const int semi = static_cast<int>((c >> 25) & 1);
  const int mode = static_cast<int>(s.semi_transparency);

  if (family == 1) {
    if (textured) {
      tint_and_blend(c);
      renderer_draw_textured_rect(xs, ys, 1, 1, t.u, t.v, t.clut_x, t.clut_y, current_page());
      return;
    }
    int32_t left, right;
    ws_widened_area_x(&left, &right);
    // All four edges belong to the area, so a dot exactly on one is drawn.
    if (xs < left || xs > right || ys < s.draw_area_top || ys > s.draw_area_bottom) return;
    renderer_set_blend_mode(semi, mode);
    renderer_draw_flat_rect(xs, ys, 1, 1, gpu_c15(c));
    return;
  }
  // The flat 16x16 sprite leaves clipping to the backend; the others test the widened area.
  const bool test_clip = textured || family == 2;
  // A negative squash result or an empty height drops the sprite before its rectangle is compared
  // with the area.
  if (test_clip && (r < 0 || h < 1 || clipped(xs, ys, w, h))) return;
  if (textured) {
    tint_and_blend(c);
    draw_textured(xs, ys, w, h, nominal, nominal, t);
  } else {
    renderer_set_blend_mode(semi, mode);
    renderer_draw_flat_rect(xs, ys, w, h, gpu_c15(c));
  }
}
