// The two GL halves of temporal blending in the present path: the capture of each new picture into the history
// (two of the renderer's present textures take turns), and the draw of one mixed picture into the window.
#include <GL/glcorearb.h>

#include "enhance/pass_planning.h"
#include "enhance/vr_runtime.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/present_layout.h"
#include "render_gl/present/temporal_blend.h"
#include "config/port_settings.h"

namespace {

// Captures go from a source framebuffer into textures 0 and 1 of R.present_textures, and a later
// draw mixes two textures given by its caller into the window. Both halves share B: history counts
// the pictures held (0 to 2), newest and older are their indexes, and the capture's size, filter
// and aspect are stored there for the draw. A capture must therefore succeed before a draw can.
// Both return 0 when blending can't serve, which in present_display_drawn makes the caller present
// the picture itself.
TemporalBlendState& B = gl_blend;
GlRenderer& R = gl_renderer;

// The VR runtime starting or stopping empties the history; true while it runs.
bool vr_running() {
  // The state is compared with the last one seen, so the reset happens once per change and not at
  // each call.
  const int32_t v = xr_session_running();
  if (v != B.vr_seen) {
    B.vr_seen = v;
    blend_history_reset();
  }
  return v != 0;
}

// Passing null pixels leaves the new storage undefined, so the caller must set history to 0 and
// capture again before anything is sampled. The texture names stay the same.
void reallocate_history(int32_t w, int32_t h) {
  for (int i = 0; i < 3; ++i) {
    glf.BindTexture(GL_TEXTURE_2D, R.present_textures[i]);
    glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glf.BindTexture(GL_TEXTURE_2D, 0);
}

// Filters belong to the texture object and persist, so they are set at each bind. The given unit
// is left active.
void bind_filtered(uint32_t unit, uint32_t texture, bool linear) {
  glf.ActiveTexture(GL_TEXTURE0 + unit);
  glf.BindTexture(GL_TEXTURE_2D, texture);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

}  // namespace

int32_t blend_capture(uint32_t source_fbo, int32_t src_x, int32_t src_y, int32_t w, int32_t h, int32_t linear,
                      int32_t plain_aspect, int32_t oversize, int32_t display_x, int32_t display_y, int32_t dirty) {
  if (B.enabled == 0) return 0;
  // Polled ahead of the other tests so that a VR change empties the history even when this capture
  // is then refused.
  const bool vr = vr_running();
  if (h <= 0 || w <= 0 || source_fbo == 0 || vr || B.suspended != 0) return 0;
  // Sizes here are in texels: w 320 at scale 2 gives sw 640. A scale of zero or less counts as 1.
  const int32_t s = R.internal_scale > 0 ? R.internal_scale : 1;
  const int32_t sw = w * s, sh = h * s;
  int32_t cw = sw, ch = sh;
  hires_capture_size(sw, sh, plain_aspect, &cw, &ch);
  // Must be read before the capture fields are overwritten below. A different oversize or aspect
  // flag counts as a change even at equal sizes.
  const bool changed = cw != B.capture_w || ch != B.capture_h || sw != B.source_w || sh != B.source_h ||
                       oversize != B.capture_oversize || plain_aspect != B.capture_plain_aspect;
  if (B.source == 1) {
    const bool new_frame = present_config_changed(changed, B.history == 0, dirty != 0, display_x, B.last_display_x,
                                                  display_y, B.last_display_y);
    // Stored only after the comparison above has used the previous position.
    B.last_display_x = display_x;
    B.last_display_y = display_y;
    blend_phase_step(&B.phase, new_frame, &B.blend_from, &B.blend_to);
    // An unchanged picture: the presenter keeps blending the two it has.
    if (!new_frame) {
      ++B.duplicates;
      return 1;
    }
    // The oldest pass-image generation made for this picture is promoted by the presenter.
    generation_pick_for_capture(display_x, display_y, oversize, cw, ch);
  } else {
    // Any other source has no phase to step: the mix runs over the whole range from 0 to 1.
    B.blend_from = 0.0;
    B.blend_to = 1.0;
  }
  // Pictures of the old shape can't be mixed with the new one, so the history restarts and the
  // next target is texture 0.
  if (changed) {
    B.history = 0;
    B.capture_w = cw;
    B.capture_h = ch;
    B.source_w = sw;
    B.source_h = sh;
    B.newest = B.older = 0;
    reallocate_history(cw, ch);
  }
  // Two indexes serve: the one not newest while one picture is held, else the older one.
  const int32_t target = B.history == 0 ? 0 : B.history == 1 ? (B.newest == 0 ? 1 : 0) : B.older;
  // Created at the first capture and reused afterwards; only its attachment changes.
  if (B.scratch_fbo == 0) glf.GenFramebuffers(1, &B.scratch_fbo);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, source_fbo);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, B.scratch_fbo);
  glf.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, R.present_textures[target], 0);
  // The scissor test would also clip the blit.
  glf.Disable(GL_SCISSOR_TEST);
  const bool scaled = cw != sw || ch != sh;
  // The source rectangle is scaled by s, while the destination is the whole history texture. At
  // equal sizes the copy is one to one, so nearest is used whatever linear says.
  glf.BlitFramebuffer(src_x * s, src_y * s, src_x * s + sw, src_y * s + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                      scaled && linear != 0 ? GL_LINEAR : GL_NEAREST);
  // Detached so that the scratch framebuffer holds no history texture between captures.
  glf.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Successive captures after a restart write 0, 1, 0, 1. The third, for example, finds newest 1
  // and older 0, overwrites 0, and leaves newest 0 and older 1.
  if (B.history != 0) {
    B.older = B.newest;
    B.history = 2;
  } else {
    B.history = 1;
  }
  B.newest = target;
  B.capture_linear = linear;
  B.capture_plain_aspect = plain_aspect;
  B.capture_oversize = oversize;
  ++B.captures;
  return 1;
}

int32_t blend_present_draw(uint32_t prev, uint32_t curr, double alpha, int32_t blend_mode) {
  if (R.context == nullptr || B.enabled == 0) return 0;
  // vr_running comes first because it may empty the history that the last test reads.
  if (vr_running() || B.suspended != 0 || B.history == 0) return 0;
  const uint64_t t0 = gl_perf_counter();
  int32_t W = 0, H = 0;
  if (!gl_window_size(&W, &H)) return 0;
  const GlOutputRect out = present_output_rect(W, H, R.aspect_num, R.aspect_den, B.capture_plain_aspect != 0,
                                               present_output_switches());
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Viewport(0, 0, W, H);
  // A picture covering the whole window overwrites every pixel, so only bars need clearing.
  if (out.x != 0 || out.y != 0 || out.w != W || out.h != H) clear_window(W, H);
  present_draw_bezel(W, H, out);
  // The bezel draw may have changed the framebuffer binding, viewport and texture unit 0, so the
  // state for the mix is set after it.
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);
  glf.Disable(GL_DEPTH_TEST);
  glf.Viewport(out.x, out.y, out.w, out.h);
  const bool linear = B.capture_linear != 0;
  bind_filtered(0, prev, linear);
  bind_filtered(1, curr, linear);
  const uint32_t p = R.prog_blend;
  glf.UseProgram(p);
  present_uniform_int(p, "u_prev", 0);
  present_uniform_int(p, "u_curr", 1);
  present_uniform_float(p, "u_alpha", static_cast<float>(alpha));
  present_uniform_int(p, "u_blend_mode", blend_mode);
  present_uniform_float(p, "u_gamma", R.post_gamma);
  const GLint uv = glf.GetUniformLocation(p, "u_uv_rect");
  if (uv >= 0) glf.Uniform4f(uv, 0.0f, 0.0f, 1.0f, 1.0f);  // the first captured row at the top
  // The line count comes from the captured source height, not the history texture's height. With
  // out.h 960 and source_h 480 the scale is 2.0; a source height of zero gives 0.0 instead of a
  // division by zero.
  const bool scanlines = out.h > 0 && B.source_h > 0 && R.scanlines != 0;
  present_uniform_int(p, "u_scanline", scanlines ? 1 : 0);
  present_uniform_float(p, "u_scanline_strength", R.scanline_strength);
  present_uniform_float(p, "u_scanline_lines", static_cast<float>(B.source_h));
  present_uniform_float(p, "u_scanline_scale", B.source_h > 0 ? static_cast<float>(out.h) / static_cast<float>(B.source_h) : 0.0f);
  present_draw_triangle();
  // Unit 1 is released first so that unit 0 is the active one on leaving.
  glf.ActiveTexture(GL_TEXTURE1);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  present_probe_record(4, 0, 0, B.capture_w, B.capture_h, out);
  // Cleared so that the swap time of an earlier present isn't subtracted from this draw's cost
  // below.
  R.last_swap_ticks = 0;
  present_finish();
  ++B.blend_draws;
  ++B.swaps;
  // Measured after present_finish, so the total and the running average include the time spent
  // there.
  const uint64_t elapsed = gl_perf_counter() - t0;
  B.blend_draw_ticks_total += elapsed;
  B.blend_draw_cost = pass_cost_ema(B.blend_draw_cost, static_cast<double>(elapsed));
  pass_note_present(elapsed);
  if (R.cost_stats_on != 0) {
    // Swap time is taken out of this figure. The ticks are unsigned, so the test prevents a wrap:
    // 900 elapsed with 700 of swap adds 200, and 500 with 700 adds 0.
    R.cost_stats.blend_draw_ticks += elapsed > R.last_swap_ticks ? elapsed - R.last_swap_ticks : 0;
    ++R.cost_stats.blend_draws;
  }
  return 1;
}
