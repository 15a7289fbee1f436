// Projected primitives: textured triangles handed over in clip space for the wide surface, clipped against the
// wide view (so geometry beyond the 4:3 screen reaches the margins) and fanned into precise textured triangles.
#include <cmath>
#include <cstring>

#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Takes one triangle of X, Y, W, texture and colour values and turns it into screen-space
// triangles for the textured batcher. While draws are being queued, projected_oversize packs its
// arguments into a ring record and returns; otherwise it clips the triangle before the divide,
// divides by W and hands on one fan triangle at a time. Exact positions, texture coordinates and
// depths travel beside the integer arguments in shared fields of R, so these are filled before
// each batch call and invalidated at the end.
GlRenderer& R = gl_renderer;

constexpr int kValues = 8;        // X, Y, W, u, v, r, g, b
constexpr int kMaxVertices = 8;   // a triangle clipped by five planes

// Keeps the part of the polygon where a·X + b·Y + c·W + d ≥ 0, each new vertex interpolated linearly.
int clip(const double (*in)[kValues], int n, double (*out)[kValues], double a, double b, double c, double d) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const double* p = in[i];
    const double* q = in[(i + 1) % n];
    // Clipping happens before the division by W, where texture and colour values are still linear,
    // so the plain interpolation below remains correct in perspective.
    const double dp = a * p[0] + b * p[1] + c * p[2] + d, dq = a * q[0] + b * q[1] + c * q[2] + d;
    if (dp >= 0.0 && m < kMaxVertices) std::memcpy(out[m++], p, sizeof(double) * kValues);
    if ((dp >= 0.0) != (dq >= 0.0) && m < kMaxVertices) {
      // The two signs differ here, so dp - dq cannot be zero. With dp = 1 and dq = -3, t is 0.25:
      // the new vertex lies a quarter of the way from p to q.
      const double t = dp / (dp - dq);
      for (int k = 0; k < kValues; ++k) out[m][k] = p[k] + (q[k] - p[k]) * t;
      ++m;
    }
  }
  return m;
}

}  // namespace

int32_t gl_oversize_projection_ready() {
  const bool producer = gl_rt.mode != 0 && on_render_thread() == 0 && render_thread_held() == 0;
  const bool selected = producer ? gl_rt.queued_wide_selected != 0 : R.wide_current != 0;
  // The last three terms are the reverse of gl_cpu_authority: the projection is refused whenever
  // the CPU-side VRAM holds authority.
  return R.ready && selected && R.hd_texture_mode == 0 && R.cpu_auth_dual == 0 && R.mode24 == 0 ? 1 : 0;
}

int32_t projected_oversize(const double* vertices, uint32_t page, int32_t clut_x, int32_t clut_y, int32_t raw,
                           int32_t blend, int32_t perspective) {
  if (gl_should_queue()) {
    const uint32_t values[6] = {page & 0xFFFF, static_cast<uint32_t>(clut_x) & 0xFFFF,
                                static_cast<uint32_t>(clut_y) & 0xFFFF, static_cast<uint32_t>(raw),
                                static_cast<uint32_t>(blend), static_cast<uint32_t>(perspective)};
    if (uint8_t* p = render_ring_alloc(28, gl_record_draw_flags(), 24 * 8 + sizeof values)) {
      std::memcpy(p, vertices, 24 * 8);
      std::memcpy(p + 24 * 8, values, sizeof values);
      render_ring_commit();
      return 1;
    }
    // Reached when the ring gave no space: the triangle is then drawn directly instead of being
    // lost.
    gl_acquire_named("projected_oversize");
  }
  if (!R.ready) return 0;
  // Adding c turns a draw x into a wide-surface column. With c = 50, a width of 420 and a draw
  // area of 0 to 319, left is -51 and right is 371: the wider of both ranges plus one pixel each
  // side.
  const int32_t c = R.wide_view[1] + R.wide_margin - R.wide_display_x;
  const int32_t* a = R.draw_area;
  const double left = (-c < a[0] ? -c : a[0]) - 1;
  const double right = (a[2] + 1 > R.wide_width - c ? a[2] + 1 : R.wide_width - c) + 1;
  const double top = a[1] - 1, bottom = a[3] + 1;
  double buffers[2][kMaxVertices][kValues];
  std::memcpy(buffers[0], vertices, sizeof(double) * 3 * kValues);
  int n = 3;
  // W ≥ 1, X ≥ L·W, X ≤ R·W, Y ≥ top·W, Y ≤ bottom·W, in this order.
  const double planes[5][4] = {{0, 0, 1, -1}, {1, 0, -left, 0}, {-1, 0, right, 0}, {0, 1, -top, 0}, {0, -1, bottom, 0}};
  int from = 0;
  for (const auto& pl : planes) {
    n = clip(buffers[from], n, buffers[1 - from], pl[0], pl[1], pl[2], pl[3]);
    from = 1 - from;
    if (n < 3) break;
  }
  if (n < 3) {
    R.precise_valid = R.vertex_depths_valid = R.perspective_depths_valid = R.precise_uv_valid = 0;
    return 0;
  }
  int32_t bounds[4];
  // The texture limits come from the three original vertices, not the clipped ones, so every fan
  // triangle gets the same limits. They are stored as min u, min v, max u, max v, with fractions
  // cut off.
  for (int axis = 0; axis < 2; ++axis) {
    const double* v0 = vertices;
    double lo = v0[3 + axis], hi = v0[3 + axis];
    for (int i = 1; i < 3; ++i) {
      lo = vertices[i * kValues + 3 + axis] < lo ? vertices[i * kValues + 3 + axis] : lo;
      hi = vertices[i * kValues + 3 + axis] > hi ? vertices[i * kValues + 3 + axis] : hi;
    }
    bounds[axis] = static_cast<int32_t>(lo);
    bounds[axis + 2] = static_cast<int32_t>(hi);
  }
  const double (*poly)[kValues] = buffers[from];
  for (int k = 1; k + 1 < n; ++k) {
    const double* corner[3] = {poly[0], poly[k], poly[k + 1]};
    int32_t xs[3], ys[3], us[3], vs[3];
    float colours[9];
    for (int i = 0; i < 3; ++i) {
      const double* p = corner[i];
      // The first clip plane keeps W at about 1 or more, so this never divides by zero.
      const double x = p[0] / p[2], y = p[1] / p[2];
      R.precise_x[i] = static_cast<float>(x);
      R.precise_y[i] = static_cast<float>(y);
      xs[i] = static_cast<int32_t>(std::floor(x));
      ys[i] = static_cast<int32_t>(std::floor(y));
      R.vertex_depths[i] = static_cast<float>(1.0 / p[2]);
      R.precise_u[i] = static_cast<float>(p[3]);
      R.precise_v[i] = static_cast<float>(p[4]);
      us[i] = static_cast<int32_t>(p[3]);
      vs[i] = static_cast<int32_t>(p[4]);
      for (int ch = 0; ch < 3; ++ch) colours[3 * i + ch] = static_cast<float>(p[5 + ch]);
    }
    R.precise_valid = 1;
    R.vertex_depths_valid = perspective != 0 ? 1 : 0;
    R.precise_uv_valid = 1;
    gl_batch_textured_triangle(xs, ys, us, vs, colours, page, clut_x, clut_y, raw, blend, bounds);
    R.perspective_depths_valid = 0;
  }
  R.precise_valid = R.vertex_depths_valid = R.perspective_depths_valid = R.precise_uv_valid = 0;
  return 1;
}
