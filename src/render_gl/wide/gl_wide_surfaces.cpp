// Native-wide surfaces: one wider-than-4:3 surface per display buffer, the backend operations that size, select,
// clear and release them, and the stretch class and parameters of backdrop primitives.
#include <cstdio>

#include "gpu/backdrop_stretch.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/wide/gl_wide_queue.h"
#include "render_gl/gl_widescreen.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Keeps a pool of framebuffers, R.wide, looked up by key, created on first use by
// gl_wide_surface_for and freed together when the width changes or drops to zero. Selecting a key
// stores its framebuffer in R.wide_current and the key in R.wide_display_x, which the stretch
// functions use as the left edge of the 4:3 area. The select, view and size calls flush batched
// drawing first, because it belongs to the old state. Facts about the current draw come from T on
// the render thread and from the ws_ functions elsewhere.
GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

// Counts the sites of the non-empty batches and flushes the flat, then the textured one.
void flush_both() { gl_flush_batches(kSiteWideState); }

// The colour and stencil a 15-bit word clears to.
void clear_to(uint32_t colour) {
  // With accurate blending a channel v becomes v * 8 / 255, so 31 gives 248/255; otherwise it is v
  // / 31 and 31 gives 1.0.
  const float k = R.accurate_blending != 0 ? 8.0f / 255.0f : 1.0f / 31.0f;
  glf.ClearColor(static_cast<float>(colour & 31) * k, static_cast<float>((colour >> 5) & 31) * k,
                 static_cast<float>((colour >> 10) & 31) * k, (colour & 0x8000) != 0 ? 1.0f : 0.0f);
  // glClear obeys the stencil mask, so it is opened before bit 15 goes to the stencil as well as
  // to alpha.
  glf.StencilMask(0xFF);
  glf.ClearStencil((colour & 0x8000) != 0 ? 1 : 0);
}

// Clears columns [x0, x1) of rows [y0, y1) (surface pixels) of a wide surface.
void clear_wide_area(uint32_t fbo, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t colour) {
  const int32_t s = R.internal_scale;
  glf.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glf.Viewport(0, 0, R.wide_width * s, 512 * s);
  glf.Enable(GL_SCISSOR_TEST);
  // glScissor wants a size, so the exclusive ends become width and height. The scissor box is what
  // limits glClear; the viewport does not.
  glf.Scissor(x0, y0, x1 - x0, y1 - y0);
  clear_to(colour);
  glf.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glf.Disable(GL_SCISSOR_TEST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows [max(y·s, 0), min((y + h)·s, 512·s)) of the surface; false when empty.
bool wide_rows(int32_t y, int32_t h, int32_t* y0, int32_t* y1) {
  // At scale 2, y = 500 and h = 20 give rows 1000 to 1024 after the clamp; y = 600 gives 1200 to
  // 1024, which is empty.
  const int32_t s = R.internal_scale;
  *y0 = y * s > 0 ? y * s : 0;
  *y1 = (y + h) * s < 512 * s ? (y + h) * s : 512 * s;
  return *y1 > *y0;
}

}  // namespace

int32_t set_wide_fast(int32_t on) {
  gl_acquire_named("set_wide_fast");
  R.wide_fast = on != 0 ? 1 : 0;
  return R.wide_fast;
}

int32_t get_wide_fast() { return R.wide_fast; }

// True when no widened viewport, polygon tag or wide view is in force. R.wide_view is read
// directly on either thread.
bool gl_wide_engine_plain() {
  const bool rt = on_render_thread() != 0;
  const int32_t viewport = rt ? T.rt_viewport_wide_width : ws_viewport_wide_width();
  const int32_t tags = rt ? T.rt_poly_tags : (ws_poly_tags_active() != 0 ? 1 : 0);
  return viewport < 1 && tags == 0 && R.wide_view[0] == 0;
}

// Needs a centre left between the margins: width 428 with margin 54 leaves 320 columns, while 2 *
// m >= W leaves none.
bool gl_wide_centre_from_vram() {
  const int32_t W = R.wide_width, m = R.wide_margin;
  return R.wide_fast != 0 && W > 0 && 2 * m < W && gl_wide_engine_plain();
}

// Returns 0 for no stretch, or a class that gl_stretch_params turns into a scale. The x of vertex
// i is read at vertices[i * stride]. A flat backdrop wins over the other tests unless
// skip_backdrop is set; mode 1 then trusts the recorded class, and other modes judge by position.
int32_t gl_stretch_class(const float* vertices, int32_t count, int32_t stride, int skip_backdrop) {
  const int32_t W = R.wide_width, m = R.wide_margin, X = R.wide_display_x;
  if (W <= 0 || backdrop_stretch_enabled == 0) return 0;
  const bool rt = on_render_thread() != 0;
  if (!skip_backdrop && (rt ? T.rt_flat_backdrop : ws_nw_flat_backdrop()) != 0) return 1;
  if (backdrop_stretch_mode == 1) {
    if (rt) return T.record_classified != 0 ? T.record_draw_class : 0;
    return ws_draw_class();
  }
  const int32_t tagged = rt ? (T.record_classified != 0 ? T.record_tagged : 0) : ws_draw_is_tagged();
  if (2 * m >= W || tagged != 0 || count <= 0) return 0;
  // The check above has ruled out count <= 0, so the first vertex exists and can seed both bounds.
  float lo = vertices[0], hi = vertices[0];
  for (int32_t i = 1; i < count; ++i) {
    const float x = vertices[i * stride];
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  const float thresh = static_cast<float>(backdrop_stretch_thresh);
  // With W = 428, m = 54, X = 0 and a threshold of 2, a primitive qualifies when its x range lies
  // within -2 to 322, that is, inside the 4:3 area.
  return lo >= static_cast<float>(X) - thresh && hi <= static_cast<float>(W + X - 2 * m) + thresh ? 1 : 0;
}

void gl_stretch_params(int32_t stretch_class, float* xscale, float* xcenter) {
  *xscale = 1.0f;
  *xcenter = 0.0f;
  const int32_t W = R.wide_width, m = R.wide_margin;
  if (W <= 0 || backdrop_stretch_enabled == 0 || stretch_class == 0 || 2 * m >= W) return;
  const int32_t inner = W - 2 * m;
  // A percentage below 1 means fill the width: 428 / 320 = 1.3375. A setting of 125 gives 1.25
  // instead.
  float scale = backdrop_stretch_percent < 1 ? static_cast<float>(W) / static_cast<float>(inner)
                                             : static_cast<float>(backdrop_stretch_percent) / 100.0f;
  if (stretch_class == 2) {
    const int32_t edge = ws_handover().nw_textured_edge_scale;
    // Class 2 is told apart by a negative scale; an edge setting of 120 gives -1.2, and one below
    // 1 keeps the magnitude computed above.
    scale = -(edge >= 1 ? static_cast<float>(edge) / 100.0f : scale);
  }
  *xscale = scale;
  *xcenter = static_cast<float>(inner) * 0.5f + static_cast<float>(R.wide_display_x);
  if (scale != 1.0f) ++R.stretch_frame.stretches;
}

int32_t gl_alloc_wide_target(int32_t scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer) {
  ++R.wide_allocations;
  const int32_t w = R.wide_width * scale, h = 512 * scale;
  *texture = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  glf.GenRenderbuffers(1, renderbuffer);
  glf.BindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
  glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glf.BindRenderbuffer(GL_RENDERBUFFER, 0);
  *framebuffer = 0;
  if (gl_texture_framebuffer(framebuffer, *texture, *renderbuffer) != 0) {
    // New texture and renderbuffer storage has undefined contents, so it is cleared before anyone
    // can show it.
    gl_clear_render_target(*framebuffer);
    return 1;
  }
  // On failure all three names are deleted and zeroed, so the slot still counts as free.
  glf.DeleteFramebuffers(1, framebuffer);
  glf.DeleteTextures(1, texture);
  glf.DeleteRenderbuffers(1, renderbuffer);
  *framebuffer = *texture = *renderbuffer = 0;
  return 0;
}

uint32_t gl_wide_surface_for(int32_t key) {
  if (R.wide_width <= 0) return 0;
  for (const GlWideSurface& w : R.wide) {
    if (w.fbo != 0 && w.key == key) return w.fbo;
  }
  // The limit is tested at the highest scale dynamic resolution may reach, though the allocation
  // uses the current one. At width 428 and scale 8 the size is 3424x4096, which a limit of 4096
  // admits; scale 9 needs 4608 rows and is refused.
  const int32_t s = R.internal_scale > R.dynres_ceiling ? R.internal_scale : R.dynres_ceiling;
  const int32_t limit = R.max_dimension;
  if (limit > 0 && (limit < R.wide_width * s || limit < 512 * s)) {
    if (R.wide_limit_reported == 0) {
      std::printf("corvaline: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                  R.wide_width * s, 512 * s, s, limit);
      R.wide_limit_reported = 1;
    }
    return 0;
  }
  // Takes the first free slot. When none is free the result is 0; no surface in use is evicted.
  for (GlWideSurface& w : R.wide) {
    if (w.fbo != 0) continue;
    if (gl_alloc_wide_target(R.internal_scale, &w.texture, &w.renderbuffer, &w.fbo) == 0) return 0;
    w.scale = R.internal_scale;
    w.key = key;
    w.rows[0] = w.rows[1] = 0;
    for (int32_t& d : w.dirty) d = 0;
    return w.fbo;
  }
  return 0;
}

void gl_release_wide_surfaces() {
  // The queue is flushed while the surfaces still exist. Without a context no GL call is made and
  // only the records are reset.
  if (R.context != nullptr) gl_flush_wide_queue();
  for (GlWideSurface& w : R.wide) {
    if (R.context != nullptr) {
      if (w.fbo != 0) glf.DeleteFramebuffers(1, &w.fbo);
      if (w.texture != 0) glf.DeleteTextures(1, &w.texture);
      if (w.renderbuffer != 0) glf.DeleteRenderbuffers(1, &w.renderbuffer);
    }
    w = GlWideSurface{};
  }
  R.wide_current = 0;
}

GlWideSurface* gl_wide_slot_of(uint32_t fbo) {
  // Free slots also hold fbo 0, so without this test 0 would match one of them.
  if (fbo == 0) return nullptr;
  for (GlWideSurface& w : R.wide) {
    if (w.fbo == fbo) return &w;
  }
  return nullptr;
}

void gl_set_wide_size(int32_t width, int32_t margin) {
  if (!R.ready) return;
  if (R.flat_count > 0 && R.flat_lines != 0) {
    gl_note_break_site(1, kSiteWideState);
    gl_flush_flat_batch();
  }
  if (R.tex_count > 0) gl_note_break_site(0, kSiteWideState);
  gl_flush_textured_batch();
  gl_flush_wide_queue();
  if (width <= 0) {
    gl_release_wide_surfaces();
    R.wide_width = R.wide_margin = 0;
    return;
  }
  // Texture size is fixed at allocation, so a new width discards the surfaces and allows the limit
  // message again. A change of margin alone keeps them.
  if (width != R.wide_width) {
    gl_release_wide_surfaces();
    R.wide_limit_reported = 0;
  }
  R.wide_width = width;
  R.wide_margin = margin;
}

int gl_set_wide_view(int enabled, int32_t placement, int32_t left, int32_t right) {
  const int32_t on = enabled != 0 ? 1 : 0;
  // Switching off zeroes the other three values, so repeated off calls compare equal and cause no
  // flush.
  const int32_t v[4] = {on, on ? placement : 0, on ? left : 0, on ? right : 0};
  if (v[0] == R.wide_view[0] && v[1] == R.wide_view[1] && v[2] == R.wide_view[2] && v[3] == R.wide_view[3]) return on;
  if (R.ready) flush_both();
  for (int i = 0; i < 4; ++i) R.wide_view[i] = v[i];
  return on;
}

void* gl_select_wide_buffer(int32_t key) {
  if (!R.ready) {
    R.wide_current = 0;
    return nullptr;
  }
  flush_both();
  R.wide_current = gl_wide_surface_for(key);
  // Set even when no surface could be had, in which case the function returns null.
  R.wide_display_x = key;
  return gl_wide_slot_of(R.wide_current);
}

// Only deselects: the surface stays in the pool and is found again by its key.
void gl_release_wide_buffer() {
  if (R.ready) flush_both();
  R.wide_current = 0;
}

int gl_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour) {
  if (!R.ready || R.ws_ablate == 1) return 0;
  if (R.tex_count > 0) {
    gl_note_break_site(0, kSiteWideState);
    gl_flush_textured_batch();
  }
  // Earlier queued drawing must land before the clear, or it would later appear on top of it.
  gl_flush_wide_queue();
  const uint32_t fbo = gl_wide_surface_for(key);
  int32_t y0 = 0, y1 = 0;
  if (fbo == 0 || !wide_rows(y, h, &y0, &y1)) return 0;
  clear_wide_area(fbo, 0, R.wide_width * R.internal_scale, y0, y1, colour);
  return 1;
}

void gl_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides) {
  if (!R.ready || R.ws_ablate == 1 || R.wide_margin < 1) return;
  flush_both();
  gl_flush_wide_queue();
  const uint32_t fbo = gl_wide_surface_for(key);
  int32_t y0 = 0, y1 = 0;
  if (fbo == 0 || !wide_rows(y, h, &y0, &y1)) return;
  // Bit 0 of sides fills the left margin, bit 1 the right. With width 428, margin 54 and scale 2
  // these are columns 0 to 108 and 748 to 856.
  const int32_t t = R.wide_margin * R.internal_scale, full = R.wide_width * R.internal_scale;
  if (2 * t >= full) return;
  if ((sides & 1) != 0) clear_wide_area(fbo, 0, t, y0, y1, colour);
  if ((sides & 2) != 0) clear_wide_area(fbo, full - t, full, y0, y1, colour);
}
