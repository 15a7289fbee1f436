/*
 * Sends the renderer what whole-pixel vertices cannot carry: sub-pixel positions and per-vertex
 * depths for the triangle about to be drawn. gpu_set_triangle_precision comes first and
 * gpu_set_texture_depths after it, because the first clears the depths that the second sets. Both
 * re-read the vertex words in gp0_cmd_buf by index and look up precise data by the address each
 * word came from. gpu_projected_oversize_polygon is a separate path that draws a whole textured
 * polygon itself or returns 0 to leave it to the normal one. The switches and counters live in
 * g_p.
 */
#include "gpu/commands/triangle_precision.h"

#include <algorithm>
#include <cmath>

#include "core/mod_ram.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/renderer_services.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gte/frame_widening.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"

namespace {

struct PrecisionSwitches {
  int projection_correction;
  int perspective_texturing;
  // Counts vertices, not triangles, and starts again from zero at each call of
  // gpu_set_projection_correction.
  uint64_t corrected;
  uint64_t perspective_triangles;
  // Each call of gpu_set_texture_depths adds one to attempts and one to exactly one of the other
  // four, so those four add up to attempts.
  uint64_t attempts, armed, no_correction, no_source, no_depth;
};
PrecisionSwitches g_p{};

}  // namespace

// Four features share this tracking and it stays on while one of them wants it, so the setters
// below call this after changing their switch.
void gpu_precision_reevaluate() {
  const bool on = g_p.perspective_texturing || gte_geometry_correction_enabled() || frame_widening.precise_nclip ||
                  g_p.projection_correction;
  pgxp_set_enabled(on);
}

namespace {

bool wide_unclamp_possible() {
  return g_p.projection_correction && ws_engine.mode == 2 && !ws_frame_is_2d() && ws_extra_per_side() > 0;
}

// The vertex history's candidate for each vertex word, chosen against the other vertices' single candidates;
// frame generation gets their keys, view-space positions and scales with the triangle's screen position.
void frame_generation_step(const int index[3], const int32_t xs[3], const int32_t ys[3]) {
  GteVertexHistoryRecord cand[3][2];
  int n[3];
  for (int i = 0; i < 3; ++i) n[i] = gte_vertex_history_lookup(gpu_state.gp0_cmd_buf[index[i] & 15], cand[i]);
  uint32_t keys[3] = {};
  int32_t view[9] = {}, h[3] = {};
  for (int i = 0; i < 3; ++i) {
    const GteVertexHistoryRecord* pick = n[i] == 1 ? &cand[i][0] : nullptr;
    // Two candidates are settled by a vertex that has only one: first by an equal word, then by
    // the nearest z. With a neighbour at z 500 and candidates at 900 and 520, the second wins; a
    // tie keeps the first.
    if (n[i] == 2) {
      for (int j = 0; j < 3 && pick == nullptr; ++j) {
        if (j == i || n[j] != 1) continue;
        for (int k = 0; k < 2 && pick == nullptr; ++k) {
          if (cand[i][k].word == cand[j][0].word) pick = &cand[i][k];
        }
      }
      for (int j = 0; j < 3 && pick == nullptr; ++j) {
        if (j == i || n[j] != 1) continue;
        const int64_t z = cand[j][0].z;
        pick = std::abs(cand[i][1].z - z) < std::abs(cand[i][0].z - z) ? &cand[i][1] : &cand[i][0];
      }
    }
    // A vertex left unresolved is still sent, with its key, position and scale at zero.
    if (pick == nullptr) continue;
    keys[i] = pick->key;
    view[3 * i] = pick->x;
    view[3 * i + 1] = pick->y;
    view[3 * i + 2] = pick->z;
    h[i] = pick->h;
  }
  renderer_services.frame_generation_hint(keys, view, h, xs, ys);
}

}  // namespace

void gpu_set_projection_correction(int flag) {
  g_p.projection_correction = flag ? 1 : 0;
  g_p.corrected = 0;
  pgxp_set_projection_correction(g_p.projection_correction != 0);
  gpu_precision_reevaluate();
}

int gpu_projection_correction_stats(uint64_t* corrected) {
  if (corrected) *corrected = g_p.corrected;
  return g_p.projection_correction;
}

void gpu_set_perspective_texturing(int flag) {
  g_p.perspective_texturing = flag ? 1 : 0;
  gpu_precision_reevaluate();
}

int gpu_perspective_texturing() { return g_p.perspective_texturing; }
bool gpu_texture_correction_on() { return g_p.perspective_texturing != 0; }
uint64_t gpu_perspective_triangle_count() { return g_p.perspective_triangles; }

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth) {
  if (attempts) *attempts = g_p.attempts;
  if (armed) *armed = g_p.armed;
  if (no_correction) *no_correction = g_p.no_correction;
  if (no_source) *no_source = g_p.no_source;
  if (no_depth) *no_depth = g_p.no_depth;
}

// xs and ys are the final screen positions; the positions in the command are decoded again here,
// because precise data is looked up with those.
void gpu_set_triangle_precision(int index0, int index1, int index2, const int32_t xs[3], const int32_t ys[3]) {
  const bool wants = renderer_flags.wants_precise_vertices != 0;
  const int index[3] = {index0, index1, index2};
  if (renderer_id() == RendererKind::opengl) {
    int32_t wx[3], wy[3];
    for (int i = 0; i < 3; ++i) gpu_decode_vertex(gpu_state.gp0_cmd_buf[index[i] & 15], &wx[i], &wy[i]);
    const auto [x0, x1] = std::minmax({wx[0], wx[1], wx[2]});
    const auto [y0, y1] = std::minmax({wy[0], wy[1], wy[2]});
    renderer_services.note_wide_triangle_recovery(wide_unclamp_possible() && (x1 - x0 >= 1024 || y1 - y0 >= 512));
    const int32_t generation = renderer_flags.frame_generation;
    if (generation != gte_vertex_history_enabled()) gte_set_vertex_history(generation);
    if (gte_vertex_history_enabled()) frame_generation_step(index, xs, ys);
  }
  // Clears what the previous triangle set, so that a triangle without depths does not inherit
  // them.
  renderer_set_vertex_depths(0, 0, 0, 0);
  if (wants) renderer_set_perspective_depths(0, 0, 0, 0);
  const bool geometry = gte_geometry_correction_enabled();
  if (!g_p.projection_correction && !geometry) {
    renderer_set_precise_vertices(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const GpuState& s = gpu_state;
  int32_t px[3], py[3], raw_x[3], raw_y[3];
  uint16_t z[3] = {0, 0, 0};
  uint8_t resolved[3] = {0, 0, 0};
  bool precise = false;
  for (int i = 0; i < 3; ++i) {
    const uint32_t w = s.gp0_cmd_buf[index[i] & 15];
    int32_t x, y;
    gpu_decode_vertex(w, &x, &y);
    const uint32_t address =
        s.gp0_cmd_source_addr == GP0_NO_SOURCE ? GP0_NO_SOURCE : s.gp0_cmd_source_addr + 4u * index[i];
    raw_x[i] = x;
    raw_y[i] = y;
    int32_t vx = x * 65536, vy = y * 65536;
    if (geometry && pgxp_vertex_lookup(address, w, x, y, &vx, &vy, &z[i])) {
      precise = true;
      resolved[i] = 1;
    }
    // An x of exactly 1023 or -1024 may have been clamped. The looked-up x replaces it only when
    // it has a depth, lies within 4096 pixels, agrees in whole y and lies beyond the same limit:
    // for 1023, a value of 1100 is taken and 1023.5 is not.
    if (wide_unclamp_possible() && address != GP0_NO_SOURCE && (x == 1023 || x == -1024)) {
      int32_t qx = 0, qy = 0;
      uint16_t qz = 0;
      if (gte_precise_word_lookup(address, w, &qx, &qy, &qz) && qz != 0 && qx > -4096 * 65536 &&
          qx < 4096 * 65536 && (qy >> 16) == y &&
          ((x == 1023 && qx >= 1024 * 65536) || (x == -1024 && qx < -1024 * 65536))) {
        vx = qx;
        ++g_p.corrected;
        precise = true;
      }
    }
    // Moves the precise position by the same whole pixels that the widescreen code and the draw
    // offset moved the vertex: x 100, precise 100.25 and final 140 give 140.25.
    px[i] = vx + (xs[i] - x) * 65536;
    py[i] = vy + (ys[i] - y) * 65536;
  }
  if (geometry) {
    pgxp_count_triangle(resolved[0] + resolved[1] + resolved[2]);
    PgxpTriangleRecord rec{};
    for (int i = 0; i < 3; ++i) {
      rec.index[i] = index[i];
      rec.raw_x[i] = raw_x[i];
      rec.raw_y[i] = raw_y[i];
      rec.px[i] = px[i];
      rec.py[i] = py[i];
      rec.z[i] = z[i];
      rec.resolved[i] = resolved[i];
    }
    rec.frame = gpu_frame_number();
    rec.source = s.gp0_cmd_source_addr;
    rec.opcode = s.gp0_cmd_buf[0] >> 24;
    pgxp_tri_ring_push(rec);
  }
  // All three depths must be known, otherwise perspective is left off for the whole triangle.
  const bool depths = z[0] != 0 && z[1] != 0 && z[2] != 0 && wants;
  if (precise || depths) {
    renderer_set_precise_vertices(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    if (depths) renderer_set_perspective_depths(1, z[0], z[1], z[2]);
  } else {
    renderer_set_precise_vertices(0, 0, 0, 0, 0, 0, 0);
  }
}

void gpu_set_texture_depths(int index0, int index1, int index2) {
  renderer_set_vertex_depths(0, 0, 0, 0);
  ++g_p.attempts;
  const GpuState& s = gpu_state;
  if (!g_p.perspective_texturing) {
    ++g_p.no_correction;
    return;
  }
  if (s.gp0_cmd_source_addr == GP0_NO_SOURCE) {
    ++g_p.no_source;
    return;
  }
  const int index[3] = {index0, index1, index2};
  float w[3];
  for (int i = 0; i < 3; ++i) {
    const uint32_t word = s.gp0_cmd_buf[index[i] & 15];
    uint16_t z = 0;
    if (!gte_precise_word_lookup(bus_word_offset(s.gp0_cmd_source_addr + 4u * index[i]), word, nullptr, nullptr,
                                 &z) ||
        z == 0) {
      // One vertex without a depth gives up the whole triangle; the depths stay cleared from the
      // top of the function.
      ++g_p.no_depth;
      return;
    }
    w[i] = 1.0f / static_cast<float>(z);
  }
  // Reciprocal depths are scaled so that the nearest vertex gets 1: depths 200, 400 and 800 become
  // 1, 0.5 and 0.25.
  const float m = std::max({w[0], w[1], w[2]});
  if (m > 0) {
    renderer_set_vertex_depths(1, w[0] / m, w[1] / m, w[2] / m);
    ++g_p.armed;
    ++g_p.perspective_triangles;
  } else {
    ++g_p.no_depth;
  }
}

int gpu_projected_oversize_polygon() {
  // Needs the OpenGL renderer's oversize surface in native-wide mode; nothing else draws this way.
  GpuState& s = gpu_state;
  if (!pgxp_projection_correction() || !g_p.projection_correction || ws_engine.mode != 2 || ws_frame_is_2d() ||
      ws_extra_per_side() <= 0 || renderer_id() != RendererKind::opengl || !renderer_services.oversize_projection_ready() ||
      s.gp0_cmd_source_addr == GP0_NO_SOURCE) {
    return 0;
  }
  const uint32_t* b = s.gp0_cmd_buf;
  const uint32_t op = b[0] >> 24;
  const bool shaded = op & 0x10u, quad = op & 0x08u;
  const int stride = shaded ? 3 : 2, count = quad ? 4 : 3;
  // Each row is x, y, w, u, v and three colour parts from 0 to 1. The rows are contiguous, so a
  // pointer to the first value passes a triangle as three rows of eight.
  double v[4][8];
  bool at_limit = false;
  for (int i = 0; i < count; ++i) {
    const int vertex = 1 + i * stride;  // the vertex word; a shaded vertex's colour is the word before it
    double x = 0, y = 0, w = 0, n = 0;
    if (!pgxp_projection_lookup(s.gp0_cmd_source_addr + 4u * static_cast<uint32_t>(vertex), b[vertex], &x, &y, &w,
                                &n)) {
      return 0;
    }
    int32_t wx, wy;
    gpu_decode_vertex(b[vertex], &wx, &wy);
    const uint32_t colour = shaded ? b[vertex - 1] : b[0];
    const uint32_t uv = b[vertex + 1];
    // x and y are still multiplied by w, so the offset is too: 600 with w 2 and offset 10 gives
    // 620, and 620 / 2 is 300 + 10.
    v[i][0] = x + w * s.draw_offset_x;
    v[i][1] = y + w * s.draw_offset_y;
    v[i][2] = w;
    v[i][3] = uv & 0xFFu;
    v[i][4] = (uv >> 8) & 0xFFu;
    v[i][5] = (colour & 0xFFu) / 255.0;
    v[i][6] = ((colour >> 8) & 0xFFu) / 255.0;
    v[i][7] = ((colour >> 16) & 0xFFu) / 255.0;
    if (w < n || wy == 1023 || wy == -1024 || wx == 1023 || wx == -1024) at_limit = true;
  }
  // With no vertex at a limit the ordinary path draws the polygon. This function has not written
  // to gpu_state yet, so returning 0 leaves nothing to undo.
  if (!at_limit) return 0;
  const uint32_t page_word = b[(shaded ? 1 + 3 : 1 + 2) + 1] >> 16;  // second vertex's texture word, upper half
  // decode does not run for a polygon drawn here, so the page attribute is stored at this point,
  // before semi_transparency is read for the blend mode below.
  s.texpage_x = page_word & 0xFu;
  s.texpage_y = (page_word >> 4) & 1u;
  s.semi_transparency = (page_word >> 5) & 3u;
  s.texpage_colors = (page_word >> 7) & 3u;
  gpu_status_changed();
  const uint32_t clut = b[2] >> 16;
  const int32_t clut_x = static_cast<int32_t>((clut & 0x3Fu) * 16), clut_y = static_cast<int32_t>((clut >> 6) & 0x1FFu);
  const int raw = (b[0] >> 24) & 1u;
  const int semi = (b[0] >> 25) & 1u ? static_cast<int>(s.semi_transparency) : -1;
  renderer_services.projected_oversize(&v[0][0], page_word, clut_x, clut_y, raw, semi, g_p.perspective_texturing);
  if (quad) {
    double second[3][8];
    // Same vertex order, 2, 1, 3, as the second half of a quad in gp0_polygon.
    for (int k = 0; k < 8; ++k) {
      second[0][k] = v[2][k];
      second[1][k] = v[1][k];
      second[2][k] = v[3][k];
    }
    renderer_services.projected_oversize(&second[0][0], page_word, clut_x, clut_y, raw, semi, g_p.perspective_texturing);
  }
  return 1;
}
