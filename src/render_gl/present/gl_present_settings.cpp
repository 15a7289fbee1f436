// The presentation settings: aspect, scanlines, post gamma, movie filter and chroma, bezel; the wide-aspect clamp
// and whether the GPU may keep textures on the renderer's side.
#include <GL/glcorearb.h>

#include <algorithm>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/present/present_layout.h"

namespace {

// Keeps the presentation options in the renderer's shared state, where later presents read them.
// The setters, and a few of the readers, take the GL context through gl_acquire_named before
// touching that state; the plain getters just read it. Scanlines and the bezel also belong to the
// look of the kept picture, so their setters convert that picture before they store anything new.
GlRenderer& R = gl_renderer;

}  // namespace

// The pair is accepted or replaced as a whole: 16 over 0 stores 4 and 3, not a mix of both. The
// return value is the stored numerator.
int32_t set_display_aspect(int32_t num, int32_t den) {
  gl_acquire_named("set_display_aspect");
  const bool ok = num > 0 && den > 0;
  R.aspect_num = ok ? num : 4;
  R.aspect_den = ok ? den : 3;
  return R.aspect_num;
}

int32_t set_scanlines(int32_t on, float strength) {
  gl_acquire_named("set_scanlines");
  const int32_t now_on = on != 0 ? 1 : 0;
  // Clamping comes before the comparison below, so asking for 1.5 while 1.0 is stored counts as no
  // change and leaves the kept picture alone.
  const float now_strength = strength < 0.0f ? 0.0f : (strength > 1.0f ? 1.0f : strength);
  // The kept picture is drawn with the scanlines it was shown with: fixed into a window copy before they change.
  if ((now_on != R.scanlines || now_strength != R.scanline_strength) && R.context != nullptr) {
    present_kept_to_window_copy();
  }
  R.scanlines = now_on;
  R.scanline_strength = now_strength;
  return R.scanlines;
}

int32_t get_scanlines(float* strength) {
  if (strength != nullptr) *strength = R.scanline_strength;
  return R.scanlines;
}

void set_post_gamma(float gamma) {
  gl_acquire_named("set_post_gamma");
  const float v = present_post_gamma_value(gamma);
  if (v == R.post_gamma) return;
  R.post_gamma = v;
  // A new gamma changes the output although the source pixels stay the same, so every tile bit is
  // set and the remembered present and image kinds are reset.
  for (uint64_t& row : R.present_tiles) row = ~0ull;
  R.last_present_kind = -1;
  R.redraw_countdown = 2;
  R.last_image_kind = 0;
}

float get_post_gamma() { return R.post_gamma; }

int32_t fmv_chroma(int32_t on) {
  gl_acquire_named("fmv_chroma");
  R.fmv_chroma = on != 0 ? 1 : 0;
  return R.fmv_chroma;
}

int32_t get_fmv_chroma() { return R.fmv_chroma; }

uint64_t fmv_chroma_stats() {
  gl_acquire_named("fmv_chroma_stats");
  return R.chroma_frames;
}

int32_t present_d24(int32_t on) {
  gl_acquire_named("present_d24");
  R.d24_present = on != 0 ? 1 : 0;
  return R.d24_present;
}

void set_fmv_filter(uint32_t mode) {
  gl_acquire_named("set_fmv_filter");
  // A mode above 3 is ignored and the earlier filter stays.
  if (mode <= 3) R.fmv_filter = static_cast<int32_t>(mode);
}

// Returns 1 when the bezel was removed or uploaded, 0 when the new one could not be made. The old
// texture goes first, so a refused picture leaves no bezel.
int32_t set_bezel(const uint8_t* pixels, int32_t width, int32_t height) {
  gl_acquire_named("set_bezel");
  // The kept picture is drawn over the bezel it was shown with: fixed into a window copy before it goes.
  if (R.context != nullptr) present_kept_to_window_copy();
  if (R.bezel_texture != 0 && R.context != nullptr) glf.DeleteTextures(1, &R.bezel_texture);
  R.bezel_texture = 0;
  if (pixels == nullptr || width <= 0 || height <= 0) return 1;
  if (R.context == nullptr || !R.ready) return 0;
  GLint limit = 0;
  glf.GetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  if (width > limit || height > limit) return 0;
  R.bezel_texture = gl_make_texture(GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
  if (R.bezel_texture == 0) return 0;
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, R.bezel_texture);
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

int32_t has_bezel() { return R.bezel_texture != 0 ? 1 : 0; }

int32_t gl_clamp_wide_aspect(int32_t base_width, int32_t* num, int32_t* den) {
  if (!R.ready) return 0;
  // The larger of the two scales decides: at scale 2 with a ceiling of 4 the clamp is worked out
  // for 4, so it also covers a later rise of the resolution level.
  const int32_t scale = std::max(R.internal_scale, R.dynres_ceiling);
  return present_clamp_wide_aspect(R.max_dimension, scale, base_width, num, den);
}

int32_t gl_retained_textures_available() {
  return R.ready && R.hd_texture_mode == 0 && R.cpu_auth_dual == 0 ? 1 : 0;
}
