// Rectangle fillers.
#include "gpu/soft/rect_raster.h"

#include <algorithm>

#include "gpu/soft/pixel_pipeline.h"
#include "gpu/soft/texel_span.h"

namespace {

// Visible index range [first, last) of a run of n pixels starting at `start`, within [lo, hi] and [0, limit).
struct Range {
  // Indices count from the rectangle's own corner, not from the surface edge, so texel positions
  // follow from them directly and clipping does not shift the texture.
  int32_t first, last;
};
// The 64-bit arguments keep the differences from overflowing, and the + 1 turns the inclusive hi
// into an exclusive end. For start -5, n 20, lo 0, hi 9 and limit 1024, a is 5 and b is min(20,
// 15, 1029) = 15, which lands on surface columns 0 to 9. An empty result is {0, 0}, which callers
// detect by first >= last.
Range visible(int64_t start, int64_t n, int64_t lo, int64_t hi, int64_t limit) {
  const int64_t a = std::max<int64_t>({0, lo - start, -start});
  const int64_t b = std::min<int64_t>({n, hi - start + 1, limit - start});
  if (b <= a) return {0, 0};
  return {static_cast<int32_t>(a), static_cast<int32_t>(b)};
}

// What stays constant over one sprite on one target, gathered once so that the pixel loops need
// not consult the global state for tint or texture page.
struct SpriteContext {
  PixelRules rules;
  TextureSource src;
  int tint_r, tint_g, tint_b, raw;
};

// A zero texel is transparent and leaves the pixel alone. The test is on the texel as fetched,
// before the tint, so a texel that the tint darkens to black is still drawn. Raw mode drops bit 15
// from the colour, but the untouched texel is handed on as well, so the writer can still see that
// bit.
inline bool put_texel(const SpriteContext& ctx, uint16_t* p, uint16_t texel) {
  if (texel == 0) return false;
  const uint16_t colour =
      ctx.raw ? static_cast<uint16_t>(texel & 0x7FFF) : sw_modulate(texel, ctx.tint_r, ctx.tint_g, ctx.tint_b);
  return sw_write_textured(p, texel, colour, ctx.rules);
}

SpriteContext sprite_context(const RasterTarget& target, uint32_t texpage, int32_t clut_x, int32_t clut_y) {
  SpriteContext ctx;
  ctx.rules = sw_pixel_rules(target);
  ctx.src = sw_texture_source(texpage, clut_x, clut_y);
  ctx.tint_r = sw_state.tint_r;
  ctx.tint_g = sw_state.tint_g;
  ctx.tint_b = sw_state.tint_b;
  ctx.raw = sw_state.raw_texture;
  return ctx;
}

// Draws the visible part texel for texel, each texel covering scale x scale surface pixels. Depth
// is a template argument so that the texel format is settled outside the pixel loop.
template <int Depth>
void sprite_rows(const SpriteContext& ctx, const RasterTarget& target, int32_t x, int32_t y, Range rows, Range cols,
                 int32_t u, int32_t v) {
  constexpr int kRun = 64;
  uint16_t tex[kRun], colour[kRun];
  const int32_t s = target.scale;
  for (int32_t i = rows.first; i < rows.last; ++i) {
    const int32_t py = y + i;
    // Points at the rectangle's column 0, which lies left of the surface when x is negative;
    // adding an index from cols brings it back inside. The product is formed in 64 bits.
    uint16_t* row = target.pixels + static_cast<int64_t>(py) * target.width + x;
    // Each texel row repeats for s surface rows, and the coordinate wraps at 256: at scale 4, i =
    // 9 reads row v + 2.
    const int32_t tv = (v + i / s) & 0xFF;
    bool wrote = false;
    for (int32_t j0 = cols.first; j0 < cols.last; j0 += kRun) {
      const int n = std::min(kRun, cols.last - j0);
      if (s == 1) {
        for (int k = 0; k < n; ++k) tex[k] = sw_texel_at<Depth>(ctx.src, (u + j0 + k) & 0xFF, tv);
      } else {
        // (j0 + k) / s stepped without dividing: q is the quotient, rem the remainder.
        int32_t q = j0 / s, rem = j0 % s;
        // At scale 3 a run starting at j0 = 64 begins with q = 21 and rem = 1, so pixels 64 and 65
        // read u + 21 and pixel 66 reads u + 22.
        for (int k = 0; k < n; ++k) {
          tex[k] = sw_texel_at<Depth>(ctx.src, (u + q) & 0xFF, tv);
          if (++rem == s) {
            rem = 0;
            ++q;
          }
        }
      }
      modulate_span_const(colour, tex, n, ctx.tint_r, ctx.tint_g, ctx.tint_b, ctx.raw);
      wrote |= write_texel_span(row + j0, tex, colour, n, ctx.rules);
    }
    // The row is marked once, after its runs, and only if one of them reported a write.
    if (wrote && ctx.rules.dirty) vram_dirty_set_row(static_cast<uint32_t>(py));
  }
}

// Per-pixel rows of a scaled sprite: filtered sampling, and the rows whose writes may feed their own later texels.
void scaled_pixels(const SpriteContext& ctx, const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h,
                   Range cols, int32_t i, int32_t u_start, int32_t v_start, int64_t du, int64_t dv, float o) {
  uint16_t* row = target.pixels + static_cast<int64_t>(y + i) * target.width + x;
  // The division truncates toward zero, so a mirrored sprite steps evenly down from its start:
  // with v_start 10, dv -8 and h 16, row 3 gives 10 + (-24 / 16) = 9. scaled_rows uses the same
  // expression, so both paths pick the same texel row.
  const int32_t tv = static_cast<int32_t>(v_start + (dv * i) / h);
  const float fv =
      static_cast<float>(i) * static_cast<float>(dv) / static_cast<float>(h) + static_cast<float>(v_start) + o;
  const bool filter = sw_state.texture_filter != 0;
  bool wrote = false;
  // Each pixel is written before the next texel is fetched, so a row that reads its own output
  // sees the pixels already drawn to its left. scaled_rows relies on this order when it hands over
  // an overlapping row.
  for (int32_t j = cols.first; j < cols.last; ++j) {
    uint16_t texel;
    if (filter) {
      const float fu =
          static_cast<float>(j) * static_cast<float>(du) / static_cast<float>(w) + static_cast<float>(u_start) + o;
      texel = sw_sample_bilinear_src(ctx.src, fu, fv);
    } else {
      const int32_t tu = static_cast<int32_t>(u_start + (j * du) / w);
      texel = sw_texel_any(ctx.src, tu & 0xFF, tv & 0xFF);
    }
    wrote |= put_texel(ctx, row + j, texel);
  }
  if (wrote && ctx.rules.dirty) vram_dirty_set_row(static_cast<uint32_t>(y + i));
}

// Whether n pixels from `a` overlap the 1024 from `b` (both in one video memory).
inline bool overlaps_row(const uint16_t* a, int32_t n, const uint16_t* b) { return a < b + 1024 && b < a + n; }

// Nearest-texel rows of a scaled sprite in runs: column j reads u_start + (j * du) / w (truncated toward zero),
// the quotient of j * |du| by w stepped without dividing, then given du's sign. Every row reads the same columns,
// so for a sprite up to kColumns wide they are worked out once. A run fetches all its texels before it writes, so
// a row drawn into the video memory it reads (its texel row or colour table row) keeps the per-pixel order.
template <int Depth>
void scaled_rows(const SpriteContext& ctx, const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h,
                 Range rows, Range cols, int32_t u_start, int32_t v_start, int64_t du, int64_t dv, float o) {
  constexpr int kRun = 64;
  constexpr int32_t kColumns = 2048;
  uint16_t tex[kRun], colour[kRun];
  uint16_t word[kColumns];
  uint8_t shift[kColumns];
  // Stepping the magnitude keeps quotient and remainder non-negative, so the carry goes one way
  // only. Putting the sign back afterwards gives the same truncation toward zero as the direct
  // division in scaled_pixels.
  const int64_t adu = du < 0 ? -du : du;
  // For du = -25 and w = 10 the steps are 2 and 5, so the quotients run 0, 2, 5, 7 and the columns
  // are u_start, -2, -5, -7 from it, as j * du / w gives.
  const int64_t step_q = adu / w, step_r = adu % w;
  const int32_t width = cols.last - cols.first;
  // The column of pixel j (from cols.first on) and the stepping to the next.
  int64_t q0 = (cols.first * adu) / w, r0 = (cols.first * adu) % w;
  // Returns the column of the current pixel and then moves q and r on, so it must be called
  // exactly once per pixel, from left to right. Both r and step_r are below w, hence one
  // subtraction is enough to bring the remainder back into range.
  const auto column = [&](int64_t& q, int64_t& r) {
    const int64_t tu = du < 0 ? u_start - q : u_start + q;
    q += step_q;
    r += step_r;
    if (r >= w) {
      r -= w;
      ++q;
    }
    return sw_texel_column<Depth>(ctx.src, static_cast<int32_t>(tu) & 0xFF);
  };
  // The tables are fixed-size arrays on the stack; a wider visible part steps through its columns
  // again on every row instead.
  const bool table = width <= kColumns;
  if (table) {
    int64_t q = q0, r = r0;
    for (int32_t k = 0; k < width; ++k) {
      const TexelColumn c = column(q, r);
      word[k] = static_cast<uint16_t>(c.word);
      shift[k] = static_cast<uint8_t>(c.shift);
    }
  }
  // Only a target that is the video memory itself can overwrite its own texture or colour table.
  // The other surfaces skip the overlap test.
  const bool same_memory = target.pixels == ctx.src.vram;
  for (int32_t i = rows.first; i < rows.last; ++i) {
    const int32_t py = y + i;
    uint16_t* row = target.pixels + static_cast<int64_t>(py) * target.width + x;
    const int32_t tv = static_cast<int32_t>(v_start + (dv * i) / h);
    const uint16_t* trow = sw_texel_row(ctx.src, tv & 0xFF);
    // Decided row by row, so one overlapping row does not slow down the rest. The test takes the
    // full 1024 words of the texel row and of the colour table row, which may send a row to the
    // slower path needlessly but does not miss an overlap with either.
    if (same_memory &&
        (overlaps_row(row + cols.first, width, trow) || overlaps_row(row + cols.first, width, ctx.src.clut_row))) {
      scaled_pixels(ctx, target, x, y, w, h, cols, i, u_start, v_start, du, dv, o);
      continue;
    }
    // Fresh copies for each row, because column advances them; they matter only when there is no
    // table.
    int64_t q = q0, r = r0;
    bool wrote = false;
    for (int32_t j0 = cols.first; j0 < cols.last; j0 += kRun) {
      const int n = std::min(kRun, cols.last - j0);
      if (table) {
        // The table starts at the first visible column, while j0 counts from the sprite's left
        // edge.
        const int32_t at = j0 - cols.first;
        for (int k = 0; k < n; ++k) tex[k] = sw_texel_from<Depth>(ctx.src, trow, {word[at + k], shift[at + k]});
      } else {
        for (int k = 0; k < n; ++k) tex[k] = sw_texel_from<Depth>(ctx.src, trow, column(q, r));
      }
      modulate_span_const(colour, tex, n, ctx.tint_r, ctx.tint_g, ctx.tint_b, ctx.raw);
      wrote |= write_texel_span(row + j0, tex, colour, n, ctx.rules);
    }
    if (wrote && ctx.rules.dirty) vram_dirty_set_row(static_cast<uint32_t>(py));
  }
}

}  // namespace

// Clips first, then picks one of two ways to fill the visible part, depending on whether the
// pixels already there matter.
void sw_raster_flat_rect(const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
  if (!target.pixels || w <= 0 || h <= 0) return;
  const Range rows = visible(y, h, target.clip_y0, target.clip_y1, target.height);
  const Range cols = visible(x, w, target.clip_x0, target.clip_x1, target.width);
  if (rows.first >= rows.last || cols.first >= cols.last) return;
  const PixelRules rules = sw_pixel_rules(target);
  // Without blending and without the mask test no destination pixel has to be read, so a row is a
  // straight fill with one value that already carries the mask bit.
  const bool plain = !rules.semi && !rules.check;
  constexpr int32_t kRun = 64;
  uint16_t run[kRun];
  // The source is one colour throughout, so a single prepared run serves every chunk of every row.
  if (!plain) std::fill(run, run + kRun, colour);
  for (int32_t i = rows.first; i < rows.last; ++i) {
    uint16_t* row = target.pixels + static_cast<int64_t>(y + i) * target.width + x;
    bool wrote = false;
    if (plain) {
      fill_span(row + cols.first, cols.last - cols.first, static_cast<uint16_t>(colour | rules.mask_or));
      // The visible range was found non-empty above, so the fill has changed the row.
      wrote = true;
    } else {
      for (int32_t j = cols.first; j < cols.last; j += kRun)
        wrote |= write_colour_span(row + j, run, std::min(kRun, cols.last - j), rules);
    }
    if (wrote && rules.dirty) vram_dirty_set_row(static_cast<uint32_t>(y + i));
  }
}

// The bound video memory is required even when the target is another surface, because the texels
// come from it.
void sw_raster_sprite(const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                      int32_t clut_x, int32_t clut_y, uint32_t texpage) {
  if (!target.pixels || !sw_state.vram || w <= 0 || h <= 0) return;
  const Range rows = visible(y, h, target.clip_y0, target.clip_y1, target.height);
  const Range cols = visible(x, w, target.clip_x0, target.clip_x1, target.width);
  if (rows.first >= rows.last || cols.first >= cols.last) return;
  const SpriteContext ctx = sprite_context(target, texpage, clut_x, clut_y);
  // Filtered sampling takes fractional positions, so it goes pixel by pixel: at scale 4, j = 6
  // samples at u + 1.5 plus the offset for that scale.
  if (sw_state.texture_filter) {
    const float s = static_cast<float>(target.scale);
    const float o = sw_sample_offset(target.scale);
    for (int32_t i = rows.first; i < rows.last; ++i) {
      uint16_t* row = target.pixels + static_cast<int64_t>(y + i) * target.width + x;
      const float tv = static_cast<float>(v) + static_cast<float>(i) / s + o;
      bool wrote = false;
      for (int32_t j = cols.first; j < cols.last; ++j) {
        const float tu = static_cast<float>(u) + static_cast<float>(j) / s + o;
        wrote |= put_texel(ctx, row + j, sw_sample_bilinear_src(ctx.src, tu, tv));
      }
      if (wrote && ctx.rules.dirty) vram_dirty_set_row(static_cast<uint32_t>(y + i));
    }
    return;
  }
  // Depths other than 0 and 1 share the direct-colour filler, which needs no colour table lookup.
  switch (ctx.src.depth) {
    case 0:
      sprite_rows<0>(ctx, target, x, y, rows, cols, u, v);
      break;
    case 1:
      sprite_rows<1>(ctx, target, x, y, rows, cols, u, v);
      break;
    default:
      sprite_rows<2>(ctx, target, x, y, rows, cols, u, v);
      break;
  }
}

// The texture ends are exclusive: from 0 to 32 over w = 64, the last pixel reads 63 * 32 / 64 =
// 31. An end below its start makes du or dv negative, which mirrors that axis.
void sw_raster_scaled_sprite(const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start,
                             int32_t v_start, int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y,
                             uint32_t texpage) {
  if (!target.pixels || !sw_state.vram || w <= 0 || h <= 0) return;
  const Range rows = visible(y, h, target.clip_y0, target.clip_y1, target.height);
  const Range cols = visible(x, w, target.clip_x0, target.clip_x1, target.width);
  if (rows.first >= rows.last || cols.first >= cols.last) return;
  const SpriteContext ctx = sprite_context(target, texpage, clut_x, clut_y);
  const int64_t du = static_cast<int64_t>(u_end) - u_start, dv = static_cast<int64_t>(v_end) - v_start;
  const float o = sw_sample_offset(target.scale);
  if (sw_state.texture_filter) {
    // With the filter on every row takes the per-pixel path, since the run-based one fetches
    // nearest texels only.
    for (int32_t i = rows.first; i < rows.last; ++i)
      scaled_pixels(ctx, target, x, y, w, h, cols, i, u_start, v_start, du, dv, o);
    return;
  }
  switch (ctx.src.depth) {
    case 0:
      scaled_rows<0>(ctx, target, x, y, w, h, rows, cols, u_start, v_start, du, dv, o);
      break;
    case 1:
      scaled_rows<1>(ctx, target, x, y, w, h, rows, cols, u_start, v_start, du, dv, o);
      break;
    default:
      scaled_rows<2>(ctx, target, x, y, w, h, rows, cols, u_start, v_start, du, dv, o);
      break;
  }
}
