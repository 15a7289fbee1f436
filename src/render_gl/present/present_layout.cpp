/*
 * Turns window, display and source sizes into rectangles, texture coordinates and tile masks, with
 * no state kept between calls. An aspect is chosen first and then fitted, and the short-frame step
 * shrinks a rectangle that is already placed. The tile test and the tile clear share one clamp and
 * one column mask, so both cover the same tiles for the same rectangle. Products of sizes are
 * widened to 64 bits or floating point before they are divided.
 */
#include "render_gl/present/present_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

// Tries full width first and falls back to full height when that is too tall. 1920x1080 at 4:3
// gives h = 1440, above 1080, so w = 1440 and the result is {240, 0, 1440, 1080}.
GlOutputRect present_fit_rect(int32_t window_w, int32_t window_h, int32_t an, int32_t ad, bool fill) {
  if (fill || an < 1 || ad < 1) return {0, 0, window_w, window_h};
  const int64_t h = int64_t{window_w} * ad / an;
  if (window_h >= h) return {0, static_cast<int32_t>((window_h - h) / 2), window_w, static_cast<int32_t>(h)};
  const int64_t w = int64_t{window_h} * an / ad;
  return {static_cast<int32_t>((window_w - w) / 2), 0, static_cast<int32_t>(w), window_h};
}

GlOutputRect present_output_rect(int32_t window_w, int32_t window_h, int32_t display_num, int32_t display_den,
                                 bool plain_aspect, const PresentOutputSwitches& sw) {
  int32_t an = plain_aspect ? 4 : display_num, ad = plain_aspect ? 3 : display_den;
  // The switch replaces the aspect only when both parts are positive, so half a setting changes
  // nothing.
  if (sw.output_aspect_num > 0 && sw.output_aspect_den > 0) an = sw.output_aspect_num, ad = sw.output_aspect_den;
  return present_fit_rect(window_w, window_h, an, ad, sw.fill_screen);
}

GlOutputRect present_short_frame_rect(GlOutputRect r, int32_t lines) {
  if (lines < 1 || lines > 191) return r;
  // With r.h = 1080 and 120 lines the height becomes 540 and y moves up by 270. The floor of 1
  // keeps a tiny window from giving an empty rectangle.
  const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(int64_t{r.h} * lines / 240));
  r.y += (r.h - h) / 2;
  r.h = h;
  return r;
}

float present_post_gamma_value(float gamma) {
  // This has to come before the clamp, which would let NaN through.
  if (!std::isfinite(gamma)) gamma = 1.0f;
  gamma = std::clamp(gamma, 0.5f, 3.0f);
  return std::fabs(gamma - 1.0f) <= 0.005f ? 1.0f : gamma;
}

int32_t present_clamp_wide_aspect(int32_t max_dimension, int32_t scale, int32_t a, int32_t* num, int32_t* den) {
  if (max_dimension <= 0 || num == nullptr || den == nullptr || a <= 0) return 0;
  const int64_t s = std::max(scale, 1);
  // f is the width limit in unscaled columns; below 512 columns at this scale it collapses to 1,
  // which forces the 4:3 branch for a base above 1.
  const int64_t f = max_dimension < 512 * s ? 1 : std::max<int64_t>(1, max_dimension / s);
  const int64_t n = *num, d = *den;
  int64_t wanted = a;
  // Adds the extra columns in pairs, rounded to nearest per side. For a = 320 and 21:9 that is
  // 8676 / 72 = 120 per side, so 560 columns are wanted.
  if (n > 0 && d > 0 && n * 3 > d * 4) wanted = a + ((d * 4 + a * (n * 3 - d * 4)) / (d * 8)) * 2;
  if (wanted <= f) return 0;
  if (a < f - 1) {
    // Builds the aspect whose width is f - 1 for this base. With f = 512 and a = 320, 2044:960
    // reduces to 511:240.
    const int64_t p = (f - 1) * 4, q = int64_t{a} * 3, g = std::gcd(p, q);
    *num = static_cast<int32_t>(p / g);
    *den = static_cast<int32_t>(q / g);
  } else {
    *num = 4;
    *den = 3;
  }
  return 1;
}

bool present_minified(int32_t scale, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h) {
  if (scale < 2 || src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return false;
  return static_cast<double>(scale) * src_w / dst_w > 1.25 || static_cast<double>(scale) * src_h / dst_h > 1.25;
}

void present_uv_rect(float tex_w, float tex_h, int32_t src_x, int32_t src_y, int32_t src_w, int32_t src_h,
                     int32_t scale, bool top_down, float out[4]) {
  // The inset is in unscaled source units, so at scale 4 a 320-wide source starting at 0 runs from
  // 0.125 to 319.875 before the division by tex_w.
  const float e = scale >= 2 ? 0.5f / static_cast<float>(scale) : 0.5f;
  const float left = (static_cast<float>(src_x) + e) / tex_w;
  const float right = (static_cast<float>(src_x + src_w) - e) / tex_w;
  const float first = (static_cast<float>(src_y) + e) / tex_h;
  const float last = (static_cast<float>(src_y + src_h) - e) / tex_h;
  out[0] = left;
  out[1] = top_down ? first : last;
  out[2] = right;
  out[3] = top_down ? last : first;
}

uint64_t present_tile_mask(int32_t x0, int32_t x1) {
  const int32_t c0 = x0 / 16, c1 = x1 / 16;
  // A shift by 64 would be undefined, hence the separate case for the last column. Columns 16 to
  // 47 give 0b111 without 0b1, which is 0b110.
  const uint64_t high = c1 >= 63 ? ~0ull : (1ull << (c1 + 1)) - 1;
  return high & ~((1ull << c0) - 1);
}

namespace {

// The rectangle clamped to VRAM as inclusive bounds; false when empty.
bool clamp_area(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  *x0 = std::max(x, 0);
  *y0 = std::max(y, 0);
  *x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + w, 1024)) - 1;
  *y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + h, 512)) - 1;
  // A zero or negative size ends before it starts and fails here.
  return *x0 <= *x1 && *y0 <= *y1;
}

}  // namespace

bool present_tiles_any(const uint64_t tiles[32], int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t x0, y0, x1, y1;
  if (!clamp_area(x, y, w, h, &x0, &y0, &x1, &y1)) return false;
  const uint64_t mask = present_tile_mask(x0, x1);
  for (int32_t row = y0 / 16; row <= y1 / 16; ++row) {
    if (tiles[row] & mask) return true;
  }
  return false;
}

// A tile touched only in part is cleared whole: a 1x1 rectangle clears its full 16x16 tile.
void present_tiles_clear(uint64_t tiles[32], int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t x0, y0, x1, y1;
  if (!clamp_area(x, y, w, h, &x0, &y0, &x1, &y1)) return;
  const uint64_t mask = present_tile_mask(x0, x1);
  for (int32_t row = y0 / 16; row <= y1 / 16; ++row) tiles[row] &= ~mask;
}

int32_t present_burst_count_parse(const char* text, std::string* message) {
  message->clear();
  if (text == nullptr || text[0] == '\0') return 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  // Trailing characters, even a space, refuse the value. A number too large for long long
  // saturates in strtoll and so ends at the 240 cap below.
  if (end == text || *end != '\0' || n < 1) {
    *message = std::string("PSX_PRESENT_SHOT_BURST=\"") + text + "\" is not a frame count of 1..240; shots are single";
    return 0;
  }
  if (n > 240) {
    *message = std::string("PSX_PRESENT_SHOT_BURST=") + text + " is above 240; bursts keep 240 frames";
    return 240;
  }
  return static_cast<int32_t>(n);
}
