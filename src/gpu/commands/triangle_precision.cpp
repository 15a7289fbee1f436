#include "gpu/commands/triangle_precision.h"

#include <algorithm>

#include "core/mod_ram.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"
#include "render_gl/gl_backend.h"

namespace {

struct PrecisionSwitches {
  int projection_correction;
  int perspective_texturing;
  uint64_t corrected;
  uint64_t perspective_triangles;
  uint64_t attempts, armed, no_correction, no_source, no_depth;
};
PrecisionSwitches g_p{};

void reevaluate_tracking() {
  const bool on = g_p.perspective_texturing || gte_geometry_correction_enabled() || ws_engine.precise_nclip ||
                  g_p.projection_correction;
  pgxp_set_enabled(on);
}

bool wide_unclamp_possible() {
  return g_p.projection_correction && ws_engine.mode == 2 && !ws_frame_is_2d() && ws_extra_per_side() > 0;
}

}  // namespace

void gpu_set_projection_correction(int flag) {
  g_p.projection_correction = flag ? 1 : 0;
  g_p.corrected = 0;
  pgxp_set_projection_correction(g_p.projection_correction != 0);
  reevaluate_tracking();
}

int gpu_projection_correction_stats(uint64_t* corrected) {
  if (corrected) *corrected = g_p.corrected;
  return g_p.projection_correction;
}

void gpu_set_perspective_texturing(int flag) {
  g_p.perspective_texturing = flag ? 1 : 0;
  reevaluate_tracking();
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

void gpu_set_triangle_precision(int index0, int index1, int index2, const int32_t xs[3], const int32_t ys[3]) {
  const bool wants = gl_wants_pgxp();
  renderer_set_vertex_depths(0, 0, 0, 0);
  if (wants) renderer_set_perspective_depths(0, 0, 0, 0);
  const bool geometry = gte_geometry_correction_enabled();
  if (!g_p.projection_correction && !geometry) {
    renderer_set_precise_vertices(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const GpuState& s = gpu_state;
  const int index[3] = {index0, index1, index2};
  int32_t px[3], py[3];
  uint16_t z[3] = {0, 0, 0};
  bool precise = false;
  for (int i = 0; i < 3; ++i) {
    const uint32_t w = s.gp0_cmd_buf[index[i] & 15];
    int32_t x, y;
    gpu_decode_vertex(w, &x, &y);
    const uint32_t address =
        s.gp0_cmd_source_addr == GP0_NO_SOURCE ? GP0_NO_SOURCE : s.gp0_cmd_source_addr + 4u * index[i];
    int32_t vx = x * 65536, vy = y * 65536;
    if (geometry && pgxp_vertex_lookup(address, w, x, y, &vx, &vy, &z[i])) precise = true;
    if (wide_unclamp_possible() && address != GP0_NO_SOURCE && (x == 1023 || x == -1024)) {
      int32_t qx = 0, qy = 0;
      uint16_t qz = 0;
      if (gte_precise_word_lookup(address, w, &qx, &qy, &qz) && qz != 0 && qx > -4096 * 65536 &&
          qx < 4096 * 65536 && qy == y && ((x == 1023 && qx >= 1024 * 65536) || (x == -1024 && qx < -1024 * 65536))) {
        vx = qx;
        ++g_p.corrected;
        precise = true;
      }
    }
    px[i] = vx + (xs[i] - x) * 65536;
    py[i] = vy + (ys[i] - y) * 65536;
  }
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
      ++g_p.no_depth;
      return;
    }
    w[i] = 1.0f / static_cast<float>(z);
  }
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
  if (!pgxp_projection_correction() || !g_p.projection_correction || ws_engine.mode != 2 || ws_frame_is_2d() ||
      ws_extra_per_side() <= 0 || renderer_id() != 1 || gpu_state.gp0_cmd_source_addr == GP0_NO_SOURCE) {
    return 0;
  }
  return 0;
}
