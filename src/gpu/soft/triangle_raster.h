// Triangles: flat, shaded (Gouraud), textured and textured shaded, with one edge walker and a top-left fill
// rule. Each draw operation runs the native pass, then the high-resolution and the wide pass when present.
#pragma once

#include <cstdint>

#include "gpu/soft/raster_state.h"

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
void sw_draw_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                             int32_t y2, uint32_t c2);
void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, uint32_t texpage);
void sw_draw_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                      uint32_t texpage, int raw);

// Span fillers: one pass of one triangle into one target. Colours of the flat and shaded fillers are 15-bit;
// those of the textured shaded filler are five-bit channels per vertex.
struct TriPoint {
  int32_t x, y;
};
void sw_raster_flat_triangle(const RasterTarget& target, const TriPoint p[3], uint16_t colour);
void sw_raster_shaded_triangle(const RasterTarget& target, const TriPoint p[3], const uint16_t colour[3]);
void sw_raster_textured_triangle(const RasterTarget& target, const TriPoint p[3], const int32_t u[3],
                                 const int32_t v[3], int32_t clut_x, int32_t clut_y, uint32_t texpage,
                                 int depth_valid, const float q[3]);
void sw_raster_textured_shaded_triangle(const RasterTarget& target, const TriPoint p[3], const int32_t u[3],
                                        const int32_t v[3], const int32_t rgb[3][3], int32_t clut_x, int32_t clut_y,
                                        uint32_t texpage, int raw, int depth_valid, const float q[3]);
// The bilinear filter's box for a textured triangle (integer vertices).
UvClampBox sw_triangle_uv_box(const TriPoint p[3], const int32_t u[3], const int32_t v[3], int depth_valid);
