#include "app/frame/host_video_setup.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/frame/frame_env.h"
#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/present_buffers.h"
#include "app/frame/sw_presenter.h"
#include "app/frame/window_display.h"
#include "app/frame/window_icon.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"
#include "hdtex/texpack.h"
#include "render_gl/gl_backend.h"
#include "diag/audio_taps.h"
#include "diag/trace_rings.h"
#include "spu/audio_output.h"
#include "spu/spu_ports.h"

namespace {

bool g_audio_started = false;
bool g_sdl_started = false;

// The SPU hooks go in whether or not a sound device exists: guest SPU interrupt timing must not depend on the
// host having one.
void install_spu_hooks(const HostVideoOptions& o) {
  spu_clock_set_callback(o.spu_clock_hook);
  spu_set_output_suppress_hook(o.spu_suppress_hook);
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
      gte_geometry_correction_enabled() ? 1 : 0, gpu_perspective_texturing() != 0 ? 1 : 0, pgxp_active() ? 1 : 0, 0, 0, 0,
      hd.hd_active, hd.replacements, hd.dump, hd.replacement_count);
  std::fflush(stdout);
}

}  // namespace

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
    install_spu_hooks(o);
    // The OpenGL renderer is not part of this build: a hidden-context validation cannot succeed.
    if (o.hidden_opengl) {
      std::fprintf(stderr, "corvaline: hidden OpenGL validation unavailable; refusing fallback\n");
      return 1;
    }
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
  install_spu_hooks(o);

  uint32_t flags = SDL_WINDOW_RESIZABLE;
  if (o.hidden_window) flags |= SDL_WINDOW_HIDDEN;
  int w = 0, h = 0;
  host_window_size(o, &w, &h);
  SDL_Window* window = SDL_CreateWindow(o.window_title ? o.window_title : "corvaline", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, w, h, flags);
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

  // OpenGL: the backend brings its own context. When it does not start (this build has no OpenGL renderer) the
  // run falls back to the software renderer with CPU presentation.
  g_frontend.gl_active = false;
  if (o.renderer == 1 && gl_renderer_init(window) != 0) {
    g_frontend.gl_active = true;
  } else if (o.renderer == 1) {
    renderer_select(0);
    set_cpu_auth_dual(0);
  }
  g_frontend.cpu_present = true;
  latency_set_backend("software");
  latency_set_present_mode(swap_interval_choose());
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_Renderer* renderer = sdl_renderer_create(window, swap_interval_choose() != 0 ? 3 : 1);
  if (!renderer) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
    renderer = SDL_CreateRenderer(window, -1, 0);
  }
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
  std::printf("TREVAND_DISPLAY renderer=%d requested_scale=%d\n", renderer_id(), g_present.scale);
  std::fflush(stdout);
  hd_textures_load();

  const int s = cpu_side ? 1 : g_present.scale;
  const uint64_t k = cpu_side ? 1 : static_cast<uint64_t>(g_present.scale < 4 ? g_present.scale : 4);
  if (!present_buffer_reserve(k * k * 368640u)) {
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", static_cast<int>(k));
    return 1;
  }
  if (present_texture_reserve(640 * s, 576 * s) != 0) {
    std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
    return 1;
  }
  present_cadence_report();
  return 0;
}

void host_presentation_teardown() {
  if (g_audio_started) audio_output_shutdown();
  g_audio_started = false;
  input_close_gamepads();
  present_buffers_release();
  if (g_frontend.window) SDL_DestroyWindow(g_frontend.window);
  g_frontend.window = nullptr;
  if (g_sdl_started) SDL_Quit();
  g_sdl_started = false;
}
