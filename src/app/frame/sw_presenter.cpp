/*
 * Supplies the working parts of the software present: building the renderer, texture and pixel
 * buffer on demand, converting 24-bit pictures to ARGB rows, and the final texture draw. A small
 * state machine in `g_movie` watches for a movie starting and sets a countdown, which the row
 * conversion spends by showing black. Its update therefore has to run before the conversion in
 * each frame. Driver vsync is requested at renderer creation only if the panel matches the guest
 * rate. The netplay queries at the end return fixed answers.
 */
#include "app/frame/sw_presenter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/frame/frame_state.h"
#include "app/frame/present_buffers.h"
#include "app/host_services.h"
#include "gpu/gpu_ports.h"
#include "mdec/mdec.h"

// Minimum number of pixels blackened at the right end of each 24-bit picture row; 0 or less turns
// the mask off.
int32_t g_right_edge_mask = 0;

namespace {

struct MovieBlank {
  // Row conversions still to be shown black.
  uint32_t countdown;
  // True when the next start of decoding counts as a new movie; cleared once that start is
  // noticed.
  bool armed;
  bool movie_showing;
};
MovieBlank g_movie{0, false, false};

}  // namespace

// The mask rejects modes 0 and 2, while 1, 3 and -1 pass. A zero frame interval is refused before
// the division below uses it.
bool present_vsync_matches_guest() {
  const PacingValues& p = g_pacing;
  // Bit 1 alone is variable refresh: driver vsync does not pace that.
  if ((p.vsync_mode & ~2) == 0 || p.netplay_lockstep || p.guest_frame_interval_ms <= 0.0) return false;
  if (g_present.frame_interpolation || p.vsync_stall_fallback || netplay_active()) return false;
  if (p.host_refresh_hz <= 0.0) return false;
  const double g = 1000.0 / p.guest_frame_interval_ms;
  return std::fabs(p.host_refresh_hz - g) <= 0.02 * g;
}

// Builds only what is missing, so it can be called again after a partial failure or once
// everything exists. A failure keeps the parts already made.
int sw_present_setup() {
  FrontendState& f = g_frontend;
  if (!f.window) return -1;
  const bool cpu_side = cpu_side_raster_mode();
  const int scale = std::max(g_present.scale, 1);
  if (!f.renderer) {
    // Start-up set the hint before the audio thread ran; written again only where it did not.
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (driver == nullptr || std::strcmp(driver, "opengl") != 0) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    const int vsync = !g_pacing.vsync_stall_fallback && present_vsync_matches_guest() ? g_pacing.vsync_mode : 0;
    f.renderer = SDL_CreateRenderer(f.window, -1, 0);
    if (!f.renderer) f.renderer = SDL_CreateRenderer(f.window, -1, 0);
    if (!f.renderer) {
      std::fprintf(stderr, "corvaline: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return -1;
    }
    // Any nonzero mode becomes a plain swap interval of 1. A refusal is not an error: the renderer
    // is still usable without vsync.
    if (vsync != 0) SDL_RenderSetVSync(f.renderer, 1);
    const int h = cpu_side ? 480 : scale * 480;
    // Width follows the display aspect: 16:9 at height 480 gives 853. An unset or zero aspect
    // falls back to 640.
    int w = g_present.aspect_den > 0 ? g_present.aspect_num * h / g_present.aspect_den : 0;
    if (w <= 0) w = 640;
    f.logical_width = w;
    SDL_RenderSetLogicalSize(f.renderer, w, h);
  }
  if (!f.present_texture) {
    const int s = cpu_side ? 1 : scale;
    // Room for 640x576 at the current scale is made at once, so pictures up to that size never
    // need a replacement.
    if (present_texture_reserve(640 * s, 576 * s) != 0) {
      std::fprintf(stderr, "corvaline: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
      return -1;
    }
  }
  if (!f.present_pixels) {
    // The scale counts at most as 4, the same limit `frame_present` applies. Scale 2 gives 4 *
    // 368640 = 1,474,560 pixels; larger pictures grow the buffer later.
    const uint64_t k = cpu_side ? 1 : static_cast<uint64_t>(std::min(scale, 4));
    const uint64_t n = k * k * 368640u;
    if (n > f.present_capacity && !present_buffer_reserve(n)) {
      std::fprintf(stderr, "corvaline: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}

void movie_start_blank_update(bool is_24bit) {
  MovieBlank& m = g_movie;
  if (!is_24bit) {
    // A 16-bit frame ends any movie and arms the next one, so the first decoded 24-bit picture
    // after it starts with black.
    m = MovieBlank{0, true, false};
    return;
  }
  const bool recent = mdec_recently_active(3);
  // Within 24-bit mode only a long pause arms again. A short gap in decoding clears
  // `movie_showing` but leaves `armed` false, so resuming brings no second blank.
  if (!mdec_recently_active(30)) m.armed = true;
  if (recent && m.armed && !m.movie_showing) {
    // The conversion in this same frame uses the first of the two, so this picture and the next
    // are black.
    m.countdown = 2;
    m.armed = false;
  }
  m.movie_showing = recent;
}

// Leaves `movie_showing` as it is, and stays disarmed until a 16-bit frame or a long pause in
// decoding.
void movie_start_blank_reset() {
  g_movie.armed = false;
  g_movie.countdown = 0;
}

void movie_start_blank_clear_countdown() { g_movie.countdown = 0; }

void movie_start_blank_note_showing(bool showing) {
  g_movie.armed = false;
  g_movie.movie_showing = showing;
}

void display_rows_to_argb(const DisplayInfo* d, uint32_t* buffer, uint32_t stride) {
  if (!d || !buffer || stride == 0 || d->frame_height <= 0) return;
  const uint64_t total = static_cast<uint64_t>(d->frame_height) * stride;
  // Blackening the whole frame first provides the borders above and below the picture. The buffer
  // must hold `frame_height * stride` pixels.
  std::fill(buffer, buffer + total, 0xFF000000u);
  if (d->top < 0 || d->top >= d->frame_height) return;
  // Rows that would run past the frame are cut: height 220 at top 40 in a frame of 240 leaves 200.
  const int32_t rows = std::min(d->height, d->frame_height - d->top);
  if (rows <= 0) return;
  for (int32_t j = 0; j < rows; ++j) {
    gpu_display_row_argb(d, d->skipped_lines + j, buffer + static_cast<uint64_t>(d->top + j) * stride,
                         static_cast<int32_t>(stride));
  }
  if (stride < 8) return;
  uint32_t* first = buffer + static_cast<uint64_t>(d->top) * stride;
  // Spent only by calls that get this far; an empty picture or a stride below 8 returns earlier
  // and leaves the countdown unchanged.
  if (g_movie.countdown > 0) {
    --g_movie.countdown;
    std::fill(first, first + static_cast<uint64_t>(rows) * stride, 0xFF000000u);
    return;
  }
  const int64_t n = g_right_edge_mask;
  if (n <= 0 || static_cast<int64_t>(stride) <= n) return;
  const int64_t s = stride;
  const int64_t v = gpu_fmv_visible_width(d->display_x, static_cast<int32_t>(stride));
  // The visible width can widen the mask but not narrow it. With stride 320 and a mask of 8, a
  // visible width of 300 keeps 300 pixels, while 316 keeps 312.
  const int64_t keep = (v > 0 && v < s && v < s - n) ? v : s - n;
  for (int32_t j = 0; j < rows; ++j) {
    uint32_t* row = first + static_cast<uint64_t>(j) * stride;
    std::fill(row + keep, row + s, 0xFF000000u);
  }
}

void sw_present_render_texture(SDL_Renderer* renderer, SDL_Texture* texture, const PresentRect* source,
                               const PresentRect* destination) {
  if (!renderer || !texture) return;
  // The pointers stay null for an omitted rectangle, which SDL takes as the whole texture or the
  // whole target.
  SDL_Rect src{}, *sp = nullptr;
  SDL_FRect dst{}, *dp = nullptr;
  if (source) {
    src = SDL_Rect{source->x, source->y, source->w, source->h};
    sp = &src;
  }
  if (destination) {
    dst = SDL_FRect{static_cast<float>(destination->x), static_cast<float>(destination->y),
                    static_cast<float>(destination->w), static_cast<float>(destination->h)};
    dp = &dst;
  }
  SDL_RenderCopyF(renderer, texture, sp, dp);
}

bool netplay_dual_raster_gl_present() { return false; }

bool netplay_present_override_check(const DisplayInfo* d) {
  if (!d || d->depth24 || d->disabled || d->width == 0 || d->height == 0) return false;
  return false;  // the netplay library would supply the picture; it is absent
}

int netplay_local_view_seat() { return -1; }

bool netplay_local_view_crop(uint32_t*, int32_t*, int32_t) { return false; }

void netplay_present_hold() {}

bool rollback_catchup_report(uint32_t) { return false; }

void netplay_raster_switch() {}
