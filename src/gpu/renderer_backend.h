// The table of drawing, VRAM and presentation operations through which the GPU core reaches a renderer.
// The GPU core never calls a renderer directly: the selection and dispatch wrappers call the slots of the
// current table. Coordinates are VRAM pixels with the draw offset already added; colours are 15-bit
// (red bits 0-4, green 5-9, blue 10-14) unless a slot says 24-bit. Optional slots may be null.
#pragma once

#include <cstdint>

// The emulated video memory: 512 rows of 1024 16-bit pixels, row-major, stride 1024 (1 MiB).
// The GPU core owns one; a renderer binds it through the init slot.
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
struct Vram {
  uint16_t pixels[kVramWidth * kVramHeight];
};

struct RendererBackend {
  const char* name;
  // 1-5: binding, scale and filtering.
  void (*init)(Vram* vram);
  int (*set_scale)(int scale);
  int (*get_scale)();
  int (*texture_filter)(int mode);
  int (*get_texture_filter)();
  // 6-12: drawing state for the following primitives.
  void (*set_blend_mode)(int semi_transparent, int mode);
  void (*set_mask_bits)(int set_mask, int check_mask);
  void (*set_texture_window)(uint32_t window);
  void (*set_sprite_tint)(int r, int g, int b, int raw);
  void (*set_precise_vertices)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2);  // optional; 16.16 fixed point, next triangle only
  int (*set_vertex_depths)(int valid, float q0, float q1, float q2);  // optional; next triangle only
  void (*set_dither)(int enabled);                                     // optional
  // 13-23: primitives.
  void (*fill_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
  void (*copy_rect)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
  void (*draw_flat_triangle)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             uint32_t colour);
  void (*draw_shaded_triangle)(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                               int32_t x2, int32_t y2, uint32_t c2);
  void (*draw_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                 int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                 int32_t clut_x, int32_t clut_y, uint32_t texpage);
  void (*draw_textured_shaded_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                        int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                        int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                        uint32_t texpage, int raw);  // colours 24-bit
  void (*draw_flat_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
  void (*draw_textured_rect)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                             int32_t clut_y, uint32_t texpage);
  void (*draw_scaled_textured_rect)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start, int32_t v_start,
                                    int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y,
                                    uint32_t texpage);
  void (*draw_line)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
  void (*draw_shaded_line)(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
  // 24-29: display read-out and VRAM access. Pitches are in bytes; output pixels are 0xFFRRGGBB.
  int (*render_display)(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
  int (*render_display_hires)(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
  void (*poke)(int32_t x, int32_t y, uint16_t value);
  uint16_t (*vram_read)(int32_t x, int32_t y);
  void (*oversize_upload)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
  void (*vram_transfer_out)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
  // 30-32: drawing area and offset.
  void (*set_draw_area)(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  void (*get_draw_area)(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
  void (*set_draw_offset)(int32_t x, int32_t y);
  // 33-40: wide surfaces (all optional). A wide-buffer handle is opaque; null means none.
  void (*set_wide_size)(int32_t width, int32_t margin);
  int (*set_wide_view)(int enabled, int32_t x_shift, int32_t left_inset, int32_t right_inset);
  void* (*select_wide_buffer)(int32_t key);
  void (*release_wide_buffer)();
  int (*clear_wide_rows)(int32_t key, int32_t y, int32_t h, uint32_t colour);
  void (*fill_wide_margins)(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides);
  int (*render_wide_display)(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h);
  int (*wide_dump_full)(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key);
  // 41-43: optional extras.
  void (*set_perspective_depths)(int valid, float z0, float z1, float z2);
  void (*hd_vram_notify)(int kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
  int (*hd_upload)(int pending);
};
