// The OpenGL renderer's implementations of the RendererBackend slots (the direct table's entries).
#pragma once

#include <cstdint>

#include "render_gl/pass/pass_write_check.h"

// Declares the operations that set drawing state, draw primitives and write VRAM for the OpenGL
// renderer. State set by one call applies to the primitives that follow, so the setters must run
// before the draws they are meant for. Precise vertices, vertex depths and perspective depths last
// for a single triangle, and each triangle call clears them.
int32_t gl_set_blend_mode(int32_t enable, int32_t mode);
int32_t gl_set_dither(int32_t on);
int32_t gl_set_mask_bits(int32_t set_mask, int32_t check_mask);
void gl_set_texture_window(uint32_t word);
void gl_set_sprite_tint(int32_t r, int32_t g, int32_t b, int32_t raw);
// Coordinates are 16.16 fixed point, so 65536 is one pixel. With valid 0 the coordinates are
// ignored.
void gl_set_precise_vertices(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t gl_set_vertex_depths(int32_t valid, float z0, float z1, float z2);
// Used only if valid is set and all three values are above zero.
void gl_set_perspective_depths(int32_t valid, float w0, float w1, float w2);
void gl_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_set_draw_offset(int32_t x, int32_t y);

void gl_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void gl_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void gl_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
void gl_draw_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                             int32_t y2, uint32_t c2);
// Has no colour argument: the colour and the raw flag come from the last gl_set_sprite_tint.
void gl_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, uint32_t page);
// Corner colours have 8 bits per channel with red in the lowest byte.
void gl_draw_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                      uint32_t page, int32_t raw);
void gl_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void gl_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, uint32_t page);
// u1 and v1 are exclusive ends, equal to u0 + w and v0 + h when nothing is scaled.
void gl_draw_scaled_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                  int32_t v1, int32_t clut_x, int32_t clut_y, uint32_t page);
void gl_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void gl_draw_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
void gl_poke(int32_t x, int32_t y, uint16_t word);
void gl_oversize_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words);
