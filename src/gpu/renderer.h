// Renderer selection and the dispatch wrappers: the only way the GPU, presentation and diagnostics reach the
// current RendererBackend. Wrappers skip optional slots a backend leaves null and tell the texture-pack layer
// which VRAM rectangles changed.
#pragma once

#include <cstdint>

#include "base/renderer_kind.h"
#include "gpu/renderer_backend.h"

// OpenGL, Vulkan (absent) or software; a kind whose table is missing falls back to software.
void renderer_select(RendererKind kind);
RendererKind renderer_id();
void renderer_refresh();
// The GPU core owns this memory and a renderer only binds it, so the block has to outlive the
// binding.
void renderer_reset(Vram* vram);
bool gpu_gl_vram_authority();
bool renderer_has_wide_display();
// Calling a slot through this table skips what the wrappers add: an optional slot may be null and
// has to be tested first, and a VRAM change made this way is not reported to the texture-pack
// layer.
const RendererBackend* renderer_current();
// Makes a table current without the selection rules (tests and tools that bring their own table).
void renderer_install(const RendererBackend* table, RendererKind kind);

int renderer_set_scale(int scale);
int renderer_get_scale();
int renderer_texture_filter(int mode);
int renderer_get_texture_filter();
// Blend, mask and texture window settings are not arguments of the draw calls, so they have to be
// set before the primitive they are meant for.
void renderer_set_blend_mode(int semi_transparent, int mode);
void renderer_set_mask_bits(int set_mask, int check_mask);
void renderer_set_texture_window(uint32_t window);
void renderer_set_sprite_tint(int r, int g, int b, int raw);
// Coordinates are 16.16 fixed point, so x = 10.5 is passed as 688128 (10.5 x 65536). They hold for
// the next triangle only and have to be given again before each one that needs them.
void renderer_set_precise_vertices(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                   int32_t y2);
int renderer_set_vertex_depths(int valid, float q0, float q1, float q2);
void renderer_set_dither(int enabled);
void renderer_set_perspective_depths(int valid, float z0, float z1, float z2);
// The colour is 15-bit with red lowest: red 31, green 0, blue 31 is 31 + (31 << 10) = 0x7C1F.
void renderer_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void renderer_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void renderer_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 uint32_t colour);
void renderer_draw_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                                   int32_t x2, int32_t y2, uint32_t c2);
void renderer_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                     int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                     int32_t clut_x, int32_t clut_y, uint32_t texpage);
// Here the vertex colours are 24-bit, unlike the 15-bit ones of the other triangle calls; a 15-bit
// value would put the channels at the wrong bits.
void renderer_draw_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                            int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                            int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                            int32_t clut_x, int32_t clut_y, uint32_t texpage, int raw);
void renderer_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
void renderer_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                 int32_t clut_x, int32_t clut_y, uint32_t texpage);
// The texel range is given apart from w and h, so the texture can be stretched or shrunk to the
// rectangle; the plain textured call has only a starting u, v.
void renderer_draw_scaled_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start,
                                        int32_t v_start, int32_t u_end, int32_t v_end, int32_t clut_x,
                                        int32_t clut_y, uint32_t texpage);
// line_walk visits both ends, so (0, 0) to (3, 0) is four points; a renderer that drops the last
// one no longer matches it.
void renderer_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void renderer_draw_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
// Pitch counts bytes, not pixels: a tightly packed row of 320 output pixels, four bytes each,
// needs 1280.
int renderer_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
int renderer_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
void renderer_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h);
void renderer_upload_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
// A CPU-to-VRAM transfer of width w that GP1(01) ended after `rows` whole rows and `columns` pixels of the next.
void renderer_upload_cut(int32_t x, int32_t y, int32_t w, int32_t rows, int32_t columns);
void renderer_restore_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
int renderer_hd_upload(int flag);
void renderer_poke(int32_t x, int32_t y, uint16_t value);
uint16_t renderer_vram_read(int32_t x, int32_t y);
void renderer_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
void renderer_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void renderer_get_draw_area(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
// Coordinates reach the draw slots with the offset already added, so a backend that added it again
// would shift the primitive twice.
void renderer_set_draw_offset(int32_t x, int32_t y);
void renderer_set_wide_size(int32_t width, int32_t margin);
int renderer_set_wide_view(int enabled, int32_t x_shift, int32_t left_inset, int32_t right_inset);
// The handle is opaque and null means there is no buffer, so a caller has to be ready for null.
void* renderer_select_wide_buffer(int32_t key);
void renderer_release_wide_buffer();
int renderer_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour);
void renderer_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides);
int renderer_render_wide_display(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h);
int renderer_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key);

// Texel box a textured primitive samples, for texture dump requests (umin, vmin, umax, vmax; 0..255).
void renderer_triangle_uv_bounds(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                                 int32_t box[4]);
void renderer_rect_uv_bounds(int32_t a_u, int32_t a_v, int32_t b_u, int32_t b_v, int32_t box[4]);
