// The presentation pieces shared between the present operations, the finishing sequence and the shots. Everything
// here runs on the thread that holds the context.
#pragma once

#include <cstdint>

#include "render_gl/present/present_layout.h"

// The whole window (or `target`, a framebuffer of the window's size) cleared opaque black; a drawn present
// counted (kind as last_present_kind); the end of a drawn present (the window kept as the last picture, the
// finish and its latency stamps), or of one whose kept picture is the last one; whether the host forces every
// present to draw (an on-screen display, vsync pacing, temporal blending); the pending dynamic-resolution level.
void clear_window(int32_t w, int32_t h, uint32_t target = 0);
void count_drawn_present(int32_t kind);
void finish_drawn_present();
void finish_kept_present();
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
// Sets a uniform of the bound program by name; a name the program does not use is skipped.
void present_uniform_int(uint32_t program, const char* name, int32_t v);
void present_uniform_float(uint32_t program, const char* name, float v);
// Draws the viewport-filling triangle with the empty vertex array, then unbinds it and the program.
void present_draw_triangle();
// One picture: the source rectangle of `texture` (tex_w x tex_h source units at `scale`) into the window
// rectangle (of `target`, 0 for the window), y from the bottom; top_down puts source row src_y at the top (a
// window copy has top_down 0).
void present_draw_quad(uint32_t texture, float tex_w, float tex_h, int32_t src_x, int32_t src_y, int32_t src_w,
                       int32_t src_h, int32_t linear, int32_t dst_x, int32_t dst_y, int32_t dst_w, int32_t dst_h,
                       int32_t top_down, int32_t apply_gamma, int32_t scale, uint32_t target = 0);
void present_draw_bezel(int32_t window_w, int32_t window_h, const GlOutputRect& r, uint32_t target = 0);
// The last picture: a copy of the window, or of a source rectangle at the internal scale.
void present_keep_window_image();
void present_keep_source_image(uint32_t source_fbo, int32_t x, int32_t y, int32_t w, int32_t h,
                               int32_t plain_aspect, int32_t linear);
bool present_size_last_image(int32_t w, int32_t h);
// The kept picture. present_keep_texels copies the rectangle (in units of a tex_w x tex_h texture of
// `texels_per_unit` texels each, read through `source_fbo`) 1:1 into the kept texture, which then stands in for
// the source in the same draw (the picture the same up to the rounding of horizontal texture coordinates); false
// (nothing kept) when it cannot: a rectangle past the texture, a unit that is not `scale` texels, no framebuffer
// or texture. present_note_kept_draw records the window size, output rectangle
// (empty: a blank window) and filter; present_draw_kept draws bezel and picture as recorded into `target`.
// present_kept_to_window_copy turns the kept picture into a window copy (false when that cannot be made, which
// leaves no last picture); settings that the kept draw reads call it before they change.
bool present_keep_texels(uint32_t source_fbo, float tex_w, float tex_h, int32_t texels_per_unit, int32_t x,
                         int32_t y, int32_t w, int32_t h, int32_t scale);
void present_note_kept_draw(int32_t window_w, int32_t window_h, const GlOutputRect& r, int32_t linear);
void present_draw_kept(uint32_t target);
bool present_kept_to_window_copy();
void present_drop_kept();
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
