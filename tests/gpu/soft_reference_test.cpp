// The run-at-a-time paths against a literal per-pixel reference of the same rules: random runs through the
// vector writers, random triangles through a plain transcription of the edge walk and interpolation, and random
// rectangles (flat and scaled textured) pixel by pixel.
#include <random>

#include "gpu/soft/span_lerp.h"
#include "gpu/soft/texel_span.h"
#include "soft_fixture.h"

namespace {

// Both mask flags become words that hold bit 15 or nothing, the form in which a pixel carries its
// mask bit. Any nonzero combo bit passed as a bool counts as set.
PixelRules rules_of(int semi, int mode, bool set_mask, bool check) {
  return PixelRules{semi, mode, static_cast<uint16_t>(set_mask ? 0x8000 : 0), static_cast<uint16_t>(check ? 0x8000 : 0),
                    false};
}

}  // namespace

// Each round builds one random run of 1 to 64 pixels and puts it through the span writers and the
// one-pixel writers from identical starting pixels. Both the resulting pixels and the returned
// "something was written" flag must agree.
TEST(SoftRuns, VectorWritersMatchThePixelRules) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(rng() % 64);
    uint16_t tex[64], colour[64], dst[64];
    for (int i = 0; i < n; ++i) {
      // A quarter of the texels are forced to zero, so the runs mix transparent gaps with drawn
      // pixels.
      tex[i] = (rng() % 4 == 0) ? 0 : static_cast<uint16_t>(rng());
      colour[i] = static_cast<uint16_t>(rng() & 0x7FFF);
      dst[i] = static_cast<uint16_t>(rng());
    }
    // The 32 values cover each setting of the rules: bit 0 is semi-transparency, bits 1-2 the
    // blend mode, bit 3 mask setting and bit 4 mask checking. Combo 13, for example, gives semi 1,
    // mode 2, set mask on and check off.
    for (int combo = 0; combo < 32; ++combo) {
      const PixelRules rules = rules_of(combo & 1, (combo >> 1) & 3, combo & 8, combo & 16);
      uint16_t a[64], b[64];
      std::copy(dst, dst + n, a);
      std::copy(dst, dst + n, b);
      bool wrote_ref = false;
      // The reference skips zero texels here, while the span writer receives them and has to skip
      // them itself. The |= keeps calling the writer for later pixels after the first success,
      // which a short-circuiting || would not do.
      for (int i = 0; i < n; ++i)
        if (tex[i]) wrote_ref |= sw_write_textured(b + i, tex[i], colour[i], rules);
      EXPECT_EQ(write_texel_span(a, tex, colour, n, rules), wrote_ref);
      ASSERT_TRUE(std::equal(a, a + n, b)) << "textured combo " << combo;
      // The textured pass has changed both copies, so they go back to the same starting pixels
      // before the untextured pass.
      std::copy(dst, dst + n, a);
      std::copy(dst, dst + n, b);
      wrote_ref = false;
      for (int i = 0; i < n; ++i) wrote_ref |= sw_write_untextured(b + i, colour[i], rules);
      EXPECT_EQ(write_colour_span(a, colour, n, rules), wrote_ref);
      ASSERT_TRUE(std::equal(a, a + n, b)) << "untextured combo " << combo;
    }
    // Red runs from -4 to 35 and green from 0 to 32, so the span functions must clamp at both ends
    // themselves; blue stays within 0 to 31.
    int32_t mr[64], mg[64], mb[64];
    for (int i = 0; i < n; ++i) {
      mr[i] = static_cast<int32_t>(rng() % 40) - 4;
      mg[i] = static_cast<int32_t>(rng() % 33);
      mb[i] = static_cast<int32_t>(rng() % 32);
    }
    uint16_t got[64];
    modulate_span(got, tex, n, mr, mg, mb);
    for (int i = 0; i < n; ++i) {
      // sw_modulate gets factors already brought into 0 to 31, while modulate_span got the raw
      // ones. For whole numbers this gives the same result as a plain clamp to 0..31.
      const auto clampm = [](int32_t c) { return c < 1 ? 0 : (c > 30 ? 31 : c); };
      ASSERT_EQ(got[i], sw_modulate(tex[i], clampm(mr[i]), clampm(mg[i]), clampm(mb[i])));
    }
    uint16_t composed[64];
    compose_span(composed, mr, mg, mb, n);
    for (int i = 0; i < n; ++i) {
      const auto clamps = [](int32_t c) { return c < 1 ? 0 : (c > 31 ? 31 : c); };
      // Shifts bind tighter than |, so each channel is clamped, moved to its place and then
      // merged. Factors 35, 2, 1 give 31 | 64 | 1024 = 0x45F, with bit 15 clear.
      ASSERT_EQ(composed[i], clamps(mr[i]) | clamps(mg[i]) << 5 | clamps(mb[i]) << 10);
    }
    const int tr = static_cast<int>(rng() % 32), tg = static_cast<int>(rng() % 32), tb = 16;
    modulate_span_const(got, tex, n, tr, tg, tb, 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], sw_modulate(tex[i], tr, tg, tb));
  }
}

// The comparisons are exact, not within a tolerance: a span routine that rounds differently in
// even one step can end up a whole texel or colour step away after truncation.
TEST(SoftRuns, SpanInterpolationMatchesScalarFloat) {
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    const int32_t left = static_cast<int32_t>(rng() % 600) - 100;
    const int32_t width = 1 + static_cast<int32_t>(rng() % 700);
    // The first pixel lies inside the span, but the run may go on past its end. With left 0, width
    // 10, first 9 and n 64 the last fraction is 72 / 10 = 7.2, so fractions above 1 are covered
    // too.
    const int32_t first = left + static_cast<int32_t>(rng() % width);
    const int n = 1 + static_cast<int>(rng() % 64);
    float f[64];
    span_fractions(f, first, n, left, static_cast<float>(width));
    const float l = static_cast<float>(rng() % 5000) / 17.0f, r = static_cast<float>(rng() % 5000) / 13.0f;
    int32_t out[64];
    span_lerp_trunc(out, f, n, l, r - l);
    for (int i = 0; i < n; ++i) {
      const float fs = static_cast<float>(first + i - left) / static_cast<float>(width);
      ASSERT_EQ(f[i], fs);
      // The cast drops the fraction towards zero, also for the negative values that a fraction
      // above 1 can produce when r is below l.
      ASSERT_EQ(out[i], static_cast<int32_t>(l + fs * (r - l)));
    }
  }
}

// A plain transcription of the triangle rules, one pixel at a time.
namespace {

// All channels are plain int32_t members so that ref_triangle can loop over them through member
// pointers.
struct RefVertex {
  int32_t x, y, u, v, r, g, b;
};

// Column of edge a-b at row y in 32.32 fixed point. The bias rounds the slope away from zero, and
// the start lies 2048 units below the next column, so the whole part acts as a ceiling. From (0,0)
// to (1,3) the slope is 1431655766: row 1 gives column 1, and at row 3 the excess of 2 units is
// absorbed by the slack instead of spilling into column 2. A flat edge gets slope 0, which avoids
// dividing by zero.
int64_t ref_edge_pos(const RefVertex& a, const RefVertex& b, int32_t y) {
  const int64_t dx = b.x - a.x, dy = b.y - a.y;
  const int64_t bias = dx < 0 ? -(dy - 1) : (dx > 0 ? dy - 1 : 0);
  const int64_t slope = dy == 0 ? 0 : (dx * 4294967296LL + bias) / dy;
  return ((static_cast<int64_t>(a.x) * 4294967296LL) | 0xFFFFF800LL) + slope * (y - a.y);
}

// Textured shaded (textured = true) or shaded (textured = false) reference into vram.
void ref_triangle(uint16_t* vram, RefVertex v[3], bool textured, uint32_t texpage, int32_t cx, int32_t cy) {
  // This reorders the caller's array, so the tested draw call must have used the vertices before.
  // Vertices on the same row keep their given order.
  std::stable_sort(v, v + 3, [](const RefVertex& a, const RefVertex& b) { return a.y < b.y; });
  const RefVertex &top = v[0], &mid = v[1], &bot = v[2];
  if (top.y == bot.y) return;
  // The bottom row is excluded: a triangle from row 10 to row 20 covers rows 10 to 19.
  for (int32_t y = top.y; y < bot.y; ++y) {
    if (y < 0 || y > 511) continue;
    // The long edge runs from top to bottom throughout, while the other side changes from top-mid
    // to mid-bottom at the middle row itself. With a flat top the upper part is never used.
    const RefVertex& sa = y < mid.y ? top : mid;
    const RefVertex& sb = y < mid.y ? mid : bot;
    const int32_t lc = static_cast<int32_t>(ref_edge_pos(top, bot, y) >> 32);
    const int32_t sc = static_cast<int32_t>(ref_edge_pos(sa, sb, y) >> 32);
    const float tl = static_cast<float>(y - top.y) / static_cast<float>(bot.y - top.y);
    const float hs = sb.y - sa.y == 0 ? 1.0f : static_cast<float>(sb.y - sa.y);
    const float ts = static_cast<float>(y - sa.y) / hs;
    // el and es hold u, v, r, g, b at this row on the long and the short side, in that order; the
    // code below relies on indices 2 to 4 being the colours.
    float el[5], es[5];
    const int32_t RefVertex::*ch[5] = {&RefVertex::u, &RefVertex::v, &RefVertex::r, &RefVertex::g, &RefVertex::b};
    for (int k = 0; k < 5; ++k) {
      el[k] = static_cast<float>(top.*ch[k]) + tl * static_cast<float>(bot.*ch[k] - top.*ch[k]);
      es[k] = static_cast<float>(sa.*ch[k]) + ts * static_cast<float>(sb.*ch[k] - sa.*ch[k]);
    }
    const bool long_left = lc < sc;
    const int32_t left = std::min(lc, sc), right = std::max(lc, sc);
    const float* L = long_left ? el : es;
    const float* R = long_left ? es : el;
    // The right column is excluded, so equal edge columns draw nothing. Clipping is to the whole
    // video memory only and mask bits are not modelled, so a test using this must leave the
    // drawing area full and the mask rules off.
    for (int32_t c = std::max(left, 0); c < std::min(right, 1024); ++c) {
      uint16_t* p = vram + y * 1024 + c;
      if (textured) {
        // The fraction counts from the unclipped left edge, so clipping does not shift the
        // texture. With left -20 and right 80, column 0 gets 20 / 100 = 0.2.
        const float f = static_cast<float>(c - left) / static_cast<float>(right == left ? 1 : right - left);
        // Truncation comes first, then the wrap to 256 texels: a coordinate of -20 becomes 236.
        const int32_t u = static_cast<int32_t>(L[0] + f * (R[0] - L[0])) & 0xFF;
        const int32_t vv = static_cast<int32_t>(L[1] + f * (R[1] - L[1])) & 0xFF;
        int m[3];
        for (int k = 0; k < 3; ++k) {
          const int32_t t = static_cast<int32_t>(L[2 + k] + f * (R[2 + k] - L[2 + k]));
          m[k] = t < 1 ? 0 : (t > 30 ? 31 : t);
        }
        const uint16_t texel = sw_fetch_texel(u, vv, texpage, cx, cy);
        if (texel == 0) continue;
        const uint16_t colour = sw_modulate(texel, m[0], m[1], m[2]);
        uint16_t out = colour;
        // Blending depends on bit 15 of the texel, not on the state alone. The bit is merged in
        // again afterwards because sw_blend returns a colour without it.
        if ((texel & 0x8000) && sw_state.semi_transparency) out = sw_blend(*p, colour, sw_state.blend_mode);
        *p = static_cast<uint16_t>(out | (texel & 0x8000));
      } else {
        const float f = static_cast<float>(c - left) / static_cast<float>(right - left);
        int k3[3];
        for (int k = 0; k < 3; ++k) {
          const int32_t t = static_cast<int32_t>(L[2 + k] + f * (R[2 + k] - L[2 + k]));
          k3[k] = t < 1 ? 0 : (t > 31 ? 31 : t);
        }
        uint16_t colour = static_cast<uint16_t>(k3[0] | k3[1] << 5 | k3[2] << 10);
        // Without a texture there is no per-texel bit, so semi-transparency applies to each pixel
        // of the triangle.
        if (sw_state.semi_transparency) colour = sw_blend(*p, colour, sw_state.blend_mode);
        *p = colour;
      }
    }
  }
}

}  // namespace

using SoftReference = SoftRasterTest;

// Each round draws one random triangle with the real rasteriser, repeats it with ref_triangle on a
// copy taken beforehand and compares the whole video memory, so stray pixels outside the triangle
// are found as well.
TEST_F(SoftReference, RandomTrianglesMatchTheLiteralRules) {
  std::mt19937 rng(4321);
  auto reference = std::make_unique<Vram>();
  for (int i = 0; i < kVramWidth * kVramHeight; ++i) px(i % 1024, i / 1024) = static_cast<uint16_t>(rng());
  // The same page at column 768 in 4-bit, 8-bit and 15-bit depth.
  const uint32_t pages[3] = {12, 12 | (1 << 7), 12 | (2 << 7)};
  for (int round = 0; round < 120; ++round) {
    RefVertex v[3];
    for (RefVertex& p : v) {
      // Positions start below zero so that rows and columns get clipped, and u passes both ends of
      // 0..255 so that it wraps. The braces fix the order of the rng() calls from left to right.
      p = RefVertex{static_cast<int32_t>(rng() % 300) - 20, static_cast<int32_t>(rng() % 200) - 10,
                    static_cast<int32_t>(rng() % 300) - 20, static_cast<int32_t>(rng() % 256),
                    static_cast<int32_t>(rng() % 32), static_cast<int32_t>(rng() % 32), static_cast<int32_t>(rng() % 32)};
    }
    const bool textured = round % 2 == 0;
    const int semi = round % 3 == 0;
    const int mode = static_cast<int>(rng() % 4);
    const uint32_t page = pages[round % 3];
    sw_set_blend_mode(semi, mode);
    std::copy(std::begin(vram_->pixels), std::end(vram_->pixels), reference->pixels);
    if (textured) {
      // Each five-bit channel goes into the top five bits of its byte, so 31 becomes 0xF8. The
      // untextured call below takes packed 15-bit colours instead.
      auto c24 = [](const RefVertex& p) { return uint32_t(p.r << 3 | p.g << 11 | p.b << 19); };
      sw_draw_textured_shaded_triangle(v[0].x, v[0].y, v[0].u, v[0].v, c24(v[0]), v[1].x, v[1].y, v[1].u, v[1].v,
                                       c24(v[1]), v[2].x, v[2].y, v[2].u, v[2].v, c24(v[2]), 64, 480, page, 0);
    } else {
      auto c15 = [](const RefVertex& p) { return uint32_t(p.r | p.g << 5 | p.b << 10); };
      sw_draw_shaded_triangle(v[0].x, v[0].y, c15(v[0]), v[1].x, v[1].y, c15(v[1]), v[2].x, v[2].y, c15(v[2]));
    }
    // The reference reads texels from the memory as it was before the triangle (the triangle's own area lies
    // apart from the page at column 768 and the colour table at row 480).
    const int64_t area = (int64_t{v[1].x} - v[0].x) * (v[2].y - v[0].y) - (int64_t{v[2].x} - v[0].x) * (v[1].y - v[0].y);
    // Textured triangles without area are left out of the comparison; shaded ones are still
    // compared. The next round takes a new copy, so skipping leaves nothing stale.
    if (!(textured && area == 0)) {
      // The buffers trade places because sw_fetch_texel reads the bound memory: the reference
      // needs the untouched copy bound while it draws. Each pointer is released before the other
      // owner takes it, so neither buffer is freed or owned twice.
      Vram* drawn = vram_.release();
      vram_.reset(reference.release());
      sw_bind_vram(vram_.get());
      ref_triangle(vram_->pixels, v, textured, page, 64, 480);
      reference.reset(drawn);
      sw_bind_vram(vram_.get());
      ASSERT_TRUE(std::equal(std::begin(vram_->pixels), std::end(vram_->pixels), reference->pixels))
          << "round " << round;
    }
    std::copy(std::begin(vram_->pixels), std::end(vram_->pixels), vram_->pixels);
  }
}

// A literal scaled sprite (nearest texel) and flat rectangle, one pixel after the other: every texel is read
// from the memory as the pixels before it have left it.
namespace {

// u1 and v1 are the texels just past the end and may lie below u0 and v0, which mirrors the
// sprite.
struct RectCase {
  int32_t x, y, w, h, u0, v0, u1, v1;
  uint32_t page;
  int32_t clut_x, clut_y;
};

// Both helpers return offsets from the rectangle's start, not surface positions. The clip bound hi
// is inclusive, hence the + 1, while the result of last_visible is exclusive: start 195, n 20 and
// hi 199 give 5, so columns 195 to 199. If nothing is visible, the end is not above the beginning
// and the loop does not run.
int32_t first_visible(int32_t start, int32_t lo) { return std::max({0, lo - start, -start}); }
int32_t last_visible(int32_t start, int32_t n, int32_t hi, int32_t limit) {
  return std::min({n, hi - start + 1, limit - start});
}

void ref_scaled_sprite(const RasterTarget& t, const RectCase& c) {
  const PixelRules rules = sw_pixel_rules(t);
  const int64_t du = int64_t{c.u1} - c.u0, dv = int64_t{c.v1} - c.v0;
  for (int32_t i = first_visible(c.y, t.clip_y0); i < last_visible(c.y, c.h, t.clip_y1, t.height); ++i) {
    for (int32_t j = first_visible(c.x, t.clip_x0); j < last_visible(c.x, c.w, t.clip_x1, t.width); ++j) {
      // j counts from the unclipped start, and the 64-bit division truncates towards zero. For u0
      // 3, u1 -1 and width 8, offsets 0 and 1 show texel 3 and offset 2 shows texel 2.
      const int32_t tu = static_cast<int32_t>(c.u0 + (j * du) / c.w) & 0xFF;
      const int32_t tv = static_cast<int32_t>(c.v0 + (dv * i) / c.h) & 0xFF;
      const uint16_t texel = sw_fetch_texel(tu, tv, c.page, c.clut_x, c.clut_y);
      if (texel == 0) continue;
      const uint16_t colour = sw_state.raw_texture
                                  ? static_cast<uint16_t>(texel & 0x7FFF)
                                  : sw_modulate(texel, sw_state.tint_r, sw_state.tint_g, sw_state.tint_b);
      // The texel goes along with the finished colour because its bit 15 still matters to the
      // writer after modulation has been done.
      sw_write_textured(t.pixels + int64_t{c.y + i} * t.width + c.x + j, texel, colour, rules);
    }
  }
}

void ref_flat_rect(const RasterTarget& t, const RectCase& c, uint16_t colour) {
  const PixelRules rules = sw_pixel_rules(t);
  for (int32_t i = first_visible(c.y, t.clip_y0); i < last_visible(c.y, c.h, t.clip_y1, t.height); ++i)
    for (int32_t j = first_visible(c.x, t.clip_x0); j < last_visible(c.x, c.w, t.clip_x1, t.width); ++j)
      sw_write_untextured(t.pixels + int64_t{c.y + i} * t.width + c.x + j, colour, rules);
}

}  // namespace

TEST_F(SoftReference, RandomRectanglesMatchTheLiteralRules) {
  std::mt19937 rng(8642);
  auto reference = std::make_unique<Vram>();
  // A surface of its own at scale 2 (2048 x 1024) or 4 (4096 x 512, rectangles wider than the column table),
  // and the video memory itself, where a rectangle may be drawn over the very texels and colour table it reads.
  std::vector<uint16_t> surface(2048 * 1024), surface_ref(surface.size());
  // A fifth of the memory is zero, so sprites meet transparent texels often.
  for (int i = 0; i < kVramWidth * kVramHeight; ++i)
    px(i % 1024, i / 1024) = (rng() % 5 == 0) ? 0 : static_cast<uint16_t>(rng());
  for (uint16_t& p : surface) p = static_cast<uint16_t>(rng());
  for (int round = 0; round < 400; ++round) {
    sw_set_blend_mode(static_cast<int>(rng() % 2), static_cast<int>(rng() % 4));
    sw_set_mask_bits(static_cast<int>(rng() % 2), static_cast<int>(rng() % 2));
    sw_state.raw_texture = rng() % 3 == 0;
    sw_state.tint_r = static_cast<uint8_t>(rng() % 32);
    sw_state.tint_g = rng() % 2 ? 16 : static_cast<uint8_t>(rng() % 32);
    sw_state.tint_b = static_cast<uint8_t>(rng() % 32);
    const bool window = rng() % 4 == 0;
    sw_state.window_mask_x = window ? static_cast<uint8_t>(rng() % 32) : 0;
    sw_state.window_mask_y = window ? static_cast<uint8_t>(rng() % 32) : 0;
    sw_state.window_offset_x = static_cast<uint8_t>(rng() % 32);
    sw_state.window_offset_y = static_cast<uint8_t>(rng() % 32);
    const bool own = round % 2 == 0;
    const int32_t scale = own ? 1 : (round % 4 == 1 ? 2 : 4);
    // Both layouts hold 2097152 pixels and so share one vector. Odd rounds alternate between them,
    // and even rounds draw into video memory.
    RasterTarget target = own          ? sw_native_target()
                          : scale == 2 ? RasterTarget{surface.data(), 2048, 1024, 2, 0, 0, 2047, 1023}
                                       : RasterTarget{surface.data(), 4096, 512, 4, 0, 0, 4095, 511};
    if (rng() % 3 == 0) {
      target.clip_x0 = static_cast<int32_t>(rng() % 200);
      target.clip_y0 = static_cast<int32_t>(rng() % 200);
      // The clip ends are inclusive and reach 498 at most, which stays inside even the 512-row
      // surfaces.
      target.clip_x1 = target.clip_x0 + static_cast<int32_t>(rng() % 300);
      target.clip_y1 = target.clip_y0 + static_cast<int32_t>(rng() % 300);
    }
    RectCase c;
    c.w = (1 + static_cast<int32_t>(rng() % (scale == 4 ? 700 : 300))) * scale;
    c.h = (1 + static_cast<int32_t>(rng() % 60)) * scale;
    c.x = static_cast<int32_t>(rng() % 1100) - 60;
    c.y = static_cast<int32_t>(rng() % 560) - 30;
    c.u0 = static_cast<int32_t>(rng() % 300) - 20;
    c.v0 = static_cast<int32_t>(rng() % 300) - 20;
    c.u1 = c.u0 + static_cast<int32_t>(rng() % 600) - 300;  // mirrored where the end lies below the start
    c.v1 = c.v0 + static_cast<int32_t>(rng() % 200) - 100;
    c.page = static_cast<uint32_t>(rng() % 32) | static_cast<uint32_t>(rng() % 3) << 7;
    c.clut_x = static_cast<int32_t>(rng() % 64) * 16;
    c.clut_y = static_cast<int32_t>(rng() % 512);
    // Bit 4 of the page selects row 256 and the low four bits a column in steps of 64. Page 0x13
    // therefore puts the rectangle at rows from 256 on and up to 99 columns left of column 192,
    // with the colour table in one of its first eight rows.
    if (own && round % 4 == 0) {  // drawn across its own texture rows and colour table
      c.y = static_cast<int32_t>((c.page & 0x10) * 16) + static_cast<int32_t>(rng() % 200);
      c.clut_y = c.y + static_cast<int32_t>(rng() % 8);
      c.x = static_cast<int32_t>((c.page & 0xF) * 64) - static_cast<int32_t>(rng() % 100);
    }
    const uint16_t colour = static_cast<uint16_t>(rng() & 0x7FFF);
    for (int kind = 0; kind < 2; ++kind) {
      std::copy(std::begin(vram_->pixels), std::end(vram_->pixels), reference->pixels);
      std::copy(surface.begin(), surface.end(), surface_ref.begin());
      if (kind == 0)
        sw_raster_scaled_sprite(target, c.x, c.y, c.w, c.h, c.u0, c.v0, c.u1, c.v1, c.clut_x, c.clut_y, c.page);
      else
        sw_raster_flat_rect(target, c.x, c.y, c.w, c.h, colour);
      // The reference draws into the memory as it was before the rectangle, then the two are swapped back.
      Vram* drawn = vram_.release();
      vram_.reset(reference.release());
      sw_bind_vram(vram_.get());
      // Swapping vectors exchanges their storage, so a raw pointer taken earlier now refers to the
      // drawn copy. That is why t gets its pixels anew.
      surface.swap(surface_ref);
      RasterTarget t = target;
      t.pixels = own ? vram_->pixels : surface.data();
      if (kind == 0)
        ref_scaled_sprite(t, c);
      else
        ref_flat_rect(t, c, colour);
      reference.reset(drawn);
      sw_bind_vram(vram_.get());
      ASSERT_TRUE(std::equal(std::begin(vram_->pixels), std::end(vram_->pixels), reference->pixels))
          << "round " << round << " kind " << kind;
      // Both surfaces are compared in each round, so a draw that strays into the one it was not
      // aimed at fails too.
      ASSERT_TRUE(surface == surface_ref) << "round " << round << " kind " << kind;
      // The second kind must draw into the buffers that are now current; the old pointer would
      // lead into the copy used for comparison.
      target.pixels = own ? vram_->pixels : surface.data();
    }
  }
}
