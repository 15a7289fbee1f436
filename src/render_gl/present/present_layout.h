// Where a presented picture goes in the window and how it is sampled: plain arithmetic on sizes, shared by the
// present operations and testable without a context.
#pragma once

#include <cstdint>
#include <string>

#include "config/port_settings.h"

// A rectangle in window pixels, y from the bottom (GL window coordinates).
struct GlOutputRect {
  int32_t x, y, w, h;
};

// The picture fitted into a W x H window at an:ad, centred (the whole window when `fill` or either part is
// below 1). Halves are truncated.
GlOutputRect present_fit_rect(int32_t window_w, int32_t window_h, int32_t an, int32_t ad, bool fill);
// The output rectangle of a present: plain_aspect uses 4:3, the display aspect otherwise, either replaced by the
// output aspect switch (16:9 or 21:9); the fill switch takes the whole window.
GlOutputRect present_output_rect(int32_t window_w, int32_t window_h, int32_t display_num, int32_t display_den,
                                 bool plain_aspect, const PresentOutputSwitches& sw);
// A short CPU frame (1 to 191 lines) keeps its line height of a 240-line picture, centred vertically.
GlOutputRect present_short_frame_rect(GlOutputRect r, int32_t lines);
// The stored post gamma for a requested one: NaN or infinite counts as 1, clamped to 0.5..3, within 0.005 of 1
// becomes 1.
float present_post_gamma_value(float gamma);
// The widest surface the renderer allows narrows a wide aspect for a base width `a`: 1 when num:den changed.
int32_t present_clamp_wide_aspect(int32_t max_dimension, int32_t scale, int32_t a, int32_t* num, int32_t* den);
// Whether a picture scaled down by more than 1.25 on either axis needs the area resolve.
bool present_minified(int32_t scale, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h);
// Texture coordinates (left, top, right, bottom) of a source rectangle with the half-texel inset (0.5/scale at
// scale 2 and up, else 0.5); a window copy (top_down 0) swaps top and bottom.
void present_uv_rect(float tex_w, float tex_h, int32_t src_x, int32_t src_y, int32_t src_w, int32_t src_h,
                     int32_t scale, bool top_down, float out[4]);
// The 16-column mask of VRAM columns [x0, x1] in a row word of present tiles.
uint64_t present_tile_mask(int32_t x0, int32_t x1);
// Whether any tile of the VRAM rectangle (clamped to 1024 x 512; empty counts as clean) is set.
bool present_tiles_any(const uint64_t tiles[32], int32_t x, int32_t y, int32_t w, int32_t h);
// Clears the tiles of the rectangle (clamped as above).
void present_tiles_clear(uint64_t tiles[32], int32_t x, int32_t y, int32_t w, int32_t h);
// PSX_PRESENT_SHOT_BURST: frames per burst, 0 (off) when unset or not a whole number above 0, at most 240;
// `message` says why a given value was refused or cut (empty otherwise).
int32_t present_burst_count_parse(const char* text, std::string* message);
