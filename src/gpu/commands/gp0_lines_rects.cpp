// Single-segment lines (0x40-0x47, 0x50-0x57) and rectangles (0x60-0x7F: sized, 1x1, 8x8, 16x16).
#include <algorithm>
#include <cstdlib>

#include "gpu/commands/gp0_families.h"
#include "gpu/core/gpu_state.h"
#include "gpu/renderer.h"

namespace {

// Drawing-area test of a rectangle at (x, y) with the draw offset applied.
bool clipped(int32_t x, int32_t y, int32_t w, int32_t h) {
  const GpuState& s = gpu_state;
  return s.draw_area_left >= x + w || s.draw_area_right < x || s.draw_area_top >= y + h || s.draw_area_bottom < y;
}

uint32_t current_page() {
  const GpuState& s = gpu_state;
  return (s.texpage_x & 0xFu) | ((s.texpage_y & 1u) << 4) | ((s.semi_transparency & 3u) << 5) |
         ((s.texpage_colors & 3u) << 7);
}

void tint_and_blend(uint32_t c) {
  renderer_set_sprite_tint(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 1);
  renderer_set_blend_mode((c >> 25) & 1, static_cast<int>(gpu_state.semi_transparency));
}

}  // namespace

void gp0_line(uint32_t opcode) {
  const GpuState& s = gpu_state;
  const uint32_t* b = s.gp0_cmd_buf;
  const bool shaded = opcode & 0x10u;
  int32_t x[2], y[2];
  gpu_decode_vertex(b[1], &x[0], &y[0]);
  gpu_decode_vertex(b[shaded ? 3 : 2], &x[1], &y[1]);
  if (std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511) return;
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
  x += s.draw_offset_x;
  y += s.draw_offset_y;
  const int semi = static_cast<int>((c >> 25) & 1);
  const int mode = static_cast<int>(s.semi_transparency);
  const uint32_t t = textured ? b[2] : 0;
  const int32_t u = static_cast<int32_t>(t & 0xFFu), v = static_cast<int32_t>((t >> 8) & 0xFFu);
  const int32_t clut_x = static_cast<int32_t>((t >> 12) & 0x3F0u), clut_y = static_cast<int32_t>((t >> 22) & 0x1FFu);

  switch ((opcode >> 3) & 3u) {
    case 0: {  // sized: flat clamps its size fields, textured masks them
      int32_t w, h;
      if (textured) {
        w = static_cast<int32_t>(b[3] & 0x3FFu);
        h = static_cast<int32_t>((b[3] >> 16) & 0x1FFu);
      } else {
        w = static_cast<int32_t>(std::min<uint32_t>(b[2] & 0xFFFFu, 1023));
        h = static_cast<int32_t>(std::min<uint32_t>(b[2] >> 16, 511));
      }
      if (w < 1 || h < 1 || clipped(x, y, w, h)) return;
      if (textured) {
        tint_and_blend(c);
        renderer_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, current_page());
      } else {
        renderer_set_blend_mode(semi, mode);
        renderer_draw_flat_rect(x, y, w, h, gpu_c15(c));
      }
      return;
    }
    case 1:  // 1x1 dot
      if (textured) {
        tint_and_blend(c);
        renderer_draw_textured_rect(x, y, 1, 1, u, v, clut_x, clut_y, current_page());
        return;
      }
      if (x < s.draw_area_left || x > s.draw_area_right || y < s.draw_area_top || y > s.draw_area_bottom) return;
      renderer_set_blend_mode(semi, mode);
      renderer_draw_flat_rect(x, y, 1, 1, gpu_c15(c));
      return;
    case 2:  // 8x8
      if (clipped(x, y, 8, 8)) return;
      if (textured) {
        tint_and_blend(c);
        renderer_draw_textured_rect(x, y, 8, 8, u, v, clut_x, clut_y, current_page());
      } else {
        renderer_set_blend_mode(semi, mode);
        renderer_draw_flat_rect(x, y, 8, 8, gpu_c15(c));
      }
      return;
    default:  // 16x16; the flat one leaves clipping to the backend
      if (textured) {
        if (clipped(x, y, 16, 16)) return;
        tint_and_blend(c);
        renderer_draw_textured_rect(x, y, 16, 16, u, v, clut_x, clut_y, current_page());
      } else {
        renderer_set_blend_mode(semi, mode);
        renderer_draw_flat_rect(x, y, 16, 16, gpu_c15(c));
      }
      return;
  }
}
