// Presenting and reading back wide surfaces: the centre refreshed from VRAM, the wide picture shown in the window
// (present_oversize), and the two read-backs of the direct table.
#include <GL/glcorearb.h>

#include <algorithm>
#include <memory>
#include <new>

#include "config/port_settings.h"
#include "core/trace_rings.h"
#include "render_gl/present/post_effects.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/wide/gl_wide_queue.h"
#include "render_gl/present/present_layout.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

// The existing wide surface of a display buffer (none is made here).
GlWideSurface* surface_of(int32_t key) {
  for (GlWideSurface& w : R.wide) {
    if (w.fbo != 0 && w.key == key) return &w;
  }
  return nullptr;
}

// Everything drawn so far reaches the surfaces, then the centre of the wide one is refreshed.
GlWideSurface* prepared_surface(int32_t key) {
  if (!R.ready || R.context == nullptr || R.wide_width <= 0) return nullptr;
  GlWideSurface* w = surface_of(key);
  if (w == nullptr) return nullptr;
  flush_cpu_uploads();
  wide_refresh_center(w->fbo, key);
  glf.Finish();
  return w;
}

// Reads `rows` rows of the surface from row r0 as B,G,R,A bytes, each row passed to `put` with alpha 255.
template <typename Put>
int32_t read_rows(const GlWideSurface& w, int32_t r0, int32_t rows, Put put) {
  const int32_t width = R.wide_width * R.internal_scale;
  std::unique_ptr<uint32_t[]> buffer(new (std::nothrow) uint32_t[static_cast<size_t>(width) * rows]);
  if (!buffer) return 0;
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.ReadPixels(0, r0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, buffer.get());
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (int32_t r = 0; r < rows; ++r) {
    uint32_t* row = buffer.get() + static_cast<size_t>(r) * width;
    for (int32_t i = 0; i < width; ++i) row[i] |= 0xFF000000u;
    put(r, row, width);
  }
  return width * rows;
}

// The picture is unchanged when it was the last one shown and no tile of its rows changed in any column: the
// margins are not VRAM, so a change anywhere in those rows may have reached them.
bool skip_oversize(int32_t key, int32_t y, int32_t h) {
  // A held frame is shown later, after generated ones: it is drawn even when nothing changed.
  if (R.redraw_countdown > 0 || R.last_present_kind != 1 || R.capture_instead_of_swap != 0) return false;
  const int32_t* last = R.last_present_rect;
  if (last[0] != key || last[1] != y || last[2] != R.wide_width || last[3] != h) return false;
  if (present_tiles_any(R.present_tiles, 0, y, 1024, h)) return false;
  return !present_host_forces_draw();
}

}  // namespace

void wide_refresh_center(uint32_t fbo, int32_t key) {
  const int32_t W = R.wide_width, m = R.wide_margin;
  if (!gl_wide_centre_from_vram()) return;
  gl_wide_stencil_note_rect(gl_wide_slot_of(fbo), std::max(m, 0), 0, std::min(W - m, W), 512);
  const int32_t s = R.internal_scale, a = R.surface_scale, inner = W - 2 * m;
  const GlHiresWindow* held = R.hires_window != 0 ? hires_window_for(key, key + inner) : nullptr;
  const bool stencil = R.hires_window != 0 && R.post_mask_demand != 0;
  const GLbitfield mask = GL_COLOR_BUFFER_BIT | (stencil ? GL_STENCIL_BUFFER_BIT : 0);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glf.Disable(GL_SCISSOR_TEST);
  if (held == nullptr) {
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.vram_fbo);
    glf.BlitFramebuffer(key * a, 0, (key + inner) * a, 512 * a, m * s, 0, (W - m) * s, 512 * s, mask, GL_NEAREST);
  }
  // In window mode, the columns that windows hold at the internal scale come from them, 1:1.
  for (int i = 0; i < R.window_count && R.hires_window != 0; ++i) {
    const GlHiresWindow& win = R.windows[i];
    if (held != nullptr && &win != held) continue;
    const int32_t c0 = std::max(key, win.x0), c1 = std::min(key + inner, win.x1);
    if (c0 >= c1) continue;
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, win.fbo);
    glf.BlitFramebuffer((c0 - win.x0) * s, 0, (c1 - win.x0) * s, 512 * s, (m + c0 - key) * s, 0, (m + c1 - key) * s,
                        512 * s, mask, GL_NEAREST);
  }
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int32_t present_oversize(int32_t key, int32_t y, int32_t h, int32_t linear) {
  if (gl_should_queue()) {
    if (R.context == nullptr || !R.ready || T.queued_wide_width <= 0) return 0;
    if (std::find(std::begin(T.queued_wide_keys), std::end(T.queued_wide_keys), key) == std::end(T.queued_wide_keys)) {
      return 0;
    }
    const int32_t args[4] = {key, y, h, linear};
    if (queue_present(32, 4, args) != 0) return 1;
    gl_acquire_named("present_oversize");
  }
  if (R.context == nullptr || !R.ready || R.wide_width <= 0) return 0;
  GlWideSurface* w = surface_of(key);
  if (w == nullptr) return 0;
  if (R.dynres_ceiling != 0) {
    const int32_t r0 = std::max(y, 0), r1 = std::min(y + h, 512);
    if (w->rows[1] <= w->rows[0]) {
      w->rows[0] = r0;
      w->rows[1] = r1;
    } else {
      w->rows[0] = std::min(w->rows[0], r0);
      w->rows[1] = std::max(w->rows[1], r1);
    }
  }
  flush_cpu_uploads();
  const uint32_t packed = static_cast<uint32_t>(key) | static_cast<uint32_t>(y) << 16;
  if (skip_oversize(key, y, h)) {
    ++R.present_skips;
    ++R.probe_skips;
    if (on_render_thread() == 0) gpu_timeline_record(7, 1, packed);
    present_latch_frame_stats();
    present_apply_pending_level();
    return 1;
  }
  present_latch_frame_stats();
  int32_t ww = 0, wh = 0;
  if (!gl_window_size(&ww, &wh)) {
    present_apply_pending_level();
    return 1;
  }
  const GlOutputRect out = present_output_rect(ww, wh, R.aspect_num, R.aspect_den, false, present_output_switches());
  wide_refresh_center(w->fbo, key);
  // Temporal blending takes the wide picture into its history and presents it itself.
  const int32_t dirty = present_tiles_any(R.present_tiles, 0, y, 1024, h) ? 1 : 0;
  if (blend_capture(w->fbo, 0, y, R.wide_width, h, linear, 0, 1, key, y, dirty) != 0) {
    present_keep_source_image(w->fbo, 0, y, R.wide_width, h, 0, linear);
    blend_presenter_run();
    present_tiles_clear(R.present_tiles, 0, y, 1024, h);
    if (R.redraw_countdown > 0) --R.redraw_countdown;
    R.last_present_kind = 1;
    R.last_present_rect[0] = key;
    R.last_present_rect[1] = y;
    R.last_present_rect[2] = R.wide_width;
    R.last_present_rect[3] = h;
    present_apply_pending_level();
    return 1;
  }
  clear_window(ww, wh);
  present_draw_bezel(ww, wh, out);
  const int32_t s = R.internal_scale;
  const float ratio = s > 0 && w->scale > s ? static_cast<float>(w->scale) / static_cast<float>(s) : 1.0f;
  present_draw_quad(w->texture, static_cast<float>(R.wide_width) * ratio, 512.0f * ratio, 0, y, R.wide_width, h,
                    linear, out.x, out.y, out.w, out.h, 1, 1, s);
  // The shown texels kept for present_hold_last (a unit is min(wide surface scale, s) texels of its texture).
  const bool kept = present_keep_texels(w->fbo, static_cast<float>(R.wide_width) * ratio, 512.0f * ratio,
                                        std::min(w->scale, s), 0, y, R.wide_width, h, s);
  if (kept) present_note_kept_draw(ww, wh, out, linear);
  present_note_mask_source(w->fbo, 0, y, R.wide_width, h);
  // The inner picture's glow sources were drawn into VRAM, whose columns the fast path copied into the centre.
  const int32_t inner = R.wide_width - 2 * R.wide_margin;
  if (R.hires_window == 0 && R.wide_fast != 0 && gl_wide_engine_plain() && inner > 0) {
    wide_note_inner_source(R.vram_fbo, key, y, inner, h, R.wide_margin, R.wide_width);
  }
  present_probe_record(1, key, y, R.wide_width, h, out);
  if (on_render_thread() == 0) gpu_timeline_record(6, 1, packed);
  if (kept) finish_kept_present();
  else finish_drawn_present();
  present_tiles_clear(R.present_tiles, 0, y, 1024, h);
  count_drawn_present(1);
  R.last_present_rect[0] = key;
  R.last_present_rect[1] = y;
  R.last_present_rect[2] = R.wide_width;
  R.last_present_rect[3] = h;
  gl_log_coherence(8, 0, y, R.wide_width - 1, y + h - 1);
  present_apply_pending_level();
  return 1;
}

int gl_render_wide_display(uint32_t* out, int32_t stride, int32_t key, int32_t y, int32_t h) {
  const GlWideSurface* w = out != nullptr ? prepared_surface(key) : nullptr;
  if (w == nullptr) return 0;
  const int32_t s = R.internal_scale, r0 = std::max(y * s, 0);
  const int32_t rows = std::min(h * s, 512 * s - r0);
  if (rows <= 0) return 0;
  return read_rows(*w, r0, rows, [out, stride](int32_t r, const uint32_t* row, int32_t width) {
    std::copy(row, row + width, reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t{r} * stride));
  });
}

int gl_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width_out, int32_t* height_out, int32_t key) {
  const GlWideSurface* w = out != nullptr ? prepared_surface(key) : nullptr;
  if (w == nullptr) return 0;
  const int32_t width = R.wide_width * R.internal_scale;
  int32_t rows = 512 * R.internal_scale;
  if (capacity > 0 && capacity < width * rows) rows = capacity / width;
  if (rows < 1) return 0;
  const int32_t n = read_rows(*w, 0, rows, [out](int32_t r, const uint32_t* row, int32_t width_px) {
    std::copy(row, row + width_px, out + static_cast<size_t>(r) * width_px);
  });
  if (n == 0) return 0;
  if (width_out != nullptr) *width_out = width;
  if (height_out != nullptr) *height_out = rows;
  return n;
}
