// Axis-aligned rectangles: flat, textured (sprites, texel for texel) and scaled textured (a texture rectangle
// mapped onto a destination of another size, mirrored when an end lies below its start).
#pragma once

#include <cstdint>

#include "gpu/soft/raster_state.h"

void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, uint32_t texpage);
void sw_draw_scaled_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start, int32_t v_start,
                                  int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y, uint32_t texpage);

void sw_raster_flat_rect(const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void sw_raster_sprite(const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                      int32_t clut_x, int32_t clut_y, uint32_t texpage);
void sw_raster_scaled_sprite(const RasterTarget& target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start,
                             int32_t v_start, int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y,
                             uint32_t texpage);
