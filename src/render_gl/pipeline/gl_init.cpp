// Start and end of the OpenGL pipeline: context, entry points, programs, scale, surfaces and vertex arrays.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/host_clock.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/post_effects.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/wide/gl_wide_queue.h"
#include "render_gl/threads/render_thread_state.h"
#include "render_gl/pipeline/gl_scale.h"
#include "enhance/vr_runtime.h"
#include "render_gl/pass/pass_services.h"

// Brings the pipeline up in a fixed order: context, entry points, presentation programs, limits
// and scale, drawing programs, surfaces, uniforms, vertex arrays and a first clear, and only then
// marks it ready. Almost all state lives in the one renderer object, R, and a zero name or null
// pointer there means "not created". Failures after the entry-point load begins leave through
// init_failed, which drops the context. Shutdown frees what needs a live context before destroying
// it, and a reset is accepted only with no context. The setters at the end work in any state: they
// store the value, and touch the programs only when the pipeline is ready.
GlFunctions glf;

namespace {

// gl_renderer_reset destroys and rebuilds the object in the same storage, so this reference goes
// on naming the renderer afterwards.
GlRenderer& R = gl_renderer;

// Flushes after the line so it shows at once even when stdout is a pipe or file, where output is
// otherwise held back.
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// T is deduced from the member's own pointer type, so each address is cast to exactly the
// signature the table declares. A null from lookup is stored as null and judged later by the
// caller.
template <typename T>
void load_one(T* slot, const char* name, void* (*lookup)(const char*)) {
  *slot = reinterpret_cast<T>(lookup(name));
}

// Caches the drawing programs' uniform locations.
void cache_uniforms() {
  // GL answers -1 for a name the linked program does not use, and glUniform calls ignore location
  // -1. Variants that compile some uniforms away can therefore share one record layout without
  // special cases.
  auto loc = [](uint32_t p, const char* name) { return glf.GetUniformLocation(p, name); };
  // Locations belong to one program, so each variant gets its own record. The braces fill the
  // record by position: the order of names must follow the order of its fields, and two swapped
  // entries would still compile.
  for (auto [fp, f] : {std::pair{R.prog_flat, &R.u_flat}, std::pair{R.prog_flat_plain, &R.u_flat_plain}}) {
    *f = {loc(fp, "u_shift"), loc(fp, "u_xoff"),   loc(fp, "u_xhalf"),    loc(fp, "u_xscale"), loc(fp, "u_xcenter"),
          loc(fp, "u_zbias"), loc(fp, "u_dither"), loc(fp, "u_accurate"), loc(fp, "u_bcls"),   loc(fp, "u_badd"),
          loc(fp, "u_guard")};
  }
  // Same positional filling for the three textured variants; a field added to the record needs its
  // name added at the same place here.
  for (auto [tp, t] : {std::pair{R.prog_textured, &R.u_tex}, std::pair{R.prog_textured_nearest, &R.u_tex_nearest},
                       std::pair{R.prog_textured_plain, &R.u_tex_plain}}) {
    *t = {loc(tp, "u_shift"),    loc(tp, "u_xoff"),     loc(tp, "u_xhalf"),    loc(tp, "u_xscale"),
          loc(tp, "u_xcenter"),  loc(tp, "u_zbias"),    loc(tp, "u_dither"),   loc(tp, "u_accurate"),
          loc(tp, "u_bcls"),     loc(tp, "u_vram"),     loc(tp, "u_palette"),  loc(tp, "u_hd_texture"),
          loc(tp, "u_semipass"), loc(tp, "u_semimode"), loc(tp, "u_maskset"), loc(tp, "u_aniso"),
          loc(tp, "u_texel_bias"), loc(tp, "u_guard")};
  }
  for (auto [p, u] : {std::pair{R.prog_copy, &R.u_copy}, std::pair{R.prog_wide_copy, &R.u_wide_copy}}) {
    *u = {loc(p, "u_shift"),   loc(p, "u_src"),     loc(p, "u_stp_pass"), loc(p, "u_maskset"),
          loc(p, "u_src_div"), loc(p, "u_src_off"), loc(p, "u_xoff"),     loc(p, "u_xhalf"),
          loc(p, "u_snap")};
  }
  // These programs have single fields rather than a record, and gl_set_program_uniforms gives them
  // no start values, so whoever draws with them has to set them.
  R.u_resolve_hr = loc(R.prog_resolve, "u_hr");
  R.u_resolve_scale = loc(R.prog_resolve, "u_scale");
  R.u_mask_src = loc(R.prog_mask_stencil, "u_src");
  R.u_mask_off = loc(R.prog_mask_stencil, "u_off");
  R.u_rescale_src = loc(R.prog_rescale, "u_src");
  R.u_rescale_old = loc(R.prog_rescale, "u_old");
  R.u_rescale_new = loc(R.prog_rescale, "u_new");
  R.u_rescale_off = loc(R.prog_rescale, "u_off");
  R.u_rescale_src_off = loc(R.prog_rescale, "u_src_off");
}

// Makes a vertex array reading from one new interleaved buffer and returns its name; the buffer's
// name goes out through the pointer. The stride is in bytes, and each pair is a float count and a
// byte offset. The buffer gets no storage here, so it must be filled before the first draw.
uint32_t make_array(uint32_t* buffer, int stride, std::initializer_list<std::pair<int, int>> attributes) {
  uint32_t vao = 0;
  glf.GenVertexArrays(1, &vao);
  glf.BindVertexArray(vao);
  glf.GenBuffers(1, buffer);
  glf.BindBuffer(GL_ARRAY_BUFFER, *buffer);
  int location = 0, offset = 0;
  // The position in the list is the shader's attribute location: the first pair feeds location 0,
  // the next 1, and so on. Reordering pairs rewires the shader inputs.
  for (auto [components, at] : attributes) {
    offset = at;
    glf.EnableVertexAttribArray(location);
    // The call records whichever buffer is bound to GL_ARRAY_BUFFER at this moment, which is why
    // the new buffer is bound before the loop. The last argument is a byte offset passed in a
    // pointer's clothes.
    glf.VertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
    ++location;
  }
  glf.BindVertexArray(0);
  glf.BindBuffer(GL_ARRAY_BUFFER, 0);
  return vao;
}

void create_vertex_arrays() {
  // Six floats a vertex: two at byte 0 and four at byte 8, so 8 + 16 = 24 bytes of stride.
  R.vao_flat = make_array(&R.vbo_flat, 24, {{2, 0}, {4, 8}});
  // Fourteen attributes with 27 floats in all, 27 x 4 = 108 bytes, packed without gaps: the last
  // one starts at 104 and ends at 108. The code that writes vertices must keep this exact layout.
  // GL promises at least 16 attribute locations, so only two more are certain to fit.
  R.vao_textured = make_array(&R.vbo_textured, 108,
                              {{2, 0}, {2, 8}, {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52}, {4, 56}, {1, 72},
                               {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}});
  R.vao_quad = make_array(&R.vbo_quad, 8, {{2, 0}});
  // A core profile refuses to draw with no vertex array bound, even when the shader reads no
  // attributes; this one serves such draws.
  glf.GenVertexArrays(1, &R.vao_empty);
}

// Gives a one-texel texture so that the name is valid and complete from the start. Its contents
// are undefined until something is uploaded.
uint32_t clamp_texture() {
  uint32_t t = gl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  return t;
}

// The placement and colour uniforms both drawing programs share, at their start values.
template <typename Uniforms>
void set_drawing_uniforms(const Uniforms& u) {
  // Uniform1f and Uniform1i write to the program in use, so the caller selects it first. These
  // values mean no horizontal change: scale 1 about centre 0, no offset, and a half width of 512,
  // half of the 1024 columns of an unscaled surface.
  glf.Uniform1f(u.xscale, 1.0f);
  glf.Uniform1f(u.xcenter, 0.0f);
  glf.Uniform1f(u.xoff, 0.0f);
  glf.Uniform1f(u.xhalf, 512.0f);
  // Shift and guard come from gl_settle_pixel_grid, which must have run for the present scales.
  glf.Uniform1f(u.shift, R.shift);
  glf.Uniform1f(u.guard, static_cast<float>(R.guard));
  glf.Uniform1f(u.zbias, 0.0f);
  // Taken from the renderer, not from constants, so writing the uniforms again keeps the blending
  // and dithering settings in force.
  glf.Uniform1i(u.accurate, R.accurate_blending);
  glf.Uniform1i(u.dither, R.dithering);
}

// The failure exit once a context exists.
int32_t init_failed() {
  say("corvaline: GL pipeline init failed \xE2\x80\x94 falling back to software renderer");
  // A nonzero 1x colour texture is the sign that the full surfaces exist. They go first because
  // deleting them needs the context that the next call destroys; programs and other GL objects go
  // with the context itself.
  if (R.colour1x_texture != 0) gl_delete_full_surfaces();
  gl_platform().destroy_context(R.context);
  R.context = nullptr;
  R.ready = 0;
  R.store.reset();
  // Returns the failure value so that init can leave with a single "return init_failed()".
  return 0;
}

}  // namespace

// Works in two passes over the same lists: first every entry is fetched, then the required and
// base ones are tested for null. On failure the table still holds whatever was found, which is
// what lets init_failed work with it. A null missing pointer is allowed and just drops the name.
bool gl_load_functions(void* (*lookup)(const char* name), std::string* missing) {
  glf = GlFunctions{};
// A row becomes one call, for example load_one(&glf.CreateShader, "glCreateShader", lookup).
#define CV_GL_LOAD(type, member, name) load_one(&glf.member, name, lookup);
  CV_GL_REQUIRED(CV_GL_LOAD)
  CV_GL_BASE(CV_GL_LOAD)
  CV_GL_OPTIONAL(CV_GL_LOAD)
#undef CV_GL_LOAD
#define CV_GL_CHECK(type, member, name)     \
  if (glf.member == nullptr) {              \
    if (missing != nullptr) *missing = name; \
    return false;                           \
  }
  CV_GL_REQUIRED(CV_GL_CHECK)
  CV_GL_BASE(CV_GL_CHECK)
#undef CV_GL_CHECK
  return true;
}

// GetError hands out one recorded error per call, so it is called until it reports none. The cap
// of 64 keeps the loop finite if a broken context goes on reporting errors.
void gl_drain_errors() {
  for (int i = 0; i < 64 && glf.GetError() != GL_NO_ERROR; ++i) {
  }
}

uint64_t gl_now_ns() { return host_clock_now_ns(); }

// Compiles both stages, links them and returns the program name, or 0 after printing the driver's
// log. On each failure path the shaders made so far are deleted, so the caller has nothing to
// clean up but must test for 0.
uint32_t gl_build_program(const char* vertex_source, const char* fragment_source, int dual_source) {
  uint32_t stages[2] = {};
  const char* sources[2] = {vertex_source, fragment_source};
  const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  for (int i = 0; i < 2; ++i) {
    const uint32_t s = glf.CreateShader(kinds[i]);
    glf.ShaderSource(s, 1, &sources[i], nullptr);
    glf.CompileShader(s);
    GLint ok = 0;
    glf.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      // One byte more than the 1024 given to GL, and zeroed, so the text ends properly even if the
      // driver writes nothing.
      char log[1025] = {};
      glf.GetShaderInfoLog(s, 1024, nullptr, log);
      std::printf("corvaline: GL shader compile failed: %s\n", log);
      std::fflush(stdout);
      glf.DeleteShader(s);
      // Only when the fragment stage fails is there an earlier shader to delete; at i = 0 the
      // failed one was the only one.
      if (i == 1) glf.DeleteShader(stages[0]);
      return 0;
    }
    stages[i] = s;
  }
  const uint32_t p = glf.CreateProgram();
  glf.AttachShader(p, stages[0]);
  glf.AttachShader(p, stages[1]);
  // Output bindings take effect at link time, so they must come before LinkProgram. Both outputs
  // go to colour number 0: "frag" at index 0 is the colour, and "blend_factor" at index 1 is the
  // second source that the SRC1 blend factors read.
  if (dual_source) {
    glf.BindFragDataLocationIndexed(p, 0, 0, "frag");
    glf.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
  }
  glf.LinkProgram(p);
  // The linked program keeps its own executable. The shaders are still attached, so GL only marks
  // them here and frees them along with the program.
  glf.DeleteShader(stages[0]);
  glf.DeleteShader(stages[1]);
  GLint linked = 0;
  glf.GetProgramiv(p, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1025] = {};
    glf.GetProgramInfoLog(p, 1024, nullptr, log);
    std::printf("corvaline: GL program link failed: %s\n", log);
    std::fflush(stdout);
    // DeleteProgram is in the optional list, so it may be null; the failed program then stays
    // until the context goes.
    if (glf.DeleteProgram != nullptr) glf.DeleteProgram(p);
    return 0;
  }
  return p;
}

// Returns 1 for a complete framebuffer and 0 otherwise. On failure the name stays in *framebuffer,
// so the caller owns it and must delete it if it goes on. Either way framebuffer 0 is left bound,
// not the one the caller had.
int32_t gl_texture_framebuffer(uint32_t* framebuffer, uint32_t texture, uint32_t depth_stencil_renderbuffer) {
  glf.GenFramebuffers(1, framebuffer);
  glf.BindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
  glf.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // A renderbuffer of 0 means colour only. Otherwise one renderbuffer fills both the depth and
  // stencil points, so it needs a combined format.
  if (depth_stencil_renderbuffer != 0) {
    glf.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                depth_stencil_renderbuffer);
  }
  const uint32_t status = glf.CheckFramebufferStatus(GL_FRAMEBUFFER);
  R.last_fbo_status = status;
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status == GL_FRAMEBUFFER_COMPLETE) return 1;
  std::printf("corvaline: GL FBO incomplete (0x%X)\n", status);
  std::fflush(stdout);
  return 0;
}

// Allocates level 0 only and uploads nothing, so the texels are undefined until written. The null
// pointer means "no data" only while no pixel unpack buffer is bound. Texture 0 is left bound on
// the active unit, replacing the caller's binding.
uint32_t gl_make_texture(int32_t internal_format, int32_t width, int32_t height, uint32_t format, uint32_t type) {
  uint32_t t = 0;
  glf.GenTextures(1, &t);
  glf.BindTexture(GL_TEXTURE_2D, t);
  glf.TexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, nullptr);
  // Needed for more than looks: GL's default minifying filter expects mipmaps, and a texture with
  // only level 0 would then count as incomplete and not sample properly.
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// Derives shift, texel bias, window shift and guard from the two scales and the viewport limits,
// so it has to run again whenever one of those changes.
void gl_settle_pixel_grid() {
  // At 1x the drawing samples the console's own points (pixel centres on the integer grid), so GL's top-left
  // rule covers the pixels the console's does; the 1/64 that makes interpolated texel coordinates equal the
  // console's steps then moves into the textured programs' texel coordinates. Above 1x (and with high-resolution
  // windows, which draw with the window shift) it stays in the position.
  const bool native = R.surface_scale == 1 && R.internal_scale == 1;
  // At 1x the shift is a plain 0.5. At a surface scale of 4 it is 0.5 / 4 - 1/64 = 0.109375.
  R.shift = native ? 0.5f : 0.5f / static_cast<float>(R.surface_scale) - 1.0f / 64.0f;
  R.texel_bias = native ? 1.0f / 64.0f : 0.0f;
  // Worked out from the internal scale even at 1x, where it is 0.5 - 1/64 = 0.484375.
  R.window_shift = 0.5f / static_cast<float>(R.internal_scale) - 1.0f / 64.0f;
  // A guard of 4 reaches 1536 columns and 768 rows past the surface, as far as a primitive the GPU draws (at most
  // 1023 x 511) can start off it; the widest target, a wide surface, is taken as 2048 columns.
  const int32_t scale = R.surface_scale > R.internal_scale ? R.surface_scale : R.internal_scale;
  R.guard = 4;
  // Halves the guard until the enlarged viewport fits, so it ends as 4, 2 or 1. At scale 4 with a
  // 16384 limit, 4 x 2048 x 4 = 32768 is too wide and 2 x 2048 x 4 = 16384 just fits, giving 2. An
  // unknown width limit (0) goes straight down to 1.
  while (R.guard > 1 && (R.max_viewport[0] <= 0 || R.guard * 2048 * scale > R.max_viewport[0] ||
                         R.guard * 512 * scale > R.max_viewport[1])) {
    R.guard /= 2;
  }
  if (R.ready || R.prog_flat != 0) gl_set_program_uniforms();
}

// A uniform's value is stored in its program and lasts until changed, so this is needed only after
// linking or when a derived value moves. It writes through the cached locations, and it ends with
// no program in use, so a caller must select its own again.
void gl_set_program_uniforms() {
  for (auto [p, u] : {std::pair{R.prog_flat, &R.u_flat}, std::pair{R.prog_flat_plain, &R.u_flat_plain}}) {
    glf.UseProgram(p);
    set_drawing_uniforms(*u);
  }
  for (auto [p, u] : {std::pair{R.prog_textured, &R.u_tex}, std::pair{R.prog_textured_nearest, &R.u_tex_nearest},
                       std::pair{R.prog_textured_plain, &R.u_tex_plain}}) {
    glf.UseProgram(p);
    set_drawing_uniforms(*u);
    // Keeps the sample count within 1 to 16 whatever the field holds: 0 gives 1 and 32 gives 16.
    glf.Uniform1i(u->aniso, R.anisotropy < 1 ? 1 : (R.anisotropy > 16 ? 16 : R.anisotropy));
    // Fixes the texture units: 0 for u_vram, 1 for u_palette, 2 for u_hd_texture. Drawing code
    // must bind its textures to the same units.
    glf.Uniform1i(u->vram, 0);
    glf.Uniform1i(u->palette, 1);
    glf.Uniform1i(u->hd_texture, 2);
    glf.Uniform1f(u->texel_bias, R.texel_bias);
  }
  glf.UseProgram(R.prog_copy);
  glf.Uniform1f(R.u_copy.shift, R.shift);
  glf.Uniform1i(R.u_copy.src, 0);
  glf.UseProgram(R.prog_wide_copy);
  glf.Uniform1i(R.u_wide_copy.src, 0);
  glf.UseProgram(0);
}

int32_t gl_renderer_init(SDL_Window* window) { return gl_renderer_init_window(window); }

// Returns 1 when the pipeline is ready and 0 when the caller must do without it. The two earliest
// failures clean up by themselves because the entry points are not loaded yet.
int32_t gl_renderer_init_window(void* window) {
  // The enhancements and the debug port reach the renderer's pass and VR operations through their record.
  gl_pass_ops_install();
  const GlPlatformOps& P = gl_platform();
  R.window = window;
  R.context = P.create_context(window);
  if (R.context == nullptr) {
    std::printf("corvaline: GL context creation failed (%s)\n", P.error_text());
    std::fflush(stdout);
    return 0;
  }
  if (P.make_current(window, R.context) != 0) {
    std::printf("corvaline: MakeCurrent failed (%s)\n", P.error_text());
    std::fflush(stdout);
    P.destroy_context(R.context);
    R.context = nullptr;
    return 0;
  }
  // A negative interval asks for adaptive sync, which a driver may refuse. Plain sync is used
  // instead, and the field is changed to 1 so that it tells what was asked of the driver last.
  if (P.set_swap_interval(R.swap_interval) != 0 && R.swap_interval < 0) {
    P.set_swap_interval(1);
    R.swap_interval = 1;
  }
  std::string missing;
  // Has to follow make_current: on some platforms the lookup gives usable addresses only while a
  // context is current.
  if (!gl_load_functions(P.get_proc_address, &missing)) {
    std::printf("corvaline: GL entry point %s missing\n", missing.c_str());
    return init_failed();
  }
  glf.Disable(GL_DEPTH_TEST);
  // With culling off, triangles of either winding are drawn.
  glf.Disable(GL_CULL_FACE);
  const char* version = reinterpret_cast<const char*>(glf.GetString(GL_VERSION));
  std::printf("corvaline: OpenGL context created (%s)\n", version != nullptr ? version : "?");
  const char* driver = reinterpret_cast<const char*>(glf.GetString(GL_RENDERER));
  // llvmpipe is Mesa's software rasteriser; the flag is 1 only when the driver's name contains it,
  // and a null name counts as no.
  R.finish_before_window_uploads = driver != nullptr && std::strstr(driver, "llvmpipe") != nullptr ? 1 : 0;
  std::fflush(stdout);

  R.present_upload_texture = clamp_texture();
  R.prog_present = gl_present_program(0, 0);
  R.prog_blend = gl_build_program(kGlFullscreenVs, kGlBlendFs, 0);
  if (R.prog_present == 0 || R.prog_blend == 0) return init_failed();
  glf.GenVertexArrays(1, &R.vao_fullscreen);
  for (uint32_t& t : R.present_textures) t = clamp_texture();

  // Starts at zero so that a query that fails leaves a value the minimum below skips.
  // GL_MAX_VIEWPORT_DIMS writes two numbers, filling slots 2 and 3.
  GLint limits[4] = {};
  glf.GetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
  glf.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits[1]);
  glf.GetIntegerv(GL_MAX_VIEWPORT_DIMS, &limits[2]);
  // Clears errors the queries may have raised, so that a later check does not take them for its
  // own.
  gl_drain_errors();
  int32_t gpu_max = 0;
  // Takes the smallest positive limit: 16384, 16384, 32768 and 32768 give 16384. If all are zero
  // the result stays 0.
  for (GLint v : limits) {
    if (v > 0 && (gpu_max == 0 || v < gpu_max)) gpu_max = v;
  }
  R.max_dimension = gl_max_dimension(gpu_max, std::getenv("PSX_GL_MAX_DIM"));
  R.max_viewport[0] = limits[2];
  R.max_viewport[1] = limits[3];
  R.budget_bytes = gl_budget_bytes(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
  const GlScaleChoice choice =
      gl_choose_scale(R.requested_scale, R.max_dimension, R.budget_bytes, std::getenv("PSX_GL_HIRES_WINDOW"));
  if (!choice.message.empty()) say(choice.message.c_str());
  R.surface_scale = choice.surface_scale;
  R.internal_scale = choice.internal_scale;
  R.clamp_reasons = choice.clamp_reasons;
  R.hires_window = static_cast<uint8_t>(choice.hires_window);

  // GLSL wants #version ahead of everything else, so the define goes between it and the shared
  // body, and the body must not carry a #version of its own.
  const std::string flat = std::string("#version 330\n#define CV_FLAT_PLAIN 0\n") + kGlFlatFsBody;
  const std::string flat_plain = std::string("#version 330\n#define CV_FLAT_PLAIN 1\n") + kGlFlatFsBody;
  R.prog_flat = gl_build_program(kGlFlatVs, flat.c_str(), 0);
  R.prog_flat_plain = gl_build_program(kGlFlatVs, flat_plain.c_str(), 0);
  const std::string sampling = std::string("#version 330\n#define CV_FULL_SAMPLING 1\n") + kGlTexturedFsBody;
  const std::string nearest = std::string("#version 330\n#define CV_FULL_SAMPLING 0\n") + kGlTexturedFsBody;
  const std::string plain = std::string("#version 330\n#define CV_FULL_SAMPLING 0\n#define CV_PLAIN 1\n") +
                            kGlTexturedFsBody;
  // The last argument, 1, binds the second blend output, which the textured programs have and the
  // flat ones do not.
  R.prog_textured = gl_build_program(kGlTexturedVs, sampling.c_str(), 1);
  R.prog_textured_nearest = gl_build_program(kGlTexturedVs, nearest.c_str(), 1);
  R.prog_textured_plain = gl_build_program(kGlTexturedVs, plain.c_str(), 1);
  R.prog_copy = gl_build_program(kGlCopyVs, kGlCopyFs, 0);
  R.prog_wide_copy = gl_build_program(kGlWideCopyVs, kGlCopyFs, 0);
  R.prog_resolve = gl_build_program(kGlFullscreenVs, kGlResolveFs, 0);
  R.prog_mask_stencil = gl_build_program(kGlFullscreenVs, kGlMaskStencilFs, 0);
  R.prog_rescale = gl_build_program(kGlFullscreenVs, kGlRescaleFs, 0);
  // All ten are needed. gl_build_program has already printed the reason, so this exit adds no
  // detail.
  if (R.prog_flat == 0 || R.prog_flat_plain == 0 || R.prog_textured == 0 || R.prog_textured_nearest == 0 ||
      R.prog_textured_plain == 0 || R.prog_copy == 0 || R.prog_wide_copy == 0 ||
      R.prog_resolve == 0 || R.prog_mask_stencil == 0 || R.prog_rescale == 0) {
    return init_failed();
  }

  // The nothrow form turns lack of memory into a null pointer, which can leave through init_failed
  // like the other failures.
  R.store.reset(new (std::nothrow) GlRendererStore);
  if (!R.store) return init_failed();
  // Zeroed because shutdown deletes every bank whose name is not 0, so a stray value would be
  // taken for a texture.
  std::memset(R.store->texture_banks, 0, sizeof R.store->texture_banks);
  // Steps down one scale at a time until the surfaces fit: from 4 it tries 4, 3, 2 and 1, and a
  // failure at 1 ends the init.
  for (int32_t s = R.surface_scale;; --s) {
    if (gl_alloc_full_surfaces(s)) {
      R.allocated_scale = s;
      break;
    }
    if (s < 2) return init_failed();
    std::printf("corvaline: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s,
                s - 1);
    std::fflush(stdout);
    // Both scales drop together, so after a retry they are equal even if they were chosen apart.
    R.internal_scale = R.surface_scale = s - 1;
    ++R.alloc_retries;
  }
  // Placed after the loop because the scale may have fallen there, and shift and guard must match
  // the surfaces that were really allocated.
  gl_settle_pixel_grid();
  if (!gl_texture_framebuffer(&R.vram16_fbo, R.vram16_texture, 0)) return init_failed();
  if (R.hires_window) {
    R.window_scratch_texture = gl_make_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!gl_texture_framebuffer(&R.window_scratch_fbo, R.window_scratch_texture, 0)) {
      // Losing this scratch surface does not fail the init: both names are deleted and set back to
      // 0.
      glf.DeleteFramebuffers(1, &R.window_scratch_fbo);
      glf.DeleteTextures(1, &R.window_scratch_texture);
      R.window_scratch_fbo = R.window_scratch_texture = 0;
    }
  }
  // Needs linked programs, and must come before the next call, which writes through the locations
  // cached here.
  cache_uniforms();
  gl_set_program_uniforms();
  create_vertex_arrays();

  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
  // glClear obeys the scissor and the write masks, so both are opened first; otherwise part of the
  // surface or some stencil bits would keep undefined contents.
  glf.Disable(GL_SCISSOR_TEST);
  glf.StencilMask(0xFF);
  glf.ClearColor(0, 0, 0, 0);
  glf.ClearStencil(0);
  glf.ClearDepth(1.0);
  glf.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);

  gl_reset_coherence();
  // Set only once everything above exists. Until then the setters merely store their values, which
  // gl_set_program_uniforms has already passed on.
  R.ready = 1;
  dynres_init_step();
  std::printf("corvaline: GL GPU pipeline ready (%sinternal scale %dx%s, %s)\n",
              R.cpu_auth_dual ? "dual-raster, " : "", R.internal_scale, R.hires_window ? " windowed" : "",
              R.cpu_auth_dual ? "SW@1x authority, no FBO readback"
                              : "mask-bit stencil, texture window, GPU copy/upload");
  std::printf("corvaline: GL textured batching = %s\n", gl_textured_batching_label());
  std::fflush(stdout);
  return 1;
}

void gl_renderer_shutdown() {
  // The render thread gives the context back to this thread first.
  render_thread_stop();
  clear_hd_texture_cache();
  gl_close_tri_log();
  xr_shutdown();
  pass_services_release();
  // Without a context only the names are forgotten.
  frame_generation_release_passes();
  frame_gen_targets_release();
  frame_gen_flip_release();
  // Everything in this block calls GL or frees GL names, so it runs only while the context lives;
  // after a failed init it is skipped.
  if (R.context != nullptr) {
    if (R.store) {
      for (uint32_t& bank : R.store->texture_banks) {
        if (bank != 0) glf.DeleteTextures(1, &bank);
        bank = 0;
      }
    }
    // Reads the picture memory back while its surfaces still exist, and only if init got far
    // enough to give them contents.
    if (R.ready) gl_readback_vram();
    gl_release_wide_surfaces();
    gl_release_hr_windows();
    present_release();
    post_effects_release();
    if (R.pixel_unpack_buffer != 0) glf.DeleteBuffers(1, &R.pixel_unpack_buffer);
    R.pixel_unpack_buffer = 0;
    gl_platform().destroy_context(R.context);
    R.context = nullptr;
  }
  // The context took every GL object with it.
  R.vram_texture = R.vram_depth_stencil = R.vram_fbo = R.colour1x_texture = R.vram16_texture = R.vram16_fbo = 0;
  R.vram_stencil_fbo = 0;
  R.scratch_texture = R.scratch_fbo = R.window_scratch_texture = R.window_scratch_fbo = 0;
  // Comes after the texture banks are deleted, because their names are kept in the store.
  R.store.reset();
  gl_wide_queue_release();
  dynres_forget();
  R.dynres_ceiling = 0;
  R.dynres_pending = 0;
  R.ready = 0;
  R.cannot_draw = nullptr;
  R.current_bank = 0;
  R.area24 = GlRect{};
  R.hr_drawn_rect = GlRect{};
}

void gl_renderer_reset() {
  // Does nothing while a context exists, since wiping the names would strand live GL objects; shut
  // down first.
  if (R.context != nullptr) return;
  gl_close_tri_log();
  post_effects_reset();
  dynres_forget();
  // Ends the old object and builds a new one in the same place, so each field, settings included,
  // returns to its starting value. Nothing may use R between these two lines.
  R.~GlRenderer();
  new (&R) GlRenderer;
  // Every switch behind the precise-data flag is off again.
  renderer_flags.wants_precise_vertices = 0;
}

// With no context the interval is only stored, and init applies it later. The generation goes up
// on each call, even when the value is unchanged.
void set_swap_interval(int32_t interval) {
  gl_acquire_named("set_swap_interval");
  R.swap_interval = interval;
  ++R.swap_generation;
  if (R.context == nullptr) return;
  if (gl_platform().set_swap_interval(interval) != 0 && interval < 0) {
    gl_platform().set_swap_interval(1);
    R.swap_interval = 1;
  }
}

// Read every frame: no gate, the interval is only written on the main thread.
int present_vsync_disabled() { return R.context != nullptr && R.swap_interval == 0 ? 1 : 0; }

// Answers -2 for "not known", which cannot be confused with -1, the adaptive interval.
int32_t get_swap_interval() {
  gl_acquire_named("get_swap_interval");
  if (R.context == nullptr) return -2;
  // The present thread applies the interval on its own context: the stored value is the one in force.
  if (gl_rt.present_running != 0) return R.swap_interval;
  int known = 0;
  const int v = gl_platform().get_swap_interval(&known);
  return known ? v : -2;
}

namespace {

// Sets an integer uniform in each existing program and gives the caller's program back.
void set_in_programs(std::initializer_list<std::pair<uint32_t, int32_t>> programs, int32_t value) {
  // The program in use is remembered and restored, so a setting can change without disturbing the
  // caller's GL state; a 0 is restored just the same.
  GLint current = 0;
  glf.GetIntegerv(GL_CURRENT_PROGRAM, &current);
  for (auto [program, location] : programs) {
    if (program == 0) continue;
    glf.UseProgram(program);
    glf.Uniform1i(location, value);
  }
  glf.UseProgram(static_cast<uint32_t>(current));
}

// A drawing setting: stored at once without a pipeline; with one, what is batched is drawn with the old value
// first (the flush counts the setter's break site), then the value goes into each program that has it.
void apply_drawing_setting(int32_t* field, int32_t value, int32_t site,
                           std::initializer_list<std::pair<uint32_t, int32_t>> programs) {
  if (R.ready) {
    gl_flush_batches(site);
    gl_flush_wide_queue();
  }
  *field = value;
  // Without a pipeline the stored value is enough, because init copies the fields into the
  // programs.
  if (R.ready) set_in_programs(programs, value);
}

}  // namespace

// Anisotropy is held to 1 to 16: 0 becomes 1, 8 stays, 32 becomes 16. The lod switch is stored as
// 0 or 1 and sent to no program here.
void texture_lod(int32_t lod, int32_t aniso) {
  gl_acquire_named("texture_lod");
  apply_drawing_setting(&R.anisotropy, aniso < 2 ? 1 : aniso > 16 ? 16 : aniso, 5189,
                        {{R.prog_textured, R.u_tex.aniso},
                         {R.prog_textured_nearest, R.u_tex_nearest.aniso},
                         {R.prog_textured_plain, R.u_tex_plain.aniso}});
  R.texture_lod = lod != 0 ? 1 : 0;
}

// Goes to the flat programs as well as the textured ones. There is no test for an unchanged value,
// so each call flushes when the pipeline is ready.
void accurate_blending(int32_t on) {
  gl_acquire_named("accurate_blending");
  apply_drawing_setting(&R.accurate_blending, on != 0 ? 1 : 0, 5209,
                        {{R.prog_textured, R.u_tex.accurate},
                         {R.prog_textured_nearest, R.u_tex_nearest.accurate},
                         {R.prog_textured_plain, R.u_tex_plain.accurate},
                         {R.prog_flat, R.u_flat.accurate},
                         {R.prog_flat_plain, R.u_flat_plain.accurate}});
}

void dithering(int32_t mode) {
  gl_acquire_named("dithering");
  const int32_t m = mode == 1 || mode == 2 ? mode : 0;
  // Modes other than 1 and 2 have become 0 by now, so asking for 3 while dithering is off returns
  // here and spares a flush.
  if (m == R.dithering) return;
  apply_drawing_setting(&R.dithering, m, 5232,
                        {{R.prog_flat, R.u_flat.dither},
                         {R.prog_flat_plain, R.u_flat_plain.dither},
                         {R.prog_textured, R.u_tex.dither},
                         {R.prog_textured_nearest, R.u_tex_nearest.dither},
                         {R.prog_textured_plain, R.u_tex_plain.dither}});
}
