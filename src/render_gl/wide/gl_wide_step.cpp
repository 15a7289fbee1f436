// The wide step: every flushed batch drawn again into the selected wide surface (or queued for the wide queue),
// moved sideways so the 4:3 picture sits in the middle, and the lazily rebuilt mask stencil of the wide surfaces.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gpu/backdrop_stretch.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/wide/gl_wide_queue.h"

namespace {

// `gl_wide_step` decides whether a flushed batch must also appear in the current wide surface or
// the windows, then queues it or draws it at once, limited to the columns that matter. Batches
// drawn without the mask check are noted in the surface's `dirty` rectangle, where the mask
// stencil may no longer match the picture. `gl_wide_stencil_prepare` rebuilds that part from the
// surface's alpha when mask checking needs it. `gl_wide_full_rect` draws a rectangle across the
// whole surface, outside the queue, after flushing what was waiting.
GlRenderer& R = gl_renderer;

// Rectangles are x0, y0, x1, y1 with the last two exclusive, so four zeros mean empty.
bool rect_empty(const int32_t* r) { return r[0] >= r[2] || r[1] >= r[3]; }

void merge_rect(int32_t* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 >= x1 || y0 >= y1) return;
  // An empty rectangle is replaced, not merged; otherwise its zeros would pull the box out to the
  // top left corner.
  if (rect_empty(r)) {
    r[0] = x0, r[1] = y0, r[2] = x1, r[3] = y1;
    return;
  }
  r[0] = x0 < r[0] ? x0 : r[0];
  r[1] = y0 < r[1] ? y0 : r[1];
  r[2] = x1 > r[2] ? x1 : r[2];
  r[3] = y1 > r[3] ? y1 : r[3];
}

// x as the programs stretch it (u_xscale, u_xcenter with u_xhalf = W / 2).
float stretched(float x, float xscale, float xcenter) {
  if (xscale == 1.0f) return x;
  // A positive scale stretches everything about the centre: scale 1.5 around 160 moves x 0 to -80.
  if (xscale > 0.0f) return (x - xcenter) * xscale + xcenter;
  // A negative scale leaves a middle band alone and stretches only what lies outside it. At width
  // 448, scale -2 and centre 160, `half` is 112 and the band runs from 48 to 272; x 0 becomes 48 -
  // 48 * 2 = -48, while x 100 stays.
  const float s = -xscale, half = static_cast<float>(R.wide_width) * 0.5f / s;
  if (x < xcenter - half) return xcenter - half + (x - (xcenter - half)) * s;
  if (x > xcenter + half) return xcenter + half + (x - (xcenter + half)) * s;
  return x;
}

// The fast test: a batch inside the 4:3 area needs no second draw when the engine widens nothing.
bool inside_inner_area(const float* v, int32_t n, int32_t stride) {
  // False means the batch has to be drawn, so an engine that widens something gets no shortcut.
  if (n <= 0 || !gl_wide_engine_plain()) return false;
  float lo = v[0], hi = v[0];
  for (int32_t i = 1; i < n; ++i) {
    lo = v[i * stride] < lo ? v[i * stride] : lo;
    hi = v[i * stride] > hi ? v[i * stride] : hi;
  }
  const int32_t W = R.wide_width, m = R.wide_margin, X = R.wide_display_x;
  // Rounding outwards keeps the test strict. With width 448, margin 64 and display x 0 the inner
  // area is 0 to 320; a vertex at 319.5 rounds up to 320 and fails.
  return 2 * m < W && static_cast<float>(X) <= std::floor(lo) && std::ceil(hi) < static_cast<float>(X + W - 2 * m);
}

// The draw area's rows within the surface: first row and count (at least 0).
void draw_area_rows(int32_t* top, int32_t* rows) {
  *top = R.draw_area[1] > 0 ? R.draw_area[1] : 0;
  const int32_t bottom = R.draw_area[3] < 511 ? R.draw_area[3] : 511;
  *rows = bottom - *top + 1 > 0 ? bottom - *top + 1 : 0;
}

bool draw_area_reaches_a_window() {
  for (int i = 0; i < R.window_count; ++i) {
    // The draw area's right edge is inclusive and the window's is exclusive, hence >= on one side
    // and < on the other. Only columns are compared.
    if (R.draw_area[2] >= R.windows[i].x0 && R.draw_area[0] < R.windows[i].x1) return true;
  }
  return false;
}

bool wide_queue_allowed() {
  // Negative means not read yet; the environment is asked once and the answer kept. Only a value
  // starting with 0 turns the queue off.
  if (R.wide_queue_allowed < 0) {
    const char* v = std::getenv("PSX_GL_WIDE_QUEUE");
    R.wide_queue_allowed = v != nullptr && v[0] == '0' ? 0 : 1;
  }
  return R.wide_queue_allowed != 0;
}

}  // namespace

int32_t gl_wide_draw_columns(const float* v, int32_t n, int32_t stride, int32_t offset, float xscale, float xcenter,
                             int32_t left, int32_t right, int32_t out[4]) {
  if (n <= 0) return 0;
  float lo = stretched(v[0], xscale, xcenter), hi = lo;
  for (int32_t i = 1; i < n; ++i) {
    const float x = stretched(v[i * stride], xscale, xcenter);
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  // Two spare columns on each side; the end is exclusive, so it takes 3. With offset 64 and x from
  // 10.4 to 20.2 this gives columns 72 to 88.
  const int32_t c0 = offset + static_cast<int32_t>(std::floor(lo)) - 2;
  const int32_t c1 = offset + static_cast<int32_t>(std::ceil(hi)) + 3;
  const int32_t from = c0 > left ? c0 : left, to = c1 < right ? c1 : right;
  int32_t spans = 0;
  // Cuts a span to the reachable range and drops it when nothing is left, so spans in `out` are
  // never empty.
  auto add = [&](int32_t x0, int32_t x1) {
    x0 = x0 > from ? x0 : from;
    x1 = x1 < to ? x1 : to;
    if (x1 <= x0) return;
    out[2 * spans] = x0;
    out[2 * spans + 1] = x1;
    ++spans;
  };
  // With width 448, margin 64 and a reach of 50 to 100, the first call keeps 50 to 64 and the
  // second, from 384 to 100, drops out: one span.
  if (gl_wide_centre_from_vram()) {
    add(from, R.wide_margin);
    add(R.wide_width - R.wide_margin, to);
  } else {
    add(from, to);
  }
  return spans;
}

// A batch can be wanted by the wide surface (`due`), by the windows, or by both. A wide draw that
// was queued returns early; what reaches the end is drawn directly, after which offset, stretch
// and half width are put back for drawing into VRAM.
void gl_wide_step(int textured, int32_t n, int lines, int32_t stretch_class) {
  if (n <= 0) return;
  const bool windows = gl_windows_in_use();
  const int32_t stride = textured ? 27 : 6;
  const float* v = textured ? &R.store->textured[0].x : &R.store->flat[0].x;
  bool due = R.wide_current != 0 && R.wide_suppressed == 0 && R.ws_ablate != 1;
  // Only batches that are not stretched qualify, because the inner-area test looks at the vertices
  // where they stand before any stretch.
  const bool fast_candidate = textured ? stretch_class == 0 : backdrop_stretch_enabled == 0;
  if (due && R.wide_fast != 0 && fast_candidate && inside_inner_area(v, n, stride)) due = false;
  if (!due && !windows) return;
  const int32_t offset = R.wide_margin + R.wide_view[1] - R.wide_display_x;
  float xscale = 1.0f, xcenter = 0.0f;
  if (due) {
    gl_stretch_params(stretch_class, &xscale, &xcenter);
    // Noted before the batch is queued, so the dirty rectangle already covers draws that are still
    // waiting.
    gl_wide_stencil_note(R.wide_current, v, n, stride, offset, xscale, xcenter, R.check_mask);
  }
  const int32_t depth_mode = textured ? R.tex_depth : R.flat_depth_mode;
  // `gl_wide_queue_append` copies this into the entry, so it must be set before anything is
  // queued.
  R.wide_depth_mode = depth_mode;
  if (windows) {
    // The windows take every batch from the queue; a due wide draw rides along with its placement.
    if (due && R.ws_ablate == 0) {
      if (gl_wide_queue_batch(textured, v, n, stride, stretch_class, 1) != 0) return;
      // The queue refused the batch, so the earlier ones are drawn now and keep their place
      // beneath it.
      gl_flush_wide_queue();
    } else if (draw_area_reaches_a_window() && gl_wide_queue_batch(textured, v, n, stride, 0, 0) == 0) {
      // Stretch class 0 and no placement: this entry is for the windows alone.
      gl_flush_wide_queue();
    }
    if (!due) return;
  } else if (!lines && wide_queue_allowed() && R.ws_ablate == 0) {
    if (gl_wide_queue_batch(textured, v, n, stride, stretch_class, 1) != 0) return;
    gl_flush_wide_queue();
  }
  int32_t columns[4];
  const int32_t spans = gl_wide_draw_columns(v, n, stride, offset, xscale, xcenter, R.wide_view[2],
                                             R.wide_width - R.wide_view[3], columns);
  if (spans == 0) return;  // it lands only where the centre's refresh from VRAM paints over it
  const int32_t xoff = textured ? R.tex_uniforms->xoff : R.flat_uniforms->xoff;
  const int32_t xhalf = textured ? R.tex_uniforms->xhalf : R.flat_uniforms->xhalf;
  const int32_t xs = textured ? R.tex_uniforms->xscale : R.flat_uniforms->xscale;
  const int32_t xc = textured ? R.tex_uniforms->xcenter : R.flat_uniforms->xcenter;
  gl_bind_wide_target(offset, xoff, xhalf);
  glf.Uniform1f(xs, xscale);
  glf.Uniform1f(xc, xcenter);
  const int32_t s = R.internal_scale;
  int32_t top = 0, rows = 0;
  draw_area_rows(&top, &rows);
  // Each span runs the full passes over the same vertices; the scissor alone decides which columns
  // they reach.
  for (int32_t k = 0; k < spans; ++k) {
    glf.Scissor(columns[2 * k] * s, top * s, (columns[2 * k + 1] - columns[2 * k]) * s, rows * s);
    gl_depth_begin(depth_mode, textured, n);
    // Value 2 keeps the set-up and the depth calls but leaves out the draw itself; value 1 drops
    // the wide draw altogether, and 3 leaves the framebuffer binding alone.
    if (R.ws_ablate != 2) {
      if (textured) {
        gl_draw_textured_passes(*R.tex_uniforms, n, R.tex_blend, R.tex_set_mask, R.check_mask, 1, R.tex_3d);
      } else {
        gl_draw_flat_passes(n, 0, lines, R.flat_blend, R.flat_set_mask, R.flat_3d, depth_mode);
      }
    }
    gl_depth_end(depth_mode, textured);
  }
  // Uniforms outlast the draw, so without this the program's next draw into VRAM would be
  // stretched and moved sideways.
  glf.Uniform1f(xs, 1.0f);
  glf.Uniform1f(xc, 0.0f);
  if (R.hires_window != 0) glf.Uniform1f(textured ? R.tex_uniforms->shift : R.flat_uniforms->shift, R.shift);
  glf.Uniform1f(xoff, 0.0f);
  glf.Uniform1f(xhalf, 512.0f);
  if (R.ws_ablate != 3) {
    glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
    gl_drawing_viewport(1024 * R.surface_scale, 512 * R.surface_scale);
  }
}

// Points the current program at the wide surface: framebuffer, viewport, scissor and x mapping.
// Both locations must belong to the program in use, since uniform calls act on that one.
void gl_bind_wide_target(int32_t offset, int32_t xoff_location, int32_t xhalf_location) {
  const int32_t s = R.internal_scale, W = R.wide_width;
  if (R.ws_ablate != 3) glf.BindFramebuffer(GL_FRAMEBUFFER, R.wide_current);
  if (R.hires_window != 0) {
    GLint program = 0;
    // The caller passes no shift location, so the program is asked from GL and the uniform found
    // by name.
    glf.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    glf.Uniform1f(glf.GetUniformLocation(static_cast<GLuint>(program), "u_shift"), R.window_shift);
  }
  gl_drawing_viewport(W * s, 512 * s);
  glf.Enable(GL_SCISSOR_TEST);
  const int32_t left = R.wide_view[2], right = W - R.wide_view[3], cols = right - left;
  int32_t top = 0, rows = 0;
  draw_area_rows(&top, &rows);
  // Covers the whole view; `gl_wide_step` narrows it for each span. Counts are held at 0 because
  // GL rejects a negative scissor size.
  glf.Scissor(left * s, top * s, (cols > 0 ? cols : 0) * s, rows * s);
  glf.Uniform1f(xoff_location, static_cast<float>(offset));
  glf.Uniform1f(xhalf_location, static_cast<float>(W) * 0.5f);
}

// Adds the bounding box of the stretched vertices to the surface's dirty rectangle. The box is not
// cut to the draw area or the view, so it may cover more than was drawn, which costs rebuild work
// but misses nothing.
void gl_wide_stencil_note(uint32_t fbo, const float* v, int32_t count, int32_t stride, int32_t offset, float xscale,
                          float xcenter, int32_t check_mask) {
  if (check_mask != 0 || count <= 0) return;
  GlWideSurface* slot = gl_wide_slot_of(fbo);
  if (slot == nullptr) return;
  float x0 = stretched(v[0], xscale, xcenter), x1 = x0, y0 = v[1], y1 = v[1];
  for (int32_t i = 1; i < count; ++i) {
    const float x = stretched(v[i * stride], xscale, xcenter), y = v[i * stride + 1];
    x0 = x < x0 ? x : x0;
    x1 = x > x1 ? x : x1;
    y0 = y < y0 ? y : y0;
    y1 = y > y1 ? y : y1;
  }
  const int32_t W = R.wide_width;
  // The same spare of two rows and columns as in `gl_wide_draw_columns`, so the note is no tighter
  // than the draw's scissor.
  const int32_t r0 = static_cast<int32_t>(std::floor(y0)) - 2, r1 = static_cast<int32_t>(std::ceil(y1)) + 3;
  const int32_t c0 = offset + static_cast<int32_t>(std::floor(x0)) - 2;
  const int32_t c1 = offset + static_cast<int32_t>(std::ceil(x1)) + 3;
  merge_rect(slot->dirty, c0 < 0 ? 0 : c0, r0 < 0 ? 0 : r0, c1 > W ? W : c1, r1 > 512 ? 512 : r1);
}

void gl_wide_stencil_note_rect(GlWideSurface* slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (slot == nullptr) return;
  const int32_t W = R.wide_width;
  // Both ends are clamped, so a rectangle beyond the surface collapses: columns 460 to 500 at
  // width 448 become 448 to 448, which `merge_rect` ignores.
  merge_rect(slot->dirty, x0 < 0 ? 0 : (x0 > W ? W : x0), y0 < 0 ? 0 : (y0 > 512 ? 512 : y0),
             x1 < 0 ? 0 : (x1 > W ? W : x1), y1 < 0 ? 0 : (y1 > 512 ? 512 : y1));
}

bool gl_wide_stencil_full() {
  // Read once like the queue's switch, but off unless the value starts with 1.
  if (R.wide_stencil_full < 0) {
    const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
    R.wide_stencil_full = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  return R.wide_stencil_full != 0;
}

void gl_wide_stencil_prepare() {
  // The rebuild waits until mask checking is on, so a run of unchecked draws costs one rebuild
  // instead of many.
  if (R.wide_current == 0 || R.check_mask == 0 || R.internal_scale <= 1 || gl_wide_stencil_full()) return;
  GlWideSurface* slot = gl_wide_slot_of(R.wide_current);
  if (slot == nullptr || rect_empty(slot->dirty)) return;
  // The rectangle stays dirty here, so the work is put off and not lost.
  if (R.wide_fast != 0 && gl_wide_engine_plain()) return;
  // The rebuild reads the surface's alpha, so waiting draws have to be in it first.
  gl_flush_wide_queue();
  gl_wide_stencil_rebuild(slot, 0);
}

void gl_wide_stencil_rebuild(GlWideSurface* slot, int margins_only) {
  int32_t* d = slot->dirty;
  if (rect_empty(d)) return;
  const int32_t s = R.internal_scale, W = R.wide_width, m = R.wide_margin;
  auto rebuild = [&](int32_t x0, int32_t x1) {
    if (x1 > x0) gl_stencil_from_alpha(slot->fbo, W * s, 512 * s, x0 * s, d[1] * s, (x1 - x0) * s, (d[3] - d[1]) * s);
  };
  // Rebuilds the margins and leaves the centre marked dirty. With width 448, margin 64 and dirty
  // columns 20 to 400, it rebuilds 20 to 64 and 384 to 400 and keeps 64 to 384 with the same rows.
  if (margins_only != 0 && m > 0 && m < W - m) {
    rebuild(d[0], d[2] < m ? d[2] : m);
    rebuild(d[0] > W - m ? d[0] : W - m, d[2]);
    if (d[0] < W - m && d[2] > m) {
      d[0] = d[0] > m ? d[0] : m;
      d[2] = d[2] < W - m ? d[2] : W - m;
    } else {
      d[0] = d[1] = d[2] = d[3] = 0;
    }
    return;
  }
  rebuild(d[0], d[2]);
  d[0] = d[1] = d[2] = d[3] = 0;
}

// Copies the area's colour tile by tile into the scratch texture and runs the mask stencil pass
// from there, so the pass has a source separate from `fbo`. Coordinates are surface pixels,
// already scaled, and are cut to the surface first.
void gl_stencil_from_alpha(uint32_t fbo, int32_t fbo_width, int32_t fbo_height, int32_t x, int32_t y, int32_t w,
                           int32_t h) {
  const int32_t x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
  const int32_t x1 = x + w < fbo_width ? x + w : fbo_width, y1 = y + h < fbo_height ? y + h : fbo_height;
  if (x1 <= x0 || y1 <= y0) return;
  // Tiles are at most 2048 on a side, which bounds the scratch size: a width of 5000 is done as
  // 2048, 2048 and 904.
  for (int32_t ty = y0; ty < y1; ty += 2048) {
    for (int32_t tx = x0; tx < x1; tx += 2048) {
      const int32_t tw = x1 - tx < 2048 ? x1 - tx : 2048, th = y1 - ty < 2048 ? y1 - ty : 2048;
      if (!gl_ensure_scratch(tw, th)) {
        // Reported the first time only, so repeated refusals do not flood the output.
        if (R.scratch_reported == 0) {
          std::printf("corvaline: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", "copy/stencil scratch", tw,
                      th, R.max_dimension, R.scratch_width, R.scratch_height);
          R.scratch_reported = 1;
        }
        return;
      }
      glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.scratch_fbo);
      // A blit obeys the scissor test, and a leftover rectangle would cut the copy short.
      glf.Disable(GL_SCISSOR_TEST);
      glf.BlitFramebuffer(tx, ty, tx + tw, ty + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      gl_mask_stencil_pass(fbo, fbo_width, fbo_height, tx, ty, tw, th, R.scratch_texture, tx, ty);
    }
  }
  glf.Uniform2i(R.u_mask_off, 0, 0);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  gl_neutral_state();
}

bool gl_wide_full_rect_due(int32_t x, int32_t w) {
  const int32_t W = R.wide_width, m = R.wide_margin, key = R.wide_display_x;
  // True when the rectangle spans the whole 4:3 picture. With width 448, margin 64 and display x
  // 0, x 0 and width 320 qualify; width 319 does not.
  return R.wide_current != 0 && 2 * m < W && x <= key && x + w - key >= W - 2 * m;
}

// Fills rows y to y + h from column 0 to the full width, margins included, limited to the draw
// area's rows.
void gl_wide_full_rect(int32_t y, int32_t h, uint16_t colour, int32_t blend) {
  if (R.ws_ablate == 1) return;
  gl_wide_stencil_prepare();
  // `gl_wide_stencil_prepare` can return without flushing, so the flush is asked for here as well;
  // an empty queue makes it a no-op. It must precede the bind below, as a replay changes
  // framebuffer and program.
  gl_flush_wide_queue();
  const int32_t W = R.wide_width, s = R.internal_scale;
  if (R.check_mask == 0) gl_wide_stencil_note_rect(gl_wide_slot_of(R.wide_current), 0, y, W, y + h);
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.wide_current);
  gl_drawing_viewport(W * s, 512 * s);
  glf.Enable(GL_SCISSOR_TEST);
  int32_t top = 0, rows = 0;
  draw_area_rows(&top, &rows);
  gl_apply_blend(blend);
  gl_apply_mask_stencil(R.set_mask, R.check_mask);
  glf.UseProgram(R.prog_flat);
  R.flat_uniforms = &R.u_flat;
  if (R.hires_window != 0) glf.Uniform1f(R.u_flat.shift, R.window_shift);
  glf.Uniform1f(R.u_flat.xoff, 0.0f);
  glf.Uniform1f(R.u_flat.xhalf, static_cast<float>(W) * 0.5f);
  // Each 5-bit channel is multiplied by 8 and divided by 255, so 31 becomes 248 / 255, about 0.97.
  // Alpha carries the mask bit.
  const float k = 8.0f / 255.0f, a = R.set_mask != 0 ? 1.0f : 0.0f;
  const float r = static_cast<float>(colour & 31) * k, g = static_cast<float>((colour >> 5) & 31) * k,
              b = static_cast<float>((colour >> 10) & 31) * k;
  const float x1 = static_cast<float>(W), y0 = static_cast<float>(y), y1 = static_cast<float>(y + h);
  // Two triangles that share the diagonal from top right to bottom left.
  const GlFlatVertex v[6] = {{0, y0, r, g, b, a},  {x1, y0, r, g, b, a}, {0, y1, r, g, b, a},
                             {x1, y0, r, g, b, a}, {0, y1, r, g, b, a},  {x1, y1, r, g, b, a}};
  glf.BindVertexArray(R.vao_flat);
  glf.BindBuffer(GL_ARRAY_BUFFER, R.vbo_flat);
  glf.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  int32_t columns[4];
  // The vertices are already in surface columns, so offset and stretch are neutral and the limits
  // are the full width, not the view's.
  const int32_t spans = gl_wide_draw_columns(&v[0].x, 6, 6, 0, 1.0f, 0.0f, 0, W, columns);
  for (int32_t i = 0; i < spans; ++i) {
    glf.Scissor(columns[2 * i] * s, top * s, (columns[2 * i + 1] - columns[2 * i]) * s, rows * s);
    gl_draw_flat_passes(6, 0, 0, blend, R.set_mask, 0, 0);
  }
  // The flat program goes back to its VRAM mapping, as after a direct draw in `gl_wide_step`.
  if (R.hires_window != 0) glf.Uniform1f(R.u_flat.shift, R.shift);
  glf.Uniform1f(R.u_flat.xoff, 0.0f);
  glf.Uniform1f(R.u_flat.xhalf, 512.0f);
  gl_neutral_state();
}
