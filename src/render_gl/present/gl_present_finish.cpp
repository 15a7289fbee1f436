// The end of every drawn present: the on-screen-display layers over the window, the shots, then the swap (or the
// capture that replaces it); the presentation statistics; the present-path probe; the gamma and sRGB-to-linear
// blit.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gpu/widescreen.h"
#include "render_gl/gl_host.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/present/post_effects.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

GlRenderer& R = gl_renderer;

uint32_t g_gamma_program = 0;

// The overlay layers in drawing order: text, status, bottom, save-state menu (from the present record while the
// render thread runs one).
void draw_overlays(int32_t W, int32_t H) {
  // One scale step for each full 480 rows of window height, held between 1 and 8. A height of 1080
  // gives 2 and so a margin of 16; a height of 300 divides to 0 and is raised to 1.
  const int32_t s = std::clamp(H / 480, 1, 8);
  const int32_t margin = 8 * s;
  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  if (present_layer_image(0, &px, &w, &h) != 0) present_draw_layer(px, w, h, w * s, h * s, margin, margin, W, H);
  if (present_layer_image(1, &px, &w, &h) != 0) {
    // Right-aligned while the scaled layer and a left margin fit; otherwise it starts at the
    // margin and present_draw_layer squeezes the overhang. With W 640, scale 1 and w 100, x is
    // 532.
    const int32_t x = margin + w * s < W ? W - w * s - margin : margin;
    const int32_t y = h * s < H ? (H - h * s) / 2 : margin;
    present_draw_layer(px, w, h, w * s, h * s, x, y, W, H);
  }
  if (present_layer_image(2, &px, &w, &h) != 0) {
    // The height scales by H / 480 only when the result is at least 8 rows (8 * 480 = 3840); below
    // that the image keeps its own height. H 1080 with h 24 gives 54. The product is 64-bit so
    // that it cannot overflow.
    const int32_t height = int64_t{H} * h >= 3840 ? static_cast<int32_t>(int64_t{H} * h / 480) : h;
    // The offset is the share of the layer's height that stands above the window's lower edge,
    // rounded to a row. With H 1080, height 54 and offset 0.5, y is 1053, and present_draw_layer
    // fits the whole image into the remaining 27 rows. Offset 0 leaves no rows, so nothing is
    // drawn.
    const int32_t y = H - static_cast<int32_t>(present_bottom_layer_offset() * static_cast<float>(height) + 0.5f);
    present_draw_layer(px, w, h, W, height, 0, y, W, H);
  }
  if (present_layer_image(3, &px, &w, &h) != 0) present_draw_layer(px, w, h, W, H, 0, 0, W, H);
}

// Names and size are cleared together, so the next capture_window sees no target and builds a new
// one.
void drop_capture_target() {
  if (R.capture_fbo != 0) glf.DeleteFramebuffers(1, &R.capture_fbo);
  if (R.capture_texture != 0) glf.DeleteTextures(1, &R.capture_texture);
  R.capture_fbo = R.capture_texture = 0;
  R.capture_width = R.capture_height = 0;
}

// The finished window copied 1:1 into the capture target, made or remade at the window's size. False when the
// target cannot be completed (the caller swaps instead).
bool capture_window(int32_t W, int32_t H) {
  if (R.capture_texture == 0 || R.capture_width != W || R.capture_height != H) {
    drop_capture_target();
    R.capture_texture = gl_make_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
    if (R.capture_texture == 0) return false;
    glf.GenFramebuffers(1, &R.capture_fbo);
    glf.BindFramebuffer(GL_FRAMEBUFFER, R.capture_fbo);
    glf.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, R.capture_texture, 0);
    // The status must be read while the new framebuffer is still bound, because the check applies
    // to the current binding.
    const GLenum status = glf.CheckFramebufferStatus(GL_FRAMEBUFFER);
    glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      std::printf("corvaline: GL FBO incomplete (0x%X)\n", status);
      std::fflush(stdout);
      drop_capture_target();
      return false;
    }
    // The size is recorded only once the target is complete, so a failed attempt is never mistaken
    // for a usable one.
    R.capture_width = W;
    R.capture_height = H;
  }
  // This has to run before any swap, since the window's back buffer is undefined afterwards.
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.capture_fbo);
  glf.BlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.captured = 1;
  return true;
}

}  // namespace

// Layers go down first so that the shots and the capture come after them. The window size gates
// both the drawing and the capture, but the swap still happens without it.
void present_finish() {
  int32_t W = 0, H = 0;
  const bool sized = gl_window_size(&W, &H);
  if (R.prog_present != 0 && sized) {
    draw_overlays(W, H);
    // A queued present told the on-screen display when it was queued.
    if (on_render_thread() == 0 && gl_host.osd_frame_done != nullptr) gl_host.osd_frame_done();
  }
  present_shots();
  if (R.capture_instead_of_swap != 0) {
    // A successful capture returns here, so the swap count and the swap timings do not advance for
    // this frame. A failure is flagged and falls through to a normal swap.
    if (sized && capture_window(W, H)) return;
    R.capture_failed = 1;
  }
  present_swap();
}

void present_swap() {
  ++R.swaps;
  const uint64_t t0 = gl_now_ns();
  const GlPlatformOps& P = gl_platform();
  // With the present thread running, the time measured is that of the hand-off, not of the window
  // swap itself.
  if (gl_rt.present_running != 0) present_thread_hand_off();
  else if (P.swap_window != nullptr && R.window != nullptr) P.swap_window(R.window);
  const uint64_t elapsed = gl_now_ns() - t0;
  R.last_swap_ticks = elapsed;
  if (on_render_thread() != 0) {
    gl_rt.swap_ns_total += elapsed;
    const double seconds = static_cast<double>(elapsed) / 1e9;
    // A running average with one tenth weight on the new sample; the first sample seeds it. An
    // average of 10 ms followed by a swap of 20 ms becomes 11 ms.
    gl_rt.swap_avg_s = gl_rt.swap_avg_s > 0.0 ? 0.1 * seconds + 0.9 * gl_rt.swap_avg_s : seconds;
  }
  if (R.cost_stats_on != 0) {
    R.cost_stats.swap_ticks += elapsed;
    ++R.cost_stats.swaps;
  }
}

void dynres_cost_stats(DynresCostStats* out) {
  if (out != nullptr) *out = R.cost_stats;
}

GlStretchFrameStats gl_stretch_latched() { return R.stretch_latched; }
uint64_t gl_swap_count() { return R.swaps; }

// The running counters are copied before they are cleared, so gl_stretch_latched keeps returning
// the finished frame's figures while the next frame counts from zero.
void present_latch_frame_stats() {
  R.stretch_latched = R.stretch_frame;
  R.stretch_frame = GlStretchFrameStats{};
  gl_depth_invalidate(4);
  if (!render_thread_active()) ws_take_selection_counts();
}

// Draws one image over the window by setting the viewport to the target rectangle and filling it
// with a single triangle. Every layer shares one texture, so each must be drawn before the next is
// uploaded. Positions count from the window's top left.
void present_draw_layer(const uint32_t* pixels, int32_t width, int32_t height, int32_t dst_w, int32_t dst_h,
                        int32_t dst_x, int32_t dst_y, int32_t window_w, int32_t window_h) {
  if (pixels == nullptr || width <= 0 || height <= 0 || dst_w <= 0 || dst_h <= 0 || window_w <= 0 ||
      window_h <= 0 || R.prog_present == 0 || R.context == nullptr) {
    return;
  }
  glf.ActiveTexture(GL_TEXTURE0);
  if (R.layer_texture == 0) {
    R.layer_texture = gl_make_texture(GL_RGBA8, width, height, GL_BGRA, GL_UNSIGNED_BYTE);
    R.layer_size[0] = width;
    R.layer_size[1] = height;
    if (R.layer_texture == 0) return;
  }
  glf.BindTexture(GL_TEXTURE_2D, R.layer_texture);
  present_upload_bgra(R.layer_size, pixels, width, height);
  // A layer that overhangs the window is squeezed into what is left of it, never cropped.
  if (dst_y + dst_h > window_h) dst_h = window_h - dst_y;
  if (dst_x + dst_w > window_w) dst_w = window_w - dst_x;
  // A layer that starts at or past the right or bottom edge has nothing left after the squeeze,
  // and a negative viewport size would be a GL error.
  if (dst_w <= 0 || dst_h <= 0) return;
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_STENCIL_TEST);
  glf.Disable(GL_DEPTH_TEST);
  glf.Disable(GL_BLEND);
  glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // GL counts rows from the bottom, so the top-based position is turned over: window height 1080,
  // dst_y 16 and dst_h 100 give 964.
  glf.Viewport(dst_x, window_h - dst_y - dst_h, dst_w, dst_h);
  const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  present_program_defaults(uv);
  present_draw_triangle();
}

// Prints a line only when the path or the rectangle changes, applies the post effects, then files
// a record in the ring. The pixel read-backs make the CPU wait for the GPU, so they run only with
// the probe switched on.
void present_probe_record(int32_t path, int32_t arg0, int32_t arg1, int32_t src_w, int32_t src_h,
                          const GlOutputRect& r) {
  int32_t W = 0, H = 0;
  gl_window_size(&W, &H);
  const int32_t now[5] = {path, r.x, r.y, r.w, r.h};
  if (!std::equal(now, now + 5, R.probe_last)) {
    std::printf("TREVAND_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, src_w, src_h,
                W, H, r.x, r.y, r.w, r.h);
    std::fflush(stdout);
    std::copy(now, now + 5, R.probe_last);
  }
  // The post effects run on what the window shows now; a blended frame reuses the last real frame's glow mask.
  if ((path == 0 || path == 1 || path == 4) && post_effects_enabled()) {
    run_post_effects(path != 4 ? 1 : 0, 1, r.x, r.y, r.w, r.h);
  }
  R.present_rect[0] = r.x;
  R.present_rect[1] = r.y;
  R.present_rect[2] = r.w;
  R.present_rect[3] = r.h;
  // A negative value means the environment has not been consulted yet; it is read once and the
  // answer kept.
  if (R.probe_on < 0) {
    const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
    R.probe_on = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  if (!R.store) return;
  // probe_count keeps growing and only the slot wraps, so a record's index stays meaningful until
  // the ring overwrites it.
  PresentProbeRecord& e = R.store->probes[R.probe_count % kPresentProbeRing];
  ++R.probe_count;
  // Clearing the slot keeps the error and pixel samples of its previous occupant from showing when
  // the probe is off.
  e = PresentProbeRecord{};
  e.frame = static_cast<uint32_t>(gl_host.frame_count());
  e.tick_ms = static_cast<uint32_t>(gl_now_ns() / 1000000u);
  e.path = static_cast<uint8_t>(path);
  const auto i16 = [](int32_t v) { return static_cast<int16_t>(v); };
  e.arg0 = i16(arg0);
  e.arg1 = i16(arg1);
  e.src_w = i16(src_w);
  e.src_h = i16(src_h);
  e.out_x = i16(r.x);
  e.out_y = i16(r.y);
  e.out_w = i16(r.w);
  e.out_h = i16(r.h);
  if (R.probe_on == 0) return;
  // Taken before the sampling below, so the read-backs cannot be the source of the error recorded.
  e.gl_error = static_cast<int16_t>(glf.GetError());
  uint8_t px[4] = {};
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.ReadPixels(r.x + r.w / 2, r.y + r.h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
  e.r = px[0];
  e.g = px[1];
  e.b = px[2];
  if (path == 0 && R.vram_fbo != 0) {
    // On path 0, arg0 and arg1 are the source's origin in unscaled pixels. With arg0 0, src_w 320
    // and scale 4, the centre column read is 640.
    const int32_t s = R.surface_scale;
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.vram_fbo);
    glf.ReadPixels((arg0 + src_w / 2) * s, (arg1 + src_h / 2) * s, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    e.vram_r = px[0];
    e.vram_g = px[1];
    e.vram_b = px[2];
    // Tells a sampled black pixel from one that was not read.
    e.vram_sampled = 1;
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
}

int32_t present_probe_get(uint64_t index, PresentProbeRecord* out) {
  // Only the last kPresentProbeRing records can be fetched. Testing index against the count first
  // keeps the unsigned subtraction from wrapping.
  if (!R.store || out == nullptr || index >= R.probe_count || R.probe_count - index > kPresentProbeRing) return 0;
  *out = R.store->probes[index % kPresentProbeRing];
  return 1;
}

// Draws the texture into whichever framebuffer the caller has bound, then puts back the state it
// changed. The scissor test is left as the caller set it. Returns 0 without drawing when there is
// no context, vertex array or program.
int32_t gl_blit_gamma_linear(uint32_t texture, int32_t width, int32_t height, int32_t flip, float gamma,
                             int32_t linear) {
  if (R.context == nullptr || R.vao_empty == 0) return 0;
  if (g_gamma_program == 0) g_gamma_program = gl_build_program(kGlFullscreenVs, kGlGammaLinearFs, 0);
  if (g_gamma_program == 0) return 0;
  GLint program = 0, vao = 0, viewport[4] = {}, active = 0, bound = 0, min_filter = 0, mag_filter = 0;
  GLboolean mask[4] = {};
  glf.GetIntegerv(GL_CURRENT_PROGRAM, &program);
  glf.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glf.GetIntegerv(GL_VIEWPORT, viewport);
  glf.GetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glf.GetBooleanv(GL_COLOR_WRITEMASK, mask);
  // The active unit is saved above before this switch, and the binding query below reports on unit
  // 0 only because of it.
  glf.ActiveTexture(GL_TEXTURE0);
  glf.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glf.BindTexture(GL_TEXTURE_2D, texture);
  // Filters belong to the texture object, so changing them without restoring would alter every
  // later use of that texture.
  glf.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
  glf.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean was[4];
  for (int i = 0; i < 4; ++i) {
    was[i] = glf.IsEnabled(caps[i]);
    glf.Disable(caps[i]);
  }
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glf.Viewport(0, 0, width, height);
  glf.UseProgram(g_gamma_program);
  const auto at = [](const char* name) { return glf.GetUniformLocation(g_gamma_program, name); };
  glf.Uniform1i(at("u_tex"), 0);
  glf.Uniform1i(at("u_linear"), linear != 0 ? 1 : 0);
  glf.Uniform1f(at("u_gamma"), gamma);
  // A window copy's first row is its bottom: flip 0 shows it upright.
  if (flip == 0) glf.Uniform4f(at("u_uv_rect"), 0.0f, 1.0f, 1.0f, 0.0f);
  else glf.Uniform4f(at("u_uv_rect"), 0.0f, 0.0f, 1.0f, 1.0f);
  glf.BindVertexArray(R.vao_empty);
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  // Unit 0 must still be active here, as that is where the binding was read; the caller's unit
  // comes back afterwards.
  glf.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glf.ActiveTexture(static_cast<GLenum>(active));
  for (int i = 0; i < 4; ++i) {
    if (was[i]) glf.Enable(caps[i]);
  }
  glf.ColorMask(mask[0], mask[1], mask[2], mask[3]);
  glf.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glf.BindVertexArray(static_cast<GLuint>(vao));
  glf.UseProgram(static_cast<GLuint>(program));
  return 1;
}

// Each name is zeroed once deleted, so a second call skips it and the code that creates on first
// use starts afresh.
void present_release() {
  const auto drop_texture = [](uint32_t* t) {
    if (*t != 0) glf.DeleteTextures(1, t);
    *t = 0;
  };
  if (R.last_image_fbo != 0) glf.DeleteFramebuffers(1, &R.last_image_fbo);
  R.last_image_fbo = 0;
  // The history's textures go with the renderer: the next capture allocates them again.
  if (gl_blend.scratch_fbo != 0) glf.DeleteFramebuffers(1, &gl_blend.scratch_fbo);
  gl_blend.scratch_fbo = 0;
  blend_history_reset();
  drop_texture(&R.last_image_texture);
  present_drop_kept();
  drop_texture(&R.layer_texture);
  drop_texture(&R.bezel_texture);
  drop_capture_target();
  R.captured = 0;
  if (g_gamma_program != 0 && glf.DeleteProgram != nullptr) glf.DeleteProgram(g_gamma_program);
  g_gamma_program = 0;
  // The plain variant is prog_present itself; the context takes every program with it.
  for (uint32_t& p : R.present_variants) p = 0;
  R.last_image_width = R.last_image_height = R.last_image_kind = 0;
  // The remembered sizes go with their textures, so they cannot be taken for the size of a later
  // one.
  R.layer_size[0] = R.layer_size[1] = 0;
  R.upload_size[0] = R.upload_size[1] = 0;
  present_burst_release();
}
