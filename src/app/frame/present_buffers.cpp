/*
 * Manages what the software present path needs in memory: a pixel buffer and a streaming texture,
 * both of which only grow until teardown, and the SDL renderer that owns the texture. All of it
 * lives in `g_frontend`, so frame code and set-up code share one copy. A grow step publishes its
 * result only once the new allocation exists, so a failed request leaves the previous resource in
 * use. The cadence report only reads the pacing values and prints which mechanism they select.
 */
#include "app/frame/present_buffers.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/frame/frame_state.h"
#include "menus/osd.h"

SDL_Renderer* sdl_renderer_create(SDL_Window* window, int flags) {
  if (!window) return nullptr;
  uint32_t sdl_flags = 0;
  if (flags >= 2) sdl_flags |= SDL_RENDERER_PRESENTVSYNC;
  return SDL_CreateRenderer(window, -1, sdl_flags);
}

SDL_Renderer* sdl_renderer_create_any(SDL_Window* window) {
  if (!window) return nullptr;
  const int drivers = SDL_GetNumRenderDrivers();
  for (int i = 0; i < drivers; ++i) {
    if (SDL_Renderer* r = SDL_CreateRenderer(window, i, 0)) return r;
  }
  return nullptr;
}

bool present_buffer_reserve(uint64_t count) {
  FrontendState& f = g_frontend;
  if (f.present_capacity >= count) return true;
  // The division guards the multiplication by 4 against wrapping. `realloc` leaves the old block
  // valid when it fails, so the shared pointer and capacity change only after the check below.
  void* p = count <= SIZE_MAX / 4 ? std::realloc(f.present_pixels, static_cast<size_t>(count) * 4) : nullptr;
  if (!p) {
    std::fprintf(stderr, "corvaline: failed to allocate %zu present pixels\n", static_cast<size_t>(count));
    return false;
  }
  f.present_pixels = static_cast<uint32_t*>(p);
  f.present_capacity = count;
  return true;
}

int present_texture_reserve(int w, int h) {
  FrontendState& f = g_frontend;
  if (f.present_texture && w <= f.present_texture_w && h <= f.present_texture_h) return 0;
  // Each axis keeps its larger value: with 640x576 in place, a request for 320x600 creates
  // 640x600. Alternating wide and tall pictures therefore do not replace the texture each time.
  const int nw = std::max(f.present_texture ? f.present_texture_w : 0, w);
  const int nh = std::max(f.present_texture ? f.present_texture_h : 0, h);
  SDL_Texture* t = f.renderer ? SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                  nw, nh)
                              : nullptr;
  if (!t) {
    std::fprintf(stderr, "corvaline: SDL_CreateTexture %dx%d failed: %s\n", nw, nh,
                 f.renderer ? SDL_GetError() : "no renderer");
    return -1;
  }
  SDL_SetTextureScaleMode(t, g_present.texture_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  // The old texture goes only now, after its replacement exists; an earlier failure leaves it
  // usable.
  if (f.present_texture) SDL_DestroyTexture(f.present_texture);
  f.present_texture = t;
  f.present_texture_w = nw;
  f.present_texture_h = nh;
  return 0;
}

void present_cadence_report() {
  const PacingValues& p = g_pacing;
  const double guest = p.guest_frame_interval_ms > 0.0 ? 1000.0 / p.guest_frame_interval_ms : 0.0;
  // The panel must lie within 2% of the guest rate: for a 50 Hz guest that is 49 to 51 Hz, so a 60
  // Hz panel fails. An unknown interval or refresh rate counts as no match.
  const bool refresh_matches = p.host_refresh_hz > 0.0 && p.guest_frame_interval_ms > 0.0 &&
                               (p.host_refresh_hz - guest <= 0.02 * guest && guest - p.host_refresh_hz <= 0.02 * guest);
  const bool netplay_pacing = p.netplay_lockstep;
  if ((p.vsync_mode == 1 || p.vsync_mode == -1) && !p.vsync_stall_fallback && p.pacer_interval_ms > 0.0 &&
      !g_present.frame_interpolation && !netplay_pacing && refresh_matches) {
    std::printf("corvaline: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                p.host_refresh_hz, p.pacer_interval_ms);
  } else if (p.pacer_interval_ms <= 0.0) {
    std::printf("corvaline: present cadence: uncapped (no pacer, no vsync)\n");
  } else if (p.vsync_mode == 0 || g_present.frame_interpolation || p.netplay_lockstep) {
    std::printf("corvaline: present cadence: wall-clock pacer (%.4f ms/frame)\n", p.pacer_interval_ms);
  } else if (p.host_refresh_hz > 0.0) {
    std::printf("corvaline: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                p.pacer_interval_ms, p.host_refresh_hz);
  } else {
    std::printf(
        "corvaline: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
        p.pacer_interval_ms);
  }
  std::fflush(stdout);
}

void present_buffers_release() {
  FrontendState& f = g_frontend;
  // Textures belong to the renderer and die with it, so this one and the OSD's are released first.
  // Cleared pointers and sizes let set-up build everything again and make a repeated call harmless
  // here.
  if (f.present_texture) SDL_DestroyTexture(f.present_texture);
  f.present_texture = nullptr;
  f.present_texture_w = f.present_texture_h = 0;
  osd_release_textures();
  if (f.renderer) SDL_DestroyRenderer(f.renderer);
  f.renderer = nullptr;
  std::free(f.present_pixels);
  f.present_pixels = nullptr;
  f.present_capacity = 0;
}
