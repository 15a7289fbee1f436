// The post-effect runner: each enabled slot's passes drawn in a chain over the presented picture, the last pass
// onto the window itself. Programs, targets and downscale copies are made at first use and kept; per frame only
// uniforms, the optional source copy and blits are issued. The glow mask comes from the drawn frame's stencil
// (bit value 2, set by 3D and additively blended primitives while the mask is in demand).
#include "render_gl/present/post_effects.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/post_preset.h"

namespace {

// Draws the enabled post effects over the finished picture in the window. A present first notes
// which surface its picture came from; run_post_effects then clips the rectangle, loads presets on
// demand, builds the shared glow mask if a slot reads it, and runs each slot's passes through
// run_slot. All of it works on the one state P, whose zero GL names mean "not made yet" and whose
// stored sizes decide when a texture is made again. The settings functions below change the
// options and work out whether drawing must record the mask at all.
GlRenderer& R = gl_renderer;

// Slots run in index order, each on what the earlier ones left in the window, so antialiasing also
// sees the bloom and the loaded shader's result.
constexpr int kSlots = 4;
// Slot 1 has no name because its preset comes from the file named in R.post_shader.
constexpr const char* kSlotNames[kSlots] = {"bloom", nullptr, "fxaa", "fxaa_hq"};
// Uniform locations of a pass: u_rcp, u_size, u_org, u_uv_rect, four samplers, eight uniforms.
constexpr int kLocRcp = 0, kLocSize = 1, kLocOrg = 2, kLocUvRect = 3, kLocSampler = 4, kLocUniform = 8;

// The GL side of one pass. The sizes are those the textures were last made with; a mismatch with
// the size wanted now is what triggers a new image.
struct PostPassGl {
  uint32_t program;
  int32_t loc[16];
  uint32_t target_texture, target_fbo, down_texture, down_fbo;
  int32_t down_w, down_h, target_w, target_h;
};

// `failed` is sticky: a slot that did not load or compile is not tried again until post_shader
// resets slot 1 or post_effects_reset clears everything.
struct PostEffectSlot {
  PostEffectPreset preset;
  int32_t loaded, failed;
  PostPassGl gl[kPostMaxPasses];
};

// A view's mask texture together with the key it was made for: the surface's renderbuffer and its
// size.
struct ViewMaskGl {
  uint32_t renderbuffer, texture, fbo;
  int32_t width, height;
};

struct PostState {
  PostEffectSlot slots[kSlots];
  uint8_t override_taken;
  // PSX_BLOOM, read once: -1 unread, 0 unset or empty, 1 set (its number in bloom_env).
  int8_t bloom_env_state = -1;
  float bloom_env = 0.0f;
  // Written into the bloom preset's u_thr before each run, so this value counts and not the one in
  // the preset's text.
  float threshold = 0.55f;
  uint64_t bloom_runs, aa_runs, reused;
  uint32_t source_texture, source_fbo;
  int32_t source_w, source_h;
  uint32_t mask_texture, mask_fbo;
  // mask_valid stays set after a build, which lets a later run that builds no mask use the last
  // one.
  int32_t mask_w, mask_h, mask_valid;
  ViewMaskGl views[2];
  uint32_t fill_program, resample_program;
  int32_t fill_uv, fill_v, resample_uv, resample_s, resample_src, resample_dst;
  // Filled by the two note functions before the effects run, and dropped by run_post_effects on
  // every way out.
  PostMaskRequest request;
};

PostState P{};

const char* const kMaskFillFs = R"(#version 330
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Nearest resampling of a view's mask rectangle onto the window mask (row y0 of the source is the picture's top).
const char* const kMaskResampleFs = R"(#version 330
uniform sampler2D u_s;
uniform vec4 u_src;
uniform vec4 u_dst;
out vec4 o;
void main() {
  vec2 f = gl_FragCoord.xy;
  float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);
  float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);
  o = vec4(texelFetch(u_s, ivec2(int(sx), int(sy)), 0).r);
}
)";

// Formats: -1 is one 8-bit channel for masks, 1 is half-float colour, anything else 8-bit colour.
// An existing name is kept and only its image is replaced, so framebuffers that hold the texture
// stay attached; the new contents are undefined until drawn.
void make_post_texture(uint32_t* texture, int32_t width, int32_t height, int32_t format, int nearest) {
  if (*texture == 0) glf.GenTextures(1, texture);
  glf.BindTexture(GL_TEXTURE_2D, *texture);
  if (format == -1) {
    glf.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  } else if (format == 1) {
    glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  } else {
    glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  // Clamping makes blur and edge taps past the border repeat the edge pixel instead of wrapping to
  // the other side.
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glf.BindTexture(GL_TEXTURE_2D, 0);
}

// Attaches `texture` (and a depth-stencil renderbuffer) to `fbo`, made when 0.
void attach(uint32_t* fbo, uint32_t texture, uint32_t renderbuffer = 0) {
  if (*fbo == 0) glf.GenFramebuffers(1, fbo);
  glf.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glf.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (renderbuffer != 0) {
    glf.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  }
}

void draw_triangle(uint32_t program, int32_t uv_location) {
  glf.UseProgram(program);
  glf.Uniform4f(uv_location, 0.0f, 1.0f, 1.0f, 0.0f);
  // No vertex buffer is used, but a core profile still needs a vertex array bound to draw. It and
  // the program stay bound afterwards; run_slot unbinds both when its chain ends.
  glf.BindVertexArray(R.vao_empty);
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
}

void delete_pass_objects(PostPassGl& g) {
  // Without a ready context no GL call is made and the names are only forgotten.
  if (R.context != nullptr && R.ready) {
    if (g.program != 0 && glf.DeleteProgram != nullptr) glf.DeleteProgram(g.program);
    if (g.target_fbo != 0) glf.DeleteFramebuffers(1, &g.target_fbo);
    if (g.target_texture != 0) glf.DeleteTextures(1, &g.target_texture);
    if (g.down_fbo != 0) glf.DeleteFramebuffers(1, &g.down_fbo);
    if (g.down_texture != 0) glf.DeleteTextures(1, &g.down_texture);
  }
  g = PostPassGl{};
}

bool mask_programs_ready() {
  if (P.fill_program != 0 && P.resample_program != 0) return true;
  // Each program is built only while its name is 0, so a retry keeps a resample program that
  // already exists.
  if (P.fill_program == 0) P.fill_program = gl_build_program(kGlFullscreenVs, kMaskFillFs, 0);
  if (P.resample_program == 0) P.resample_program = gl_build_program(kGlFullscreenVs, kMaskResampleFs, 0);
  if (P.fill_program == 0 || P.resample_program == 0) {
    // Forgotten and tried again at the next run; the slots that need the mask wait meanwhile.
    if (P.fill_program != 0 && glf.DeleteProgram != nullptr) glf.DeleteProgram(P.fill_program);
    P.fill_program = 0;
    return false;
  }
  P.fill_uv = glf.GetUniformLocation(P.fill_program, "u_uv_rect");
  P.fill_v = glf.GetUniformLocation(P.fill_program, "u_v");
  P.resample_uv = glf.GetUniformLocation(P.resample_program, "u_uv_rect");
  P.resample_s = glf.GetUniformLocation(P.resample_program, "u_s");
  P.resample_src = glf.GetUniformLocation(P.resample_program, "u_src");
  P.resample_dst = glf.GetUniformLocation(P.resample_program, "u_dst");
  return true;
}

// The view's mask: 1 where the drawing set stencil bit value 2 inside the source rect, 0 elsewhere in it.
void render_view_mask(int v, const PostMaskView& view) {
  ViewMaskGl& m = P.views[v];
  // The surface's own depth-stencil buffer is attached beside a mask texture of the same size, so
  // the stencil test below sees what the frame's drawing wrote. Another renderbuffer or size needs
  // a new pairing.
  if (m.renderbuffer != view.renderbuffer || m.width != view.width || m.height != view.height) {
    make_post_texture(&m.texture, view.width, view.height, -1, 1);
    attach(&m.fbo, m.texture, view.renderbuffer);
    m.renderbuffer = view.renderbuffer;
    m.width = view.width;
    m.height = view.height;
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, m.fbo);
  glf.Viewport(view.x0, view.y0, view.x1 - view.x0, view.y1 - view.y0);
  glf.UseProgram(P.fill_program);
  // The rectangle is first filled with 0 while the stencil test is off, then with 1 where the
  // stencil matches. Drawing the zeros, rather than clearing, confines them to the viewport.
  glf.Uniform1f(P.fill_v, 0.0f);
  draw_triangle(P.fill_program, P.fill_uv);
  glf.Enable(GL_STENCIL_TEST);
  // Only bit value 2 is compared: stencil 2 and 3 pass, 0 and 1 do not.
  glf.StencilFunc(GL_EQUAL, 2, 2);
  // The stencil is left as it was, so this pass only reads what the drawing stored.
  glf.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glf.UseProgram(P.fill_program);
  glf.Uniform1f(P.fill_v, 1.0f);
  draw_triangle(P.fill_program, P.fill_uv);
  glf.Disable(GL_STENCIL_TEST);
}

// Maps window pixels back to mask texels, flipping vertically. With 640 texels across 1280 pixels,
// column 101 (centre 101.5) reads texel 50; with 480 rows over 720, the bottom window row reads
// row 479.
void resample_view(int v, const PostMaskView& view, int32_t x, int32_t w, int32_t ch) {
  glf.Viewport(x, 0, w, ch);
  glf.UseProgram(P.resample_program);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, P.views[v].texture);
  glf.Uniform1i(P.resample_s, 0);
  glf.Uniform4f(P.resample_src, static_cast<float>(view.x0), static_cast<float>(view.y0), static_cast<float>(view.x1),
                static_cast<float>(view.y1));
  // The shader takes these as left edge, width and height; it does not use the fourth value.
  glf.Uniform4f(P.resample_dst, static_cast<float>(x), static_cast<float>(w), static_cast<float>(ch), 0.0f);
  draw_triangle(P.resample_program, P.resample_uv);
}

// Whether a mask is available for this run (decided by the first slot that reads it).
bool decide_mask(int32_t build_mask, int32_t cw, int32_t ch) {
  if (!mask_programs_ready()) return false;
  if (P.mask_w != cw || P.mask_h != ch) {
    make_post_texture(&P.mask_texture, cw, ch, -1, 1);
    attach(&P.mask_fbo, P.mask_texture);
    P.mask_w = cw;
    P.mask_h = ch;
    // The new image has undefined contents, so the mask from before the resize no longer counts.
    P.mask_valid = 0;
  }
  // Needs both the caller's wish and a noted source; otherwise the last valid mask is used, if
  // there is one.
  if (build_mask && P.request.pending) {
    render_view_mask(0, P.request.view0);
    if (P.request.second_view) render_view_mask(1, P.request.view1);
    glf.BindFramebuffer(GL_FRAMEBUFFER, P.mask_fbo);
    resample_view(0, P.request.view0, 0, cw, ch);
    // The second view is drawn after the first and replaces its columns. For an offset of 53 and a
    // width of 320 in a picture 426 wide, a 1280 pixel window gets columns 159 up to 1121.
    if (P.request.second_view) {
      const int32_t xa = static_cast<int32_t>(std::lround(P.request.start * static_cast<float>(cw)));
      const int32_t xb = static_cast<int32_t>(std::lround(P.request.end * static_cast<float>(cw)));
      if (xb > xa) resample_view(1, P.request.view1, xa, xb - xa, ch);
    }
    P.mask_valid = 1;
    return true;
  }
  return P.mask_valid != 0;
}

// The pass's program: the preamble, one sampler line per input, then the pass's text.
bool build_pass_program(const PostEffectPass& pass, PostPassGl& g) {
  std::string source;
  source.reserve(std::strlen(pass.shader) + 64 * static_cast<size_t>(pass.input_count) + 512);
  source = "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";
  // Samplers are declared here from the preset's input names, so a pass's text must not declare
  // them again.
  for (int j = 0; j < pass.input_count; ++j) source += std::string("uniform sampler2D ") + pass.inputs[j].sampler + ";\n";
  source += pass.shader;
  g.program = gl_build_program(kGlFullscreenVs, source.c_str(), 0);
  if (g.program == 0) return false;
  const char* fixed[4] = {"u_rcp", "u_size", "u_org", "u_uv_rect"};
  for (int i = 0; i < 4; ++i) g.loc[i] = glf.GetUniformLocation(g.program, fixed[i]);
  // Slots past the declared inputs get -1. GL also returns -1 for a uniform the shader does not
  // use, and setting location -1 does nothing.
  for (int j = 0; j < 4; ++j) g.loc[kLocSampler + j] = j < pass.input_count ? glf.GetUniformLocation(g.program, pass.inputs[j].sampler) : -1;
  for (int j = 0; j < 8; ++j) g.loc[kLocUniform + j] = j < pass.uniform_count ? glf.GetUniformLocation(g.program, pass.uniforms[j].name) : -1;
  return true;
}

// Runs one slot's passes; false when a pass did not compile (the slot is then off).
bool run_slot(PostEffectSlot& slot, int32_t real_frame, int32_t x0, int32_t y0, int32_t cw, int32_t ch) {
  PostEffectPreset& preset = slot.preset;
  bool source_copied = false;
  const int last = preset.pass_count - 1;
  for (int k = 0; k <= last; ++k) {
    const PostEffectPass& pass = preset.passes[k];
    PostPassGl& g = slot.gl[k];
    // Compiled at first use. A failure turns off the whole slot, since later passes would read a
    // target that was not drawn.
    if (g.program == 0 && !build_pass_program(pass, g)) {
      std::printf("corvaline: post effect '%s' pass '%s' did not compile; effect off\n", preset.name, pass.name);
      std::fflush(stdout);
      slot.failed = 1;
      return false;
    }
    int32_t tw = cw, th = ch;
    if (k != last) {
      // The size is cut down to whole pixels but never below 1: scale 0.25 of 1366 gives 341.
      tw = std::max(1, static_cast<int32_t>(pass.scale * static_cast<float>(cw)));
      th = std::max(1, static_cast<int32_t>(pass.scale * static_cast<float>(ch)));
      // A generated frame may keep this pass's result from an earlier frame, but only if the
      // target exists at exactly this size; after a resize the pass is drawn again. Later passes
      // then read the kept texture as usual.
      if (!real_frame && pass.generated == 1 && g.target_fbo != 0 && g.target_w == tw && g.target_h == th) {
        ++P.reused;
        continue;
      }
      if (g.target_w != tw || g.target_h != th) {
        make_post_texture(&g.target_texture, tw, th, pass.format == 1 ? 1 : 0, pass.filter == 1);
        attach(&g.target_fbo, g.target_texture);
        g.target_w = tw;
        g.target_h = th;
      }
    }
    for (int j = 0; j < pass.input_count; ++j) {
      const int32_t src = pass.inputs[j].source;
      // The window cannot be sampled directly, so it is copied, once per slot however many passes
      // read it. The flag is local to this call, so the next slot copies again and sees this
      // slot's output.
      if (src == kPostSource && !source_copied) {
        if (P.source_texture == 0 || P.source_w != cw || P.source_h != ch) {
          make_post_texture(&P.source_texture, cw, ch, 0, 0);
          attach(&P.source_fbo, P.source_texture);
          P.source_w = cw;
          P.source_h = ch;
        }
        glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, P.source_fbo);
        glf.BlitFramebuffer(x0, y0, x0 + cw, y0 + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        source_copied = true;
      } else if (src == kPostSourceDown) {
        // This copy belongs to the pass and has the pass's target size; the linear blit does the
        // scaling, so no full-size copy is needed.
        if (g.down_w != tw || g.down_h != th) {
          make_post_texture(&g.down_texture, tw, th, 0, 0);
          attach(&g.down_fbo, g.down_texture);
          g.down_w = tw;
          g.down_h = th;
        }
        glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
        glf.BlitFramebuffer(x0, y0, x0 + cw, y0 + ch, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      }
    }
    // The last pass covers just the picture's rectangle of the window, whatever scale its preset
    // gives; earlier passes fill their own targets.
    if (k == last) {
      glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
      glf.Viewport(x0, y0, cw, ch);
    } else {
      glf.BindFramebuffer(GL_FRAMEBUFFER, g.target_fbo);
      glf.Viewport(0, 0, tw, th);
    }
    glf.UseProgram(g.program);
    for (int j = 0; j < pass.input_count; ++j) {
      const int32_t src = pass.inputs[j].source;
      uint32_t texture = 0;
      // An input that is a pass number must name an earlier pass; other numbers leave texture 0
      // bound.
      if (src == kPostSource) texture = P.source_texture;
      else if (src == kPostMask) texture = P.mask_texture;
      else if (src == kPostSourceDown) texture = g.down_texture;
      else if (src >= 0 && src < k) texture = slot.gl[src].target_texture;
      glf.ActiveTexture(GL_TEXTURE0 + static_cast<uint32_t>(j));
      glf.BindTexture(GL_TEXTURE_2D, texture);
      glf.Uniform1i(g.loc[kLocSampler + j], j);
    }
    glf.ActiveTexture(GL_TEXTURE0);
    // Both sizes describe the target being drawn, not the input, so a shader stepping by u_rcp
    // moves one output pixel.
    glf.Uniform2f(g.loc[kLocRcp], 1.0f / static_cast<float>(tw), 1.0f / static_cast<float>(th));
    glf.Uniform2f(g.loc[kLocSize], static_cast<float>(tw), static_cast<float>(th));
    glf.Uniform2i(g.loc[kLocOrg], k == last ? x0 : 0, k == last ? y0 : 0);
    for (int j = 0; j < pass.uniform_count; ++j) {
      const int32_t loc = g.loc[kLocUniform + j];
      if (loc < 0) continue;
      const float* v = pass.uniforms[j].value;
      switch (pass.uniforms[j].count) {
        case 1: glf.Uniform1f(loc, v[0]); break;
        case 2: glf.Uniform2f(loc, v[0], v[1]); break;
        case 3: glf.Uniform3f(loc, v[0], v[1], v[2]); break;
        default: glf.Uniform4f(loc, v[0], v[1], v[2], v[3]); break;
      }
    }
    if (pass.blend == 1) {
      // Screen: the glow lifts the picture toward white and never darkens it; the window's alpha stays.
      glf.Enable(GL_BLEND);
      glf.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      // Colour becomes source + window * (1 - source): glow 0.5 over 0.6 gives 0.8.
      glf.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    }
    draw_triangle(g.program, g.loc[kLocUvRect]);
    if (pass.blend == 1) glf.Disable(GL_BLEND);
  }
  // Units are cleared from 3 down so that unit 0 is the active one afterwards.
  for (uint32_t unit : {3u, 2u, 1u, 0u}) {
    glf.ActiveTexture(GL_TEXTURE0 + unit);
    glf.BindTexture(GL_TEXTURE_2D, 0);
  }
  glf.BindVertexArray(0);
  glf.UseProgram(0);
  return true;
}

bool slot_enabled(int i, int32_t real_frame) {
  switch (i) {
    case 0: return R.bloom > 0.0f;
    case 1: return !R.post_shader.empty();
    // Antialiasing runs on real frames only; bloom and the loaded shader also run on generated
    // ones.
    case 2: return real_frame != 0 && R.post_aa == 1;
    default: return real_frame != 0 && R.post_aa == 2;
  }
}

void drop_request() {
  P.request.pending = 0;
  P.request.second_view = 0;
}

// The depth-stencil renderbuffer, colour texture and source-unit size of a surface's framebuffer.
bool surface_of(uint32_t framebuffer, uint32_t* renderbuffer, uint32_t* texture, float* units_w, float* units_h) {
  if (framebuffer == 0) return false;
  // When the surface is drawn at a lower scale than it was allocated for, its texture spans more
  // source units: drawn at 2 and allocated at 4, it counts as 2048 x 1024 units.
  if (framebuffer == R.vram_fbo) {
    const float grow = R.surface_scale > 0 && R.surface_scale < R.allocated_scale
                           ? static_cast<float>(R.allocated_scale) / static_cast<float>(R.surface_scale)
                           : 1.0f;
    *renderbuffer = R.vram_depth_stencil;
    *texture = R.vram_texture;
    *units_w = 1024.0f * grow;
    *units_h = 512.0f * grow;
    return true;
  }
  for (int i = 0; i < R.window_count && i < 4; ++i) {
    const GlHiresWindow& win = R.windows[i];
    if (win.fbo != framebuffer) continue;
    *renderbuffer = win.renderbuffer;
    *texture = win.texture;
    *units_w = static_cast<float>(win.x1 - win.x0);
    *units_h = 512.0f;
    return true;
  }
  for (const GlWideSurface& w : R.wide) {
    if (w.fbo != framebuffer) continue;
    const int32_t s = R.internal_scale;
    // The same correction for a wide surface whose own scale is above the internal one.
    const float ratio = s > 0 && w.scale > s ? static_cast<float>(w.scale) / static_cast<float>(s) : 1.0f;
    *renderbuffer = w.renderbuffer;
    *texture = w.texture;
    *units_w = static_cast<float>(R.wide_width) * ratio;
    *units_h = 512.0f * ratio;
    return true;
  }
  return false;
}

bool note_view(PostMaskView* view, uint32_t framebuffer, int32_t x, int32_t y, int32_t w, int32_t h) {
  uint32_t renderbuffer = 0, texture = 0;
  float units_w = 0.0f, units_h = 0.0f;
  if (!surface_of(framebuffer, &renderbuffer, &texture, &units_w, &units_h) || renderbuffer == 0 || texture == 0) {
    return false;
  }
  GLint width = 0, height = 0;
  // The size is asked of GL, so it matches the real image. The active unit is left with no 2D
  // texture bound.
  glf.BindTexture(GL_TEXTURE_2D, texture);
  glf.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glf.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  if (width <= 0 || height <= 0) return false;
  int32_t rect[4];
  post_mask_texels(width, height, units_w, units_h, x, y, w, h, rect);
  *view = PostMaskView{renderbuffer, width, height, rect[0], rect[1], rect[2], rect[3]};
  return true;
}

}  // namespace

void post_mask_texels(int32_t width, int32_t height, float units_w, float units_h, int32_t x, int32_t y, int32_t w,
                      int32_t h, int32_t out[4]) {
  // Both edges are scaled and rounded on their own, so neighbouring rectangles meet without gap or
  // overlap. At 1.5 texels a unit, x 1 with width 3 gives texels 2 up to 6.
  const double sx = width / static_cast<double>(units_w), sy = height / static_cast<double>(units_h);
  out[0] = static_cast<int32_t>(std::lround(x * sx));
  out[1] = static_cast<int32_t>(std::lround(y * sy));
  out[2] = static_cast<int32_t>(std::lround((x + w) * sx));
  out[3] = static_cast<int32_t>(std::lround((y + h) * sy));
}

const PostMaskRequest& post_mask_request() { return P.request; }

bool post_effects_enabled() { return R.bloom > 0.0f || !R.post_shader.empty() || R.post_aa == 1 || R.post_aa == 2; }

void present_note_mask_source(uint32_t framebuffer, int32_t x, int32_t y, int32_t w, int32_t h) {
  // A new note discards both views of the earlier one, so this must come before
  // wide_note_inner_source, which adds the second view.
  drop_request();
  if (R.post_mask_demand == 0 || R.context == nullptr) return;
  if (note_view(&P.request.view0, framebuffer, x, y, w, h)) P.request.pending = 1;
}

void wide_note_inner_source(uint32_t framebuffer, int32_t x, int32_t y, int32_t w, int32_t h, int32_t offset,
                            int32_t width) {
  P.request.second_view = 0;
  if (width <= 0 || R.post_mask_demand == 0 || R.context == nullptr) return;
  if (!note_view(&P.request.view1, framebuffer, x, y, w, h)) return;
  // The place is kept as fractions of the picture's width, because the window size is known only
  // when the mask is built.
  P.request.start = static_cast<float>(offset) / static_cast<float>(width);
  P.request.end = static_cast<float>(w + offset) / static_cast<float>(width);
  P.request.second_view = 1;
}

// Returns 1 when the preset is ready, loading it on the first call. A failure is printed once and
// remembered, so a bad file is not read and reported again each frame.
int32_t load_post_effect(int32_t slot) {
  if (slot < 0 || slot >= kSlots) return 0;
  PostEffectSlot& s = P.slots[slot];
  if (s.failed) return 0;
  if (s.loaded) return 1;
  char error[256] = {};
  int32_t ok = 0;
  if (slot == 1) {
    ok = load_post_effect_file(R.post_shader.c_str(), &s.preset, error, sizeof error);
  } else {
    ok = parse_post_effect_preset(builtin_preset_text(kSlotNames[slot]), kSlotNames[slot], builtin_shader_loader,
                                  nullptr, &s.preset, error, sizeof error);
  }
  if (ok) {
    s.loaded = 1;
    if (slot == 1) {
      std::printf("corvaline: post shader '%s' (%d passes%s)\n", R.post_shader.c_str(), s.preset.pass_count,
                  s.preset.uses_mask ? ", mask" : "");
      std::fflush(stdout);
    }
    return 1;
  }
  std::printf("corvaline: post effect '%s' not loaded: %s\n", slot == 1 ? R.post_shader.c_str() : "built-in", error);
  std::fflush(stdout);
  s.failed = 1;
  return 0;
}

void run_post_effects(int32_t build_mask, int32_t real_frame, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!R.ready || R.context == nullptr) {
    drop_request();
    return;
  }
  int32_t W = 0, H = 0;
  // The early exits drop the request as well, so a source noted for this present cannot serve a
  // later one.
  if (!gl_window_size(&W, &H)) {
    drop_request();
    return;
  }
  // Clips the rectangle to the window: x -10 with width 100 becomes x 0 with width 90, and a
  // window 80 wide cuts that to 80. Anything under 8 pixels either way is skipped.
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t wc = w + std::min(x, 0), hc = h + std::min(y, 0);
  const int32_t cw = x0 + wc <= W ? wc : W - x0, ch = y0 + hc <= H ? hc : H - y0;
  if (cw < 8 || ch < 8) {
    drop_request();
    return;
  }
  // These switches and the viewport are put back at the end, whatever the passes did. The
  // framebuffer is not restored: the window is left bound.
  const GLboolean blend = glf.IsEnabled(GL_BLEND), depth = glf.IsEnabled(GL_DEPTH_TEST),
                  scissor = glf.IsEnabled(GL_SCISSOR_TEST), stencil = glf.IsEnabled(GL_STENCIL_TEST);
  GLint viewport[4] = {};
  glf.GetIntegerv(GL_VIEWPORT, viewport);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_DEPTH_TEST);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_STENCIL_TEST);
  int mask = -1;  // undecided
  for (int i = 0; i < kSlots; ++i) {
    if (!slot_enabled(i, real_frame) || load_post_effect(i) != 1) continue;
    PostEffectSlot& slot = P.slots[i];
    if (slot.preset.uses_mask) {
      // Decided once per run and shared by the slots that read it; without a mask such slots are
      // skipped and the others still run.
      if (mask < 0) mask = decide_mask(build_mask, cw, ch) ? 1 : 0;
      if (mask == 0) continue;
    }
    // Written into the preset on each run, so a new strength or threshold takes effect without
    // loading or compiling again.
    if (i == 0) {
      const float strength = R.bloom, threshold = P.threshold;
      post_effect_set_uniform(&slot.preset, "u_strength", 1, &strength);
      post_effect_set_uniform(&slot.preset, "u_thr", 1, &threshold);
    }
    if (!run_slot(slot, real_frame, x0, y0, cw, ch)) continue;
    // Slot 1 adds to neither counter.
    if (i == 0) ++P.bloom_runs;
    else if (i >= 2) ++P.aa_runs;
  }
  drop_request();
  if (blend) glf.Enable(GL_BLEND);
  if (depth) glf.Enable(GL_DEPTH_TEST);
  if (scissor) glf.Enable(GL_SCISSOR_TEST);
  if (stencil) glf.Enable(GL_STENCIL_TEST);
  glf.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.ActiveTexture(GL_TEXTURE0);
}

// ---- settings (the gate first: their GL work runs while the render thread is parked) ----

namespace {

// Bloom always asks for the mask; the other effects do so only when their preset is loaded and
// reads it. Callers must therefore load a new preset before calling this.
void recompute_mask_demand() {
  bool demand = R.bloom > 0.0f;
  if (!demand && !R.post_shader.empty() && P.slots[1].loaded && P.slots[1].preset.uses_mask) demand = true;
  if (!demand && (R.post_aa == 1 || R.post_aa == 2)) {
    const PostEffectSlot& s = P.slots[R.post_aa == 1 ? 2 : 3];
    demand = s.loaded && s.preset.uses_mask;
  }
  const uint8_t v = demand ? 1 : 0;
  // The follow-up call is made only when the demand flips.
  if (v == R.post_mask_demand) return;
  R.post_mask_demand = v;
  gl_update_wants_pgxp();
}

// NaN is caught first because it fails both comparisons and would be returned unchanged.
float clamp_bloom(float v) { return std::isnan(v) ? 0.0f : v < 0.0f ? 0.0f : v > 2.0f ? 2.0f : v; }

}  // namespace

void post_aa(int32_t mode) {
  gl_acquire_named("post_aa");
  // A mode outside 0 to 2 turns antialiasing off.
  R.post_aa = mode >= 0 && mode <= 2 ? mode : 0;
}

int32_t get_post_aa() {
  gl_acquire_named("post_aa");
  return R.post_aa;
}

uint64_t post_aa_stats() {
  gl_acquire_named("post_aa_stats");
  return P.aa_runs;
}

double post_aa_gpu_us() { return 0.0; }

void set_bloom(float amount) {
  gl_acquire_named("set_bloom");
  // The port settings' bloom reaches the renderer through PSX_BLOOM, which wins over what the caller passes
  // (text that is not a number reads as 0).
  if (P.bloom_env_state < 0) {
    // The environment is read on the first call only; later changes to the variable have no effect
    // until post_effects_reset.
    const char* v = std::getenv("PSX_BLOOM");
    P.bloom_env_state = v != nullptr && v[0] != '\0' ? 1 : 0;
    if (P.bloom_env_state == 1) P.bloom_env = std::strtof(v, nullptr);
  }
  if (P.bloom_env_state == 1) amount = P.bloom_env;
  R.bloom = clamp_bloom(amount);
  recompute_mask_demand();
}

float get_bloom() { return R.bloom; }

void bloom_debug(float strength, float threshold, int32_t /*timing*/, BloomDebugStats* stats) {
  gl_acquire_named("bloom_debug");
  // Out-of-range values are ignored here, not clamped, so a caller can pass a negative strength to
  // change only the threshold or read the counters. This path does not consult PSX_BLOOM.
  if (strength >= 0.0f && strength <= 2.0f) {
    R.bloom = strength;
    recompute_mask_demand();
  }
  if (threshold > 0.0f) P.threshold = threshold;
  if (stats != nullptr) *stats = BloomDebugStats{R.bloom, P.threshold, P.bloom_runs, 0, 0.0, 0, 0.0, P.reused};
}

void post_shader(const char* name) {
  gl_acquire_named("post_shader");
  // PSX_POST_SHADER, once taken (even when empty), holds the path for the rest of the run.
  if (!P.override_taken) {
    if (const char* v = std::getenv("PSX_POST_SHADER"); v != nullptr) {
      R.post_shader = std::string(v).substr(0, 1023);
      P.override_taken = 1;
    } else {
      PostEffectSlot& s = P.slots[1];
      // The old passes' GL objects are deleted while the context is held, and `failed` is cleared
      // with the preset so that the new path gets its own attempt.
      for (PostPassGl& g : s.gl) delete_pass_objects(g);
      clear_post_effect_preset(&s.preset);
      s.loaded = s.failed = 0;
      R.post_shader = std::string(name != nullptr ? name : "").substr(0, 1023);
    }
  }
  // Loaded at once, not at the next present, because the demand below depends on whether the
  // preset reads the mask.
  if (!R.post_shader.empty()) load_post_effect(1);
  recompute_mask_demand();
}

int32_t post_shader_active() {
  gl_acquire_named("post_shader");
  // Turns to 0 when a pass fails to compile at its first run, even though the preset itself was
  // loaded.
  return P.slots[1].loaded && !P.slots[1].failed ? 1 : 0;
}

void post_effects_counts(uint64_t* bloom_runs, uint64_t* aa_runs, uint64_t* reused) {
  if (bloom_runs != nullptr) *bloom_runs = P.bloom_runs;
  if (aa_runs != nullptr) *aa_runs = P.aa_runs;
  if (reused != nullptr) *reused = P.reused;
}

// Zeroes the GL names and sizes without any GL call. Parsed presets, settings and counters stay,
// so the next run builds programs and targets again.
void post_effects_release() {
  for (PostEffectSlot& s : P.slots) {
    for (PostPassGl& g : s.gl) g = PostPassGl{};
  }
  P.source_texture = P.source_fbo = P.mask_texture = P.mask_fbo = 0;
  P.source_w = P.source_h = P.mask_w = P.mask_h = P.mask_valid = 0;
  for (ViewMaskGl& v : P.views) v = ViewMaskGl{};
  P.fill_program = P.resample_program = 0;
  drop_request();
}

void post_effects_reset() {
  // Presets are cleared while the state still refers to them, before it is overwritten. The reset
  // also returns the threshold to 0.55, zeroes the counters, and lets PSX_BLOOM and
  // PSX_POST_SHADER be read again.
  for (PostEffectSlot& s : P.slots) clear_post_effect_preset(&s.preset);
  P = PostState{};
}
