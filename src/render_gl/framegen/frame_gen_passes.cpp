// The generated frame's targets, its present and the drawing state around it.
#include "render_gl/framegen/frame_gen_passes.h"

#include <GL/glcorearb.h>

#include <cstdlib>

#include "config/port_settings.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/post_effects.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Creates, presents and frees the GL objects behind generated frames, and copies the renderer's
// drawing state out and back around other drawing. The main and wide targets live in P and are
// rebuilt when the surface scale or wide width in R differs from the values recorded with them.
// Saving and restoring form a pair that shares a SavedDrawState and a separately passed wide
// framebuffer name. Cleanup is split in two: releasing the passes keeps both targets, which have
// their own release call.
GlRenderer& R = gl_renderer;
FrameGenPasses& P = fg_passes;

// GL objects die with the context: without one only the names are forgotten.
bool context_alive() { return R.context != nullptr && gl_context_current(); }

// The struct is reset with or without a context, so a name can't be deleted twice or reused in a
// later context.
void delete_target(FrameGenTarget* t) {
  if (context_alive()) {
    if (t->framebuffer != 0) glf.DeleteFramebuffers(1, &t->framebuffer);
    if (t->texture != 0) glf.DeleteTextures(1, &t->texture);
    if (t->renderbuffer != 0) glf.DeleteRenderbuffers(1, &t->renderbuffer);
  }
  *t = FrameGenTarget{};
}

}  // namespace

// Scale and width are recorded only after allocation succeeds, so a failed attempt is not marked
// as current. Going from scale 2 to 4 replaces and clears the main target; a repeat call with wide
// at 0 then returns 1 without GL work.
int32_t frame_gen_targets_ensure(int32_t wide) {
  const int32_t s = R.surface_scale;
  FrameGenTarget& m = P.main;
  if (m.scale != s) {
    delete_target(&m);
    if (s < 1 || gl_alloc_vram_target(s, &m.texture, &m.renderbuffer, &m.framebuffer) == 0) return 0;
    m.scale = s;
    frame_gen_target_clear(m.framebuffer);
  }
  // An existing wide target is left in place here, even if its scale is now out of date; the next
  // wide request checks it.
  if (wide == 0) return 1;
  FrameGenTarget& w = P.wide;
  // The wide target depends on two values: a width change from 400 to 480 at the same scale
  // rebuilds it but leaves the main one alone.
  if (w.scale == s && w.width == R.wide_width) return 1;
  delete_target(&w);
  if (R.wide_width < 1 || gl_alloc_wide_target(s, &w.texture, &w.renderbuffer, &w.framebuffer) == 0) return 0;
  w.scale = s;
  w.width = R.wide_width;
  frame_gen_target_clear(w.framebuffer);
  return 1;
}

void frame_gen_target_clear(uint32_t framebuffer) {
  gl_clear_render_target(framebuffer);
  // Submits the clear to the driver now, without waiting for it to finish.
  glf.Flush();
  // A new target's first frames pay for its first use: they say nothing of a generated frame's cost.
  frame_gen_make_controllers();
  cost_model_skip(&fg_render.cost, 2);
}

void frame_gen_targets_release() {
  delete_target(&P.main);
  delete_target(&P.wide);
}

void frame_gen_present(const FrameSlot& slot, const FrameGenPair& pair, uint32_t wide_framebuffer,
                       uint32_t wide_texture, int32_t linear, int32_t plain_aspect) {
  int32_t W = 0, H = 0;
  if (!gl_window_size(&W, &H)) return;
  const bool wide = slot.shown_wide != 0;
  const int32_t dx = static_cast<int32_t>(slot.display[0]), dy = static_cast<int32_t>(slot.display[1]);
  const int32_t dw = static_cast<int32_t>(slot.display[2]), dh = static_cast<int32_t>(slot.display[3]);
  const GlOutputRect out = present_output_rect(W, H, R.aspect_num, R.aspect_den, !wide && plain_aspect != 0,
                                               present_output_switches());
  // Done before framebuffer 0 is bound, so the window is the draw target for what follows whatever
  // this call binds.
  if (wide && pair.warped == 0) wide_refresh_center(wide_framebuffer, dx);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The scissor test would otherwise clip the clear and the quads to a leftover rectangle.
  glf.Disable(GL_SCISSOR_TEST);
  glf.Viewport(0, 0, W, H);
  // Clearing is needed only when the picture leaves part of the window uncovered: a 1440x1080
  // picture in a 1920x1080 window leaves 480 columns.
  if (out.x != 0 || out.y != 0 || out.w != W || out.h != H) clear_window(W, H);
  if (!wide) {
    present_draw_bezel(W, H, out);
    present_draw_quad(R.vram_texture, 1024.0f, 512.0f, dx, dy, dw, dh, linear, out.x, out.y, out.w, out.h, 1, 1,
                      R.internal_scale);
  } else {
    const int32_t n = slot.wide_width;
    // The source starts at column 0 and spans the slot's whole wide width, so dx and dw play no
    // part; only the rows come from the display rectangle.
    present_draw_quad(wide_texture, static_cast<float>(n), 512.0f, 0, dy, n, dh, linear, out.x, out.y, out.w,
                      out.h, 1, 1, R.internal_scale);
  }
  // Runs last because it works on the output rectangle the quad has just filled.
  if (post_effects_enabled()) run_post_effects(0, 0, out.x, out.y, out.w, out.h);
}

void frame_gen_save_state(SavedDrawState* saved, uint32_t* bound_wide) {
  const RenderThreadState& t = gl_rt;
  SavedDrawState& s = *saved;
  s.semi_enabled = R.semi_enabled;
  s.blend_mode = R.blend_mode;
  s.set_mask = R.set_mask;
  s.check_mask = R.check_mask;
  for (int i = 0; i < 4; ++i) s.texture_window[i] = R.texture_window[i];
  s.tint[0] = R.tint_r;
  s.tint[1] = R.tint_g;
  s.tint[2] = R.tint_b;
  s.tint[3] = R.tint_raw;
  for (int i = 0; i < 4; ++i) s.draw_area[i] = R.draw_area[i];
  s.draw_offset[0] = R.draw_offset[0];
  s.draw_offset[1] = R.draw_offset[1];
  // Only a 0 or 1 flag goes into the struct; the framebuffer name itself leaves through bound_wide
  // and must be handed back on restore.
  s.wide_bound = R.wide_current != 0 ? 1 : 0;
  s.wide_key = R.wide_display_x;
  for (int i = 0; i < 4; ++i) s.wide_view[i] = R.wide_view[i];
  // The index order here must match the one used when restoring.
  s.wide_state[0] = t.rt_flat_backdrop;
  s.wide_state[1] = t.rt_viewport_wide_width;
  s.wide_state[2] = t.rt_poly_tags;
  *bound_wide = R.wide_current;
}

// Writes fields only and makes no GL call, so actual GL bindings stay as the drawing in between
// left them.
void frame_gen_restore_state(const SavedDrawState& s, uint32_t bound_wide) {
  RenderThreadState& t = gl_rt;
  R.semi_enabled = s.semi_enabled;
  R.blend_mode = s.blend_mode;
  R.set_mask = s.set_mask;
  R.check_mask = s.check_mask;
  for (int i = 0; i < 4; ++i) R.texture_window[i] = s.texture_window[i];
  R.tint_r = s.tint[0];
  R.tint_g = s.tint[1];
  R.tint_b = s.tint[2];
  R.tint_raw = s.tint[3];
  for (int i = 0; i < 4; ++i) R.draw_area[i] = s.draw_area[i];
  R.draw_offset[0] = s.draw_offset[0];
  R.draw_offset[1] = s.draw_offset[1];
  R.wide_display_x = s.wide_key;
  for (int i = 0; i < 4; ++i) R.wide_view[i] = s.wide_view[i];
  t.rt_flat_backdrop = s.wide_state[0];
  t.rt_viewport_wide_width = s.wide_state[1];
  t.rt_poly_tags = s.wide_state[2];
  R.wide_current = bound_wide;
  // These flags are cleared, not restored, so per-vertex data left from the drawing in between
  // isn't applied to the next primitive.
  R.precise_valid = 0;
  R.vertex_depths_valid = 0;
  R.precise_uv_valid = 0;
  R.perspective_depths_valid = 0;
}

void frame_generation_release_passes() {
  const bool alive = context_alive();
  for (FrameGenCapture& c : P.capture) {
    if (alive) {
      if (c.framebuffer != 0) glf.DeleteFramebuffers(1, &c.framebuffer);
      if (c.texture != 0) glf.DeleteTextures(1, &c.texture);
    }
    c = FrameGenCapture{};
  }
  if (alive) {
    if (P.depth_fbo != 0) glf.DeleteFramebuffers(1, &P.depth_fbo);
    if (P.depth_texture != 0) glf.DeleteTextures(1, &P.depth_texture);
    if (P.vbo_depth != 0) glf.DeleteBuffers(1, &P.vbo_depth);
    if (P.vao_depth != 0) glf.DeleteVertexArrays(1, &P.vao_depth);
    if (P.vao_mesh != 0) glf.DeleteVertexArrays(1, &P.vao_mesh);
    for (uint32_t prog : {P.prog_composite, P.prog_depth, P.prog_mesh}) {
      if (prog != 0) glf.DeleteProgram(prog);
    }
  }
  // Heap arrays don't depend on the context, so they are freed either way; free accepts null.
  std::free(P.depth_vertices.data);
  std::free(P.moved);
  std::free(P.moved_x);
  std::free(P.moved_y);
  // Both targets are copied out before the reset, which would otherwise lose their GL names and
  // leak the objects.
  const FrameGenTarget main = P.main, wide = P.wide;
  P = FrameGenPasses{};
  P.main = main;
  P.wide = wide;
}
