// High-resolution windows: in window mode the full-VRAM surface stays at 1x and only the displayed column ranges
// are held at the internal scale. The window list (made on demand when a display area is presented, merged when
// ranges overlap), fills, uploads and copies drawn into them, the scale report and the scaled read-back.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/present/present_layout.h"
#include "config/port_settings.h"

namespace {

GlRenderer& R = gl_renderer;

uint64_t window_bytes(int32_t x0, int32_t x1) {
  const uint64_t s = static_cast<uint64_t>(std::max(R.internal_scale, 1));
  return static_cast<uint64_t>(x1 - x0) * s * s * 4096;
}

void delete_window(GlHiresWindow& w) {
  if (w.fbo != 0) glf.DeleteFramebuffers(1, &w.fbo);
  if (w.texture != 0) glf.DeleteTextures(1, &w.texture);
  if (w.renderbuffer != 0) glf.DeleteRenderbuffers(1, &w.renderbuffer);
  w = GlHiresWindow{};
}

void window_failed(int32_t m, int32_t o) {
  if (R.window_message_printed != 0) return;
  std::printf("corvaline: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", m, o);
  R.window_message_printed = 1;
}

// Binds the window with the scissor over the columns [c0, c1) it shares with [x, x + w) and rows y .. y + h - 1;
// false when it shares none.
bool bind_window_columns(const GlHiresWindow& win, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* c0,
                         int32_t* c1) {
  const int32_t S = R.internal_scale;
  *c0 = std::max(x, win.x0);
  *c1 = std::min(x + w, win.x1);
  if (*c0 >= *c1) return false;
  glf.BindFramebuffer(GL_FRAMEBUFFER, win.fbo);
  glf.Viewport(0, 0, (win.x1 - win.x0) * S, 512 * S);
  glf.Enable(GL_SCISSOR_TEST);
  glf.Scissor((*c0 - win.x0) * S, y * S, (*c1 - *c0) * S, h * S);
  return true;
}

// Draws [x, x + w) x [y, y + h) (VRAM) into `win` with the wide copy program from `source`: window pixel p takes
// texel p / div + (ox, oy) (window pixels count from the window's first column). With a draw, not a blit: a
// driver may run a blit at once on the CPU beside draws still in flight (llvmpipe does), where draws keep their
// order. The texture binding and the state are left for the caller to reset.
void draw_into_window(const GlHiresWindow& win, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t source,
                      int32_t div, int32_t ox, int32_t oy, int32_t set_mask, int32_t check_mask) {
  int32_t c0 = 0, c1 = 0;
  if (!bind_window_columns(win, x, y, w, h, &c0, &c1)) return;
  glf.Disable(GL_BLEND);
  glf.UseProgram(R.prog_wide_copy);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, source);
  glf.Uniform1i(R.u_wide_copy.src, 0);
  glf.Uniform1i(R.u_wide_copy.maskset, set_mask);
  glf.Uniform1i(R.u_wide_copy.src_div, div);
  glf.Uniform2i(R.u_wide_copy.src_off, ox, oy);
  glf.Uniform1f(R.u_wide_copy.shift, R.window_shift);
  glf.Uniform1f(R.u_wide_copy.xoff, static_cast<float>(-win.x0));
  glf.Uniform1f(R.u_wide_copy.xhalf, static_cast<float>(win.x1 - win.x0) * 0.5f);
  glf.Uniform1i(R.u_wide_copy.stp_pass, 1);
  gl_apply_mask_stencil(set_mask, check_mask);
  gl_draw_quad(c0, y, c1, y + h);
  glf.Uniform1i(R.u_wide_copy.stp_pass, 2);
  gl_apply_marking_stencil(check_mask);
  gl_draw_quad(c0, y, c1, y + h);
}

// The same into every window it reaches, the offset given per window.
template <typename Offset>
void draw_into_windows(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t source, int32_t div, Offset offset,
                       int32_t set_mask, int32_t check_mask) {
  for (int i = 0; i < R.window_count; ++i) {
    const GlHiresWindow& win = R.windows[i];
    int32_t ox = 0, oy = 0;
    offset(win, &ox, &oy);
    draw_into_window(win, x, y, w, h, source, div, ox, oy, set_mask, check_mask);
  }
  glf.BindTexture(GL_TEXTURE_2D, 0);
  gl_neutral_state();
}

// One window over [x0, x1), filled from the 1x surface and the windows it overlaps, replacing the windows whose
// bit is set in replace_mask; null when it does not fit or cannot be made.
GlHiresWindow* hires_window_alloc(int32_t x0, int32_t x1, uint32_t replace_mask) {
  const int32_t S = R.internal_scale;
  uint64_t needed = window_bytes(x0, x1);
  int kept = 0;
  for (int i = 0; i < R.window_count; ++i) {
    if ((replace_mask >> i) & 1u) continue;
    needed += window_bytes(R.windows[i].x0, R.windows[i].x1);
    ++kept;
  }
  if (kept > 3) return nullptr;
  const int32_t m = (x1 - x0) * S, o = S * 512;
  if (R.max_dimension >= 1 && (m > R.max_dimension || o > R.max_dimension)) return nullptr;
  if (R.budget_bytes != 0 && R.budget_bytes < needed) return nullptr;
  gl_drain_errors();
  GlHiresWindow w{x0, x1, 0, 0, 0};
  w.texture = gl_make_texture(GL_RGBA8, m, o, GL_RGBA, GL_UNSIGNED_BYTE);
  glf.GenRenderbuffers(1, &w.renderbuffer);
  glf.BindRenderbuffer(GL_RENDERBUFFER, w.renderbuffer);
  glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, m, o);
  glf.BindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glf.GetError() != GL_NO_ERROR || gl_texture_framebuffer(&w.fbo, w.texture, w.renderbuffer) == 0) {
    delete_window(w);
    window_failed(m, o);
    return nullptr;
  }
  // Window mode keeps the full-VRAM surface at 1x (a scale the internal one is a multiple of); the columns an old
  // window holds come from it at the internal scale.
  const int32_t a = R.surface_scale;
  draw_into_window(w, x0, 0, x1 - x0, 512, R.vram_texture, S / a, x0 * a, 0, 0, 0);
  for (int i = 0; i < R.window_count; ++i) {
    const GlHiresWindow& old = R.windows[i];
    const int32_t c0 = std::max(old.x0, x0), c1 = std::min(old.x1, x1);
    if (c0 < c1) draw_into_window(w, c0, 0, c1 - c0, 512, old.texture, 1, (x0 - old.x0) * S, 0, 0, 0);
  }
  glf.BindTexture(GL_TEXTURE_2D, 0);
  gl_neutral_state();
  glf.BindFramebuffer(GL_FRAMEBUFFER, w.fbo);
  glf.ClearDepth(1.0);
  glf.Clear(GL_DEPTH_BUFFER_BIT);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  int n = 0;
  for (int i = 0; i < R.window_count; ++i) {
    if ((replace_mask >> i) & 1u) delete_window(R.windows[i]);
    else R.windows[n++] = R.windows[i];
  }
  for (int i = n; i < 4; ++i) R.windows[i] = GlHiresWindow{};
  R.windows[n] = w;
  R.window_count = n + 1;
  ++R.window_allocations;
  gl_mask_stencil_fill(w.fbo, m, o);
  std::printf("corvaline: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, S, m, o,
              static_cast<unsigned long long>(window_bytes(x0, x1) >> 20), R.window_count,
              R.window_count == 1 ? "" : "s");
  return &R.windows[n];
}

}  // namespace

GlHiresWindow* hires_window_for(int32_t x0, int32_t x1) {
  if (R.hires_window == 0 || !R.ready) return nullptr;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, 1024);
  if (x0 >= x1) return nullptr;
  gl_flush_wide_queue();
  for (int i = 0; i < R.window_count; ++i) {
    if (R.windows[i].x0 <= x0 && x1 <= R.windows[i].x1) return &R.windows[i];
  }
  const int32_t a = x0 & ~63, b = std::min((x1 + 63) & ~63, 1024);
  int32_t all0 = a, all1 = b, over0 = a, over1 = b;
  uint32_t all_mask = 0, over_mask = 0;
  for (int i = 0; i < R.window_count; ++i) {
    const GlHiresWindow& w = R.windows[i];
    all0 = std::min(all0, w.x0);
    all1 = std::max(all1, w.x1);
    all_mask |= 1u << i;
    if (w.x1 > a && w.x0 < b) {
      over0 = std::min(over0, w.x0);
      over1 = std::max(over1, w.x1);
      over_mask |= 1u << i;
    }
  }
  GlHiresWindow* made = R.window_count == 0 ? hires_window_alloc(a, b, 0) : hires_window_alloc(all0, all1, all_mask);
  if (made == nullptr && over_mask != 0 && over_mask != all_mask) made = hires_window_alloc(over0, over1, over_mask);
  if (made == nullptr && R.window_count > 0) made = hires_window_alloc(a, b, 0);
  if (made == nullptr && R.window_message_printed == 0) {
    std::printf("corvaline: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                "%llu MiB budget); that display presents at 1x\n",
                a, b, R.internal_scale, R.window_count, R.window_count == 1 ? "" : "s", R.max_dimension,
                static_cast<unsigned long long>(R.budget_bytes >> 20));
    R.window_message_printed = 1;
  }
  return made;
}

void gl_release_hr_windows() {
  for (GlHiresWindow& w : R.windows) {
    if (R.context != nullptr) delete_window(w);
    w = GlHiresWindow{};
  }
  R.window_count = 0;
  if (R.context != nullptr) {
    if (R.hr_copy_fbo != 0) glf.DeleteFramebuffers(1, &R.hr_copy_fbo);
    if (R.hr_copy_texture != 0) glf.DeleteTextures(1, &R.hr_copy_texture);
  }
  R.hr_copy_fbo = R.hr_copy_texture = 0;
  R.hr_copy_size[0] = R.hr_copy_size[1] = 0;
}

void gl_fill_hr_windows(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b) {
  if (w <= 0 || h <= 0 || !gl_windows_in_use()) return;
  gl_flush_wide_queue();
  for (int i = 0; i < R.window_count; ++i) {
    int32_t c0 = 0, c1 = 0;
    if (!bind_window_columns(R.windows[i], x, y, w, h, &c0, &c1)) continue;
    glf.ClearColor(r, g, b, 0.0f);
    glf.StencilMask(0xFF);
    glf.ClearStencil(0);
    glf.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  glf.Disable(GL_SCISSOR_TEST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_hr_windows_upload(const GlRect* rects, int count) {
  if (!gl_windows_in_use()) return;
  if (R.finish_before_window_uploads != 0) glf.Finish();
  for (int i = 0; i < count; ++i) {
    const GlRect& r = rects[i];
    draw_into_windows(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, R.colour1x_texture, R.internal_scale,
                      [](const GlHiresWindow& win, int32_t* ox, int32_t* oy) {
                        *ox = win.x0;
                        *oy = 0;
                      },
                      0, 0);
  }
}

void gl_hr_windows_copy(const GlCopyPiece* pieces, int count) {
  if (!gl_windows_in_use() || count <= 0) return;
  gl_flush_wide_queue();
  const int32_t S = R.internal_scale;
  int32_t width = 0, height = 0;  // the band's extent, in scratch offsets
  for (int k = 0; k < count; ++k) {
    width = std::max(width, pieces[k].j + pieces[k].w);
    height = std::max(height, pieces[k].i + pieces[k].h);
  }
  // Offsets in chunks the copy scratch can hold at the internal scale; when the copy moves right, the rightmost
  // chunk goes first, so that no chunk reads columns an earlier one has already overwritten.
  const int32_t moved = (pieces[0].dst_x - pieces[0].src_x) & 1023;
  const bool right = moved > 0 && moved < width;
  const int32_t chunk = R.max_dimension > 0 ? std::min(std::max(R.max_dimension / S, 1), width) : width;
  const int32_t chunks = (width + chunk - 1) / chunk;
  for (int32_t n = 0; n < chunks; ++n) {
    const int32_t j0 = (right ? chunks - 1 - n : n) * chunk, j1 = std::min(j0 + chunk, width);
    // The offsets whose source column a window holds at the internal scale: those are copied from it, the rest
    // from the 1x source that the copy left in the copy/stencil scratch.
    bool held[1024] = {};
    bool any = false;
    for (int k = 0; k < count; ++k) {
      const GlCopyPiece& p = pieces[k];
      for (int i = 0; i < R.window_count; ++i) {
        const int32_t a = std::max({j0, p.j, R.windows[i].x0 - p.src_x + p.j});
        const int32_t b = std::min({j1, p.j + p.w, R.windows[i].x1 - p.src_x + p.j});
        for (int32_t j = a; j < b; ++j) held[j - j0] = any = true;
      }
    }
    if (any && gl_grow_hr_copy_scratch((j1 - j0) * S, height * S)) {
      // Every piece's source is read before any is written (a row is read whole before it is written, and the
      // pieces of a wrapped copy can write what a later one reads). With a draw, not a blit: a driver may run a
      // blit at once on the CPU beside draws still in flight (llvmpipe does), where draws keep their order.
      glf.BindFramebuffer(GL_FRAMEBUFFER, R.hr_copy_fbo);
      glf.Viewport(0, 0, (j1 - j0) * S, 512 * S);
      glf.Enable(GL_SCISSOR_TEST);
      glf.Disable(GL_BLEND);
      glf.Disable(GL_STENCIL_TEST);
      glf.UseProgram(R.prog_wide_copy);
      glf.ActiveTexture(GL_TEXTURE0);
      glf.Uniform1i(R.u_wide_copy.src, 0);
      glf.Uniform1i(R.u_wide_copy.maskset, 0);
      glf.Uniform1i(R.u_wide_copy.src_div, 1);
      glf.Uniform1i(R.u_wide_copy.stp_pass, 0);
      glf.Uniform1f(R.u_wide_copy.shift, R.window_shift);
      glf.Uniform1f(R.u_wide_copy.xoff, 0.0f);
      glf.Uniform1f(R.u_wide_copy.xhalf, static_cast<float>(j1 - j0) * 0.5f);
      for (int k = 0; k < count; ++k) {
        const GlCopyPiece& p = pieces[k];
        for (int i = 0; i < R.window_count; ++i) {
          const GlHiresWindow& win = R.windows[i];
          const int32_t a = std::max({j0, p.j, win.x0 - p.src_x + p.j});
          const int32_t b = std::min({j1, p.j + p.w, win.x1 - p.src_x + p.j});
          if (a >= b) continue;
          glf.BindTexture(GL_TEXTURE_2D, win.texture);
          glf.Scissor((a - j0) * S, p.i * S, (b - a) * S, p.h * S);
          glf.Uniform2i(R.u_wide_copy.src_off, (p.src_x - p.j + j0 - win.x0) * S, (p.src_y - p.i) * S);
          gl_draw_quad(a - j0, p.i, b - j0, p.i + p.h);
        }
      }
      glf.BindTexture(GL_TEXTURE_2D, 0);
      gl_neutral_state();
    } else {
      std::fill(held, held + (j1 - j0), false);
    }
    for (int k = 0; k < count; ++k) {
      const GlCopyPiece& p = pieces[k];
      for (int32_t c = std::max(j0, p.j), end = std::min(j1, p.j + p.w); c < end;) {
        int32_t e = c + 1;
        while (e < end && held[e - j0] == held[c - j0]) ++e;
        const int32_t x = p.dst_x + c - p.j;
        if (held[c - j0]) {
          draw_into_windows(x, p.dst_y, e - c, p.h, R.hr_copy_texture, 1,
                            [&p, j0, S](const GlHiresWindow& win, int32_t* ox, int32_t* oy) {
                              *ox = (p.j - j0 - p.dst_x + win.x0) * S;
                              *oy = (p.i - p.dst_y) * S;
                            },
                            R.set_mask, R.check_mask);
        } else {
          draw_into_windows(x, p.dst_y, e - c, p.h, R.scratch_texture, S,
                            [&p](const GlHiresWindow& win, int32_t* ox, int32_t* oy) {
                              *ox = win.x0 - p.dst_x + p.j;
                              *oy = p.i - p.dst_y;
                            },
                            R.set_mask, R.check_mask);
        }
        c = e;
      }
    }
  }
}

bool gl_grow_hr_copy_scratch(int32_t w, int32_t h) {
  if (w <= R.hr_copy_size[0] && h <= R.hr_copy_size[1] && R.hr_copy_fbo != 0) return true;
  const int32_t nw = std::max({w, R.hr_copy_size[0], 64}), nh = std::max({h, R.hr_copy_size[1], 64});
  if (R.max_dimension > 0 && (nw > R.max_dimension || nh > R.max_dimension)) return false;
  gl_drain_errors();
  uint32_t texture = gl_make_texture(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE);
  uint32_t fbo = 0;
  if (glf.GetError() != GL_NO_ERROR || gl_texture_framebuffer(&fbo, texture, 0) == 0) {
    glf.DeleteFramebuffers(1, &fbo);
    glf.DeleteTextures(1, &texture);
    return false;
  }
  if (R.hr_copy_fbo != 0) glf.DeleteFramebuffers(1, &R.hr_copy_fbo);
  if (R.hr_copy_texture != 0) glf.DeleteTextures(1, &R.hr_copy_texture);
  R.hr_copy_fbo = fbo;
  R.hr_copy_texture = texture;
  R.hr_copy_size[0] = nw;
  R.hr_copy_size[1] = nh;
  return true;
}

void hires_capture_size(int32_t w, int32_t h, int32_t plain_aspect, int32_t* out_w, int32_t* out_h) {
  *out_w = w;
  *out_h = h;
  int32_t ww = 0, wh = 0;
  if (R.hires_window == 0 || R.window_count == 0 || w <= 0 || h <= 0 || !gl_window_size(&ww, &wh)) return;
  const GlOutputRect out =
      present_output_rect(ww, wh, R.aspect_num, R.aspect_den, plain_aspect != 0, present_output_switches());
  if (int64_t{out.w} * out.h < int64_t{w} * h) {
    *out_w = out.w;
    *out_h = out.h;
  }
}

int32_t gl_max_reachable_scale(int32_t max_dimension, uint64_t budget) {
  const uint64_t mib4 = uint64_t{4} << 20;
  auto fits_budget = [&](uint64_t s) { return budget == 0 || s * s * mib4 <= budget; };
  if (max_dimension <= 0) {
    if (budget == 0 || budget >= (uint64_t{4} << 30)) return 32;
    int32_t best = 1;
    for (int32_t s = 1; s <= 32; ++s) {
      if (fits_budget(static_cast<uint64_t>(s))) best = s;
    }
    return best;
  }
  int32_t best = 1;
  for (int32_t s = 1; s <= 32; ++s) {
    if (1024 * s <= max_dimension && fits_budget(static_cast<uint64_t>(s))) best = s;
  }
  if (max_dimension / 512 > best) best = std::min(max_dimension / 512, 32);
  return best;
}

int32_t scale_info(ScaleInfo* out) {
  gl_acquire_named("scale_info");
  if (out == nullptr) return 0;
  *out = ScaleInfo{};
  const bool active = R.ready != 0;
  out->requested = R.requested_scale;
  out->internal = active ? R.internal_scale : 0;
  out->max_scale = gl_max_reachable_scale(R.max_dimension, R.budget_bytes);
  out->max_dimension = R.max_dimension;
  out->clamp_reasons = R.clamp_reasons;
  out->alloc_retries = R.alloc_retries;
  out->budget_mib = static_cast<int32_t>(R.budget_bytes >> 20);
  out->surface_width = active ? R.allocated_scale * 1024 : 0;
  out->surface_height = active ? R.allocated_scale * 512 : 0;
  if (R.context != nullptr && R.window != nullptr) {
    gl_platform().drawable_size(R.window, &out->window_width, &out->window_height);
  }
  out->surface_scale = active ? R.surface_scale : 0;
  out->hires_window = R.hires_window;
  const GlHiresWindow* reported = R.window_count > 0 ? &R.windows[0] : nullptr;
  for (int i = 0; i < R.window_count; ++i) {
    if (R.windows[i].x0 <= R.window_request[0] && R.window_request[1] <= R.windows[i].x1) {
      reported = &R.windows[i];
      break;
    }
  }
  uint64_t bytes = 0;
  for (int i = 0; i < R.window_count; ++i) bytes += window_bytes(R.windows[i].x0, R.windows[i].x1);
  if (reported != nullptr) {
    out->window_x0 = reported->x0;
    out->window_columns = reported->x1 - reported->x0;
    out->window_pixels_wide = out->window_columns * R.internal_scale;
    out->window_pixels_high = R.internal_scale * 512;
  }
  out->window_allocations = static_cast<int32_t>(R.window_allocations);
  out->window_count = R.window_count;
  out->window_mib = static_cast<int32_t>(bytes >> 20);
  out->dynres_ceiling = active ? R.dynres_ceiling : 0;
  return active ? 1 : 0;
}

int32_t gl_read_display_scaled(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out, int32_t stride,
                               int32_t capacity, int32_t* out_w, int32_t* out_h) {
  const int32_t s = R.internal_scale;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || out == nullptr || !R.ready || R.context == nullptr || x + w > 1024 ||
      y + h > 512 || int64_t{capacity} < int64_t{w} * s * h * s || stride % 4 != 0 || stride < w * s * 4) {
    return 0;
  }
  flush_cpu_uploads();
  uint32_t fbo = R.vram_fbo;
  if (R.hires_window != 0) {
    gl_flush_wide_queue();
    fbo = 0;
    for (int i = 0; i < R.window_count; ++i) {
      if (R.windows[i].x0 <= x && x + w <= R.windows[i].x1) {
        fbo = R.windows[i].fbo;
        x -= R.windows[i].x0;
        break;
      }
    }
  }
  if (fbo == 0) return 0;
  GLint read_binding = 0, pack_buffer = 0, row_length = 0, alignment = 0;
  glf.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding);
  glf.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  glf.GetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
  glf.GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glf.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glf.PixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glf.ReadPixels(x * s, y * s, w * s, h * s, GL_BGRA, GL_UNSIGNED_BYTE, out);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_binding));
  glf.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
  glf.PixelStorei(GL_PACK_ROW_LENGTH, row_length);
  glf.PixelStorei(GL_PACK_ALIGNMENT, alignment);
  for (int32_t r = 0; r < h * s; ++r) {
    uint32_t* row = out + static_cast<size_t>(r) * (stride / 4);
    for (int32_t i = 0; i < w * s; ++i) row[i] |= 0xFF000000u;
  }
  if (out_w != nullptr) *out_w = w * s;
  if (out_h != nullptr) *out_h = h * s;
  return w * s * h * s;
}

int32_t read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out, int32_t capacity,
                           int32_t* out_w, int32_t* out_h) {
  gl_acquire_named("read_display_hires");
  return gl_read_display_scaled(x, y, w, h, out, w * R.internal_scale * 4, capacity, out_w, out_h);
}
