// Lines (flat and shaded), walked at native resolution; each native point is widened to a block on the
// high-resolution and wide surfaces.
#pragma once

#include <cstdint>

#include "gpu/soft/raster_state.h"

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void sw_draw_shaded_line(int32_t x0, int32_t y0, uint32_t colour0, int32_t x1, int32_t y1, uint32_t colour1);
// The scale x scale block of native point (x, y) on the high-resolution or the wide surface.
void sw_hires_plot_block(int32_t x, int32_t y, uint16_t colour);
void sw_wide_plot_block(int32_t x, int32_t y, uint16_t colour);
