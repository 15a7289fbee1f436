// Display composition: the four present operations of the host frame, the textured quad they draw with, the
// skip test over the present tiles and the copy of the last picture.
#include <GL/glcorearb.h>

#include <algorithm>
#include <string>

#include "config/port_settings.h"
#include "core/trace_rings.h"
#include "gpu/gpu_ports.h"
#include "render_gl/gl_host.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/post_effects.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/present/present_layout.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

void present_uniform_int(uint32_t program, const char* name, int32_t v) {
  const GLint at = glf.GetUniformLocation(program, name);
  if (at >= 0) glf.Uniform1i(at, v);
}

void present_uniform_float(uint32_t program, const char* name, float v) {
  const GLint at = glf.GetUniformLocation(program, name);
  if (at >= 0) glf.Uniform1f(at, v);
}

namespace {

GlRenderer& R = gl_renderer;

void set_vec2(uint32_t program, const char* name, float a, float b) {
  const GLint at = glf.GetUniformLocation(program, name);
  if (at >= 0) glf.Uniform2f(at, a, b);
}
void set_vec4(uint32_t program, const char* name, const float v[4]) {
  const GLint at = glf.GetUniformLocation(program, name);
  if (at >= 0) glf.Uniform4f(at, v[0], v[1], v[2], v[3]);
}

// A CPU frame in present_upload_texture (width x height; none uploaded unless `sized`) drawn into `out` of
// `target`: filter mode -1 nearest, 0 linear, 1 sharp bilinear, 2 bicubic; chroma smoothing; only the left
// crop_width columns when that is narrower.
void draw_cpu_frame(int32_t width, int32_t height, int32_t mode, bool sized, bool chroma, int32_t crop_width,
                    const GlOutputRect& out, uint32_t target) {
  const bool cropped = crop_width > 0 && crop_width < width;
  glf.BindFramebuffer(GL_FRAMEBUFFER, target);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, R.present_upload_texture);
  const GLint filter = mode < 0 ? GL_NEAREST : GL_LINEAR;
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glf.Viewport(out.x, out.y, out.w, out.h);
  float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  if (sized) {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    uv[0] = 0.5f / fw;
    uv[1] = 0.5f / fh;
    uv[2] = cropped ? static_cast<float>(crop_width) / fw - 0.5f / fw : 1.0f - 0.5f / fw;
    uv[3] = 1.0f - 0.5f / fh;
  }
  const bool scanlines = R.scanlines != 0 && out.h > 0 && height > 0;
  uint32_t p = gl_present_program(mode > 0 && sized ? mode : 0, chroma ? 1 : 0, scanlines ? 1 : 0,
                                  R.post_gamma != 1.0f ? 1 : 0);
  if (p == 0) p = R.prog_present;
  present_program_defaults(uv, p);
  present_uniform_float(p, "u_gamma", R.post_gamma);
  if (mode > 0 && sized) {
    present_uniform_int(p, "u_sharp", mode);
    set_vec2(p, "u_tex_size", static_cast<float>(width), static_cast<float>(height));
    set_vec2(p, "u_sharp_scale", static_cast<float>(out.w) / static_cast<float>(width),
             static_cast<float>(out.h) / static_cast<float>(height));
  }
  if (scanlines) {
    present_uniform_int(p, "u_scanline", 1);
    present_uniform_float(p, "u_scanline_strength", R.scanline_strength);
    present_uniform_float(p, "u_scanline_lines", static_cast<float>(height));
    present_uniform_float(p, "u_scanline_scale", static_cast<float>(out.h) / static_cast<float>(height));
  }
  if (chroma) {
    present_uniform_int(p, "u_chroma", 1);
    set_vec2(p, "u_tex_size", static_cast<float>(width), static_cast<float>(height));
  }
  present_draw_triangle();
}

}  // namespace

// The whole window (or the target standing in for it), cleared opaque black.
void clear_window(int32_t w, int32_t h, uint32_t target) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, target);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Viewport(0, 0, w, h);
  glf.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glf.Clear(GL_COLOR_BUFFER_BIT);
}

void count_drawn_present(int32_t kind) {
  ++R.presents;
  ++R.probe_draws;
  if (R.redraw_countdown > 0) --R.redraw_countdown;
  R.last_present_kind = kind;
}

namespace {

// The latency record is the emulation thread's newest host frame: the render thread, a frame or more behind,
// would stamp a frame its present does not belong to.
void stamp(int stage) {
  if (on_render_thread() == 0) latency_stamp(stage);
}

}  // namespace

void finish_drawn_present() {
  present_keep_window_image();
  stamp(2);
  present_finish();
  stamp(3);
}

void finish_kept_present() {
  R.last_image_kind = 1;
  R.last_image_deferred = 1;
  R.last_image_plain_aspect = R.last_image_linear = 0;
  stamp(2);
  present_finish();
  stamp(3);
}

constinit GlHost gl_host{};

// On the render thread the overlays are those the present record captured and the pacing answer the one the
// emulation thread gave when it queued the present: both belong to the emulation thread.
bool present_host_forces_draw() {
  const GlHost& host = gl_host;
  const bool rt = on_render_thread() != 0;
  const bool overlay = rt ? gl_rt.record_overlay_visible != 0 : host.osd_any_visible() != 0;
  const bool paced = rt ? gl_queued_vsync_matches.load(std::memory_order_relaxed) != 0
                        : host.present_vsync_matches_guest() != 0;
  return overlay || paced || interpolation_active() != 0;
}

namespace {

bool skip_display(int32_t x, int32_t y, int32_t w, int32_t h) {
  // A held frame is shown later, after generated ones: it must be drawn now even when nothing changed.
  if (R.redraw_countdown > 0 || R.last_present_kind != 0 || R.capture_instead_of_swap != 0) return false;
  if (R.last_present_rect[0] != x || R.last_present_rect[1] != y || R.last_present_rect[2] != w ||
      R.last_present_rect[3] != h) {
    return false;
  }
  if (present_tiles_any(R.present_tiles, x, y, w, h)) return false;
  return !present_host_forces_draw();
}

}  // namespace

uint32_t gl_present_program(int32_t sharp, int32_t chroma, int32_t scanlines, int32_t gamma) {
  const int32_t key = (sharp & 3) | (chroma != 0 ? 4 : 0) | (scanlines != 0 ? 8 : 0) | (gamma != 0 ? 16 : 0);
  uint32_t& p = R.present_variants[key];
  if (p == 0) {
    const std::string source = "#version 330\n#define CV_SHARP " + std::to_string(sharp & 3) + "\n#define CV_CHROMA " +
                               (chroma != 0 ? "1" : "0") + "\n#define CV_SCANLINE " + (scanlines != 0 ? "1" : "0") +
                               "\n#define CV_GAMMA " + (gamma != 0 ? "1" : "0") + "\n" + kGlPresentFsBody;
    p = gl_build_program(kGlFullscreenVs, source.c_str(), 0);
  }
  return p;
}

bool gl_window_size(int32_t* w, int32_t* h) {
  *w = *h = 0;
  if (R.context == nullptr || R.window == nullptr) return false;
  gl_platform().drawable_size(R.window, w, h);
  return *w > 0 && *h > 0;
}

void present_program_defaults(const float uv_rect[4], uint32_t program) {
  const uint32_t p = program != 0 ? program : R.prog_present;
  glf.UseProgram(p);
  present_uniform_int(p, "u_tex", 0);
  present_uniform_float(p, "u_gamma", 1.0f);
  present_uniform_int(p, "u_sharp", 0);
  present_uniform_int(p, "u_chroma", 0);
  present_uniform_int(p, "u_scanline", 0);
  set_vec4(p, "u_uv_rect", uv_rect);
}

void present_upload_bgra(int32_t size[2], const uint32_t* pixels, int32_t width, int32_t height) {
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (size[0] == width && size[1] == height) {
    glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  size[0] = width;
  size[1] = height;
}

void present_draw_triangle() {
  glf.BindVertexArray(R.vao_empty);
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  glf.BindVertexArray(0);
  glf.UseProgram(0);
}

void present_draw_quad(uint32_t texture, float tex_w, float tex_h, int32_t src_x, int32_t src_y, int32_t src_w,
                       int32_t src_h, int32_t linear, int32_t dst_x, int32_t dst_y, int32_t dst_w, int32_t dst_h,
                       int32_t top_down, int32_t apply_gamma, int32_t scale, uint32_t target) {
  const bool minified = present_minified(scale, src_w, src_h, dst_w, dst_h);
  glf.BindFramebuffer(GL_FRAMEBUFFER, target);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);
  glf.Viewport(dst_x, dst_y, dst_w, dst_h);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, texture);
  const GLint filter = linear != 0 || minified ? GL_LINEAR : GL_NEAREST;
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  float uv[4];
  present_uv_rect(tex_w, tex_h, src_x, src_y, src_w, src_h, scale, top_down != 0, uv);
  const bool scanlines = top_down != 0 && R.scanlines != 0 && dst_h > 0 && src_h > 0;
  const bool gamma = apply_gamma != 0 && R.post_gamma != 1.0f;
  uint32_t p = gl_present_program(minified ? 3 : 0, 0, scanlines ? 1 : 0, gamma ? 1 : 0);
  if (p == 0) p = R.prog_present;
  present_program_defaults(uv, p);
  present_uniform_float(p, "u_gamma", apply_gamma != 0 ? R.post_gamma : 1.0f);
  if (minified) {
    present_uniform_int(p, "u_sharp", 3);
    set_vec2(p, "u_tex_size", tex_w * static_cast<float>(scale), tex_h * static_cast<float>(scale));
    set_vec2(p, "u_sharp_scale", static_cast<float>(dst_w) / static_cast<float>(scale * src_w),
             static_cast<float>(dst_h) / static_cast<float>(scale * src_h));
  }
  if (scanlines) {
    present_uniform_int(p, "u_scanline", 1);
    present_uniform_float(p, "u_scanline_strength", R.scanline_strength);
    present_uniform_float(p, "u_scanline_lines", tex_h);
    present_uniform_float(p, "u_scanline_scale", static_cast<float>(dst_h) / static_cast<float>(src_h));
  }
  present_draw_triangle();
}

void present_keep_window_image() {
  int32_t w = 0, h = 0;
  if (!gl_window_size(&w, &h) || !present_size_last_image(w, h)) return;
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.last_image_fbo);
  glf.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.last_image_kind = 1;
  R.last_image_deferred = 0;
  R.last_image_plain_aspect = R.last_image_linear = 0;
}

void present_keep_source_image(uint32_t source_fbo, int32_t x, int32_t y, int32_t w, int32_t h,
                               int32_t plain_aspect, int32_t linear) {
  if (R.context == nullptr || w <= 0 || h <= 0) return;
  const int32_t s = std::max(R.internal_scale, 1);
  int32_t cw = 0, ch = 0;
  hires_capture_size(w * s, h * s, plain_aspect, &cw, &ch);
  if (!present_size_last_image(cw, ch)) return;
  const bool filtered = linear != 0 && (cw != w * s || ch != h * s);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, source_fbo);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.last_image_fbo);
  glf.BlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                      filtered ? GL_LINEAR : GL_NEAREST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.last_image_kind = 2;
  R.last_image_plain_aspect = plain_aspect != 0 ? 1 : 0;
  R.last_image_linear = linear != 0 ? 1 : 0;
}

bool present_size_last_image(int32_t w, int32_t h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (R.last_image_texture != 0 && R.last_image_width == w && R.last_image_height == h) return true;
  if (R.last_image_fbo != 0) glf.DeleteFramebuffers(1, &R.last_image_fbo);
  if (R.last_image_texture != 0) glf.DeleteTextures(1, &R.last_image_texture);
  R.last_image_fbo = 0;
  R.last_image_texture = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  if (R.last_image_texture == 0 || gl_texture_framebuffer(&R.last_image_fbo, R.last_image_texture, 0) == 0) {
    R.last_image_width = R.last_image_height = 0;
    R.last_image_kind = 0;
    return false;
  }
  R.last_image_width = w;
  R.last_image_height = h;
  return true;
}

bool present_keep_texels(uint32_t source_fbo, float tex_w, float tex_h, int32_t texels_per_unit, int32_t x,
                         int32_t y, int32_t w, int32_t h, int32_t scale) {
  // Sampling stays inside the rectangle only when a unit is `scale` texels (the half-texel inset is then half a
  // texel); past the texture's edges the source would clamp where the copy cannot.
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (R.context == nullptr || source_fbo == 0 || texels_per_unit < 1 || texels_per_unit != scale || w <= 0 ||
      h <= 0 || x < 0 || y < 0 || fx + static_cast<float>(w) > tex_w || fy + static_cast<float>(h) > tex_h) {
    return false;
  }
  // The copy keeps the source's rows where they were (a texture as tall as the source's): the kept draw then
  // computes every vertical coordinate, and so the scanlines, exactly as the source's draw does.
  const int32_t k = texels_per_unit;
  const int32_t kw = w * k, kh = static_cast<int32_t>(tex_h * static_cast<float>(k) + 0.5f);
  if (R.kept_texture == 0 || R.kept_texels[0] != kw || R.kept_texels[1] != kh) {
    // A size that could not be made once is not tried again at every present.
    if (R.kept_texture == 0 && R.kept_texels[0] == kw && R.kept_texels[1] == kh) return false;
    if (R.last_image_kind == 1 && R.last_image_deferred != 0) R.last_image_kind = 0;
    present_drop_kept();
    gl_drain_errors();
    R.kept_texture = gl_make_texture(GL_RGBA8, kw, kh, GL_RGBA, GL_UNSIGNED_BYTE);
    const bool made = R.kept_texture != 0 && glf.GetError() == GL_NO_ERROR &&
                      gl_texture_framebuffer(&R.kept_fbo, R.kept_texture, 0) != 0;
    if (!made) present_drop_kept();
    R.kept_texels[0] = kw;
    R.kept_texels[1] = kh;
    if (!made) return false;
  }
  glf.Disable(GL_SCISSOR_TEST);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, source_fbo);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.kept_fbo);
  glf.BlitFramebuffer(x * k, y * k, (x + w) * k, (y + h) * k, 0, y * k, kw, (y + h) * k, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.kept_units[0] = static_cast<float>(w);
  R.kept_units[1] = tex_h;
  R.kept_src[0] = 0;
  R.kept_src[1] = y;
  R.kept_src[2] = w;
  R.kept_src[3] = h;
  R.kept_scale = scale;
  return true;
}

void present_note_kept_draw(int32_t window_w, int32_t window_h, const GlOutputRect& r, int32_t linear) {
  R.kept_window[0] = window_w;
  R.kept_window[1] = window_h;
  R.kept_rect[0] = r.x;
  R.kept_rect[1] = r.y;
  R.kept_rect[2] = r.w;
  R.kept_rect[3] = r.h;
  R.kept_linear = linear != 0 ? 1 : 0;
  R.kept_frame[0] = 0;
}

void present_draw_kept(uint32_t target) {
  const int32_t* s = R.kept_src;
  const int32_t* r = R.kept_rect;
  if (r[2] <= 0 || r[3] <= 0) return;
  if (R.kept_frame[0] != 0) {
    draw_cpu_frame(s[2], s[3], R.kept_frame[1], (R.kept_frame[2] & 1) != 0, (R.kept_frame[2] & 2) != 0,
                   R.kept_frame[3], GlOutputRect{r[0], r[1], r[2], r[3]}, target);
    return;
  }
  present_draw_bezel(R.kept_window[0], R.kept_window[1], GlOutputRect{r[0], r[1], r[2], r[3]}, target);
  present_draw_quad(R.kept_texture, R.kept_units[0], R.kept_units[1], s[0], s[1], s[2], s[3], R.kept_linear, r[0],
                    r[1], r[2], r[3], 1, 1, R.kept_scale, target);
}

bool present_kept_to_window_copy() {
  if (R.last_image_kind != 1 || R.last_image_deferred == 0) return true;
  int32_t W = 0, H = 0;
  if (gl_window_size(&W, &H) && W == R.kept_window[0] && H == R.kept_window[1]) {
    // Drawn into the window, where it was shown, the copy is exactly the picture shown (every present draws the
    // whole window anew).
    clear_window(W, H);
    present_draw_kept(0);
    present_keep_window_image();
    return R.last_image_kind == 1 && R.last_image_deferred == 0;
  }
  // The window has another size now: the picture drawn at the size it was shown at, to be fitted.
  W = R.kept_window[0];
  H = R.kept_window[1];
  if (!present_size_last_image(W, H)) return false;
  clear_window(W, H, R.last_image_fbo);
  present_draw_kept(R.last_image_fbo);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.last_image_kind = 1;
  R.last_image_deferred = 0;
  return true;
}

void present_drop_kept() {
  if (R.kept_fbo != 0) glf.DeleteFramebuffers(1, &R.kept_fbo);
  if (R.kept_texture != 0) glf.DeleteTextures(1, &R.kept_texture);
  R.kept_fbo = R.kept_texture = 0;
  R.kept_texels[0] = R.kept_texels[1] = 0;
}

// A level change that dynamic resolution left for after the present runs now (on the thread holding the context).
void present_apply_pending_level() {
  if (R.dynres_pending == 0) return;
  const int32_t level = R.dynres_pending;
  R.dynres_pending = 0;
  dynres_switch(level);
}

namespace {

// present_display with a ready context: the skip test, or the picture drawn and finished. The GPU timeline is the
// emulation thread's ring: a present run by the render thread is not recorded there.
void present_display_drawn(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t plain_aspect) {
  flush_cpu_uploads();
  // A recent stereo pair drawn for this display area is shown in its place.
  if (present_stereo_pair(w, h)) return;
  if (skip_display(x, y, w, h)) {
    ++R.present_skips;
    ++R.probe_skips;
    if (on_render_thread() == 0) gpu_timeline_record(7, 2, static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16);
    present_latch_frame_stats();
    return;
  }
  present_latch_frame_stats();
  int32_t W = 0, H = 0;
  if (!gl_window_size(&W, &H)) return;
  const GlOutputRect out =
      present_output_rect(W, H, R.aspect_num, R.aspect_den, plain_aspect != 0, present_output_switches());
  int32_t scale = R.internal_scale, src_x = x;
  uint32_t texture = R.vram_texture, fbo = R.vram_fbo;
  float tex_w = 1024.0f, tex_h = 512.0f;
  // Texels per VRAM unit of the full-VRAM surface: the allocation's scale, or the surface scale when the content
  // fills only part of it.
  int32_t texels = R.allocated_scale;
  if (R.hires_window != 0) {
    // Window mode: the window holding the columns, else the 1x surface.
    R.window_request[0] = x;
    R.window_request[1] = x + w;
    const GlHiresWindow* win = hires_window_for(x, x + w);
    scale = win != nullptr ? R.internal_scale : R.surface_scale;
    if (win != nullptr) {
      texture = win->texture;
      fbo = win->fbo;
      tex_w = static_cast<float>(win->x1 - win->x0);
      src_x = x - win->x0;
      texels = R.internal_scale;
    }
  }
  // Temporal blending takes the picture into its history and presents it itself, mixed with the one before.
  const int32_t dirty = present_tiles_any(R.present_tiles, x, y, w, h) ? 1 : 0;
  if (blend_capture(fbo, src_x, y, w, h, linear, plain_aspect, 0, x, y, dirty) != 0) {
    present_keep_source_image(fbo, src_x, y, w, h, plain_aspect, linear);
    blend_presenter_run();
    present_tiles_clear(R.present_tiles, x, y, w, h);
    if (R.redraw_countdown > 0) --R.redraw_countdown;
    R.last_present_kind = 0;
    R.last_present_rect[0] = x;
    R.last_present_rect[1] = y;
    R.last_present_rect[2] = w;
    R.last_present_rect[3] = h;
    return;
  }
  // The quad covers a whole-window rectangle (and the bezel is left out then): only bars need the black.
  if (out.x != 0 || out.y != 0 || out.w != W || out.h != H) clear_window(W, H);
  if (texture == R.vram_texture && R.surface_scale > 0 && R.surface_scale < R.allocated_scale) {
    const float grow = static_cast<float>(R.allocated_scale) / static_cast<float>(R.surface_scale);
    tex_w *= grow;
    tex_h *= grow;
    texels = R.surface_scale;
  }
  present_draw_bezel(W, H, out);
  present_draw_quad(texture, tex_w, tex_h, src_x, y, w, h, linear, out.x, out.y, out.w, out.h, 1, 1, scale);
  // A copy of the shown texels lets present_hold_last draw the picture again without a copy of the whole window;
  // a source the copy cannot stand in for has the window copied.
  const bool kept = present_keep_texels(fbo, tex_w, tex_h, texels, src_x, y, w, h, scale);
  if (kept) present_note_kept_draw(W, H, out, linear);
  present_note_mask_source(fbo, src_x, y, w, h);
  present_probe_record(0, x, y, w, h, out);
  if (on_render_thread() == 0) gpu_timeline_record(6, 2, static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16);
  if (kept) finish_kept_present();
  else finish_drawn_present();
  present_tiles_clear(R.present_tiles, x, y, w, h);
  count_drawn_present(0);
  R.last_present_rect[0] = x;
  R.last_present_rect[1] = y;
  R.last_present_rect[2] = w;
  R.last_present_rect[3] = h;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + w, 1024) - 1, y1 = std::min(y + h, 512) - 1;
  if (x0 <= x1 && y0 <= y1) gl_log_coherence(8, x0, y0, x1, y1);
}

}  // namespace

void present_display(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t plain_aspect) {
  // The display area is the emulation thread's: the render thread runs the present with the area queued.
  if (on_render_thread() == 0) {
    DisplayInfo d{};
    gpu_display_info(&d);
    R.present_area[0] = x - d.display_x;
    R.present_area[1] = y - d.display_y;
    R.present_area[2] = w;
    R.present_area[3] = h;
  }
  if (gl_should_queue()) {
    const int32_t args[6] = {x, y, w, h, linear, plain_aspect};
    if (queue_present(31, 6, args) != 0) return;
    gl_acquire_named("present_display");
  }
  if (R.context != nullptr && R.ready) present_display_drawn(x, y, w, h, linear, plain_aspect);
  present_apply_pending_level();
}

void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t linear, int32_t plain_aspect,
             int32_t crop_width) {
  gl_acquire_named("present");
  int32_t W = 0, H = 0;
  if (!R.ready || !gl_window_size(&W, &H)) return;
  blend_history_reset();
  clear_window(W, H);
  const PresentOutputSwitches sw = present_output_switches();
  GlOutputRect out = present_output_rect(W, H, R.aspect_num, R.aspect_den, plain_aspect != 0, sw);
  if (!sw.fill_screen) out = present_short_frame_rect(out, height);
  if (crop_width > 0 && crop_width < width) {
    out.w = std::max<int32_t>(1, static_cast<int32_t>(int64_t{out.w} * crop_width / width));
  }
  const int32_t mode = linear == 0 ? -1 : R.fmv_filter - 1;
  const bool sized = width > 0 && height > 0 && pixels != nullptr;
  if (sized) {
    glf.ActiveTexture(GL_TEXTURE0);
    glf.BindTexture(GL_TEXTURE_2D, R.present_upload_texture);
    present_upload_bgra(R.upload_size, pixels, width, height);
  }
  const bool chroma = R.fmv_chroma != 0 && R.d24_present != 0 && sized;
  if (chroma) ++R.chroma_frames;
  draw_cpu_frame(width, height, mode, sized, chroma, crop_width, out, 0);
  present_probe_record(2, 0, 0, width, height, out);
  // The frame stays in the upload texture until the next one: present_hold_last draws it again from there.
  present_note_kept_draw(W, H, out, linear);
  R.kept_src[0] = R.kept_src[1] = 0;
  R.kept_src[2] = width;
  R.kept_src[3] = height;
  R.kept_frame[0] = 1;
  R.kept_frame[1] = mode;
  R.kept_frame[2] = (sized ? 1 : 0) | (chroma ? 2 : 0);
  R.kept_frame[3] = crop_width;
  finish_kept_present();
  count_drawn_present(2);
}

void present_blank() {
  gl_acquire_named("present_blank");
  int32_t W = 0, H = 0;
  if (!R.ready || !gl_window_size(&W, &H)) return;
  blend_history_reset();
  clear_window(W, H);
  present_probe_record(3, 0, 0, 0, 0, GlOutputRect{0, 0, W, H});
  // Held again, a blank is the black window: nothing to copy.
  present_note_kept_draw(W, H, GlOutputRect{0, 0, 0, 0}, 0);
  finish_kept_present();
  count_drawn_present(3);
}

int32_t present_hold_last() {
  gl_acquire_named("present_hold_last");
  int32_t W = 0, H = 0;
  if (!R.ready || !gl_window_size(&W, &H)) return 0;
  // The kept picture is drawn again as it was; into a window of another size it is fitted as a window copy.
  const bool deferred = R.last_image_kind == 1 && R.last_image_deferred != 0;
  if (deferred && (W != R.kept_window[0] || H != R.kept_window[1])) present_kept_to_window_copy();
  const bool kept = R.last_image_kind == 1 && R.last_image_deferred != 0;
  if (R.last_image_kind == 0 || (!kept && R.last_image_texture == 0)) return 0;
  clear_window(W, H);
  const int32_t iw = R.last_image_width, ih = R.last_image_height;
  if (kept) {
    present_draw_kept(0);
  } else if (R.last_image_kind == 1) {
    GlOutputRect r{0, 0, W, H};
    const int64_t a = int64_t{iw} * H, b = int64_t{ih} * W;
    if (a < b) {
      r.w = std::max<int32_t>(1, static_cast<int32_t>(a / ih));
      r.x = (W - r.w) / 2;
    } else if (a > b) {
      r.h = std::max<int32_t>(1, static_cast<int32_t>(b / iw));
      r.y = (H - r.h) / 2;
    }
    present_draw_quad(R.last_image_texture, static_cast<float>(iw), static_cast<float>(ih), 0, 0, iw, ih, 0, r.x,
                      r.y, r.w, r.h, 0, 0, 1);
  } else {
    const GlOutputRect r = present_output_rect(W, H, R.aspect_num, R.aspect_den, R.last_image_plain_aspect != 0,
                                               present_output_switches());
    present_draw_quad(R.last_image_texture, static_cast<float>(iw), static_cast<float>(ih), 0, 0, iw, ih,
                      R.last_image_linear, r.x, r.y, r.w, r.h, 1, 1, 1);
    present_keep_window_image();
  }
  gpu_timeline_record(6, 4, 0);
  latency_stamp(2);
  present_finish();
  latency_stamp(3);
  ++R.presents;
  return 1;
}

void invalidate_present() {
  gl_acquire_named("invalidate_present");
  for (uint64_t& row : R.present_tiles) row = ~0ull;
  R.last_present_kind = -1;
  R.redraw_countdown = 8;
  R.last_image_kind = 0;
  blend_history_reset();
}

void present_tiles_update(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t set) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  if (set != 0) {
    gl_set_present_tiles(x0, y0, x1, y1);
    ++R.tile_writes;
  } else {
    present_tiles_clear(R.present_tiles, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  }
}

void present_draw_bezel(int32_t W, int32_t H, const GlOutputRect& r, uint32_t target) {
  if (R.bezel_texture == 0 || W <= 0 || H <= 0) return;
  if (r.x == 0 && r.y == 0 && r.w == W && r.h == H) return;
  glf.BindFramebuffer(GL_FRAMEBUFFER, target);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_BLEND);
  glf.Viewport(0, 0, W, H);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, R.bezel_texture);
  // The bezel's first row is its top; the window's top edge takes texture row 0.
  const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  present_program_defaults(uv);
  present_draw_triangle();
}
