// The OpenGL renderer's drawing state and executors: what each slot of the direct table does. Primitives go to
// the batches; fills, copies and CPU writes keep the two copies of VRAM coherent directly.
#include "core/render_pass_guard.h"
#include "gpu/gpu_ports.h"
#include "gpu/software_raster.h"
#include "render_gl/batch/gl_executors.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"

namespace {

// Keeps the drawing state and turns each drawing call into batched GPU primitives, a software draw
// into CPU-side VRAM, or both. The setters store state in R and pass most of it on to the software
// rasteriser; where waiting primitives depend on the old value, they flush the batches before
// storing the new one. A draw call first tracks the display depth, then asks software_draw whether
// the CPU side needs the primitive too, and then batches it if the renderer is ready. CPU writes
// go to the software side first and are then queued for upload, except for movie frames in 24-bit
// mode.
GlRenderer& R = gl_renderer;

const RendererBackend& sw() { return *sw_backend_ops(); }

// The GPU's own rasteriser draws too: without a pipeline, or while the CPU side is authoritative (not for a render
// pass or a generated frame's replay, whose pictures are not the guest's VRAM).
bool software_draw() {
  // The 24-bit mode draws in software even inside a render pass, whereas HD textures and
  // cpu_auth_dual do so only outside passes and replays.
  return !R.ready || R.mode24 ||
         ((R.hd_texture_mode || R.cpu_auth_dual) && !render_pass_active && R.replay_drawing == 0);
}

// Runs a software draw, in plain mode while HD textures are on.
template <typename F>
void soft(F&& draw) {
  if (R.hd_texture_mode && R.ready) {
    // The previous mode is put back afterwards, so a caller that had already switched plain mode
    // on keeps it.
    const int was = sw_plain_mode();
    sw_set_plain_mode(1);
    draw();
    sw_set_plain_mode(was);
  } else {
    draw();
  }
}

// -1 stands for opaque drawing; otherwise the value is the blend mode, 0 to 3.
int32_t blend_arg() { return R.semi_enabled ? R.blend_mode : -1; }

// The end of every triangle executor: precise inputs describe one triangle only.
void triangle_done() {
  // Runs even when nothing was batched, so that one triangle's precise data can't leak into the
  // next. Callers therefore set these inputs again before each triangle that needs them.
  R.precise_valid = 0;
  R.vertex_depths_valid = 0;
  R.perspective_depths_valid = 0;
}

void flat(int lines, const int32_t xs[3], const int32_t ys[3], const uint16_t cs[3], int count, int gouraud) {
  gl_batch_flat_primitive(lines, xs, ys, cs, count, blend_arg(), gouraud);
}

// Picks one 8-bit channel and scales it to 0..1: for colour 0x204080, shift 0 takes 0x80 and gives
// 128/255, about 0.5.
float channel8(uint32_t colour, int shift) { return static_cast<float>((colour >> shift) & 255) / 255.0f; }

}  // namespace

int32_t gl_set_blend_mode(int32_t enable, int32_t mode) {
  R.semi_enabled = enable != 0 ? 1 : 0;
  // Modes wrap into 0..3, so 5 is stored and returned as 1. No flush is needed here, because each
  // primitive carries its own blend_arg.
  R.blend_mode = mode & 3;
  sw_set_blend_mode(enable, mode);
  return mode & 3;
}

int32_t gl_set_dither(int32_t on) {
  R.dither = on != 0 ? 1 : 0;
  return R.dither;
}

int32_t gl_set_mask_bits(int32_t set_mask, int32_t check_mask) {
  // Reduced to 0 or 1 first, so that the comparison with the stored flag sees a real change and
  // not, say, 4 against 1.
  set_mask = set_mask != 0 ? 1 : 0;
  check_mask = check_mask != 0 ? 1 : 0;
  // Waiting primitives were issued under the old check setting, so they are drawn before it
  // changes. When checking is switched on, pending uploads go in next and the stencils are rebuilt
  // last, so that they reflect the current mask bits. A change of set_mask alone doesn't flush
  // here.
  if (check_mask != R.check_mask && R.ready) {
    gl_flush_batches(kSiteMaskBits);
    if (check_mask) {
      gl_upload_flush();
      gl_rebuild_mask_stencils();
    }
  }
  R.set_mask = set_mask;
  R.check_mask = check_mask;
  sw_set_mask_bits(set_mask, check_mask);
  return set_mask;
}

void gl_set_texture_window(uint32_t word) {
  // Four 5-bit fields, lowest bits first: the word 0x443 splits into 3, 2, 1 and 0.
  R.texture_window[0] = static_cast<int32_t>(word & 31);
  R.texture_window[1] = static_cast<int32_t>((word >> 5) & 31);
  R.texture_window[2] = static_cast<int32_t>((word >> 10) & 31);
  R.texture_window[3] = static_cast<int32_t>((word >> 15) & 31);
  sw_set_texture_window(word);
}

void gl_set_sprite_tint(int32_t r, int32_t g, int32_t b, int32_t raw) {
  // Kept in units where 255 is full strength; the textured triangle executor divides by 255 when
  // it builds its corner colours.
  R.tint_r = r;
  R.tint_g = g;
  R.tint_b = b;
  R.tint_raw = raw != 0 ? 1 : 0;
  sw_set_sprite_tint(r, g, b, raw);
}

void gl_set_precise_vertices(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The inputs are 16.16 fixed point, so 98304 becomes 1.5. An invalid call leaves the old
  // coordinates in place and only clears the flag that lets them be used.
  if (valid) {
    const int32_t v[6] = {x0, y0, x1, y1, x2, y2};
    for (int i = 0; i < 3; ++i) {
      R.precise_x[i] = static_cast<float>(v[2 * i]) / 65536.0f;
      R.precise_y[i] = static_cast<float>(v[2 * i + 1]) / 65536.0f;
    }
  }
  R.precise_valid = valid != 0 ? 1 : 0;
  sw_set_precise_vertices(valid, x0, y0, x1, y1, x2, y2);
}

int32_t gl_set_vertex_depths(int32_t valid, float z0, float z1, float z2) {
  R.vertex_depths[0] = z0;
  R.vertex_depths[1] = z1;
  R.vertex_depths[2] = z2;
  // One zero, negative or NaN depth turns the whole set off, since every comparison must hold. The
  // software rasteriser gets the raw arguments and makes its own decision.
  R.vertex_depths_valid = valid != 0 && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f ? 1 : 0;
  return sw_set_vertex_depths(valid, z0, z1, z2);
}

void gl_set_perspective_depths(int32_t valid, float w0, float w1, float w2) {
  R.perspective_depths[0] = w0;
  R.perspective_depths[1] = w1;
  R.perspective_depths[2] = w2;
  // Takes the same all-positive rule as the vertex depths, but stays on the GPU side: nothing is
  // passed to the software rasteriser.
  R.perspective_depths_valid = valid != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f ? 1 : 0;
}

void gl_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t* a = R.draw_area;
  // Compared before the new values are stored, so setting the same area again keeps the depth
  // data. The flush below happens on every call once the renderer is ready.
  if (a[0] != x0 || a[1] != y0 || a[2] != x1 || a[3] != y1) gl_depth_invalidate(1);
  // Waiting primitives belong to the old area and must be drawn before it is overwritten.
  if (R.ready) gl_flush_batches(kSiteDrawArea);
  R.draw_area[0] = x0;
  R.draw_area[1] = y0;
  R.draw_area[2] = x1;
  R.draw_area[3] = y1;
  sw_set_draw_area(x0, y0, x1, y1);
}

void gl_set_draw_offset(int32_t x, int32_t y) {
  // Flushed first, so that primitives already waiting are still drawn with the old offset.
  if (R.ready) gl_flush_batches(kSiteDrawOffset);
  R.draw_offset[0] = x;
  R.draw_offset[1] = y;
}

void gl_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
  gl_track_display_depth();
  // When both conditions hold, the triangle is drawn twice: once into CPU-side VRAM and once
  // through the batch. Before the renderer is ready only the software draw happens.
  if (software_draw()) soft([&] { sw().draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); });
  if (R.ready) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    // Only the low 16 bits of the colour are used, repeated for the three corners.
    const uint16_t c = static_cast<uint16_t>(colour), cs[3] = {c, c, c};
    flat(0, xs, ys, cs, 3, 0);
  }
  triangle_done();
}

void gl_draw_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                             int32_t y2, uint32_t c2) {
  gl_track_display_depth();
  if (software_draw()) soft([&] { sw().draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
  if (R.ready) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), static_cast<uint16_t>(c2)};
    // The final 1 asks for colour interpolation between the corners; the flat triangle passes 0.
    flat(0, xs, ys, cs, 3, 1);
  }
  triangle_done();
}

void gl_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, uint32_t page) {
  gl_track_display_depth();
  // Fixes the order of the two draws. Without HD textures the software draw comes before the batch
  // call, with them it comes after. The test at the end looks at sw_first again, so the software
  // draw can't run twice.
  const bool sw_first = software_draw() && !R.hd_texture_mode;
  auto draw_soft = [&] {
    soft([&] { sw().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page); });
  };
  if (sw_first) draw_soft();
  if (R.ready) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // The three corners share the current sprite tint; a tint of 128 gives about 0.5 per channel.
    const float r = static_cast<float>(R.tint_r) / 255.0f, g = static_cast<float>(R.tint_g) / 255.0f,
                b = static_cast<float>(R.tint_b) / 255.0f;
    const float cs[9] = {r, g, b, r, g, b, r, g, b};
    gl_batch_textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, R.tint_raw, blend_arg(), nullptr);
  }
  if (software_draw() && !sw_first) draw_soft();
  triangle_done();
}

void gl_draw_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                      uint32_t page, int32_t raw) {
  gl_track_display_depth();
  const bool sw_first = software_draw() && !R.hd_texture_mode;
  auto draw_soft = [&] {
    soft([&] {
      sw().draw_textured_shaded_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         page, raw);
    });
  };
  if (sw_first) draw_soft();
  if (R.ready) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Corner colours carry 8 bits per channel with red lowest, unlike the 16-bit colours of the
    // untextured primitives.
    const float cs[9] = {channel8(c0, 0), channel8(c0, 8), channel8(c0, 16), channel8(c1, 0), channel8(c1, 8),
                         channel8(c1, 16), channel8(c2, 0), channel8(c2, 8), channel8(c2, 16)};
    // The raw flag comes from the call itself here, while the plain textured triangle takes it
    // from the stored tint state.
    gl_batch_textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, raw, blend_arg(), nullptr);
  }
  if (software_draw() && !sw_first) draw_soft();
  triangle_done();
}

void gl_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  gl_track_display_depth();
  if (software_draw()) soft([&] { sw().draw_flat_rect(x, y, w, h, colour); });
  // The software side has already had the rectangle with its original size; an empty or negative
  // one produces no GPU primitive.
  if (!R.ready || w < 1 || h < 1) return;
  const uint16_t c = static_cast<uint16_t>(colour), cs[3] = {c, c, c};
  // Splits the rectangle into two triangles sharing a diagonal. For x 10, y 20, w 4, h 2 they are
  // (10,20) (14,20) (10,22) and (14,20) (10,22) (14,22).
  const int32_t xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  const int32_t xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  if (!gl_wide_full_rect_due(x, w)) {
    flat(0, xa, ya, cs, 3, 0);
    flat(0, xb, yb, cs, 3, 0);
    return;
  }
  // Empties the batches first, so that the suppressed one holds nothing but this rectangle.
  gl_flush_batches(kSiteFlatRectWide);
  // The flag must stay up until the flat batch has been flushed, because it has to cover the
  // drawing and not just the queueing. After that gl_wide_full_rect draws the wide part by itself,
  // so it isn't drawn twice.
  R.wide_suppressed = 1;
  flat(0, xa, ya, cs, 3, 0);
  flat(0, xb, yb, cs, 3, 0);
  if (R.flat_count > 0) gl_note_break_site(1, kSiteFlatRectWide);
  gl_flush_flat_batch();
  R.wide_suppressed = 0;
  gl_wide_full_rect(y, h, c, blend_arg());
}

void gl_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, uint32_t page) {
  gl_track_display_depth();
  const bool sw_first = software_draw() && !R.hd_texture_mode;
  auto draw_soft = [&] { soft([&] { sw().draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page); }); };
  if (sw_first) draw_soft();
  if (R.ready) {
    // Raised only around this call, to tell the batch code that its primitives come from a
    // rectangle.
    R.drawing_rect = 1;
    // Unscaled, one texel per pixel: u 16 with w 8 ends at 24, and that end is exclusive.
    gl_batch_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page, blend_arg());
    R.drawing_rect = 0;
  }
  if (software_draw() && !sw_first) draw_soft();
}

void gl_draw_scaled_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                  int32_t v1, int32_t clut_x, int32_t clut_y, uint32_t page) {
  gl_track_display_depth();
  const bool sw_first = software_draw() && !R.hd_texture_mode;
  auto draw_soft = [&] {
    soft([&] { sw().draw_scaled_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); });
  };
  if (sw_first) draw_soft();
  if (R.ready) {
    R.drawing_rect = 1;
    // The texture end corner comes from the caller, so the texel span needn't equal the size on
    // screen.
    gl_batch_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, blend_arg());
    R.drawing_rect = 0;
  }
  if (software_draw() && !sw_first) draw_soft();
}

void gl_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  gl_track_display_depth();
  if (software_draw()) soft([&] { sw().draw_line(x0, y0, x1, y1, colour); });
  if (!R.ready) return;
  // The batch takes three-element arrays; a line repeats its second end to fill them and passes a
  // count of 2.
  const int32_t xs[3] = {x0, x1, x1}, ys[3] = {y0, y1, y1};
  const uint16_t c = static_cast<uint16_t>(colour), cs[3] = {c, c, c};
  flat(1, xs, ys, cs, 2, 0);
}

void gl_draw_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
  gl_track_display_depth();
  if (software_draw()) soft([&] { sw().draw_shaded_line(x0, y0, c0, x1, y1, c1); });
  if (!R.ready) return;
  const int32_t xs[3] = {x0, x1, x1}, ys[3] = {y0, y1, y1};
  const uint16_t cs[3] = {static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), static_cast<uint16_t>(c1)};
  flat(1, xs, ys, cs, 2, 1);
}

void gl_poke(int32_t x, int32_t y, uint16_t word) {
  // Coordinates wrap at 1024 by 512, so x 1025 lands on column 1. A refused write changes neither
  // copy of VRAM.
  if (!gl_write_allowed("poke", x & 1023, y & 511, 1, 1)) return;
  gl_track_display_depth();
  sw().poke(x, y, word);
  // Rectangle corners are inclusive, so the same point given twice means one pixel.
  gl_queue_upload_rect(x & 1023, y & 511, x & 1023, y & 511);
}

namespace {

// A write in 24-bit display mode that is a movie frame: the displayed frame is 24-bit, the write is larger than
// 256 in one direction and overlaps the displayed area (in VRAM words), and either has about its rows (-8..+16)
// and three quarters of its width or covers half of it.
bool movie_frame(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || (w <= 256 && h <= 256) || !gpu_display_is_24bit()) return false;
  DisplayInfo d{};
  gpu_display_info(&d);
  const int32_t ax = d.display_x & 1023, ay = d.display_y & 511;
  // A 24-bit pixel takes three bytes and a VRAM word two, so the width in words is one and a half
  // times that in pixels, rounded up: 320 pixels give 480 words. The minimums of 8 and 1 keep the
  // area from being empty.
  const int32_t aw = (3 * d.width + 1) / 2 > 8 ? (3 * d.width + 1) / 2 : 8, ah = d.height > 1 ? d.height : 1;
  // Edges that only touch don't count as overlap.
  if (x >= ax + aw || x + w <= ax || y >= ay + ah || y + h <= ay) return false;
  // For a 320 by 240 display this accepts heights from 232 to 256 with a width of at least 360
  // words. The 64-bit products rule out overflow.
  const bool rows_fit = h >= d.height - 8 && h <= d.height + 16 && 4 * int64_t{w} >= 3 * int64_t{aw};
  // With the same display the area is 480 * 240 = 115200 words, so a write of 57600 words or more
  // passes whatever its shape.
  return rows_fit || 2 * int64_t{w} * h >= int64_t{aw} * ah;
}

}  // namespace

// The CPU shows a 24-bit picture: a movie frame written over it is not uploaded while the mode lasts (leaving it
// redraws the area from the CPU side), except a write of the whole of VRAM, which starts the area afresh.
void gl_oversize_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words) {
  if (!gl_write_allowed("upload", x, y, w, h)) return;
  gl_track_display_depth();
  // CPU-side VRAM gets every permitted write, whether or not the surfaces are updated below.
  sw().oversize_upload(x, y, w, h, words);
  if (R.mode24 == 0 || on_render_thread() != 0 || !movie_frame(x, y, w, h)) {
    gl_queue_upload_wrapped(x, y, w, h);
  } else {
    // The old area is cleared before gl_note_area24 runs, so the area starts from nothing after a
    // full write.
    if (w > 1023 && h > 511) {
      R.area24 = GlRect{};
      gl_queue_upload_wrapped(x, y, w, h);
    }
    gl_note_area24();
  }
  gl_log_coherence(9, x, y, x + w - 1, y + h - 1);
}
