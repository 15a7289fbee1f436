#include "app/frame/host_video_setup.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/frame/dynres_host.h"
#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_env.h"
#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_after_load.h"
#include "app/frame/host_control.h"
#include "app/frame/host_frame.h"
#include "app/frame/host_records.h"
#include "app/frame/menu_host.h"
#include "app/frame/post_load_probe.h"
#include "app/frame/present_buffers.h"
#include "app/frame/sw_presenter.h"
#include "app/frame/window_display.h"
#include "app/frame/window_icon.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_session.h"
#include "app/paths.h"
#include "app/startup/internal_scale.h"
#include "app/startup/launch_timing.h"
#include "core/audio_taps.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "diag/fatal.h"
#include "enhance/gte_capture.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"
#include "hdtex/texpack.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_backend.h"
#include "savestate/slots.h"
#include "spu/audio_output.h"
#include "spu/spu_ports.h"

namespace {

bool g_audio_started = false;
bool g_sdl_started = false;

// The host records go in whether or not a sound device exists: guest SPU interrupt timing must not depend on
// the host having one.
void fill_host_records(const HostVideoOptions& o) {
  host_records_fill_frame(o.spu_clock_hook, o.spu_suppress_hook);
  run_report_set_stack_profile(stack_profile_json);  // the run report's "stack_profile"
  if (o.audio_output_mode != 1) audio_output_pump(o.audio_output_mode == 2);
}

void apply_settings(const HostVideoOptions& o) {
  g_frontend.headless = o.headless;
  g_frontend.hidden_opengl = o.hidden_opengl;
  g_frontend.hidden_window = o.hidden_window;
  g_frontend.fullscreen_mode = o.fullscreen_mode;
  g_present.scale = o.scale < 1 ? 1 : o.scale;
  g_present.antialiasing = o.antialiasing;
  g_present.texture_filter = o.texture_filter;
  g_present.aspect_num = o.aspect_num > 0 ? o.aspect_num : 4;
  g_present.aspect_den = o.aspect_den > 0 ? o.aspect_den : 3;
  g_pacing.vsync_mode = o.vsync_mode;
}

// No audio subsystem or device: the run continues silent.
void open_audio(const HostVideoOptions& o) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  g_audio_started = audio_output_start(o.audio_frequency, o.audio_buffer_ms);
}

// HD textures from "PS1_TREVAND_HD_TEXTURE_ROOT", then the renderer summary line.
void hd_textures_load() {
  const char* root = std::getenv("PS1_TREVAND_HD_TEXTURE_ROOT");
  if (root != nullptr) {
    const char* rep = std::getenv("PS1_TREVAND_HD_REPLACEMENTS");
    const char* dump = std::getenv("PS1_TREVAND_HD_DUMP");
    char error[512] = {};
    if (texpack_load(root, rep != nullptr && rep[0] == '1', dump != nullptr && dump[0] == '1', error, sizeof error) ==
        0) {
      std::fprintf(stderr, "TREVAND_TEXTURES failed: %s\n", error);
    }
  }
  HdDiag hd{};
  hd_diag(&hd);
  std::printf(
      "TREVAND_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
      "replacements=%d dump=%d replacement_count=%zu\n",
      gte_geometry_correction_enabled() ? 1 : 0, gpu_perspective_texturing() != 0 ? 1 : 0, pgxp_active() ? 1 : 0,
      get_pgxp_color_perspective(), get_texture_lod(), get_anisotropy(), hd.hd_active, hd.replacements, hd.dump, hd.replacement_count);
  std::fflush(stdout);
}

// The present buffer (and on the software path the present texture), then the cadence line.
int present_buffers_setup(bool software_path) {
  const bool cpu_side = cpu_side_raster_mode();
  const int s = cpu_side ? 1 : g_present.scale;
  const uint64_t k = cpu_side ? 1 : static_cast<uint64_t>(g_present.scale < 4 ? g_present.scale : 4);
  if (!present_buffer_reserve(k * k * 368640u)) {
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", static_cast<int>(k));
    return 1;
  }
  if (software_path && present_texture_reserve(640 * s, 576 * s) != 0) {
    std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
    return 1;
  }
  present_cadence_report();
  return 0;
}

void post_effects_apply(const HostVideoOptions& o) {
  post_aa(o.aa_mode);
  set_bloom(o.bloom);
  post_shader(o.post_shader ? o.post_shader : "");
}

// The GPU draws through the OpenGL renderer once its pipeline is up: start-up chose the renderer before any
// window existed, so the GPU still holds the software table (and the services of no renderer); nothing has drawn
// yet, so the VRAM is handed over whole.
void gpu_takes_opengl() {
  gl_install_renderer_services();
  renderer_select(RendererKind::opengl);
  renderer_reset(gpu_vram());
}

// A headless run that must prove OpenGL works: a hidden 640 x 480 OpenGL window and the renderer on it. There
// is no fallback: without it the run ends.
int hidden_opengl_validate(const HostVideoOptions& o) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "corvaline: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
    return 1;
  }
  gl_context_attributes_set();
  SDL_Window* w = SDL_CreateWindow("corvaline hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (w == nullptr) {
    std::fprintf(stderr, "corvaline: hidden OpenGL window failed: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  set_swap_interval(0);
  post_effects_apply(o);
  // The scale asked is the scale the hidden run draws at, as in a window.
  gl_request_scale(std::clamp(o.scale, 1, 32));
  if (gl_presentation_available() && gl_renderer_init(w) != 0) {
    g_frontend.gl_active = true;
    gpu_takes_opengl();
    g_frontend.window = w;
    g_sdl_started = true;
    if (g_frontend.present_authority) internal_scale_set(renderer_get_scale());
    set_interpolation(0, 0, 0, 59.94, 0);
    latency_set_backend("opengl");
    latency_set_present_mode(0);
    std::printf("corvaline: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    std::fflush(stdout);
    return 0;
  }
  std::fprintf(stderr, "corvaline: hidden OpenGL validation unavailable; refusing fallback\n");
  gl_renderer_shutdown();
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 1;
}

// The OpenGL renderer on the game window: the display-measured scale, swap interval, dynamic resolution, post
// effects, the renderer itself and its bezel; without it the software renderer takes over with CPU
// presentation. Then temporal blending.
void opengl_start(const HostVideoOptions& o, SDL_Window* window) {
  const bool authority = g_frontend.present_authority;
  // The software table is in force until the pipeline is up: the OpenGL renderer takes the scale itself.
  int want_scale = o.scale;
  if (o.internal_resolution == -1 && authority) {
    const int height = display_pixel_height(window);
    const int scale = internal_scale_for_target(-1, o.reference_lines, height, 32, o.supersample);
    renderer_set_scale(scale);
    want_scale = scale;
    std::printf("corvaline: internal resolution Match display: %d px -> %dx requested\n", height, scale);
  }
  gl_request_scale(std::clamp(want_scale, 1, 32));
  set_swap_interval(swap_interval_choose());
  // Only the process that decides the presented resolution switches it.
  set_dynamic_resolution(o.dynamic_resolution && authority ? 1 : 0);
  post_effects_apply(o);
  g_frontend.gl_active = gl_presentation_available() && gl_renderer_init(window) != 0;
  if (g_frontend.gl_active) {
    gpu_takes_opengl();
    // The OpenGL backend presents from its own VRAM unless CPU presentation was forced.
    g_frontend.cpu_present = frontend_flags().cpu_present_forced;
    const std::string& bezel = host_control().bezel_path;
    if (!bezel.empty()) bezel_artwork_load(bezel.c_str(), o.argv0);
  } else {
    renderer_select(RendererKind::software);
    set_cpu_auth_dual(0);
    g_frontend.cpu_present = true;
  }
  if (authority) {
    internal_scale_set(renderer_get_scale());
    g_present.scale = internal_scale();
  }
  const double period = g_pacing.pacer_interval_ms;
  const HostControlState& h = host_control();
  set_interpolation(o.interpolation ? 1 : 0, g_pacing.host_refresh_hz, o.interpolation_rate,
                    period > 0.0 ? 1000.0 / period : 59.94, h.interpolation_blend);
  set_interpolation_source(h.interpolation_source);
}

}  // namespace

uint32_t host_window_flags(const HostVideoOptions& o, bool present_authority) {
  uint32_t flags = SDL_WINDOW_RESIZABLE;
  if (o.renderer == RendererKind::opengl) {
    flags |= SDL_WINDOW_OPENGL;
    if (present_authority && (o.scale >= 2 || o.internal_resolution == -1)) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  } else if (o.renderer == RendererKind::vulkan) {
    flags |= SDL_WINDOW_VULKAN;
  }
  if (o.hidden_window) flags |= SDL_WINDOW_HIDDEN;
  return flags;
}

bool bezel_artwork_load(const char* path, const char* argv0) {
  std::string resolved;
  try {
    resolved = resolve_from_exe_dir(argv0, path ? path : "").string();
  } catch (const std::exception&) {
    resolved.clear();
  }
  SDL_Surface* s = window_icon_surface(resolved);
  if (s == nullptr) {
    std::printf("corvaline: bezel artwork not loaded: %s\n", resolved.empty() ? (path ? path : "") : resolved.c_str());
    return false;
  }
  // An RGBA32 surface keeps its rows packed (4 bytes a pixel, no padding).
  const int32_t shown = set_bezel(static_cast<const uint8_t*>(s->pixels), s->w, s->h);
  std::printf("corvaline: bezel artwork %dx%d from %s\n", s->w, s->h, resolved.c_str());
  if (shown == 0) std::printf("corvaline: bezel artwork not shown: the OpenGL renderer could not take a %dx%d image\n",
                              s->w, s->h);
  SDL_FreeSurface(s);
  return true;
}

void host_window_size(const HostVideoOptions& o, int* width, int* height) {
  int w = o.window_width > 0 ? o.window_width : 0, h = 0;
  window_default_size(&w, &h, o.aspect_num > 0 ? o.aspect_num : 4, o.aspect_den > 0 ? o.aspect_den : 3);
  const FrameEnv& env = frame_env();
  if (env.window_size_set && env.window_width >= 640 && env.window_width <= 7680 && env.window_height >= 480 &&
      env.window_height <= 4320) {
    w = env.window_width;
    h = env.window_height;
  }
  *width = w;
  *height = h;
}

int host_presentation_setup(const HostVideoOptions& o) {
  apply_settings(o);
  audio_taps_reset();
  if (o.headless) {
    fill_host_records(o);
    if (o.hidden_opengl) return hidden_opengl_validate(o);
    std::printf("corvaline: headless frontend enabled\n");
    std::fflush(stdout);
    return 0;
  }

  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, o.antialiasing ? "1" : "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
  // SDL2 names SDL3's enhanced-reports switch per controller family.
  SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
  // Set with the others, before the audio device opens: SDL's audio thread reads the hint list, which SDL does not
  // guard, so no hint is written once it runs.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  const uint32_t want = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
  if (SDL_WasInit(want) != want) {
    if (SDL_Init(want) != 0) {
      std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
      return 1;
    }
  }
  g_sdl_started = true;
  audio_taps_reset();
  open_audio(o);
  fill_host_records(o);

  const bool authority = g_frontend.present_authority;
  uint32_t flags = host_window_flags(o, authority);
  g_frontend.high_pixel_density = (flags & SDL_WINDOW_ALLOW_HIGHDPI) != 0;
  int w = 0, h = 0;
  host_window_size(o, &w, &h);
  const char* title = o.window_title ? o.window_title : "corvaline";
  if (flags & SDL_WINDOW_OPENGL) gl_context_attributes_set();
  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  bool want_gl = o.renderer == RendererKind::opengl;
  if (!window && (flags & SDL_WINDOW_OPENGL)) {
    // No OpenGL on this display: the software renderer presents in a plain window rather than ending the run.
    std::fprintf(stderr, "corvaline: OpenGL window unavailable (%s); using the software renderer\n", SDL_GetError());
    flags &= ~static_cast<uint32_t>(SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
    g_frontend.high_pixel_density = false;
    want_gl = false;
    renderer_select(RendererKind::software);
    set_cpu_auth_dual(0);
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  }
  if (!window) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return 1;
  }
  g_frontend.window = window;
  window_icon_set(window, o.argv0);
  window_mode_state_reset();
  const int mode = o.hidden_window ? 0 : o.fullscreen_mode;
  if (mode != 0 && window_set_display_mode(window, mode) != 0) {
    std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
  }
  host_refresh_probe(true, true);

  // OpenGL: the backend brings its own context. When it does not start the run falls back to the software
  // renderer with CPU presentation.
  g_frontend.gl_active = false;
  if (want_gl) opengl_start(o, window);
  dynres_setup();
  latency_set_backend(g_frontend.gl_active ? "opengl" : "software");
  latency_set_present_mode(swap_interval_choose());
  if (g_frontend.gl_active) {
    ScaleInfo si{};
    scale_info(&si);
    std::printf("TREVAND_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d max_scale=%d "
                "clamp_reason=%d\n",
                si.requested, si.internal, si.window_width, si.window_height, si.max_scale, si.clamp_reasons);
    std::fflush(stdout);
    hd_textures_load();
    return present_buffers_setup(false);
  }
  g_frontend.cpu_present = true;
  SDL_Renderer* renderer = sdl_renderer_create(window, swap_interval_choose() != 0 ? 3 : 1);
  if (!renderer) renderer = sdl_renderer_create_any(window);
  if (!renderer) {
    std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return 1;
  }
  g_frontend.renderer = renderer;
  const bool cpu_side = cpu_side_raster_mode();
  const int lh = cpu_side ? 480 : 480 * g_present.scale;
  int lw = g_present.aspect_num * lh / g_present.aspect_den;
  if (lw <= 0) lw = 640;
  g_frontend.logical_width = lw;
  SDL_RenderSetLogicalSize(renderer, lw, lh);
  std::printf("TREVAND_DISPLAY renderer=%d requested_scale=%d\n", static_cast<int>(renderer_id()),
              g_present.scale);
  std::fflush(stdout);
  hd_textures_load();
  return present_buffers_setup(true);
}

void host_presentation_teardown() {
  if (g_audio_started) audio_output_shutdown();
  g_audio_started = false;
  input_close_gamepads();
  if (g_frontend.gl_active) {
    gl_renderer_shutdown();
    // No pipeline is left to draw through: the GPU goes back to the software table.
    if (renderer_id() == RendererKind::opengl) renderer_select(RendererKind::software);
  }
  g_frontend.gl_active = false;
  present_buffers_release();
  if (g_frontend.window) SDL_DestroyWindow(g_frontend.window);
  g_frontend.window = nullptr;
  if (g_sdl_started) SDL_Quit();
  g_sdl_started = false;
}
