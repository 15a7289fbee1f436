// The software renderer table. Nothing is drawn yet: every operation is accepted and does nothing, VRAM reads
// return 0 and the scale stays 1.
#include "gpu/soft/software_backend.h"

namespace {

void sw_init(Vram*) {}
int sw_set_scale(int) { return 1; }
int sw_get_scale() { return 1; }
int sw_texture_filter(int) { return 0; }
int sw_get_texture_filter() { return 0; }
void sw_set_blend_mode(int, int) {}
void sw_set_mask_bits(int, int) {}
void sw_set_texture_window(uint32_t) {}
void sw_set_sprite_tint(int, int, int, int) {}
void sw_set_precise_vertices(int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
int sw_set_vertex_depths(int, float, float, float) { return 0; }
void sw_fill_rect(int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void sw_copy_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_flat_triangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void sw_shaded_triangle(int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t) {}
void sw_textured_triangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void sw_textured_shaded_triangle(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                 uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t,
                                 int) {}
void sw_flat_rect(int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void sw_textured_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void sw_scaled_textured_rect(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t, uint32_t) {}
void sw_line(int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void sw_shaded_line(int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t) {}
int sw_render_display(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void sw_poke(int32_t, int32_t, uint16_t) {}
uint16_t sw_vram_read(int32_t, int32_t) { return 0; }
void sw_oversize_upload(int32_t, int32_t, int32_t, int32_t, const uint16_t*) {}
void sw_vram_transfer_out(int32_t, int32_t, int32_t, int32_t, uint16_t*) {}
void sw_set_draw_area(int32_t, int32_t, int32_t, int32_t) {}
void sw_get_draw_area(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) { *x0 = *y0 = *x1 = *y1 = 0; }
void sw_set_draw_offset(int32_t, int32_t) {}

const RendererBackend kSoftware = {
    "software", sw_init, sw_set_scale, sw_get_scale, sw_texture_filter, sw_get_texture_filter, sw_set_blend_mode,
    sw_set_mask_bits, sw_set_texture_window, sw_set_sprite_tint, sw_set_precise_vertices, sw_set_vertex_depths,
    nullptr, sw_fill_rect, sw_copy_rect, sw_flat_triangle, sw_shaded_triangle, sw_textured_triangle,
    sw_textured_shaded_triangle, sw_flat_rect, sw_textured_rect, sw_scaled_textured_rect, sw_line, sw_shaded_line,
    sw_render_display, sw_render_display, sw_poke, sw_vram_read, sw_oversize_upload, sw_vram_transfer_out,
    sw_set_draw_area, sw_get_draw_area, sw_set_draw_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const RendererBackend* sw_backend_ops() { return &kSoftware; }
