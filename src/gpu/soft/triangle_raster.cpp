// The triangle span fillers. Edges are walked in 32.32 fixed point; attributes are interpolated in single
// precision along the edges and across each span.
#include "gpu/soft/triangle_raster.h"

#include <algorithm>

#include "gpu/soft/pixel_pipeline.h"
#include "gpu/soft/span_lerp.h"
#include "gpu/soft/span_texture.h"
#include "gpu/soft/texel_span.h"

namespace {

// Coordinates beyond this magnitude would overflow the 32.32 edge arithmetic; such triangles are not drawn.
constexpr int32_t kMaxCoordinate = 1 << 24;

// uq and vq are u * q and v * q. They and q are filled only when depths are valid and are
// otherwise zero, because the callers zero-initialise the array.
struct Vertex {
  int32_t x, y;
  float u, v, q, uq, vq;
  float r, g, b;  // five-bit colour channels
};

// An edge points at its vertices instead of copying them, so the vertex array must already be
// sorted and must stay unchanged while its edges are in use.
struct Edge {
  int64_t start;  // 32.32 position at row ya
  int64_t slope;
  int32_t ya;
  // Rows from a to b as the divisor of edge_values; 1 for a horizontal edge, which avoids a
  // division by zero.
  float height;
  const Vertex* a;
  const Vertex* b;
};

// Expects a.y <= b.y. A horizontal edge gets slope 0.
Edge make_edge(const Vertex& a, const Vertex& b) {
  Edge e;
  e.a = &a;
  e.b = &b;
  e.ya = a.y;
  const int64_t dx = static_cast<int64_t>(b.x) - a.x;
  const int64_t dy = static_cast<int64_t>(b.y) - a.y;
  e.height = dy == 0 ? 1.0f : static_cast<float>(dy);
  e.slope = 0;
  if (dy > 0) {
    // Integer division truncates towards zero, so the bias turns it into rounding away from zero.
    // With dx = 1 and dy = 3 the slope is (4294967296 + 2) / 3 = 1431655766 instead of 1431655765;
    // dx = -1 gives the same value negated.
    const int64_t bias = dx < 0 ? -(dy - 1) : (dx > 0 ? dy - 1 : 0);
    e.slope = (dx * 4294967296LL + bias) / dy;
  }
  // Adding just under one whole column makes the later shift act as a ceiling: column 10 stays 10,
  // while 10.5 becomes 11. The constant is 2048 units short of a whole, which absorbs the
  // rounded-up slope: its error is below one unit per row, so an exact column is not pushed to the
  // next one within 2048 rows.
  e.start = static_cast<int64_t>(a.x) * 4294967296LL + 0xFFFFF800LL;
  return e;
}

// The row is evaluated directly from the edge's start, not stepped, so rows cut off by the clip
// cost nothing and leave no state to advance.
inline int32_t edge_column(const Edge& e, int32_t y) {
  return static_cast<int32_t>((e.start + e.slope * (y - e.ya)) >> 32);
}

// Attribute values of an edge at one row.
struct EdgeValues {
  float u, v, q, uq, vq, r, g, b;
};

// Template argument of walk_triangle and edge_values, so that each kind of triangle compiles to a
// loop with only the attributes it needs.
enum Kind { kFlat, kShaded, kTextured, kTexturedShaded };

// Interpolates linearly by the fraction of the edge's height that row y has reached. Groups that K
// does not use stay zero. Plain u and v are computed in the perspective case as well, because
// textured_span_slow falls back on them when q is too small to divide by.
template <int K>
inline EdgeValues edge_values(const Edge& e, int32_t y, bool perspective) {
  EdgeValues out{};
  const float t = static_cast<float>(y - e.ya) / e.height;
  const Vertex& a = *e.a;
  const Vertex& b = *e.b;
  if constexpr (K == kTextured || K == kTexturedShaded) {
    out.u = a.u + t * (b.u - a.u);
    out.v = a.v + t * (b.v - a.v);
    if (perspective) {
      out.q = a.q + t * (b.q - a.q);
      out.uq = a.uq + t * (b.uq - a.uq);
      out.vq = a.vq + t * (b.vq - a.vq);
    }
  }
  if constexpr (K == kShaded || K == kTexturedShaded) {
    out.r = a.r + t * (b.r - a.r);
    out.g = a.g + t * (b.g - a.g);
    out.b = a.b + t * (b.b - a.b);
  }
  return out;
}

// Same result as clamping to 0..31, since 0 and 31 map to themselves.
inline int32_t clamp_modulation(int32_t c) { return c < 1 ? 0 : (c > 30 ? 31 : c); }

// Everything a span needs that stays fixed for the whole triangle.
struct SpanContext {
  // Borrowed from the caller of the filler; it must outlive the context.
  const RasterTarget* target;
  PixelRules rules;
  uint16_t colour;  // flat
  TextureSource src;
  // Modulation for textured triangles without vertex colours; the shaded kind interpolates its
  // own.
  int tint_r, tint_g, tint_b, raw;
  bool perspective;
  bool filter;
  // Added to u and v for bilinear sampling only.
  float sample_offset;
};

// Marks a row only when a pixel was really written and the target's rules ask for tracking, so a
// span that is wholly masked or transparent leaves the row unmarked.
inline void note_row(const SpanContext& ctx, bool wrote, int32_t y) {
  if (wrote && ctx.rules.dirty) vram_dirty_set_row(static_cast<uint32_t>(y));
}

void flat_span(const SpanContext& ctx, uint16_t* row, int32_t x0, int32_t x1, int32_t y) {
  const PixelRules& rules = ctx.rules;
  // Without blending or the mask check no result depends on the pixel already there, so the run is
  // filled in bulk. The caller passes x0 < x1, so something is always written.
  if (!rules.semi && !rules.check) {
    fill_span(row + x0, x1 - x0, static_cast<uint16_t>(ctx.colour | rules.mask_or));
    note_row(ctx, true, y);
    return;
  }
  bool wrote = false;
  for (int32_t x = x0; x < x1; ++x) wrote |= sw_write_untextured(row + x, ctx.colour, rules);
  note_row(ctx, wrote, y);
}

// One channel of eight pixels: trunc(l + f * d) for the two fraction vectors, each clamped to 0..31, as
// compose_span takes it (the saturating pack to 16 bits keeps every value's side of the range).
inline __m128i shaded_channel8(__m128 f0, __m128 f1, __m128 l, __m128 d) {
  const __m128i a = _mm_cvttps_epi32(_mm_add_ps(l, _mm_mul_ps(f0, d)));
  const __m128i b = _mm_cvttps_epi32(_mm_add_ps(l, _mm_mul_ps(f1, d)));
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()), _mm_set1_epi16(31));
}

// Gouraud spans: the fractions, the three channels, their composition and the writes of eight pixels in
// registers, each lane the scalar operations of span_fractions, span_lerp_trunc and compose_span; the run's last
// pixels through those.
void shaded_span(const SpanContext& ctx, uint16_t* row, int32_t x0, int32_t x1, int32_t y, int32_t left,
                 int32_t right, const EdgeValues& l, const EdgeValues& r) {
  // The width is that of the unclipped span, so clipping does not change the gradient: with left =
  // -8, right = 8 and x0 = 0 the first pixel has fraction 0.5. It is never zero, as walk_triangle
  // skips rows whose two columns are equal.
  const float w = static_cast<float>(right - left);
  const float dr = r.r - l.r, dg = r.g - l.g, db = r.b - l.b;
  const ColourLanes lanes = colour_lanes(ctx.rules);
  const __m128 wv = _mm_set1_ps(w), lr = _mm_set1_ps(l.r), lg = _mm_set1_ps(l.g), lb = _mm_set1_ps(l.b);
  const __m128 vr = _mm_set1_ps(dr), vg = _mm_set1_ps(dg), vb = _mm_set1_ps(db);
  const __m128i step = _mm_set_epi32(3, 2, 1, 0), four = _mm_set1_epi32(4);
  bool wrote = false;
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    // Distances of pixels x to x + 3 from the unclipped left column; adding four gives those of
    // the next four.
    const __m128i c = _mm_add_epi32(_mm_set1_epi32(x - left), step);
    const __m128 f0 = _mm_div_ps(_mm_cvtepi32_ps(c), wv);
    const __m128 f1 = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(c, four)), wv);
    const __m128i cr = shaded_channel8(f0, f1, lr, vr), cg = shaded_channel8(f0, f1, lg, vg),
                  cb = shaded_channel8(f0, f1, lb, vb);
    const __m128i colour = _mm_or_si128(cr, _mm_or_si128(_mm_slli_epi16(cg, 5), _mm_slli_epi16(cb, 10)));
    wrote |= write_colour8(row + x, colour, lanes);
  }
  // At most seven pixels remain, so the eight-element buffers suffice.
  if (x < x1) {
    float f[8];
    int32_t tr[8], tg[8], tb[8];
    uint16_t colour[8];
    const int n = x1 - x;
    span_fractions(f, x, n, left, w);
    span_lerp_trunc(tr, f, n, l.r, dr);
    span_lerp_trunc(tg, f, n, l.g, dg);
    span_lerp_trunc(tb, f, n, l.b, db);
    compose_span(colour, tr, tg, tb, n);
    wrote |= write_colour_span(row + x, colour, n, ctx.rules);
  }
  note_row(ctx, wrote, y);
}

// Texel 0 is transparent: it writes nothing and does not count towards marking the row. The raw
// path drops bit 15 from the colour, while the full texel still goes to the writer.
inline bool put_texel(const SpanContext& ctx, uint16_t* p, uint16_t texel, int mr, int mg, int mb, int raw) {
  if (texel == 0) return false;
  uint16_t colour = raw ? static_cast<uint16_t>(texel & 0x7FFF) : sw_modulate(texel, mr, mg, mb);
  return sw_write_textured(p, texel, colour, ctx.rules);
}

// Affine nearest-texel spans, the common case: addresses, texel gather, modulation and writes in runs.
template <int Depth, bool Shaded>
void textured_span_fast(const SpanContext& ctx, uint16_t* row, int32_t x0, int32_t x1, int32_t y, int32_t left,
                        int32_t right, const EdgeValues& l, const EdgeValues& r, int raw) {
  // Scratch buffers for one chunk, refilled on each pass of the loop; a span of any width is
  // handled in pieces of at most kSpanChunk pixels.
  SpanTexelRun run;
  uint16_t tex[kSpanChunk], colour[kSpanChunk];
  const float w = right == left ? 1.0f : static_cast<float>(right - left);
  const float du = r.u - l.u, dv = r.v - l.v;
  const float lc[3] = {l.r, l.g, l.b};
  const float dc[3] = {r.r - l.r, r.g - l.g, r.b - l.b};
  // Vertex colours matter only if the texel is to be modulated. For raw texels the address step
  // skips them, and run.r, run.g and run.b are not read.
  const bool modulated = Shaded && !raw;
  bool wrote = false;
  for (int32_t x = x0; x < x1; x += kSpanChunk) {
    const int n = std::min<int32_t>(kSpanChunk, x1 - x);
    if (modulated)
      span_texel_addresses<Depth, true>(run, x, n, left, w, l.u, du, l.v, dv, lc, dc, ctx.src);
    else
      span_texel_addresses<Depth, false>(run, x, n, left, w, l.u, du, l.v, dv, lc, dc, ctx.src);
    span_gather<Depth>(tex, run, n, ctx.src);
    if (modulated)
      modulate_span(colour, tex, n, run.r, run.g, run.b);
    else if constexpr (Shaded)
      modulate_span_const(colour, tex, n, 16, 16, 16, 1);
    else
      modulate_span_const(colour, tex, n, ctx.tint_r, ctx.tint_g, ctx.tint_b, raw);
    // Both arrays are needed: tex decides which pixels are transparent and supplies bit 15, colour
    // holds the modulated channels.
    wrote |= write_texel_span(row + x, tex, colour, n, ctx.rules);
  }
  note_row(ctx, wrote, y);
}

// Perspective-weighted or filtered spans, one pixel at a time.
template <bool Shaded>
void textured_span_slow(const SpanContext& ctx, uint16_t* row, int32_t x0, int32_t x1, int32_t y, int32_t left,
                        int32_t right, const EdgeValues& l, const EdgeValues& r, int raw) {
  const float w = right == left ? 1.0f : static_cast<float>(right - left);
  bool wrote = false;
  for (int32_t x = x0; x < x1; ++x) {
    const float f = static_cast<float>(x - left) / w;
    float u = l.u + f * (r.u - l.u);
    float v = l.v + f * (r.v - l.v);
    // q, u * q and v * q are linear across the screen, while u itself is not, so the division
    // happens per pixel. Halfway between u = 0 with q = 1 and u = 100 with q = 0.5, it yields 25 /
    // 0.75 = 33.3 where the affine value is 50. A q at or below the threshold keeps the affine u
    // and v.
    if (ctx.perspective) {
      const float q = l.q + f * (r.q - l.q);
      if (q > 1e-12f) {
        u = (l.uq + f * (r.uq - l.uq)) / q;
        v = (l.vq + f * (r.vq - l.vq)) / q;
      }
    }
    int mr = ctx.tint_r, mg = ctx.tint_g, mb = ctx.tint_b;
    if constexpr (Shaded) {
      // Truncated to an integer first and then clamped, in the same order as the fast path.
      mr = clamp_modulation(static_cast<int32_t>(l.r + f * (r.r - l.r)));
      mg = clamp_modulation(static_cast<int32_t>(l.g + f * (r.g - l.g)));
      mb = clamp_modulation(static_cast<int32_t>(l.b + f * (r.b - l.b)));
    }
    uint16_t texel;
    // The nearest path drops the fraction and wraps at 256, so u = 260 reads column 4. The filter
    // gets the unwrapped float coordinates with the target's offset.
    if (ctx.filter)
      texel = sw_sample_bilinear_src(ctx.src, u + ctx.sample_offset, v + ctx.sample_offset);
    else
      texel = sw_texel_any(ctx.src, static_cast<int32_t>(u) & 0xFF, static_cast<int32_t>(v) & 0xFF);
    wrote |= put_texel(ctx, row + x, texel, mr, mg, mb, raw);
  }
  note_row(ctx, wrote, y);
}

// Reorders v in place, then fills row by row between the long edge from top to bottom and
// whichever short edge covers the row. Nothing is drawn for a target without pixels, for a vertex
// outside the coordinate limit or for a triangle of zero height.
template <int K>
void walk_triangle(const SpanContext& ctx, Vertex v[3]) {
  const RasterTarget& target = *ctx.target;
  if (!target.pixels) return;
  for (int i = 0; i < 3; ++i)
    if (v[i].x > kMaxCoordinate || v[i].x < -kMaxCoordinate || v[i].y > kMaxCoordinate || v[i].y < -kMaxCoordinate)
      return;
  // Order by y, attributes travelling with their vertex.
  if (v[1].y < v[0].y) std::swap(v[0], v[1]);
  // Three neighbour swaps sort three vertices: y of 5, 3, 1 becomes 3, 5, 1, then 3, 1, 5, then 1,
  // 3, 5.
  if (v[2].y < v[1].y) std::swap(v[1], v[2]);
  if (v[1].y < v[0].y) std::swap(v[0], v[1]);
  const Vertex& top = v[0];
  const Vertex& mid = v[1];
  const Vertex& bottom = v[2];
  if (top.y == bottom.y) return;
  const Edge long_edge = make_edge(top, bottom);
  const Edge upper = make_edge(top, mid);
  const Edge lower = make_edge(mid, bottom);
  // Rows run from top.y up to but not including bottom.y, so triangles stacked on a shared
  // horizontal edge do not both draw its row. The clip's y1 is included, hence the separate height
  // - 1.
  const int32_t y_first = std::max({top.y, target.clip_y0, 0});
  const int32_t y_last = std::min({bottom.y - 1, target.clip_y1, target.height - 1});
  const int32_t clip_left = std::max(target.clip_x0, 0);
  // clip_x1 is an included column; adding one converts it to the excluded end that the span
  // fillers use.
  const int32_t clip_right = std::min(target.clip_x1 + 1, target.width);  // excluded
  int raw = ctx.raw;
  for (int32_t y = y_first; y <= y_last; ++y) {
    // A horizontal short edge is never chosen: if mid is level with top, all rows use lower, and
    // if it is level with bottom, all rows use upper.
    const Edge& short_edge = y < mid.y ? upper : lower;
    const int32_t long_col = edge_column(long_edge, y);
    const int32_t short_col = edge_column(short_edge, y);
    if (long_col == short_col) continue;
    // The side is decided from the columns of each row, so the vertices may come in either winding
    // order.
    const bool long_left = long_col < short_col;
    const int32_t left = long_left ? long_col : short_col;
    const int32_t right = long_left ? short_col : long_col;
    // Only x0 and x1 are clipped. left and right are passed on unchanged because the fillers
    // measure their fractions from them.
    const int32_t x0 = std::max(left, clip_left);
    const int32_t x1 = std::min(right, clip_right);
    if (x0 >= x1) continue;
    // Widened before multiplying, so the row offset is computed in 64 bits.
    uint16_t* row = target.pixels + static_cast<int64_t>(y) * target.width;
    if constexpr (K == kFlat) {
      flat_span(ctx, row, x0, x1, y);
    } else {
      const EdgeValues lv = edge_values<K>(long_left ? long_edge : short_edge, y, ctx.perspective);
      const EdgeValues rv = edge_values<K>(long_left ? short_edge : long_edge, y, ctx.perspective);
      if constexpr (K == kShaded) {
        shaded_span(ctx, row, x0, x1, y, left, right, lv, rv);
      } else {
        constexpr bool shaded = K == kTexturedShaded;
        // The fast filler has neither the division by q nor the filter, so either one sends the
        // span to the per-pixel version.
        if (ctx.perspective || ctx.filter) {
          textured_span_slow<shaded>(ctx, row, x0, x1, y, left, right, lv, rv, raw);
        } else {
          // The depth becomes a template argument here, once per row, which keeps the choice out
          // of the pixel loops. Values other than 0 and 1 share the last instance.
          switch (ctx.src.depth) {
            case 0:
              textured_span_fast<0, shaded>(ctx, row, x0, x1, y, left, right, lv, rv, raw);
              break;
            case 1:
              textured_span_fast<1, shaded>(ctx, row, x0, x1, y, left, right, lv, rv, raw);
              break;
            default:
              textured_span_fast<2, shaded>(ctx, row, x0, x1, y, left, right, lv, rv, raw);
              break;
          }
        }
      }
    }
  }
}

// Collects what all kinds share from sw_state and the target. colour, src and perspective stay
// zero until a filler sets them, and the context keeps a pointer to target.
SpanContext base_context(const RasterTarget& target) {
  SpanContext ctx{};
  ctx.target = &target;
  ctx.rules = sw_pixel_rules(target);
  ctx.tint_r = sw_state.tint_r;
  ctx.tint_g = sw_state.tint_g;
  ctx.tint_b = sw_state.tint_b;
  ctx.raw = sw_state.raw_texture;
  ctx.filter = sw_state.texture_filter != 0;
  ctx.sample_offset = sw_sample_offset(target.scale);
  return ctx;
}

// Multiplies u and v by q at the vertices, as the perspective interpolation requires. Without
// valid depths q is not read.
void set_texture(Vertex v[3], const int32_t u[3], const int32_t vv[3], int depth_valid, const float q[3]) {
  for (int i = 0; i < 3; ++i) {
    v[i].u = static_cast<float>(u[i]);
    v[i].v = static_cast<float>(vv[i]);
    if (depth_valid) {
      v[i].q = q[i];
      v[i].uq = v[i].u * q[i];
      v[i].vq = v[i].v * q[i];
    }
  }
}

}  // namespace

void sw_raster_flat_triangle(const RasterTarget& target, const TriPoint p[3], uint16_t colour) {
  SpanContext ctx = base_context(target);
  ctx.colour = colour;
  Vertex v[3] = {};
  for (int i = 0; i < 3; ++i) v[i].x = p[i].x, v[i].y = p[i].y;
  walk_triangle<kFlat>(ctx, v);
}

void sw_raster_shaded_triangle(const RasterTarget& target, const TriPoint p[3], const uint16_t colour[3]) {
  SpanContext ctx = base_context(target);
  Vertex v[3] = {};
  for (int i = 0; i < 3; ++i) {
    v[i].x = p[i].x;
    v[i].y = p[i].y;
    // Unpacks the five-bit fields, red lowest; bit 15 is ignored.
    v[i].r = static_cast<float>(colour[i] & 31);
    v[i].g = static_cast<float>((colour[i] >> 5) & 31);
    v[i].b = static_cast<float>((colour[i] >> 10) & 31);
  }
  walk_triangle<kShaded>(ctx, v);
}

void sw_raster_textured_triangle(const RasterTarget& target, const TriPoint p[3], const int32_t u[3],
                                 const int32_t v[3], int32_t clut_x, int32_t clut_y, uint32_t texpage,
                                 int depth_valid, const float q[3]) {
  // No textured pass runs without native video memory, whichever target is being drawn.
  if (!sw_state.vram) return;
  SpanContext ctx = base_context(target);
  ctx.src = sw_texture_source(texpage, clut_x, clut_y);
  ctx.perspective = depth_valid != 0;
  Vertex vx[3] = {};
  for (int i = 0; i < 3; ++i) vx[i].x = p[i].x, vx[i].y = p[i].y;
  set_texture(vx, u, v, depth_valid, q);
  walk_triangle<kTextured>(ctx, vx);
}

void sw_raster_textured_shaded_triangle(const RasterTarget& target, const TriPoint p[3], const int32_t u[3],
                                        const int32_t v[3], const int32_t rgb[3][3], int32_t clut_x, int32_t clut_y,
                                        uint32_t texpage, int raw, int depth_valid, const float q[3]) {
  if (!sw_state.vram) return;
  SpanContext ctx = base_context(target);
  ctx.src = sw_texture_source(texpage, clut_x, clut_y);
  ctx.perspective = depth_valid != 0;
  // The argument replaces the raw_texture state that base_context stored.
  ctx.raw = raw;
  Vertex vx[3] = {};
  for (int i = 0; i < 3; ++i) {
    vx[i].x = p[i].x;
    vx[i].y = p[i].y;
    vx[i].r = static_cast<float>(rgb[i][0]);
    vx[i].g = static_cast<float>(rgb[i][1]);
    vx[i].b = static_cast<float>(rgb[i][2]);
  }
  set_texture(vx, u, v, depth_valid, q);
  walk_triangle<kTexturedShaded>(ctx, vx);
}

// Finds the smallest and largest texel coordinate on each axis that the triangle's drawn pixels
// use, so that filtering does not pull in neighbouring texels. Works on native vertices in 64-bit
// arithmetic.
UvClampBox sw_triangle_uv_box(const TriPoint p[3], const int32_t u[3], const int32_t v[3], int depth_valid) {
  UvClampBox box;
  const int32_t* coords[2] = {u, v};
  int32_t lo[2], hi[2];
  const int64_t x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
  // Twice the signed area; its sign follows the winding order.
  const int64_t area = (y2 - y0) * (x1 - x0) + (x0 - x2) * (y1 - y0);
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t* t = coords[axis];
    int32_t mn = std::min({t[0], t[1], t[2]});
    int32_t mx = std::max({t[0], t[1], t[2]});
    if (!depth_valid) {
      // gx and gy are the coordinate's change per pixel along x and y, each multiplied by area.
      // Only their signs and zeros are used, so no division is needed.
      const int64_t gx = t[0] * (y1 - y2) + t[1] * (y2 - y0) + t[2] * (y0 - y1);
      const int64_t gy = t[0] * (x2 - x1) + t[1] * (x0 - x2) + t[2] * (x1 - x0);
      // A direction exists only if the coordinate changes along exactly one screen axis; a rotated
      // or skewed mapping gives 0 and leaves the range whole. Negating for a negative area makes
      // the sign independent of the winding order.
      int64_t g = gx == 0 ? gy : (gy != 0 ? 0 : gx);
      if (area < 0) g = -g;
      if (area == 0) g = 0;
      // The right column and bottom row are not drawn, so the value at that end is never reached.
      // With u from 0 to 16 across 16 pixels the box is 0..15; mirrored, it is 1..16.
      if (g > 0 && mn < mx) mx -= 1;
      if (mn < mx && g < 0) mn += 1;
    }
    // For coordinates from 0 up, this is true when the range crosses a multiple of 256, where
    // masking would put its ends in the wrong order. 250 and 260 give 510, so the whole page is
    // allowed; 256 and 300 give 44 and become 0..44.
    if ((mn ^ mx) >= 256) {
      lo[axis] = 0;
      hi[axis] = 255;
    } else {
      lo[axis] = mn & 0xFF;
      hi[axis] = mx & 0xFF;
    }
  }
  box.umin = lo[0];
  box.umax = hi[0];
  box.vmin = lo[1];
  box.vmax = hi[1];
  return box;
}
