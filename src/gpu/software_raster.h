// The software rasteriser: its renderer table, the one in force unless start-up picks another, and the drawing
// state setters behind its slots. Other renderers draw through it when the CPU-side VRAM must follow them.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

const RendererBackend* sw_backend_ops();

// Binds vram and returns the drawing state to its defaults (scale, surfaces, plain mode and the one-shot
// inputs are kept).
void sw_init(Vram* vram);
// Points the rasteriser at another VRAM buffer and keeps its drawing state.
void sw_bind_vram(Vram* vram);
int sw_set_texture_filter(int mode);
int sw_get_texture_filter();
void sw_set_blend_mode(int semi_transparent, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t window);
void sw_set_sprite_tint(int r, int g, int b, int raw);
void sw_set_precise_vertices(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int sw_set_vertex_depths(int valid, float q0, float q1, float q2);
void sw_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void sw_get_draw_area(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
void sw_set_draw_offset(int32_t x, int32_t y);
int sw_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
int sw_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
// Plain mode: no texture filter, no precise vertices, no perspective weights. Returns the filter in force.
int sw_set_plain_mode(int on);
int sw_plain_mode();
