// Polygon commands 0x20-0x3F: flat, shaded, textured and shaded-textured triangles and quads. A quad is
// two triangles (P0, P1, P2) and (P2, P1, P3) unless it is drawn as one rectangle.
#include <algorithm>

#include "core/mod_hooks.h"
#include "gpu/commands/gp0_families.h"
#include "gpu/commands/triangle_precision.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_services.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"

namespace {

// Runs one polygon command from start to finish. gp0_polygon reads the shape from the opcode bits,
// decode fills a Polygon from the command words in gpu_state, and apply_widescreen adjusts it
// before the draw offset is added. What passes the size and draw-area tests goes to the renderer
// as a rectangle where a shortcut applies, otherwise through draw_triangle. The order is fixed:
// decode also writes the texture page into gpu_state, the widescreen hooks work on positions
// without the offset, and precision data must reach the renderer before each triangle.
struct Polygon {
  uint32_t op;
  bool textured, shaded, quad, semi, raw;
  int n;
  int index[4];  // word index of each vertex
  int32_t x[4], y[4];
  uint32_t colour[4];  // 24-bit
  int32_t u[4], v[4];
  int32_t clut_x, clut_y;
  uint32_t page;
};

void decode(Polygon& p) {
  const uint32_t* b = gpu_state.gp0_cmd_buf;
  // Each vertex takes one word, plus one for colour and one for texture. Shaded and textured gives
  // a stride of 3, so the vertices sit at words 1, 4, 7 and 10.
  const int stride = 1 + (p.shaded ? 1 : 0) + (p.textured ? 1 : 0);
  for (int i = 0; i < p.n; ++i) {
    const int at = 1 + i * stride;
    p.index[i] = at;
    gpu_decode_vertex(b[at], &p.x[i], &p.y[i]);
    // The first colour shares word 0 with the opcode, hence the 24-bit mask. Later shaded vertices
    // have their colour in the word before the position; flat polygons repeat word 0.
    p.colour[i] = (p.shaded && i > 0 ? b[at - 1] : b[0]) & 0xFFFFFFu;
    if (p.textured) {
      p.u[i] = static_cast<int32_t>(b[at + 1] & 0xFFu);
      p.v[i] = static_cast<int32_t>((b[at + 1] >> 8) & 0xFFu);
    }
  }
  if (p.textured) {
    const uint32_t t0 = b[p.index[0] + 1], t1 = b[p.index[1] + 1];
    // The shift by 12 instead of 16 leaves the six-bit column already multiplied by 16. An upper
    // half of 0x7A05 gives x = 5 * 16 = 80 and y = 0x1E8 = 488.
    p.clut_x = static_cast<int32_t>((t0 >> 12) & 0x3F0u);
    p.clut_y = static_cast<int32_t>((t0 >> 22) & 0x1FFu);
    p.page = (t1 >> 16) & 0x1FFu;
    // The page attribute reaches the drawing mode even when the polygon is then rejected.
    GpuState& s = gpu_state;
    s.texpage_x = (t1 >> 16) & 0xFu;
    s.texpage_y = (t1 >> 20) & 1u;
    s.semi_transparency = (t1 >> 21) & 3u;
    s.texpage_colors = (t1 >> 23) & 3u;
    gpu_status_changed();
  }
}

void draw_triangle(const Polygon& p, int a, int b, int c) {
  const int32_t xs[3] = {p.x[a], p.x[b], p.x[c]}, ys[3] = {p.y[a], p.y[b], p.y[c]};
  gpu_set_triangle_precision(p.index[a], p.index[b], p.index[c], xs, ys);
  // Must follow gpu_set_triangle_precision, which clears the vertex depths set here.
  if (p.textured) gpu_set_texture_depths(p.index[a], p.index[b], p.index[c]);
  if (p.textured && p.shaded) {
    renderer_draw_textured_shaded_triangle(p.x[a], p.y[a], p.u[a], p.v[a], p.colour[a], p.x[b], p.y[b], p.u[b],
                                           p.v[b], p.colour[b], p.x[c], p.y[c], p.u[c], p.v[c], p.colour[c],
                                           p.clut_x, p.clut_y, p.page, p.raw ? 1 : 0);
  } else if (p.textured) {
    renderer_draw_textured_triangle(p.x[a], p.y[a], p.u[a], p.v[a], p.x[b], p.y[b], p.u[b], p.v[b], p.x[c],
                                    p.y[c], p.u[c], p.v[c], p.clut_x, p.clut_y, p.page);
  } else if (p.shaded) {
    renderer_draw_shaded_triangle(p.x[a], p.y[a], gpu_c15(p.colour[a]), p.x[b], p.y[b], gpu_c15(p.colour[b]),
                                  p.x[c], p.y[c], gpu_c15(p.colour[c]));
  } else {
    renderer_draw_flat_triangle(p.x[a], p.y[a], p.x[b], p.y[b], p.x[c], p.y[c], gpu_c15(p.colour[0]));
  }
}

// A shaded textured triangle read from a mod memory region with a nonzero texture tag: only the OpenGL renderer
// draws it, from that texture bank, with the region's HD parameters when it has them.
void draw_banked_triangle(const Polygon& p, uint16_t tag, int mode, int32_t ox, int32_t oy) {
  if (renderer_id() != RendererKind::opengl || !renderer_services.select_texture_bank(tag)) return;
  renderer_set_blend_mode(p.semi, mode);
  float depths[3], positions[6];
  if (mod_region_hd_params(gpu_state.gp0_cmd_source_addr, depths, positions)) {
    int32_t fixed[6];
    for (int i = 0; i < 6; ++i) {
      // Converts to 16.16 fixed point with the draw offset added; even entries are x, odd ones y.
      // A position of 10.5 with an offset of 4 becomes 14.5 * 65536 = 950272.
      fixed[i] = static_cast<int32_t>((positions[i] + static_cast<float>(i % 2 == 0 ? ox : oy)) * 65536.0f);
    }
    renderer_set_precise_vertices(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
    renderer_set_vertex_depths(1, depths[0], depths[1], depths[2]);
    // Calls the renderer directly, because draw_triangle would replace the region's positions and
    // depths with its own.
    renderer_draw_textured_shaded_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.colour[0], p.x[1], p.y[1], p.u[1],
                                           p.v[1], p.colour[1], p.x[2], p.y[2], p.u[2], p.v[2], p.colour[2],
                                           p.clut_x, p.clut_y, p.page, p.raw ? 1 : 0);
  } else {
    draw_triangle(p, 0, 1, 2);
  }
  // Bank 0 is selected again so that later draws do not use the tagged bank.
  renderer_services.select_texture_bank(0);
}

// Depends on vertex order: 0 and 2 share a column, 0 and 1 a row. Mirrored and zero-sized
// rectangles pass too, so callers check size and direction themselves.
bool axis_rect(const Polygon& p) {
  return p.x[0] == p.x[2] && p.x[1] == p.x[3] && p.y[0] == p.y[1] && p.y[2] == p.y[3];
}

int32_t display_width() {
  DisplayInfo d;
  gpu_display_info(&d);
  return d.width ? d.width : 320;
}
int32_t display_height() {
  DisplayInfo d;
  gpu_display_info(&d);
  return d.height ? d.height : 240;
}

// Textured quads laid out as a rectangle with matching texture corners become one rectangle.
bool textured_rect_shortcut(const Polygon& p, int32_t ox, int32_t oy) {
  if (!axis_rect(p) || p.u[0] != p.u[2] || p.u[1] != p.u[3] || p.v[0] != p.v[1] || p.v[2] != p.v[3]) return false;
  const uint32_t src = gpu_state.gp0_cmd_source_addr;
  // Four probes answering 2 keep the quad as triangles, because the rectangle calls below take
  // whole pixels and would drop any sub-pixel position. Fewer than four only affect the count.
  if ((gte_geometry_correction_enabled() || gpu_texture_correction_on()) && src != GP0_NO_SOURCE) {
    int precise = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t w = gpu_state.gp0_cmd_buf[p.index[i]];
      if (pgxp_vertex_probe(src + 4u * p.index[i], w, p.x[i], p.y[i]) == 2) ++precise;
    }
    if (precise == 4) {
      pgxp_count_rect(1);
      return false;
    }
    if (precise > 0) pgxp_count_rect(0);
  }
  // Positions here are before the draw offset.
  const int32_t x0 = p.x[0] - ox, x1 = p.x[1] - ox, y0 = p.y[0] - oy, y2 = p.y[2] - oy;
  if (x0 == x1 || y0 == y2) return false;
  const int32_t x = std::min(x0, x1) + ox, y = std::min(y0, y2) + oy;
  const int32_t w = std::abs(x1 - x0), h = std::abs(y2 - y0);
  // Texture corners follow the screen edges, not the vertex order. With x0 = 100, x1 = 36 and u
  // running from 0 to 64, the left edge gets 64 and the right 0; the difference of -64 is not the
  // width 64, so the mirrored quad takes the scaled call.
  const int32_t lu = x0 < x1 ? p.u[0] : p.u[1], ru = x0 < x1 ? p.u[1] : p.u[0];
  const int32_t tv = y0 < y2 ? p.v[0] : p.v[2], bv = y0 < y2 ? p.v[2] : p.v[0];
  if (ru - lu == w && bv - tv == h) {
    renderer_draw_textured_rect(x, y, w, h, lu, tv, p.clut_x, p.clut_y, p.page);
  } else {
    renderer_draw_scaled_textured_rect(x, y, w, h, lu, tv, ru, bv, p.clut_x, p.clut_y, p.page);
  }
  return true;
}

// The widescreen hooks of each family, before the draw offset; false when the primitive was drawn here.
bool apply_widescreen(Polygon& p, int32_t ox, int32_t oy, int mode, uint32_t flat) {
  if (!p.quad) {
    ws_squash_polygon(p.x, p.y, 3);
    ws_shift_polygon(p.x, 3);
    return true;
  }
  if (p.textured && !p.shaded) {
    int32_t anchor = 0;
    if (ws_squash_anchor(&anchor)) {
      for (int i = 0; i < 4; ++i) p.x[i] = ws_squash_x(p.x[i], anchor);
    }
    ws_squash_quad(p.x, p.y);
    ws_widen_edge_quad(p.x, p.y);
    ws_shift_polygon(p.x, 4);
    return true;
  }
  if (p.shaded) {
    if (p.textured || !ws_stretch_quad(p.x, p.y)) {
      ws_place_quad(p.x);
      ws_squash_quad(p.x, p.y);
      if (!p.textured) ws_widen_edge_quad(p.x, p.y);
      ws_shift_polygon(p.x, 4);
    }
    return true;
  }
  // Flat quads.
  const bool stretched = ws_stretch_quad(p.x, p.y) != 0;
  if (!stretched) ws_squash_quad(p.x, p.y);
  ws_place_quad(p.x);
  if (axis_rect(p)) {
    // A flat quad covering the whole display is drawn as one rectangle.
    const int32_t w = display_width(), h = display_height();
    // The corners must run left to right and top to bottom and reach every edge: on a 320 by 240
    // display, x from 0 to 320 passes and x from 0 to 319 does not.
    if (p.x[0] <= 0 && p.x[0] < p.x[1] && p.x[1] >= w && p.y[0] <= 0 && p.y[0] < p.y[2] && p.y[2] >= h) {
      int32_t x = p.x[0], y = p.y[0], rw = p.x[1] - p.x[0], rh = p.y[2] - p.y[0];
      ws_widen_full_rect(&x, &y, &rw, &rh);
      // The caller returns at once after this path, so the blend mode and the draw offset, which
      // it would otherwise apply, are handled here.
      renderer_set_blend_mode(p.semi, mode);
      renderer_draw_flat_rect(x + ox, y + oy, rw, rh, flat);
      return false;
    }
  }
  if (!stretched) {
    ws_widen_edge_quad(p.x, p.y);
    ws_shift_polygon(p.x, 4);
  }
  return true;
}

}  // namespace

// Vertex 1 belongs to both halves of a quad, so only the other two are chosen: (0, 2) for the
// first half and (2, 3) for the second. A span of 1023 by 511 is still accepted.
bool gp0_triangle_too_large(const int32_t* xs, const int32_t* ys, int a, int b) {
  const int32_t x0 = xs[a], x1 = xs[1], x2 = xs[b];
  const int32_t y0 = ys[a], y1 = ys[1], y2 = ys[b];
  return std::max({x0, x1, x2}) - std::min({x0, x1, x2}) >= 1024 ||
         std::max({y0, y1, y2}) - std::min({y0, y1, y2}) >= 512;
}

// Compares the bounding box with inclusive edges, so a polygon touching the border is kept. The
// horizontal limits come from the widescreen code, the vertical ones from gpu_state.
bool gp0_outside_draw_area(const int32_t* xs, const int32_t* ys, int n) {
  const GpuState& s = gpu_state;
  const int32_t min_x = *std::min_element(xs, xs + n), max_x = *std::max_element(xs, xs + n);
  const int32_t min_y = *std::min_element(ys, ys + n), max_y = *std::max_element(ys, ys + n);
  int32_t left, right;
  ws_widened_area_x(&left, &right);
  return max_x < left || min_x > right || max_y < s.draw_area_top || min_y > s.draw_area_bottom;
}

void gp0_polygon(uint32_t opcode) {
  const GpuState& s = gpu_state;
  Polygon p{};
  p.op = opcode;
  p.textured = opcode & 0x04u;
  p.shaded = opcode & 0x10u;
  p.quad = opcode & 0x08u;
  p.semi = opcode & 0x02u;
  p.raw = opcode & 0x01u;
  p.n = p.quad ? 4 : 3;

  // A nonzero answer means the polygon is already drawn and its texture page stored, so nothing is
  // left to do. Only textured polygons are offered, because the function reads texture words.
  if (p.textured && gpu_projected_oversize_polygon()) return;
  decode(p);

  bool first = true, second = false;
  if (p.quad) {
    // Each half is judged alone, so a quad with one oversized half still draws the other. The
    // spans are those of the command, before any widescreen change.
    first = !gp0_triangle_too_large(p.x, p.y, 0, 2);
    second = !gp0_triangle_too_large(p.x, p.y, 2, 3);
    if (!first && !second) return;
  } else if (gp0_triangle_too_large(p.x, p.y, 0, 2)) {
    return;
  }

  const int32_t ox = s.draw_offset_x, oy = s.draw_offset_y;
  // Read after decode, because a textured polygon has just replaced this mode with the one in its
  // page attribute.
  const int mode = static_cast<int>(s.semi_transparency);
  const uint32_t flat = gpu_c15(s.gp0_cmd_buf[0]);

  if (!apply_widescreen(p, ox, oy, mode, flat)) return;

  for (int i = 0; i < p.n; ++i) {
    p.x[i] += ox;
    p.y[i] += oy;
  }
  if (gp0_outside_draw_area(p.x, p.y, p.n)) return;
  if (mod_region_count != 0 && p.textured && p.shaded && !p.quad && s.gp0_cmd_source_addr != GP0_NO_SOURCE) {
    if (const uint16_t tag = mod_region_texture_tag(s.gp0_cmd_source_addr, s.gp0_cmd_buf, 9)) {
      draw_banked_triangle(p, tag, mode, ox, oy);
      return;
    }
  }
  renderer_set_blend_mode(p.semi, mode);
  if (p.textured && !p.shaded) {
    // The flat textured draw calls take no colour argument, so the command colour is handed over
    // separately.
    const uint32_t c = s.gp0_cmd_buf[0];
    renderer_set_sprite_tint(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, p.raw);
  }

  if (p.quad) {
    if (!p.textured && !p.shaded && p.semi) {
      // A semi-transparent rectangle is one rectangle: its two triangles would blend their shared edge twice.
      if (gpu_quad_is_axis_rect(p.x, p.y)) {
        const int32_t x0 = *std::min_element(p.x, p.x + 4), x1 = *std::max_element(p.x, p.x + 4);
        const int32_t y0 = *std::min_element(p.y, p.y + 4), y1 = *std::max_element(p.y, p.y + 4);
        if (x1 > x0 && y1 > y0) {
          renderer_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, flat);
          return;
        }
      }
    }
    if (p.textured && !p.shaded && textured_rect_shortcut(p, ox, oy)) return;
    if (p.shaded && !p.textured) gpu_capture_quad(p.x, p.y, p.colour);
    if (first) draw_triangle(p, 0, 1, 2);
    if (second) draw_triangle(p, 2, 1, 3);
    return;
  }
  draw_triangle(p, 0, 1, 2);
}
