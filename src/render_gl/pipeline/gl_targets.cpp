// Render targets at a given scale, the rescaling copy between scales and the rebuild of the mask-bit stencil
// from the mask bits held in colour alpha.
#include <algorithm>
#include <cstdio>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

GlRenderer& R = gl_renderer;

}  // namespace

int32_t gl_alloc_vram_target(int32_t scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer) {
  gl_drain_errors();
  *texture = gl_make_texture(GL_RGBA8, 1024 * scale, 512 * scale, GL_RGBA, GL_UNSIGNED_BYTE);
  glf.GenRenderbuffers(1, renderbuffer);
  glf.BindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
  glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * scale, 512 * scale);
  glf.BindRenderbuffer(GL_RENDERBUFFER, 0);
  *framebuffer = 0;
  bool ok = glf.GetError() == GL_NO_ERROR;
  if (ok) ok = gl_texture_framebuffer(framebuffer, *texture, *renderbuffer) != 0;
  if (ok) {
    glf.BindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glf.Disable(GL_SCISSOR_TEST);
    glf.StencilMask(0xFF);
    glf.ClearStencil(0);
    glf.ClearDepth(1.0);
    glf.Clear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
    ok = glf.GetError() == GL_NO_ERROR;
  }
  if (ok) return 1;
  glf.DeleteFramebuffers(1, framebuffer);
  glf.DeleteTextures(1, texture);
  glf.DeleteRenderbuffers(1, renderbuffer);
  *framebuffer = *texture = *renderbuffer = 0;
  return 0;
}

void gl_clear_render_target(uint32_t framebuffer) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glf.Disable(GL_SCISSOR_TEST);
  glf.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glf.StencilMask(0xFF);
  glf.ClearStencil(0);
  glf.ClearDepth(1.0);
  glf.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_rescale_copy(uint32_t source, int32_t src_off_x, int32_t src_off_y, int32_t old_scale, uint32_t framebuffer,
                     int32_t x, int32_t y, int32_t w, int32_t h, int32_t new_scale) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glf.Viewport(x * new_scale, y * new_scale, w * new_scale, h * new_scale);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glf.UseProgram(R.prog_rescale);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, source);
  glf.Uniform1i(R.u_rescale_src, 0);
  glf.Uniform1i(R.u_rescale_old, old_scale);
  glf.Uniform1i(R.u_rescale_new, new_scale);
  glf.Uniform2i(R.u_rescale_off, x * new_scale, y * new_scale);
  glf.Uniform2i(R.u_rescale_src_off, src_off_x, src_off_y);
  glf.BindVertexArray(R.vao_empty);
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  glf.UseProgram(0);
  glf.BindVertexArray(0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_mask_stencil_fill(uint32_t framebuffer, int32_t width, int32_t height) {
  gl_stencil_from_alpha(framebuffer, width, height, 0, 0, width, height);
}

void gl_note_stale_vram_stencil(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  gl_rect_union(&R.surface_mask_box, x0, y0, x1, y1);
}

namespace {

// A framebuffer of the full-VRAM surface's depth-stencil buffer alone; 0 when the driver refuses one.
uint32_t vram_stencil_framebuffer() {
  if (R.vram_stencil_fbo != 0) return R.vram_stencil_fbo;
  uint32_t fbo = 0;
  glf.GenFramebuffers(1, &fbo);
  glf.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glf.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, R.vram_depth_stencil);
  glf.DrawBuffer(GL_NONE);
  glf.ReadBuffer(GL_NONE);
  const bool complete = glf.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    glf.DeleteFramebuffers(1, &fbo);
    return 0;
  }
  R.vram_stencil_fbo = fbo;
  return fbo;
}

// Stencil bit 0 of the full-VRAM surface inside the box (native units) from the mask bits in its alpha. The
// colour texture is read where it lies, since the framebuffer drawn into holds only the stencil: one clear and one
// pass over the box, where the general rebuild first copies the colour aside.
void vram_stencil_from_alpha(const GlRect& box) {
  const int32_t s = R.surface_scale;
  const int32_t x = box.x0 * s, y = box.y0 * s, w = (box.x1 - box.x0 + 1) * s, h = (box.y1 - box.y0 + 1) * s;
  const uint32_t fbo = vram_stencil_framebuffer();
  if (fbo == 0) {
    gl_stencil_from_alpha(R.vram_fbo, 1024 * s, 512 * s, x, y, w, h);
    return;
  }
  gl_mask_stencil_pass(fbo, 1024 * s, 512 * s, x, y, w, h, R.vram_texture, 0, 0);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  gl_neutral_state();
}

}  // namespace

void gl_mask_stencil_pass(uint32_t fbo, int32_t fbo_width, int32_t fbo_height, int32_t x, int32_t y, int32_t w,
                          int32_t h, uint32_t source_texture, int32_t off_x, int32_t off_y) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glf.Viewport(0, 0, fbo_width, fbo_height);
  glf.Enable(GL_SCISSOR_TEST);
  glf.Scissor(x, y, w, h);
  glf.Disable(GL_BLEND);
  glf.Enable(GL_STENCIL_TEST);
  glf.StencilMask(1);
  glf.ClearStencil(0);
  glf.Clear(GL_STENCIL_BUFFER_BIT);
  glf.StencilFunc(GL_ALWAYS, 1, 1);
  glf.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glf.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glf.UseProgram(R.prog_mask_stencil);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, source_texture);
  glf.Uniform1i(R.u_mask_src, 0);
  glf.Uniform2i(R.u_mask_off, off_x, off_y);
  glf.BindVertexArray(R.vao_empty);
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void gl_vram_stencil_catch_up() {
  if (!R.surface_mask_box.valid || !R.ready) return;
  vram_stencil_from_alpha(R.surface_mask_box);
  R.surface_mask_box = GlRect{};
}

// Every high-resolution window, and the wide surfaces (whole at 1x, else where their stencil went stale, only the
// margins while the fast path refreshes the centre from VRAM) after draws that left mask bits in their alpha alone.
// The full-VRAM surface catches up where it lags on its own, before the first draw that tests its stencil.
void gl_rebuild_mask_stencils() {
  if (R.stencil_current || !R.ready) return;
  gl_flush_wide_queue();
  const int32_t s = R.internal_scale;
  for (int i = 0; i < R.window_count; ++i) {
    gl_mask_stencil_fill(R.windows[i].fbo, (R.windows[i].x1 - R.windows[i].x0) * s, 512 * s);
  }
  const bool full = gl_wide_stencil_full();
  const bool margins_only = R.wide_fast != 0 && gl_wide_engine_plain() && !full;
  for (GlWideSurface& w : R.wide) {
    if (w.fbo == 0) continue;
    if (full && R.wide_width > 0) {
      const bool empty = w.dirty[0] >= w.dirty[2] || w.dirty[1] >= w.dirty[3];
      w.dirty[0] = 0;
      w.dirty[1] = 0;
      w.dirty[2] = empty ? R.wide_width : std::max(w.dirty[2], R.wide_width);
      w.dirty[3] = empty ? 512 : std::max(w.dirty[3], 512);
    }
    if (s <= 1) {
      gl_mask_stencil_fill(w.fbo, R.wide_width * s, 512 * s);
      for (int32_t& d : w.dirty) d = 0;
    } else {
      gl_wide_stencil_rebuild(&w, margins_only ? 1 : 0);
    }
  }
  R.stencil_current = 1;
  R.mask_stencil_valid = 1;
}
