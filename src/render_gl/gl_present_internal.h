// The presentation pieces shared between the present operations, the finishing sequence and the shots. Everything
// here runs on the thread that holds the context.
#pragma once

#include <cstdint>

#include "render_gl/present_layout.h"

// The whole window cleared opaque black; a drawn present counted (kind as last_present_kind); the end of a drawn
// present (the window kept as the last picture, the finish and its latency stamps); whether the host forces every
// present to draw (an on-screen display, vsync pacing, temporal blending); the pending dynamic-resolution level.
void clear_window(int32_t w, int32_t h);
void count_drawn_present(int32_t kind);
void finish_drawn_present();
bool present_host_forces_draw();
void present_apply_pending_level();
// The window's drawable size; false without a context or when either side is 0 or less.
bool gl_window_size(int32_t* w, int32_t* h);
// The present program (`program`, else the plain one) bound with texture unit 0, gamma 1, plain sampling, no
// chroma, no scanlines and `uv_rect`.
void present_program_defaults(const float uv_rect[4], uint32_t program = 0);
// Uploads 32-bit B,G,R,A pixels into the texture bound on the active unit: in place when the size is the one in
// `size`, else as a new image whose size is stored there.
void present_upload_bgra(int32_t size[2], const uint32_t* pixels, int32_t width, int32_t height);
// Draws the viewport-filling triangle with the empty vertex array, then unbinds it and the program.
void present_draw_triangle();
// One picture: the source rectangle of `texture` (tex_w x tex_h source units at `scale`) into the window
// rectangle, y from the bottom; top_down puts source row src_y at the top (a window copy has top_down 0).
void present_draw_quad(uint32_t texture, float tex_w, float tex_h, int32_t src_x, int32_t src_y, int32_t src_w,
                       int32_t src_h, int32_t linear, int32_t dst_x, int32_t dst_y, int32_t dst_w, int32_t dst_h,
                       int32_t top_down, int32_t apply_gamma, int32_t scale);
void present_draw_bezel(int32_t window_w, int32_t window_h, const GlOutputRect& r);
// The last picture: a copy of the window, or of a source rectangle at the internal scale.
void present_keep_window_image();
void present_keep_source_image(uint32_t source_fbo, int32_t x, int32_t y, int32_t w, int32_t h,
                               int32_t plain_aspect, int32_t linear);
bool present_size_last_image(int32_t w, int32_t h);
// The probe after every drawn picture: the "TREVAND_PRESENT" line when the path or rectangle changed, the record
// in the ring, and the present rectangle.
void present_probe_record(int32_t path, int32_t arg0, int32_t arg1, int32_t src_w, int32_t src_h,
                          const GlOutputRect& r);
// The end of every drawn present: overlays, shots, then the swap.
void present_finish();
void present_swap();
// Shots of the finished window (single, or a burst of consecutive presents); the burst's frames are freed by
// the release.
void present_shots();
void present_burst_release();
// Frees every presentation texture, framebuffer and burst frame (renderer shutdown).
void present_release();
