// The four triangle draw operations: native pass, high-resolution pass and wide pass, then the one-shot
// precise-vertex and depth inputs are dropped.
#include "gpu/soft/triangle_raster.h"

namespace {

// Compares the two products of the cross product taken from p[0]; they are equal when the points
// lie on one line or coincide. For (0,0), (2,2), (4,4) both are 8. Widening to 64 bits comes
// before the subtraction, so far-apart int32 coordinates do not overflow it.
bool zero_area(const TriPoint p[3]) {
  const int64_t a = (static_cast<int64_t>(p[1].x) - p[0].x) * (static_cast<int64_t>(p[2].y) - p[0].y);
  const int64_t b = (static_cast<int64_t>(p[2].x) - p[0].x) * (static_cast<int64_t>(p[1].y) - p[0].y);
  return a == b;
}

// Every draw operation ends here, also when a textured triangle was skipped for zero area;
// otherwise the flags would apply this triangle's precise vertices and depths to the next one.
// Only the flags are reset, the values stay behind.
void clear_one_shots() {
  sw_state.precise_valid = 0;
  sw_state.depth_valid = 0;
}

// Vertices of the high-resolution pass.
void hires_points(const TriPoint p[3], TriPoint out[3]) {
  const int32_t s = sw_state.hires.scale;
  for (int i = 0; i < 3; ++i) {
    // The precise vertices replace p entirely, so p matters here only when the flag is off.
    if (sw_state.precise_valid) {
      out[i].x = sw_scale_precise(sw_state.precise_x[i], s);
      out[i].y = sw_scale_precise(sw_state.precise_y[i], s);
    } else {
      out[i].x = p[i].x * s;
      out[i].y = p[i].y * s;
    }
  }
}

// Vertices of the wide pass: shifted by O, stretched about the display centre for backdrop classes.
void wide_points(const TriPoint p[3], TriPoint out[3]) {
  const int32_t s = sw_state.hires.scale;
  const int32_t shift = sw_wide_shift();
  // Precise vertices take no stretch. The shift is in native pixels and is added after scaling,
  // hence its own factor s.
  if (sw_state.precise_valid) {
    for (int i = 0; i < 3; ++i) {
      out[i].x = sw_scale_precise(sw_state.precise_x[i], s) + shift * s;
      out[i].y = sw_scale_precise(sw_state.precise_y[i], s);
    }
    return;
  }
  const WideStretch stretch = sw_wide_stretch();
  for (int i = 0; i < 3; ++i) {
    // Stretch works on native x, so it comes before shift and scale. Unstretched x = 10 with shift
    // 53 and scale 2 gives (10 + 53) * 2 = 126.
    const int32_t x = stretch.eligible ? sw_stretch_x(stretch, p[i].x) : p[i].x;
    out[i].x = (x + shift) * s;
    out[i].y = p[i].y * s;
  }
}

// Runs fill(target, points) for each pass that exists.
template <typename Fill>
void for_each_pass(const TriPoint p[3], Fill fill) {
  // The passes are independent: each is skipped when its buffer is absent. The native pass takes
  // the caller's integer points even when precise ones are valid; q is rebuilt for each of the
  // other two.
  if (sw_state.vram) fill(sw_native_target(), p);
  TriPoint q[3];
  if (sw_state.hires.pixels) {
    hires_points(p, q);
    fill(sw_hires_target(), q);
  }
  if (sw_wide.current) {
    wide_points(p, q);
    fill(sw_wide_target(), q);
  }
}

// The box is computed once from the native vertices and shared by all passes, so it has to be
// ready before for_each_pass. It reads depth_valid, which clear_one_shots resets afterwards.
void prepare_textured(const TriPoint p[3], const int32_t u[3], const int32_t v[3]) {
  if (sw_state.texture_filter) sw_state.uv_box = sw_triangle_uv_box(p, u, v, sw_state.depth_valid);
}

}  // namespace

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
  const TriPoint p[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
  // Only the low 16 bits of the colour are kept.
  const uint16_t c = static_cast<uint16_t>(colour);
  for_each_pass(p, [c](const RasterTarget& t, const TriPoint* q) { sw_raster_flat_triangle(t, q, c); });
  clear_one_shots();
}

void sw_draw_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                             int32_t y2, uint32_t c2) {
  const TriPoint p[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
  const uint16_t c[3] = {static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), static_cast<uint16_t>(c2)};
  for_each_pass(p, [&c](const RasterTarget& t, const TriPoint* q) { sw_raster_shaded_triangle(t, q, c); });
  clear_one_shots();
}

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, uint32_t texpage) {
  const TriPoint p[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
  const int32_t u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  // The test uses the native points, so a triangle that is degenerate there is dropped from the
  // scaled passes too, even if its precise vertices would span an area.
  if (!zero_area(p)) {
    prepare_textured(p, u, v);
    const int depth = sw_state.depth_valid;
    const float q[3] = {sw_state.q[0], sw_state.q[1], sw_state.q[2]};
    for_each_pass(p, [&](const RasterTarget& t, const TriPoint* pts) {
      sw_raster_textured_triangle(t, pts, u, v, clut_x, clut_y, texpage, depth, q);
    });
  }
  clear_one_shots();
}

void sw_draw_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                      uint32_t texpage, int raw) {
  const TriPoint p[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
  const int32_t u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  if (!zero_area(p)) {
    prepare_textured(p, u, v);
    const uint32_t colours[3] = {c0, c1, c2};
    int32_t rgb[3][3];
    for (int i = 0; i < 3; ++i) {
      // Here colours hold eight bits per channel with red lowest, unlike the packed five-bit
      // fields of the shaded triangle. The top five bits are kept: 0x80 becomes 16, the modulation
      // that leaves a texel channel unchanged.
      rgb[i][0] = static_cast<int32_t>((colours[i] >> 3) & 0x1F);
      rgb[i][1] = static_cast<int32_t>((colours[i] >> 11) & 0x1F);
      rgb[i][2] = static_cast<int32_t>((colours[i] >> 19) & 0x1F);
    }
    const int depth = sw_state.depth_valid;
    const float q[3] = {sw_state.q[0], sw_state.q[1], sw_state.q[2]};
    for_each_pass(p, [&](const RasterTarget& t, const TriPoint* pts) {
      sw_raster_textured_shaded_triangle(t, pts, u, v, rgb, clut_x, clut_y, texpage, raw, depth, q);
    });
  }
  clear_one_shots();
}
