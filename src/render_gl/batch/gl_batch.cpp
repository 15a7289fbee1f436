// Collecting primitives into the flat and the textured batch: vertex formats, batch keys, texel bounds, the
// texture read check and the primitive bounds that keep the 16-bit copy and the dirty area current.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu/line_walk.h"
#include "hdtex/texpack.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

GlRenderer& R = gl_renderer;

constexpr float kInv255 = 1.0f / 255.0f;

float channel5(uint32_t colour, int shift) { return static_cast<float>(((colour >> shift) & 31) * 8) * kInv255; }

GlFlatVertex flat_vertex(float x, float y, uint16_t colour, float code) {
  return GlFlatVertex{x, y, channel5(colour, 0), channel5(colour, 5), channel5(colour, 10), code};
}

void flush_flat_at(int32_t site) {
  if (R.flat_count == 0) return;
  gl_note_break_site(1, site);
  gl_flush_flat_batch();
}

void flush_textured_at(int32_t site) {
  if (R.tex_count == 0) return;
  gl_note_break_site(0, site);
  gl_flush_textured_batch();
}

// The 3D flag of a triangle: bloom-source flagging is on and it carries precise vertices with perspective depths.
int32_t triangle_3d() {
  return R.post_mask_demand != 0 && R.precise_valid != 0 && R.perspective_depths_valid != 0 ? 1 : 0;
}

// Takes the flat batch's key for a primitive, flushing first when it differs or capacity runs out.
void flat_key(int lines, int32_t blend, int32_t set_mask, int32_t key_site, int32_t capacity_site, int32_t room,
              int32_t depth_mode = 0, int32_t stretch_class = 0) {
  if (R.flat_count > 0 && (R.flat_lines != lines || R.flat_blend != blend || R.flat_set_mask != set_mask ||
                           R.flat_class != stretch_class || R.flat_depth_mode != depth_mode)) {
    flush_flat_at(key_site);
  }
  if (R.flat_count > kGlBatchCapacity - room) flush_flat_at(capacity_site);
  R.flat_lines = lines;
  R.flat_blend = blend;
  R.flat_set_mask = set_mask;
  R.flat_class = stretch_class;
  R.flat_depth_mode = depth_mode;
}

// The x of a triangle's three corners as the batch will hold them.
void corner_xs(const int32_t xs[3], float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = R.precise_valid ? R.precise_x[i] : static_cast<float>(xs[i]);
}

// The depth mode of the next triangle (1 depth-tested, else 0); a depth-tested one runs the depth-clear check.
int32_t triangle_depth_mode(int32_t blend) {
  if (pgxp_depth_tested(blend, R.perspective_depths) == 0) return 0;
  pgxp_depth_clear_check();
  return 1;
}

// The direction of a texel coordinate across the triangle: the sign that decides which bound is not sampled.
int32_t texel_direction(const int32_t xs[3], const int32_t ys[3], const int32_t t[3], int64_t area) {
  if (area == 0) return 0;
  const int64_t nx = int64_t{t[1]} * (ys[2] - ys[0]) + int64_t{t[0]} * (ys[1] - ys[2]) - int64_t{t[2]} * (ys[1] - ys[0]);
  const int64_t ny = int64_t{t[2]} * (xs[1] - xs[0]) + int64_t{t[1]} * (xs[0] - xs[2]) + int64_t{t[0]} * (xs[2] - xs[1]);
  int64_t s = nx == 0 ? ny : (ny != 0 ? 0 : nx);
  if (area < 0) s = -s;
  return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

void axis_bounds(int32_t lo, int32_t hi, int32_t direction, int32_t* out_lo, int32_t* out_hi) {
  if (direction > 0 && lo < hi) --hi;
  if (direction < 0 && lo < hi) ++lo;
  if ((lo & ~255) != (hi & ~255)) {
    lo = 0;
    hi = 255;
  } else {
    lo &= 255;
    hi &= 255;
  }
  *out_lo = lo;
  *out_hi = hi;
}

}  // namespace

void gl_note_break_site(int table, int32_t id) {
  GlBreakSites& t = R.break_sites[table == 0 ? 0 : 1];
  for (int i = 0; i < 128; ++i) {
    const int slot = (id + i) & 127;
    if (t.id[slot] == id) {
      ++t.count[slot];
      return;
    }
    if (t.id[slot] == 0) {
      t.id[slot] = id;
      t.count[slot] = 1;
      return;
    }
  }
}

void gl_flush_batches(int32_t site) {
  flush_flat_at(site);
  flush_textured_at(site);
}

void gl_flush_line_batch() {
  if (R.flat_count > 0 && R.flat_lines) flush_flat_at(kSiteLineFlush);
}

void gl_line_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float out[12]) {
  float ax = static_cast<float>(x0) + 0.5f, ay = static_cast<float>(y0) + 0.5f;
  float bx = static_cast<float>(x1) + 0.5f, by = static_cast<float>(y1) + 0.5f;
  const float dx = bx - ax, dy = by - ay;
  float ex, ey, wx, wy;
  if (std::fabs(dy) <= std::fabs(dx)) {
    const float s = dx < 0.0f ? -0.5f : 0.5f;
    ex = s;
    ey = dx == 0.0f ? 0.0f : dy * s / dx;
    wx = 0.0f;
    wy = 0.5f;
  } else {
    const float s = dy < 0.0f ? -0.5f : 0.5f;
    ex = dx * s / dy;
    ey = s;
    wx = 0.5f;
    wy = 0.0f;
  }
  ax -= ex;
  ay -= ey;
  bx += ex;
  by += ey;
  const float v[12] = {ax - wx, ay - wy, bx - wx, by - wy, ax + wx, ay + wy,
                       bx - wx, by - wy, ax + wx, ay + wy, bx + wx, by + wy};
  for (int i = 0; i < 12; ++i) out[i] = v[i];
}

namespace {

bool boxes_meet(const int32_t a[4], const int32_t b[4]) {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

void box_merge(int32_t into[4], const int32_t b[4]) {
  into[0] = std::min(into[0], b[0]);
  into[1] = std::min(into[1], b[1]);
  into[2] = std::max(into[2], b[2]);
  into[3] = std::max(into[3], b[3]);
}

// Two corners in common: the triangle shares an edge with the last one (a quad's second triangle does), and GL's
// fill rule gives the two no pixel in common.
bool shares_an_edge(const int32_t xs[3], const int32_t ys[3]) {
  int same = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) same += xs[i] == R.half_last_xy[2 * j] && ys[i] == R.half_last_xy[2 * j + 1] ? 1 : 0;
  }
  return same >= 2;
}

}  // namespace

void gl_half_blend_step(int table, const int32_t xs[3], const int32_t ys[3], int count, int32_t blend) {
  if (blend != 0 || R.surface_scale != 1 || R.internal_scale != 1 || R.hires_window != 0) return;
  const int32_t slack = R.precise_valid ? 1 : 0;
  int32_t box[4] = {xs[0], ys[0], xs[0], ys[0]};
  for (int i = 1; i < count; ++i) {
    const int32_t corner[4] = {xs[i], ys[i], xs[i], ys[i]};
    box_merge(box, corner);
  }
  box[2] += slack;
  box[3] += slack;
  const bool triangle = count == 3;
  const bool partner = triangle && R.half_last_valid && R.half_last_triangle && shares_an_edge(xs, ys);
  bool meets = R.half_box_valid && boxes_meet(box, R.half_box);
  if (!partner) meets = meets || (R.half_last_valid && boxes_meet(box, R.half_last));
  if (meets) {
    if (table == 1) flush_flat_at(kSiteHalfBlend);
    else flush_textured_at(kSiteHalfBlendTextured);
  }
  if (R.half_last_valid) {
    if (R.half_box_valid) box_merge(R.half_box, R.half_last);
    else std::copy(R.half_last, R.half_last + 4, R.half_box);
    R.half_box_valid = 1;
  }
  std::copy(box, box + 4, R.half_last);
  for (int i = 0; i < count && i < 3; ++i) {
    R.half_last_xy[2 * i] = xs[i];
    R.half_last_xy[2 * i + 1] = ys[i];
  }
  R.half_last_valid = 1;
  R.half_last_triangle = triangle ? 1 : 0;
}

namespace {

// The console's walk of a flat line at 1x as strips: runs of its points that one parallelogram, one pixel across
// the minor axis and ending half-way between points along the major one, covers exactly. Within a run every point
// lies at least 1/64 of a pixel inside the strip and its neighbours across the minor axis as far outside, more
// than GL's sub-pixel grid moves an edge, so GL's coverage is the walk's. emit(corners) gets the 4 corners of each
// strip (x, y pairs: start low, end low, start high, end high); returns the number of strips, -1 when the walk
// does not advance the major axis by one at every step (then nothing was emitted).
template <typename Emit>
int line_strips(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Emit emit) {
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  const bool x_major = dx >= dy;
  const int64_t n = x_major ? dx : dy, d = x_major ? dy : dx;
  const int32_t m0 = x_major ? x0 : y0, v0 = x_major ? y0 : x0;
  const int32_t sm = (x_major ? x1 >= x0 : y1 >= y0) ? 1 : -1, sv = (x_major ? y1 >= y0 : x1 >= x0) ? 1 : -1;
  const auto strip = [&](int64_t ka, int64_t kb, int64_t e_min, int64_t e_max) {
    // Minor-axis centre of the points' band: f(K) = v0 + sv·d·K/n + c, c centring the run's errors E/n.
    const double c = n == 0 ? 0.5 : static_cast<double>(e_min + e_max) / (2.0 * static_cast<double>(n)) + 0.5;
    const double slope = n == 0 ? 0.0 : static_cast<double>(sv * d) / static_cast<double>(n);
    float corners[8];
    const double ks[2] = {static_cast<double>(ka) - 0.5, static_cast<double>(kb) + 0.5};
    for (int end = 0; end < 2; ++end) {
      const double major = m0 + sm * ks[end], top = v0 + slope * ks[end] + c;
      for (int side = 0; side < 2; ++side) {
        const double minor = side == 0 ? top - 1.0 : top;
        corners[4 * side + 2 * end] = static_cast<float>(x_major ? major : minor);
        corners[4 * side + 2 * end + 1] = static_cast<float>(x_major ? minor : major);
      }
    }
    emit(corners);
  };
  int strips = 0;
  bool steady = true;
  int64_t ka = 0, k = 0, e_min = 0, e_max = 0;
  int32_t previous = m0;
  line_walk(x0, y0, x1, y1, [&](int32_t x, int32_t y, int64_t step, bool) {
    const int32_t major = x_major ? x : y, minor = x_major ? y : x;
    if (step > 0 && major - previous != sm) steady = false;
    previous = major;
    k = step;
    const int64_t e = int64_t{minor - v0} * n - int64_t{sv} * d * step;
    if (step == 0) {
      e_min = e_max = e;
      return;
    }
    const int64_t lo = e < e_min ? e : e_min, hi = e > e_max ? e : e_max;
    if ((hi - lo) * 64 > n * 62) {
      if (steady) strip(ka, step - 1, e_min, e_max);
      ++strips;
      ka = step;
      e_min = e_max = e;
    } else {
      e_min = lo;
      e_max = hi;
    }
  });
  if (!steady) return -1;
  strip(ka, k, e_min, e_max);
  return strips + 1;
}

}  // namespace

void gl_note_primitive_bounds(const int32_t xs[3], const int32_t ys[3], int count) {
  ++R.primitive_bounds;
  int32_t bx0 = xs[0], by0 = ys[0], bx1 = xs[0], by1 = ys[0];
  for (int i = 1; i < count; ++i) {
    bx0 = xs[i] < bx0 ? xs[i] : bx0;
    by0 = ys[i] < by0 ? ys[i] : by0;
    bx1 = xs[i] > bx1 ? xs[i] : bx1;
    by1 = ys[i] > by1 ? ys[i] : by1;
  }
  if (R.precise_valid) {
    ++bx1;
    ++by1;
  }
  const int32_t* a = R.draw_area;
  const int32_t x0 = a[0] > bx0 ? a[0] : bx0, y0 = a[1] > by0 ? a[1] : by0;
  const int32_t x1 = a[2] < bx1 ? a[2] : bx1, y1 = a[3] < by1 ? a[3] : by1;
  const int32_t cx0 = x0 > 0 ? x0 : 0, cy0 = y0 > 0 ? y0 : 0;
  const int32_t cx1 = x1 < 1023 ? x1 : 1023, cy1 = y1 < 511 ? y1 : 511;
  const bool empty = cx1 < cx0 || cy1 < cy0;
  if (!empty) {
    gl_rect_merge(&R.stale16, cx0, cy0, cx1, cy1);
    if (R.internal_scale > 1) gl_rect_merge(&R.hr_drawn_rect, cx0, cy0, cx1, cy1);
    // Drawn without mask checking, the mask bit reaches colour alpha only (a pixel of slack for precise vertices).
    if (!R.check_mask) gl_note_stale_vram_stencil(cx0 - 1, cy0 - 1, cx1 + 1, cy1 + 1);
  }
  if (!gl_cpu_authority()) {
    if (!empty) gl_rect_merge(&R.gpu_dirty_rect, cx0, cy0, cx1, cy1);
    R.gpu_dirty = 1;
  }
  gl_log_coherence(5, x0, y0, x1, y1);
  if (!empty) {
    gl_set_present_tiles(cx0, cy0, cx1, cy1);
    ++R.present_dirty_writes;
  }
}

void gl_texture_read_check(int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x, int32_t clut_y) {
  const GlRect& s = R.stale16;
  if (!s.valid) return;
  auto overlaps = [&s](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return x0 <= s.x1 && x1 >= s.x0 && y0 <= s.y1 && y1 >= s.y0;
  };
  if (page_x >= 0) {
    const int32_t width = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    if (overlaps(page_x, page_y, page_x + width - 1, page_y + 255)) {
      flush_flat_at(kSiteReadCheckFlat);
      flush_textured_at(kSiteReadCheckTextured);
      gl_resolve16();
      return;
    }
  }
  if (depth <= 1 && overlaps(clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y)) {
    flush_flat_at(kSitePaletteCheckFlat);
    flush_textured_at(kSitePaletteCheckTextured);
    gl_resolve16();
  }
}

void gl_batch_flat_primitive(int lines, const int32_t xs[3], const int32_t ys[3], const uint16_t given[3],
                             int count, int32_t blend, int gouraud) {
  flush_textured_at(kSiteTexturedBeforeFlat);
  gl_upload_flush();
  gl_note_primitive_bounds(xs, ys, count);
  const bool eligible = !lines && gouraud && R.dither != 0 && R.dithering != 0;
  // Blended at a quarter (mode 3), the colour is cut to the console's (colour >> 2) first: GL would otherwise keep
  // the quarter's fraction in the surface's low bits and a second blend of the same pixel would round it up. One
  // colour over the whole primitive, undithered, is cut here; any other is cut per fragment by the full program.
  uint16_t colours[3] = {given[0], given[1], given[2]};
  const int corners = lines ? 2 : 3;
  bool one_colour = true;
  for (int i = 1; i < corners; ++i) one_colour = one_colour && colours[i] == colours[0];
  const bool cut_here = blend == 3 && !eligible && (!gouraud || one_colour);
  const bool cut_per_fragment = blend == 3 && !cut_here;
  if (cut_here) {
    for (uint16_t& c : colours) c = static_cast<uint16_t>(c & 0x739C);
  }
  R.flat_quarter_any |= cut_per_fragment ? 1 : 0;
  const float code = static_cast<float>(R.set_mask ? 1 : 0) + (eligible ? 262144.0f : 0.0f) +
                     (cut_per_fragment ? 524288.0f : 0.0f);
  GlFlatVertex* v = R.store->flat;
  if (!lines) {
    float cx[3];
    corner_xs(xs, cx);
    const int32_t stretch_class = gl_stretch_class(cx, 3, 1, 0);
    const int32_t depth_mode = triangle_depth_mode(blend);
    const int32_t flag3d = triangle_3d();
    if (R.flat_count > 0 && R.flat_3d != flag3d) flush_flat_at(kSiteTriangleKey);
    flat_key(0, blend, R.set_mask, kSiteTriangleKey, kSiteTriangleCapacity, 3, depth_mode, stretch_class);
    gl_half_blend_step(1, xs, ys, 3, blend);
    R.flat_3d = flag3d;
    R.flat_dither_any |= eligible ? 1 : 0;
    GlFlatVertex* out = v + R.flat_count;
    for (int i = 0; i < 3; ++i) {
      const float x = R.precise_valid ? R.precise_x[i] : static_cast<float>(xs[i]);
      const float y = R.precise_valid ? R.precise_y[i] : static_cast<float>(ys[i]);
      out[i] = flat_vertex(x, y, colours[i], code);
    }
    gl_precise_triangle(0, &out[0].x, depth_mode, blend);
    R.flat_count += 3;
    return;
  }
  float ends_x[2] = {static_cast<float>(xs[0]), static_cast<float>(xs[1])};
  const int32_t line_class = gl_stretch_class(ends_x, 2, 1, 0);
  const int64_t run_x = xs[1] > xs[0] ? int64_t{xs[1]} - xs[0] : int64_t{xs[0]} - xs[1];
  const int64_t run_y = ys[1] > ys[0] ? int64_t{ys[1]} - ys[0] : int64_t{ys[0]} - ys[1];
  const int64_t points = (run_x > run_y ? run_x : run_y) + 1;
  const bool native = R.surface_scale == 1 && R.internal_scale == 1 && R.hires_window == 0 && line_class == 0;
  if (native && !gouraud) {
    // At 1x a flat line is the console's walk drawn as a few strips (two triangles each) in the triangle batch:
    // GL's line rules leave out end pixels the console draws, and a point per pixel costs a draw's worth of set-up
    // per pixel.
    const int strips = line_strips(xs[0], ys[0], xs[1], ys[1], [](const float*) {});
    if (strips > 0 && strips * 6 <= kGlBatchCapacity) {
      if (R.flat_count > 0 && (R.flat_3d != 0 || R.flat_lines != 0)) flush_flat_at(kSiteLineKey);
      flat_key(0, blend, R.set_mask, kSiteLineKey, kSiteLineCapacity, strips * 6);
      gl_half_blend_step(1, xs, ys, 2, blend);
      R.flat_3d = 0;
      GlFlatVertex* out = v + R.flat_count;
      int32_t n = 0;
      line_strips(xs[0], ys[0], xs[1], ys[1], [&](const float* c) {
        const int order[6] = {0, 1, 2, 1, 2, 3};
        for (int i : order) out[n++] = flat_vertex(c[2 * i], c[2 * i + 1], colours[0], code);
      });
      R.flat_count += n;
      return;
    }
  }
  if (native && points <= kGlBatchCapacity) {
    // At 1x the console's own walk, one GL point per pixel: GL's line rules leave out end pixels the console draws,
    // and a shaded line steps its colour the console's way.
    flat_key(2, blend, R.set_mask, kSiteLineKey, kSiteLineCapacity, static_cast<int32_t>(points));
    gl_half_blend_step(1, xs, ys, 2, blend);
    R.flat_3d = 0;
    GlFlatVertex* out = v + R.flat_count;
    int32_t n = 0;
    if (gouraud) {
      const LineShade shade = line_shade(xs[0], ys[0], colours[0], xs[1], ys[1], colours[1]);
      line_walk(xs[0], ys[0], xs[1], ys[1], [&](int32_t x, int32_t y, int64_t k, bool last) {
        out[n++] = flat_vertex(static_cast<float>(x), static_cast<float>(y), line_shade_at(shade, k, last), code);
      });
    } else {
      line_walk(xs[0], ys[0], xs[1], ys[1], [&](int32_t x, int32_t y, int64_t, bool) {
        out[n++] = flat_vertex(static_cast<float>(x), static_cast<float>(y), colours[0], code);
      });
    }
    R.flat_count += n;
    return;
  }
  if (R.surface_scale == 1 && R.hires_window == 0 && R.wide_current != 0 && line_class == 0) {
    // GL lines collected for one draw into VRAM and one into the wide surface, instead of two draws per line.
    // Never 3D, as when each is drawn at once (the glow-source passes treat them alike).
    flat_key(1, blend, R.set_mask, kSiteLineKey, kSiteLineCapacity, 2);
    R.flat_3d = 0;
    GlFlatVertex* out = v + R.flat_count;
    out[0] = flat_vertex(static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], code);
    out[1] = flat_vertex(static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], code);
    R.flat_count += 2;
    return;
  }
  if (R.internal_scale >= 2 && line_class == 0) {
    float q[12];
    gl_line_quad(xs[0], ys[0], xs[1], ys[1], q);
    flat_key(0, blend, R.set_mask, kSiteQuadKey, kSiteQuadCapacity, 6);
    if (R.hires_window != 0 && R.flat_line_records < kGlLineRecords) {
      // The full-VRAM surface draws this line as a GL line; the quad stays for the queued wide copy.
      GlFlatVertex* ends = R.store->line_ends + 2 * R.flat_line_records;
      ends[0] = flat_vertex(static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], code);
      ends[1] = flat_vertex(static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], code);
      R.store->line_first[R.flat_line_records++] = R.flat_count;
    }
    const int ends[6] = {0, 1, 0, 1, 0, 1};
    GlFlatVertex* out = v + R.flat_count;
    for (int i = 0; i < 6; ++i) out[i] = flat_vertex(q[2 * i], q[2 * i + 1], colours[ends[i]], code);
    R.flat_count += 6;
    return;
  }
  // Any other line is drawn at once (never 3D): a GL line on a 1x surface, else its quad; the flush's wide step
  // repeats it with its own stretch class.
  flush_flat_at(kSiteImmediateLine);
  R.flat_3d = 0;
  R.flat_blend = blend;
  R.flat_set_mask = R.set_mask;
  R.flat_class = line_class;
  R.flat_depth_mode = 0;
  if (R.surface_scale > 1) {
    float q[12];
    gl_line_quad(xs[0], ys[0], xs[1], ys[1], q);
    const int ends[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) v[i] = flat_vertex(q[2 * i], q[2 * i + 1], colours[ends[i]], code);
    R.flat_lines = 0;
    R.flat_count = 6;
  } else {
    v[0] = flat_vertex(static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], code);
    v[1] = flat_vertex(static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], code);
    R.flat_lines = 1;
    R.flat_count = 2;
  }
  gl_flush_flat_batch();
}

namespace {

// At 1x the texel coordinates are taken 1/64 pixel right and down of the sample point (where the console's steps
// land). Interpolated without perspective they move by their gradient across the triangle, the same at every
// pixel: the corners carry it, and the fragments need no derivatives (perspective-correct ones take it there).
void texel_bias_affine(const float x[3], const float y[3], float u[3], float v[3]) {
  const double ax = double{x[1]} - x[0], ay = double{y[1]} - y[0], bx = double{x[2]} - x[0], by = double{y[2]} - y[0];
  const double det = ax * by - bx * ay;
  if (det == 0.0) return;
  const double k = R.texel_bias / det;
  for (float* t : {u, v}) {
    const double ta = double{t[1]} - t[0], tb = double{t[2]} - t[0];
    // d/dx + d/dy of the plane through the three corners.
    const double shift = (ta * by - tb * ay + tb * ax - ta * bx) * k;
    for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(t[i] + shift);
  }
}

}  // namespace

void gl_triangle_texel_bounds(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                              int32_t bounds[4], int32_t* su, int32_t* sv) {
  const int64_t area = int64_t{xs[0] - xs[2]} * (ys[1] - ys[0]) + int64_t{ys[2] - ys[0]} * (xs[1] - xs[0]);
  *su = texel_direction(xs, ys, us, area);
  *sv = texel_direction(xs, ys, vs, area);
  const int32_t umin = std::min({us[0], us[1], us[2]}), umax = std::max({us[0], us[1], us[2]});
  const int32_t vmin = std::min({vs[0], vs[1], vs[2]}), vmax = std::max({vs[0], vs[1], vs[2]});
  axis_bounds(umin, umax, *su, &bounds[0], &bounds[2]);
  axis_bounds(vmin, vmax, *sv, &bounds[1], &bounds[3]);
}

void gl_batch_textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us_in[3],
                                const int32_t vs_in[3], const float colours[9], uint32_t page, int32_t clut_x,
                                int32_t clut_y, int32_t raw, int32_t blend, const int32_t* given_bounds) {
  int32_t bounds[4];
  int32_t us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
  const bool weights = R.vertex_depths_valid != 0;
  if (given_bounds == nullptr && weights) {
    const int32_t lo[2] = {std::min({us[0], us[1], us[2]}), std::min({vs[0], vs[1], vs[2]})};
    const int32_t hi[2] = {std::max({us[0], us[1], us[2]}), std::max({vs[0], vs[1], vs[2]})};
    for (int axis = 0; axis < 2; ++axis) axis_bounds(lo[axis], hi[axis], 0, &bounds[axis], &bounds[axis + 2]);
  } else if (given_bounds == nullptr) {
    int32_t su = 0, sv = 0;
    gl_triangle_texel_bounds(xs, ys, us, vs, bounds, &su, &sv);
    for (int i = 0; i < 3; ++i) {
      if (su < 0) ++us[i];
      if (sv < 0) ++vs[i];
    }
  } else {
    for (int i = 0; i < 4; ++i) bounds[i] = given_bounds[i];
  }
  ++R.textured_prepared;
  gl_upload_flush();
  const int32_t page_x = static_cast<int32_t>(page & 15) * 64, page_y = static_cast<int32_t>((page >> 4) & 1) * 256;
  int32_t depth = static_cast<int32_t>((page >> 7) & 3);
  if (depth == 3) depth = 2;
  if (R.current_bank == 0) {
    gl_texture_read_check(page_x, page_y, depth, clut_x, clut_y);
  } else if (R.bank_live_clut) {
    gl_texture_read_check(-1, page_y, depth, clut_x, clut_y);
  }
  // A replacement image for the draw (HD texture mode without a bank), released once the vertices hold it.
  TextureResolution hd{};
  uint32_t hd_texture = 0;
  if (R.hd_texture_mode != 0 && R.current_bank == 0) {
    const int32_t window = R.texture_window[0] | R.texture_window[1] << 5 | R.texture_window[2] << 10 |
                           R.texture_window[3] << 15;
    const int32_t page_word = static_cast<int32_t>(page);
    if (texpack_resolve_draw(page_word, clut_x, clut_y, bounds, window, blend >= 0 ? 1 : 0, &hd) != 0) {
      hd_texture = hd_texture_cache_get(&hd);
    }
  }
  gl_note_primitive_bounds(xs, ys, 3);
  flush_flat_at(kSiteFlatBeforeTextured);

  const int32_t key = blend < 0 ? -1 : ((R.check_mask || blend == 2) ? blend : 4);
  const bool at_once = blend >= 0 && !texture_bank_allows_mode(R.current_bank != 0, R.check_mask, blend);
  // A screen-flat primitive (a rectangle, or a triangle without precise vertices or perspective weights) maps
  // texels to pixels evenly: no supersampling (mode 2) and no level of detail.
  const bool screen_flat = (given_bounds != nullptr && R.precise_uv_valid == 0) ||
                           (given_bounds == nullptr && R.precise_valid == 0 && R.perspective_depths_valid == 0);
  int32_t filter = R.texture_filter & 3;
  if (screen_flat && filter == 2) filter = 0;
  if (!screen_flat && R.texture_lod != 0) filter += 16;
  float cx[3];
  corner_xs(xs, cx);
  const int32_t stretch_class = gl_stretch_class(cx, 3, 1, 1);
  const int32_t depth_mode = triangle_depth_mode(key);
  const int32_t flag3d = triangle_3d();
  if (R.tex_count > 0) {
    int reason = -1;
    if (R.tex_bank != R.current_bank || R.tex_bank_live != R.bank_live_clut || R.tex_hd_texture != hd_texture ||
        at_once) {
      reason = 0;
    } else if (R.tex_blend != key) {
      reason = 1;
    } else if (R.tex_set_mask != R.set_mask) {
      reason = 2;
    } else if (R.check_mask && R.tex_filter != filter) {
      reason = 3;
    } else if (R.tex_class != stretch_class) {
      reason = 4;
    } else if (!(R.texture_window_batching && !R.check_mask) &&
               (R.tex_window[0] != R.texture_window[0] || R.tex_window[1] != R.texture_window[1] ||
                R.tex_window[2] != R.texture_window[2] || R.tex_window[3] != R.texture_window[3])) {
      reason = 5;
    } else if (R.tex_depth != depth_mode || (R.post_mask_demand != 0 && R.tex_3d != flag3d)) {
      reason = 7;
    }
    if (reason >= 0) {
      ++R.textured_break_reasons[reason];
      flush_textured_at(kSiteTexturedKey);
    }
  }
  if (R.tex_count > kGlBatchCapacity - 3) {
    ++R.textured_break_reasons[6];
    flush_textured_at(kSiteTexturedCapacity);
  }
  gl_half_blend_step(0, xs, ys, 3, blend);
  if (R.tex_count == 0) {
    R.tex_bank = R.current_bank;
    R.tex_bank_live = R.bank_live_clut;
    R.tex_hd_texture = hd_texture;
    R.tex_blend = key;
    R.tex_set_mask = R.set_mask;
    R.tex_filter = filter;
    R.tex_filter_any = 0;
    R.tex_dither_any = 0;
    R.tex_class = stretch_class;
    R.tex_depth = depth_mode;
    R.tex_3d = flag3d;
    for (int i = 0; i < 4; ++i) R.tex_window[i] = R.texture_window[i];
  }
  const bool eligible = !raw && !R.drawing_rect && R.dither != 0 && R.dithering != 0;
  const float semi = static_cast<float>((blend < 0 ? 0 : blend + 1) + (eligible ? 8 : 0));
  const float twin = static_cast<float>(R.texture_window[0] | R.texture_window[1] << 5 | R.texture_window[2] << 10 |
                                        R.texture_window[3] << 15);
  GlTexturedVertex* out = R.store->textured + R.tex_count;
  float px[3], py[3], pu[3], pv[3];
  for (int i = 0; i < 3; ++i) {
    px[i] = R.precise_valid ? R.precise_x[i] : static_cast<float>(xs[i]);
    py[i] = R.precise_valid ? R.precise_y[i] : static_cast<float>(ys[i]);
    pu[i] = R.precise_uv_valid ? R.precise_u[i] : static_cast<float>(us[i]);
    pv[i] = R.precise_uv_valid ? R.precise_v[i] : static_cast<float>(vs[i]);
  }
  if (R.texel_bias != 0.0f && !weights) texel_bias_affine(px, py, pu, pv);
  for (int i = 0; i < 3; ++i) {
    const float x = px[i], y = py[i];
    out[i] = GlTexturedVertex{x,
                              y,
                              pu[i],
                              pv[i],
                              colours[3 * i],
                              colours[3 * i + 1],
                              colours[3 * i + 2],
                              1.0f,
                              static_cast<float>(page_x),
                              static_cast<float>(page_y),
                              static_cast<float>(clut_x),
                              static_cast<float>(clut_y),
                              static_cast<float>(depth),
                              raw ? 1.0f : 0.0f,
                              static_cast<float>(bounds[0]),
                              static_cast<float>(bounds[1]),
                              static_cast<float>(bounds[2]),
                              static_cast<float>(bounds[3]),
                              semi,
                              weights ? R.vertex_depths[i] : 0.0f,
                              twin,
                              hd_texture != 0 ? static_cast<float>(hd.origin_u) : 0.0f,
                              hd_texture != 0 ? static_cast<float>(hd.origin_v) : 0.0f,
                              hd_texture != 0 ? static_cast<float>(hd.texel_width) : 0.0f,
                              hd_texture != 0 ? static_cast<float>(hd.texel_height) : 0.0f,
                              hd_texture != 0 ? static_cast<float>(hd.kind) : 0.0f,
                              static_cast<float>(filter)};
  }
  gl_precise_triangle(1, &out[0].x, depth_mode, blend);
  R.tex_filter_any |= filter;
  R.tex_dither_any |= eligible ? 1 : 0;
  R.tex_persp_any |= weights ? 1 : 0;
  R.tex_count += 3;
  if (at_once) flush_textured_at(kSiteDrawAtOnce);
  texpack_release_resolution(&hd);
}

void gl_batch_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                            int32_t v1, int32_t clut_x, int32_t clut_y, uint32_t page, int32_t blend) {
  if (w <= 0 || h <= 0) return;
  int32_t bounds[4];
  int32_t t0[2] = {u0, v0}, t1[2] = {u1, v1};
  for (int axis = 0; axis < 2; ++axis) {
    int32_t lo = std::min(t0[axis], t1[axis]), hi = std::max(t0[axis], t1[axis]);
    if (t1[axis] > t0[axis]) hi = hi - 1;
    if (t1[axis] < t0[axis] && lo < hi) lo = lo + 1;
    axis_bounds(lo, hi, 0, &bounds[axis], &bounds[axis + 2]);
    if (t1[axis] < t0[axis]) {
      ++t0[axis];
      ++t1[axis];
    }
  }
  const float c[9] = {R.tint_r * kInv255, R.tint_g * kInv255, R.tint_b * kInv255, R.tint_r * kInv255,
                      R.tint_g * kInv255, R.tint_b * kInv255, R.tint_r * kInv255, R.tint_g * kInv255,
                      R.tint_b * kInv255};
  const int32_t xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const int32_t ua[3] = {t0[0], t1[0], t0[0]}, va[3] = {t0[1], t0[1], t1[1]};
  gl_batch_textured_triangle(xa, ya, ua, va, c, page, clut_x, clut_y, R.tint_raw, blend, bounds);
  const int32_t xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  const int32_t ub[3] = {t1[0], t0[0], t1[0]}, vb[3] = {t0[1], t1[1], t1[1]};
  gl_batch_textured_triangle(xb, yb, ub, vb, c, page, clut_x, clut_y, R.tint_raw, blend, bounds);
}
