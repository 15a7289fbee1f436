// The post effects on the presented picture (the GL side of the presets in post_preset.h): the four preset
// slots, the pass runner, the glow mask taken from the drawn frame's stencil, and the counters. Everything here
// runs on the thread that presents while holding the context, except the settings, which take the gate.
#pragma once

#include <cstdint>

// What the present paths note for the glow mask of a real frame: the depth-stencil renderbuffer whose stencil
// bit value 2 marks glow sources, the frame's colour texture size and its displayed rectangle in texels (row y0 is
// the picture's top); view 1 is the inner picture of a wide frame, at columns start..end (fractions of the image).
struct PostMaskView {
  uint32_t renderbuffer;
  int32_t width, height, x0, y0, x1, y1;
};
struct PostMaskRequest {
  uint8_t pending, second_view;
  PostMaskView view0, view1;
  float start, end;
};

// Runs the enabled slots over the image rect (window pixels, origin bottom-left); real_frame 0 is a generated
// frame, build_mask 0 leaves the glow mask as the last real frame made it.
void run_post_effects(int32_t build_mask, int32_t real_frame, int32_t x, int32_t y, int32_t w, int32_t h);
// Whether any slot is enabled (bloom strength above 0, a post shader path, or anti-aliasing).
bool post_effects_enabled();
// 1 when the slot's preset is loaded and usable (slots: 0 bloom, 1 the post shader file, 2 fxaa, 3 fxaa_hq).
int32_t load_post_effect(int32_t slot);
// The glow-mask source of the picture just drawn from `framebuffer` (a VRAM surface, high-resolution window or
// wide surface): x, y, w, h in that surface's source units (native VRAM units at its scale).
void present_note_mask_source(uint32_t framebuffer, int32_t x, int32_t y, int32_t w, int32_t h);
// The inner (4:3) picture of a wide frame, drawn from `framebuffer` at x..x + w of its source units, which lies
// at columns offset..offset + w of the wide picture `width` columns wide.
void wide_note_inner_source(uint32_t framebuffer, int32_t x, int32_t y, int32_t w, int32_t h, int32_t offset,
                            int32_t width);
// The texels of a source rectangle (x, y, w, h in units of a texture `units_w` x `units_h` units large) in a
// texture `width` x `height` texels large, each to the nearest integer: x0, y0, x1, y1.
void post_mask_texels(int32_t width, int32_t height, float units_w, float units_h, int32_t x, int32_t y, int32_t w,
                      int32_t h, int32_t out[4]);
// The request as it stands (tests and diagnostics).
const PostMaskRequest& post_mask_request();
// Back to the start values (renderer reset), and the GL names forgotten with the context (shutdown).
void post_effects_reset();
void post_effects_release();
// Bloom runs, post-AA runs and reused passes since the start.
void post_effects_counts(uint64_t* bloom_runs, uint64_t* aa_runs, uint64_t* reused);
