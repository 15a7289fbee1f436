/*
 * Turns a wanted number of output lines into a whole-number render scale and keeps it in the
 * shared presentation state. An update picks the target, computes the scale from it and the
 * front-end options, and stores it. The SDL helpers supply the display height and the OpenGL
 * context settings.
 */
#include "app/startup/internal_scale.h"

#include <SDL.h>

#include <cmath>

#include "app/frame/frame_state.h"
#include "app/startup/frontend_config.h"
#include "mods/mod_runtime.h"

namespace {

// Rounds up; meant for a non-negative a and a positive b.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

int32_t& internal_resolution_env_target() {
  static int32_t target = 0;
  return target;
}

int32_t internal_scale() { return g_present.scale; }

void internal_scale_set(int32_t scale) { g_present.scale = scale < 1 ? 1 : scale; }

// Target 1080 with no extra supersampling and 240 reference lines gives 4.5, rounded up to 5; a
// renderer other than OpenGL caps it at 4. Target -1 uses the display height, and supersample
// counts in thousandths.
int32_t internal_scale_compute(int32_t target, int32_t display_height, int32_t supersample, int32_t reference_lines,
                               RendererKind renderer) {
  const int64_t cap = renderer == RendererKind::opengl ? 32 : 4;
  const int64_t ref = reference_lines > 0 ? reference_lines : 240;
  const int64_t s = supersample < 1000 ? 1000 : (supersample > 4000 ? 4000 : supersample);
  int64_t a = 0;
  if (target == -1) {
    a = display_height;
    if (s > 1000 && a > 0) a = ceil_div(a * s, 1000);
  } else if (target < 2) {
    return 1;
  } else if (s > 1000) {
    const int64_t product = int64_t(target) * s;
    a = product > 34560000 ? 34560 : ceil_div(product, 1000);
  } else {
    a = target;
  }
  // Also catches an unknown display height of 0.
  if (a < 2 || a <= ref) return 1;
  const int64_t scale = ceil_div(a, ref);
  return static_cast<int32_t>(scale < cap ? scale : cap);
}

// Zero means "not set" and passes to the next source: environment, then mod, then the record.
int32_t internal_resolution_target() {
  if (const int32_t env = internal_resolution_env_target()) return env;
  if (const int32_t mod = mod_internal_resolution()) return mod;
  return frontend_config().internal_resolution;
}

void internal_scale_update(int32_t display_height) {
  const FrontendConfig& fc = frontend_config();
  const int32_t target = internal_resolution_target();
  // No target leaves the current scale untouched instead of resetting it to 1.
  if (target == 0) return;
  internal_scale_set(internal_scale_compute(target, display_height, fc.supersample, fc.resolution_reference_lines,
                                            fc.renderer));
}

int32_t display_pixel_height(SDL_Window* window) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
  int index = window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
  if (index < 0) index = 0;  // the primary display
  if (index >= SDL_GetNumVideoDisplays()) return 0;
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(index, &mode) != 0 || mode.h <= 0) return 0;
  // SDL2 reports display modes in physical pixels already.
  return mode.h;
}

// Call before creating the window; SDL applies these attributes at that point.
void gl_context_attributes_set() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}
