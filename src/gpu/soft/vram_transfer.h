// Fills, VRAM-to-VRAM copies and the moves between the video memory and the rest of the system. They touch
// the bound video memory and the high-resolution copy, never a wide surface; x wraps at 1024 and y at 512.
#pragma once

#include <cstdint>

void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void sw_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void sw_poke(int32_t x, int32_t y, uint16_t value);
uint16_t sw_vram_read(int32_t x, int32_t y);
void sw_vram_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void sw_vram_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
