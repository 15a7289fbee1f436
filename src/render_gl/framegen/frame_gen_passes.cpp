// The GL passes of a generated frame.
#include "render_gl/framegen/frame_gen_passes.h"

#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_thread_state.h"

int32_t frame_gen_targets_ensure(int32_t /*wide*/) { return 0; }

void frame_gen_target_clear(uint32_t /*framebuffer*/) {}

int32_t reprojection_prepare() { return 0; }

int32_t reprojection_warp(const FrameSlot& /*slot*/, const FrameSlot* /*other*/, const FrameGenPair& /*pair*/,
                          double /*t*/, uint32_t /*target*/, int32_t /*x*/, int32_t /*y*/, int32_t /*w*/,
                          int32_t /*h*/, float /*x_offset*/, int32_t /*s*/) {
  return 0;
}

void frame_gen_replay(const FrameSlot* /*other*/, const FrameSlot& /*slot*/, const FrameGenPair& /*pair*/,
                      double /*t*/, uint32_t /*wide_target*/, ViewBorderGaps* gaps) {
  if (gaps != nullptr) *gaps = ViewBorderGaps{};
}

void frame_gen_present(const FrameSlot& /*slot*/, const FrameGenPair& /*pair*/, uint32_t /*wide_framebuffer*/,
                       uint32_t /*wide_texture*/, int32_t /*linear*/, int32_t /*plain_aspect*/) {}

void frame_gen_save_state(SavedDrawState* saved, uint32_t* bound_wide) {
  const GlRenderer& r = gl_renderer;
  const RenderThreadState& t = gl_rt;
  SavedDrawState& s = *saved;
  s.semi_enabled = r.semi_enabled;
  s.blend_mode = r.blend_mode;
  s.set_mask = r.set_mask;
  s.check_mask = r.check_mask;
  for (int i = 0; i < 4; ++i) s.texture_window[i] = r.texture_window[i];
  s.tint[0] = r.tint_r;
  s.tint[1] = r.tint_g;
  s.tint[2] = r.tint_b;
  s.tint[3] = r.tint_raw;
  for (int i = 0; i < 4; ++i) s.draw_area[i] = r.draw_area[i];
  s.draw_offset[0] = r.draw_offset[0];
  s.draw_offset[1] = r.draw_offset[1];
  s.wide_bound = r.wide_current != 0 ? 1 : 0;
  s.wide_key = r.wide_display_x;
  for (int i = 0; i < 4; ++i) s.wide_view[i] = r.wide_view[i];
  s.wide_state[0] = t.rt_flat_backdrop;
  s.wide_state[1] = t.rt_viewport_wide_width;
  s.wide_state[2] = t.rt_poly_tags;
  *bound_wide = r.wide_current;
}

void frame_gen_restore_state(const SavedDrawState& s, uint32_t bound_wide) {
  GlRenderer& r = gl_renderer;
  RenderThreadState& t = gl_rt;
  r.semi_enabled = s.semi_enabled;
  r.blend_mode = s.blend_mode;
  r.set_mask = s.set_mask;
  r.check_mask = s.check_mask;
  for (int i = 0; i < 4; ++i) r.texture_window[i] = s.texture_window[i];
  r.tint_r = s.tint[0];
  r.tint_g = s.tint[1];
  r.tint_b = s.tint[2];
  r.tint_raw = s.tint[3];
  for (int i = 0; i < 4; ++i) r.draw_area[i] = s.draw_area[i];
  r.draw_offset[0] = s.draw_offset[0];
  r.draw_offset[1] = s.draw_offset[1];
  r.wide_display_x = s.wide_key;
  for (int i = 0; i < 4; ++i) r.wide_view[i] = s.wide_view[i];
  t.rt_flat_backdrop = s.wide_state[0];
  t.rt_viewport_wide_width = s.wide_state[1];
  t.rt_poly_tags = s.wide_state[2];
  r.wide_current = bound_wide;
  r.precise_valid = 0;
  r.vertex_depths_valid = 0;
  r.precise_uv_valid = 0;
  r.perspective_depths_valid = 0;
}

int32_t triangle_object_moved(const ProjectionLog& /*log*/, const FrameGenPair& /*pair*/, uint32_t /*index*/) {
  return 0;
}

int32_t depth_map_add_rect(DepthMapVertices* /*list*/, float /*x0*/, float /*y0*/, float /*x1*/, float /*y1*/) {
  return 0;
}

void frame_generation_release_passes() {}
