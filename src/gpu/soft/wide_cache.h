// The cache of up to four wide surfaces, one per display-start position, used by the native-wide widescreen
// mode, and their conversion to 32-bit pixels for presentation.
#pragma once

#include <cstdint>

#include "gpu/soft/raster_state.h"

void sw_set_wide_size(int32_t width, int32_t margin);
int sw_set_wide_view(int enabled, int32_t x_shift, int32_t left_inset, int32_t right_inset);
uint16_t* sw_wide_buffer_lookup(int32_t key);
void* sw_select_wide_buffer(int32_t key);
void sw_release_wide_buffer();
int sw_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour);
void sw_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides);
int sw_render_wide_display(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h);
int sw_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key);
int32_t sw_wide_width();
// Frees every wide surface and forgets their keys (wide width or scale changed).
void sw_wide_free_all();
