// The OpenGL renderer as renderer selection reaches it. The renderer is not built yet: it offers no table,
// so a request for it falls back to the software renderer, and it keeps no VRAM textures.
#pragma once

#include "gpu/renderer_backend.h"

inline const RendererBackend* gl_backend_ops() { return nullptr; }
// This program has no Vulkan renderer.
inline const RendererBackend* vk_backend_ops() { return nullptr; }
inline bool gl_retained_textures_available() { return false; }
// Whether any OpenGL feature consumes precise vertex data.
inline bool gl_wants_pgxp() { return false; }
// The presenter's vsync-disabled flag; the OpenGL presenter does not run, so vsync was never turned off.
inline int present_vsync_disabled() { return 0; }

// ---------------------------------------------------------------------------------------------------------
// Start-up's OpenGL settings. Each setter stores its value and the getter returns it; nothing draws with
// them until the renderer exists.
#include <cstdint>
#include <string>

struct SDL_Window;

struct GlSettings {
  int32_t texture_window_batching = 0;
  int32_t cpu_auth_dual = 0;
  int32_t post_aa = 0;
  float bloom = 0.0f;
  std::string post_shader;
  int32_t scanlines = 0;
  float scanline_strength = 0.0f;
  int32_t aspect_num = 4, aspect_den = 3;
  int32_t swap_interval = 0;
  int32_t interpolation = 0;
  int32_t bezel_width = 0, bezel_height = 0;
};
inline GlSettings gl_settings;

// Stores whether draws may be batched across texture-window changes; returns it as 0 or 1.
inline int32_t set_texture_window_batching(int32_t on) {
  gl_settings.texture_window_batching = on != 0 ? 1 : 0;
  return gl_settings.texture_window_batching;
}
inline int32_t get_texture_window_batching() { return gl_settings.texture_window_batching; }
// CPU-authority dual mode (software raster authoritative, OpenGL presents).
inline void set_cpu_auth_dual(int32_t on) { gl_settings.cpu_auth_dual = on != 0 ? 1 : 0; }
inline int32_t get_cpu_auth_dual() { return gl_settings.cpu_auth_dual; }
// Post-process antialiasing 0..2 (other values 0), bloom and the post shader's path.
inline void post_aa(int32_t mode) { gl_settings.post_aa = mode >= 0 && mode <= 2 ? mode : 0; }
inline int32_t get_post_aa() { return gl_settings.post_aa; }
inline void set_bloom(float amount) { gl_settings.bloom = amount; }
inline void post_shader(const char* path) { gl_settings.post_shader = path ? path : ""; }
// Scanlines on/off and strength (clamped 0..1).
inline void set_scanlines(int32_t on, float strength) {
  gl_settings.scanlines = on != 0 ? 1 : 0;
  gl_settings.scanline_strength = strength < 0.0f ? 0.0f : (strength > 1.0f ? 1.0f : strength);
}
// The displayed aspect (4:3 when either part is 0 or less).
inline void set_display_aspect(int32_t num, int32_t den) {
  const bool ok = num > 0 && den > 0;
  gl_settings.aspect_num = ok ? num : 4;
  gl_settings.aspect_den = ok ? den : 3;
}
inline void set_swap_interval(int32_t interval) { gl_settings.swap_interval = interval; }
// Temporal frame blending: (enabled, host refresh, configured rate, guest frames per second, blend setting).
inline void set_interpolation(int32_t enabled, double /*host_hz*/, int32_t /*rate*/, double /*guest_fps*/,
                              int32_t /*blend*/) {
  gl_settings.interpolation = enabled != 0 ? 1 : 0;
}
// Non-zero when the context and pipeline were created; the renderer is not built, so never.
inline int32_t gl_renderer_init(SDL_Window* /*window*/) { return 0; }
inline void gl_renderer_shutdown() {}
// Bezel artwork around the presented frame (4-channel pixels); kept only as its size.
inline void set_bezel(const uint8_t* /*pixels*/, int32_t width, int32_t height) {
  gl_settings.bezel_width = width;
  gl_settings.bezel_height = height;
}
