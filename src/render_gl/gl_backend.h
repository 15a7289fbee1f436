// The OpenGL renderer as renderer selection reaches it. The renderer is not built yet: it offers no table,
// so a request for it falls back to the software renderer, and it keeps no VRAM textures.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

inline const RendererBackend* gl_backend_ops() { return nullptr; }
// This program has no Vulkan renderer.
inline const RendererBackend* vk_backend_ops() { return nullptr; }
inline bool gl_retained_textures_available() { return false; }
// Whether any OpenGL feature consumes precise vertex data.
inline bool gl_wants_pgxp() { return false; }
// Draws the next triangles from texture bank `tag` (0 back to VRAM); false when the bank cannot be selected,
// which is always so without the renderer.
inline bool select_texture_bank(uint32_t /*tag*/) { return false; }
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
  int32_t interpolation_source = 0;
  int32_t bezel_width = 0, bezel_height = 0;
  int32_t pgxp_depth = 0;
  int32_t pgxp_color_perspective = 0;
  int32_t pgxp_seam = 0;
  float pgxp_depth_threshold = 0.0f;
  int32_t fmv_chroma = 0;
  int32_t texture_lod = 0, anisotropy = 1;
  int32_t accurate_blending = 0;
  int32_t dithering = 0;
  int32_t dynamic_resolution = 0, dynamic_resolution_authority = 0;
};
inline GlSettings gl_settings;
// The settings as held, and back to their defaults (a test or a new launch).
inline const GlSettings& gl_settings_held() { return gl_settings; }
inline void gl_settings_reset() { gl_settings = GlSettings{}; }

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
// Temporal frame blending: (enabled, blend setting, configured presents per second, guest frames per second,
// source: 0 every guest VBlank, 1 guest frame flips).
inline void set_interpolation(int32_t enabled, int32_t /*blend*/, int32_t /*rate*/, double /*guest_fps*/,
                              int32_t /*source*/) {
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

// Precision options of the OpenGL draws: depth from precise vertices, perspective-correct colour, the seam fix
// and the depth threshold of the depth test.
inline void set_pgxp_depth(int32_t on) { gl_settings.pgxp_depth = on != 0 ? 1 : 0; }
inline void set_pgxp_color_perspective(int32_t on) { gl_settings.pgxp_color_perspective = on != 0 ? 1 : 0; }
inline void set_pgxp_seam(int32_t mode) { gl_settings.pgxp_seam = mode; }
inline void set_pgxp_depth_threshold(float threshold) { gl_settings.pgxp_depth_threshold = threshold; }
// Movie chroma smoothing, texture level of detail with anisotropy, accurate blending and dithering.
inline void fmv_chroma(int32_t on) { gl_settings.fmv_chroma = on != 0 ? 1 : 0; }
inline void texture_lod(int32_t lod, int32_t aniso) {
  gl_settings.texture_lod = lod;
  gl_settings.anisotropy = aniso;
}
inline void accurate_blending(int32_t on) { gl_settings.accurate_blending = on != 0 ? 1 : 0; }
inline void dithering(int32_t mode) { gl_settings.dithering = mode; }
// Dynamic resolution on or off, and whether this process decides the presented resolution.
inline void set_dynamic_resolution(int32_t on, int32_t authority) {
  gl_settings.dynamic_resolution = on != 0 ? 1 : 0;
  gl_settings.dynamic_resolution_authority = authority != 0 ? 1 : 0;
}
// Temporal blending's source: 0 every guest VBlank, 1 guest frame flips.
inline void set_interpolation_source(int32_t source) { gl_settings.interpolation_source = source; }
// Whether temporal blending paces presents itself; it never runs without the renderer.
inline bool interpolation_active() { return false; }
inline void interpolation_suspend(int32_t /*on*/) {}

// The renderer's view of its scale: requested and effective scale, drawable size, maximum and why it clamped.
struct GlScaleInfo {
  int32_t requested_scale, effective_scale, drawable_width, drawable_height, max_scale, clamp_reason;
};
// All zero: no context exists to measure.
inline void scale_info(GlScaleInfo* out) {
  if (out != nullptr) *out = GlScaleInfo{};
}
// Narrows a wide display aspect to what the renderer's widest surface allows for a widescreen base width; with
// no surface there is no limit, so the aspect stays as given.
inline void gl_clamp_wide_aspect(int32_t /*base_width*/, int32_t* /*num*/, int32_t* /*den*/) {}

// Presentation entry points. The renderer never becomes active in this build, so none of these is reached;
// each declines or does nothing.
inline void flush_cpu_uploads() {}
inline void sync_cpu() {}
inline int32_t present_display(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/, int32_t /*filter*/,
                               int32_t /*content_43*/) {
  return 0;
}
inline int32_t present_oversize(int32_t /*x*/, int32_t /*y*/, int32_t /*h*/, int32_t /*filter*/) { return 0; }
inline int32_t present(const uint32_t* /*pixels*/, int32_t /*w*/, int32_t /*h*/, int32_t /*filter*/,
                       int32_t /*content_43*/, int32_t /*reserved*/) {
  return 0;
}
inline void present_blank() {}
inline void present_d24(int32_t /*is_24bit*/) {}
inline void set_fmv_filter(int32_t /*filter*/) {}

// The render and present threads and frame generation, started by the first host frame. The renderer never
// becomes active, so no thread starts: the start reports 0 and every other call does nothing.
inline void set_present_thread(int32_t /*enabled*/, int32_t /*slots*/) {}
inline int32_t render_thread_start(int32_t /*frames_in_flight*/) { return 0; }
inline bool render_thread_active() { return false; }
inline void frame_generation_method(int32_t /*method*/) {}
inline void frame_generation(int32_t /*on*/) {}
inline double set_frame_generation_rates(double /*display_hz*/, double /*guest_hz*/) { return 0.0; }
// The per-frame hand-off of the context and VRAM between the main thread and the render thread.
inline void ineligible() {}
