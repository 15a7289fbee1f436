// The settings start-up and the host hand the renderer before and after its context exists: stored in the
// renderer's record and read back as stored. The setters that must flush batches or rebuild programs live beside
// what they change.
#include "render_gl/gl_renderer_internal.h"

namespace {

GlRenderer& R = gl_renderer;

}  // namespace

void gl_request_scale(int32_t scale) { R.requested_scale = scale; }
int32_t gl_internal_scale() { return R.internal_scale; }

int32_t set_texture_window_batching(int32_t on) {
  R.texture_window_batching = on != 0 ? 1 : 0;
  return R.texture_window_batching;
}
int32_t get_texture_window_batching() { return R.texture_window_batching; }
int32_t get_cpu_auth_dual() { return R.cpu_auth_dual; }

void get_display_aspect(int32_t* num, int32_t* den) {
  *num = R.aspect_num;
  *den = R.aspect_den;
}

int32_t get_pgxp_depth() { return R.pgxp_depth; }
int32_t get_pgxp_color_perspective() { return R.pgxp_color_perspective; }
int32_t get_pgxp_seam() { return R.pgxp_seam; }
float get_pgxp_depth_threshold() { return R.pgxp_depth_threshold; }

int32_t get_texture_lod() { return R.texture_lod; }
int32_t get_anisotropy() { return R.anisotropy; }
int32_t get_accurate_blending() { return R.accurate_blending; }
int32_t get_dithering() { return R.dithering; }


int32_t get_ws_ablate() { return R.ws_ablate; }
