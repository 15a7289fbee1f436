// The software rasteriser's surfaces and drawing state: the bound video memory, its high-resolution copy,
// the wide-surface cache and the record through which every filler addresses one of them.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"
#include "gpu/software_raster.h"

// One drawing surface as a filler sees it. The clip rectangle is inclusive, in surface pixels.
struct RasterTarget {
  uint16_t* pixels;
  int32_t width;  // pixels per row, also the row stride
  int32_t height;
  int32_t scale;  // surface pixels per native pixel
  int32_t clip_x0, clip_y0, clip_x1, clip_y1;
};

// Texel coordinates the bilinear filter may reach.
struct UvClampBox {
  int32_t umin, umax, vmin, vmax;
};

// The high-resolution copy of the video memory at an integer scale (scale 1: no copy).
struct HiresVram {
  uint16_t* pixels;
  int32_t scale;
  int32_t hires_width;
  int32_t hires_height;
};

struct SoftwareRasterState {
  uint16_t* vram;  // the bound 1024 x 512 buffer
  int32_t draw_x0, draw_y0, draw_x1, draw_y1;
  int32_t semi_transparency, blend_mode;
  int32_t set_mask, check_mask;
  uint8_t window_mask_y, window_mask_x, window_offset_y, window_offset_x;
  uint8_t tint_b, tint_g, tint_r;
  int32_t raw_texture;
  int32_t texture_filter;  // in force
  int32_t texture_filter_requested;
  HiresVram hires;
  int32_t plain_mode;
  int32_t precise_valid, depth_valid;
  int32_t precise_x[3], precise_y[3];  // 16.16 fixed point
  float q[3];
  int32_t perspective_count;
  UvClampBox uv_box;
};

struct WideView {
  int32_t enabled, view_x_shift, left_inset, right_inset;
};

constexpr int kWideBufferSlots = 4;

struct WideBufferCache {
  uint16_t* current;
  int32_t wide_width;  // native pixels: display width plus both margins
  int32_t margin;
  int32_t current_key;
  WideView view;
  uint16_t* buffers[kWideBufferSlots];
  int32_t keys[kWideBufferSlots];
};

extern SoftwareRasterState sw_state;
extern WideBufferCache sw_wide;

// The targets of the three passes for the current draw area.
RasterTarget sw_native_target();
RasterTarget sw_hires_target();
RasterTarget sw_wide_target();
// Shift O of the wide pass: view_x_shift + margin - current key.
inline int32_t sw_wide_shift() { return sw_wide.view.view_x_shift + sw_wide.margin - sw_wide.current_key; }

// Nearest integer to scale * p / 65536 (p in 16.16), halves away from zero.
int32_t sw_scale_precise(int32_t p, int32_t scale);

// Backdrop stretch of the wide pass for triangles and rectangles.
struct WideStretch {
  bool eligible;
  float factor;
  float centre;
};
WideStretch sw_wide_stretch();
int32_t sw_stretch_x(const WideStretch& stretch, int32_t x);

// 32-bit output pixel of a 15-bit pixel: each channel c becomes (c << 3) | (c >> 2).
inline uint32_t sw_pixel_to_rgb32(uint16_t p) {
  uint32_t r = p & 31u, g = (p >> 5) & 31u, b = (p >> 10) & 31u;
  r = (r << 3) | (r >> 2);
  g = (g << 3) | (g >> 2);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Binding and scale.
int sw_set_scale(int scale);
int sw_get_scale();
