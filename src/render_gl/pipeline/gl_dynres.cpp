// Dynamic-resolution switching: the internal scale moves between 1 and the scale the renderer started at (the
// ceiling) while the game runs. A switch rebuilds the full-VRAM surface and the wide surfaces at the new level and
// keeps their pictures: all of VRAM passes through a native-size copy, while the displayed picture and the area
// being drawn are resampled from the old level, so what the player sees keeps its detail.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_ports.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

GlRenderer& R = gl_renderer;

constexpr int32_t kSiteDynresStep = 64;

// The top-left texel of each old-level block: the whole of VRAM at native size.
const char* const kStepDownFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";

// Each native texel spread over its block at the new level.
const char* const kStepUpFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";

// The GL objects a switch needs, kept between switches: two programs and one 1024x512 texture for
// the native copy of VRAM. A zero name means not made yet, which is how preparation knows what is
// left to build.
struct DynresGl {
  uint32_t prog_down = 0, prog_up = 0;
  int32_t down_hr = -1, down_s = -1, up_src = -1, up_s = -1;
  uint32_t step_texture = 0, step_fbo = 0;
  int32_t timing = -1;  // PSX_DYNRES_TIMING, -1 unread
  // The statistics are read from any thread: a one-byte spin flag guards them.
  std::atomic<uint8_t> spin{0};
  DynresSnapshot stats{};
};
DynresGl D;

// Holds the flag for the length of a scope. It is not recursive: taking it again on the same
// thread, for instance by calling refuse() while holding it, would spin forever.
struct StatsLock {
  StatsLock() {
    while (D.spin.exchange(1, std::memory_order_acquire) != 0) {
    }
  }
  // The release store pairs with the acquire above: a reader never sees half of a switch's figures.
  ~StatsLock() { D.spin.store(0, std::memory_order_release); }
};

// The clock counts nanoseconds, so 2,500,000 becomes 2.5 ms. The subtraction is unsigned and needs
// b to be the later time.
double ms_between(uint64_t a, uint64_t b) { return static_cast<double>(b - a) / 1e6; }

// True on a thread that feeds a running render thread without holding it; such a caller sees
// queued levels rather than the surface's own.
bool producer_side() { return gl_rt.mode != 0 && on_render_thread() == 0 && render_thread_held() == 0; }

void draw_fullscreen(uint32_t program, uint32_t framebuffer, int32_t width, int32_t height, uint32_t texture,
                     int32_t sampler_location, int32_t scale_location, int32_t scale) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glf.Viewport(0, 0, width, height);
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);
  // Blending and stencil are off and all four channels open so that texels arrive unchanged,
  // including alpha, from which the mask bits are later recovered.
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glf.UseProgram(program);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, texture);
  glf.Uniform1i(sampler_location, 0);
  glf.Uniform1i(scale_location, scale);
  glf.BindVertexArray(R.vao_empty);
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  glf.BindVertexArray(0);
  glf.UseProgram(0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void phase_end() {
  // Waiting for the GPU makes each phase's time include its drawing. Without timing enabled this
  // wait is skipped, and the figures cover only the CPU's share.
  if (D.timing == 1) glf.Finish();
}

struct Rect {
  int32_t x, y, w, h;
};

// Cuts the rectangle to VRAM's 1024x512: x = -16 with width 320 becomes x = 0 with width 304. It
// is rewritten even when the result is empty, so callers must heed the return value.
bool clip(Rect* r) {
  const int32_t x0 = std::max(r->x, 0), y0 = std::max(r->y, 0);
  const int32_t x1 = std::min(r->x + r->w, 1024), y1 = std::min(r->y + r->h, 512);
  *r = Rect{x0, y0, x1 - x0, y1 - y0};
  return r->w > 0 && r->h > 0;
}

// The display area the switch keeps: the op 36 record's on the render thread, else the GPU's.
void display_area(int32_t out[5]) {
  // The record holds the area as it was when the step was queued; the GPU's registers may have
  // moved on since. Its first field says disabled while the output's says enabled, hence the
  // inversion.
  if (gl_rt.dyn_step_display != 0 && on_render_thread() != 0) {
    const int32_t* a = gl_rt.dyn_step_area;
    out[0] = a[0] == 0 ? 1 : 0;
    for (int i = 1; i < 5; ++i) out[i] = a[i];
    return;
  }
  DisplayInfo info{};
  gpu_display_info(&info);
  out[0] = info.disabled == 0 ? 1 : 0;
  out[1] = info.display_x;
  out[2] = info.display_y;
  out[3] = info.width;
  out[4] = info.height;
}

// Rows r0..r1 of the bands of a wide slot, carried from `source` (content at `old`) into `target` at `level`.
void carry_bands(uint32_t source, int32_t old, uint32_t target, int32_t level, const int32_t bands[2][2], int nb,
                 int32_t r0, int32_t r1, int32_t src_row) {
  for (int b = 0; b < nb; ++b) {
    // Bands and rows are in 1x units and only the source position is scaled here. The source row
    // is separate because a scratch stripe starts at row 0 wherever its rows belong in the target.
    gl_rescale_copy(source, bands[b][0] * old, src_row * old, old, target, bands[b][0], r0, bands[b][1] - bands[b][0],
                    r1 - r0, level);
  }
}

void delete_wide_objects(const GlWideSurface& w) {
  glf.DeleteFramebuffers(1, &w.fbo);
  glf.DeleteTextures(1, &w.texture);
  glf.DeleteRenderbuffers(1, &w.renderbuffer);
}

// Moves each wide surface to the new level in one of three ways: into a new allocation, by
// dropping it when the old one is too small, or in place through the scratch.
void switch_wide_surfaces(int32_t old, int32_t level) {
  const int32_t N = R.wide_width, m = R.wide_margin;
  if (N <= 0) return;
  int32_t bands[2][2] = {{0, N}, {0, 0}};
  int nb = 1;
  // Here only the two margins are carried. With N = 426 and m = 53 these are columns 0..53 and
  // 373..426, and the 320 in between are skipped.
  if (R.wide_fast != 0 && R.wide_view[0] == 0 && m > 0 && N - 2 * m > 0) {
    bands[0][1] = m;
    bands[1][0] = N - m;
    bands[1][1] = N;
    nb = 2;
  }
  for (GlWideSurface& w : R.wide) {
    if (w.fbo == 0) continue;
    // w.scale is the size the surface was allocated for, which an in-place switch leaves alone. A
    // 4x surface already holding a 2x picture has old = 2, so its content is read at min(4, 2) =
    // 2.
    const int32_t from = std::min(w.scale, old);
    int32_t r0 = w.rows[0], r1 = w.rows[1];
    if (r1 <= r0) {
      r0 = 0;
      r1 = 512;
    }
    uint32_t texture = 0, renderbuffer = 0, fbo = 0;
    if (gl_alloc_wide_target(level, &texture, &renderbuffer, &fbo) != 0) {
      carry_bands(w.texture, from, fbo, level, bands, nb, r0, r1, r0);
      // This has to happen while w still holds the old name; otherwise the current target would go
      // on pointing at a deleted framebuffer.
      if (R.wide_current == w.fbo) R.wide_current = fbo;
      delete_wide_objects(w);
      w.fbo = fbo;
      w.texture = texture;
      w.renderbuffer = renderbuffer;
      w.scale = level;
      StatsLock lock;
      ++D.stats.wide_reallocs;
    } else if (level > w.scale) {
      // Too small to hold the new level: it is made again when next needed.
      if (R.wide_current == w.fbo) R.wide_current = 0;
      delete_wide_objects(w);
      w = GlWideSurface{};
      continue;
    } else if (gl_ensure_scratch(N * from, 64 * from)) {
      // In place, in stripes ordered so that no stripe overwrites rows still to be read.
      const int32_t stripes = (r1 - r0 + 63) / 64;
      for (int i = 0; i < stripes; ++i) {
        // Going from 4x to 2x, stripe 1 is read from pixel rows 256..512 and lands on 128..256,
        // which stripe 0 has already given up, so the order is ascending. From 2x to 4x it lands
        // on 256..512, where stripes 2 and 3 were, so those must go first.
        const int32_t k = level < from ? i : stripes - 1 - i;
        const int32_t y0 = r0 + 64 * k, y1 = std::min(y0 + 64, r1);
        glf.BindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
        glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.scratch_fbo);
        glf.Disable(GL_SCISSOR_TEST);
        glf.BlitFramebuffer(0, y0 * from, N * from, y1 * from, 0, 0, N * from, (y1 - y0) * from,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        carry_bands(R.scratch_texture, from, w.fbo, level, bands, nb, y0, y1, 0);
      }
    }
    w.dirty[0] = 0;
    w.dirty[1] = 0;
    w.dirty[2] = N;
    w.dirty[3] = 512;
  }
}

// The scratch goes back to what the new level needs.
void shrink_scratch(int32_t level) {
  int32_t w = 1024 * level, h = 512 * level;
  // From 3x up the scratch is capped at 2048 a side: 4x asks for 2048x2048 rather than 4096x2048.
  if (level >= 3) {
    w = std::min(w, 2048);
    h = std::min(h, 2048);
  }
  if (R.scratch_width <= w && R.scratch_height <= h) return;
  // Made again at exactly that size (a scratch that cannot be had is grown by its next user).
  glf.DeleteFramebuffers(1, &R.scratch_fbo);
  glf.DeleteTextures(1, &R.scratch_texture);
  // Zeroed before the new request, so that a failure leaves an empty scratch and not the names of
  // deleted objects.
  R.scratch_fbo = R.scratch_texture = 0;
  R.scratch_width = R.scratch_height = 0;
  gl_ensure_scratch(w, h);
}

int32_t refuse() {
  StatsLock lock;
  ++D.stats.refused;
  return 0;
}

}  // namespace

// Picks up to two 1x rectangles worth resampling, the display first and then the drawing area, and
// returns how many were kept. The limits assume they are laid side by side in the scratch at the
// old scale.
int32_t dynres_retained_rects(const int32_t display[5], const int32_t draw_area[4], int32_t max_dimension,
                              int32_t old, int32_t out[2][4]) {
  Rect shown{display[1], display[2], display[3], display[4]};
  Rect candidates[2];
  int n = 0;
  const bool has_display = display[0] != 0 && shown.w > 0 && shown.h > 0 && clip(&shown);
  if (has_display) candidates[n++] = shown;
  // The drawing area's corners are inclusive, so 0..319 is 320 wide.
  Rect drawing{draw_area[0], draw_area[1], draw_area[2] - draw_area[0] + 1, draw_area[3] - draw_area[1] + 1};
  // A drawing area within the display is already covered. With double buffering, say display rows
  // 0..239 and drawing rows 240..479, both are kept.
  const bool inside = has_display && drawing.x >= shown.x && drawing.y >= shown.y &&
                      drawing.x + drawing.w <= shown.x + shown.w && drawing.y + drawing.h <= shown.y + shown.h;
  if (drawing.w > 0 && drawing.h > 0 && !inside && clip(&drawing)) candidates[n++] = drawing;
  int32_t kept = 0, width = 0, height = 0;
  for (int i = 0; i < n; ++i) {
    const Rect& c = candidates[i];
    const int32_t w = (width + c.w) * old, h = std::max(height, c.h) * old;
    // A rectangle that would push the row past the limit is skipped. At 8x with a limit of 4096,
    // one 320-wide area takes 2560, but a second would need 5120. A limit of 0 means none.
    if (max_dimension > 0 && (w > max_dimension || h > max_dimension)) continue;
    out[kept][0] = c.x;
    out[kept][1] = c.y;
    out[kept][2] = c.w;
    out[kept][3] = c.h;
    ++kept;
    width += c.w;
    height = std::max(height, c.h);
  }
  return kept;
}

// May be called repeatedly: each object is made only when missing, so a call after a failure
// resumes with what is still lacking. Returns 1 only when everything is there.
int32_t dynres_prepare() {
  if (D.prog_down == 0) {
    D.prog_down = gl_build_program(kGlFullscreenVs, kStepDownFs, 0);
    if (D.prog_down == 0) return 0;
    D.down_hr = glf.GetUniformLocation(D.prog_down, "u_hr");
    D.down_s = glf.GetUniformLocation(D.prog_down, "u_s");
  }
  if (D.prog_up == 0) {
    D.prog_up = gl_build_program(kGlFullscreenVs, kStepUpFs, 0);
    if (D.prog_up == 0) return 0;
    D.up_src = glf.GetUniformLocation(D.prog_up, "u_src");
    D.up_s = glf.GetUniformLocation(D.prog_up, "u_s");
  }
  if (R.prog_rescale == 0) return 0;
  if (D.step_fbo != 0) return 1;
  D.step_texture = gl_make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  if (!gl_texture_framebuffer(&D.step_fbo, D.step_texture, 0)) {
    glf.DeleteFramebuffers(1, &D.step_fbo);
    glf.DeleteTextures(1, &D.step_texture);
    D.step_fbo = D.step_texture = 0;
    return 0;
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, D.step_fbo);
  glf.Disable(GL_SCISSOR_TEST);
  glf.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glf.Clear(GL_COLOR_BUFFER_BIT);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// Forgets the GL names without making any GL call, so no current context is needed. The timing
// switch is read again at the next switch.
void dynres_forget() {
  D.prog_down = D.prog_up = 0;
  D.step_texture = D.step_fbo = 0;
  D.timing = -1;
  StatsLock lock;
  D.stats = DynresSnapshot{};
}

void dynres_init_step() {
  if (R.dynamic_resolution == 0 || R.context == nullptr || R.hires_window != 0 || R.cpu_auth_dual != 0 ||
      R.surface_scale < 2) {
    return;
  }
  if (dynres_prepare()) {
    // A non-zero ceiling is what lets later steps, requests and switches through; it stays 0 when
    // preparation failed.
    R.dynres_ceiling = R.surface_scale;
    R.cost_stats_on = 1;
    std::printf("corvaline: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                R.dynres_ceiling, R.dynres_ceiling);
  } else {
    std::printf("corvaline: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                R.surface_scale);
  }
  std::fflush(stdout);
}

int32_t set_dynamic_resolution(int32_t on) {
  gl_acquire_named("set_dynamic_resolution");
  R.dynamic_resolution = on != 0 ? 1 : 0;
  // Before the renderer is ready only the wish is stored, for dynres_init_step to act on. From
  // then on the return value is the ceiling rather than the flag.
  if (R.context == nullptr || !R.ready) return R.dynamic_resolution;
  if (on != 0) {
    if (R.dynres_ceiling != 0 || R.hires_window != 0 || R.cpu_auth_dual != 0 || R.surface_scale < 2) {
      return R.dynres_ceiling;
    }
    if (!dynres_prepare()) return 0;
    R.dynres_ceiling = R.surface_scale;
    R.cost_stats_on = 1;
    return R.dynres_ceiling;
  }
  // Off: the next present goes back to full scale; the resources stay for switching on again.
  if (R.dynres_ceiling != 0) R.dynres_pending = R.dynres_ceiling;
  return R.dynres_ceiling;
}

int32_t dynres_ceiling() { return R.ready && R.dynamic_resolution != 0 ? R.dynres_ceiling : 0; }

// Returns 1 when the step is in the ring or was the last one queued, and 0 when the caller has to
// deal with the level itself.
int32_t dynres_queue_step(int32_t level) {
  if (!gl_should_queue()) return 0;
  if (level == gl_rt.dynres_queued) return 1;
  DisplayInfo info{};
  gpu_display_info(&info);
  uint8_t* p = render_ring_alloc(36, 0, 24);
  if (p == nullptr) {
    // With no room in the ring, the GL context is taken over so that the caller can carry on
    // directly.
    gl_acquire_named("dyn_step");
    return 0;
  }
  const int32_t fields[6] = {level, info.disabled != 0 ? 1 : 0, info.display_x, info.display_y, info.width,
                             info.height};
  std::memcpy(p, fields, sizeof fields);
  render_ring_commit();
  gl_rt.dynres_queued = level;
  return 1;
}

// Switches at once where it can, whereas dynres_request leaves the level for later. A queued step
// also returns 1, although the switch has not happened yet.
int32_t dynres_step_to(int32_t level) {
  if (R.dynres_ceiling == 0 || !R.ready) return 0;
  level = std::clamp(level, 1, R.dynres_ceiling);
  if (dynres_queue_step(level)) return 1;
  // An older deferred request is dropped, or it would later undo this step.
  R.dynres_pending = 0;
  return dynres_switch(level) != 0 && R.internal_scale == level ? 1 : 0;
}

int32_t dynres_request(int32_t level) {
  if (R.dynres_ceiling == 0 || !R.ready) return 0;
  level = std::clamp(level, 1, R.dynres_ceiling);
  // Asking for the level already in use cancels a waiting request, since 0 means nothing is
  // pending.
  if (!dynres_queue_step(level)) R.dynres_pending = level == R.internal_scale ? 0 : level;
  return 1;
}

// Pictures are saved at the old scale, the surface is replaced and refilled, and only then do the
// scale fields change. Until that point the helpers are given both scales explicitly.
int32_t dynres_switch(int32_t level) {
  if (R.dynres_ceiling == 0 || !R.ready || R.context == nullptr || R.hires_window != 0) return refuse();
  level = std::clamp(level, 1, R.dynres_ceiling);
  const int32_t old = R.surface_scale;
  if (level == old) return 1;
  if (D.timing < 0) {
    const char* v = std::getenv("PSX_DYNRES_TIMING");
    D.timing = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  const uint64_t t0 = gl_now_ns();
  // Drain: everything queued for the old level is drawn at it.
  gl_flush_batches(kSiteDynresStep);
  gl_upload_flush();
  gl_flush_wide_queue();
  gl_resolve16();
  phase_end();
  const uint64_t t1 = gl_now_ns();
  draw_fullscreen(D.prog_down, D.step_fbo, 1024, 512, R.vram_texture, D.down_hr, D.down_s, old);
  int32_t display[5];
  display_area(display);
  int32_t picked[2][4];
  int32_t kept = dynres_retained_rects(display, R.draw_area, R.max_dimension, old, picked);
  Rect rects[2];
  int32_t width = 0, height = 0;
  for (int i = 0; i < kept; ++i) {
    rects[i] = Rect{picked[i][0], picked[i][1], picked[i][2], picked[i][3]};
    width += rects[i].w;
    height = std::max(height, rects[i].h);
  }
  // No room for the copies: the whole of VRAM then comes through the native copy.
  if (kept > 0 && !gl_ensure_scratch(width * old, height * old)) kept = 0;
  int32_t offset = 0;
  int32_t offsets[2] = {};
  for (int i = 0; i < kept; ++i) {
    const Rect& r = rects[i];
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.vram_fbo);
    glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, R.scratch_fbo);
    glf.Disable(GL_SCISSOR_TEST);
    // The rectangles sit side by side in scratch pixels: at 4x, two 320-wide areas start at 0 and
    // 1280.
    glf.BlitFramebuffer(r.x * old, r.y * old, (r.x + r.w) * old, (r.y + r.h) * old, offset, 0, offset + r.w * old,
                        r.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    offsets[i] = offset;
    offset += r.w * old;
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  phase_end();
  const uint64_t t2 = gl_now_ns();
  uint32_t texture = 0, renderbuffer = 0, fbo = 0;
  // Bit n of the mask makes the allocation for level n fail; the bound keeps the shift within 64
  // bits.
  const bool injected = level < 64 && ((R.test_fail_alloc_scales >> level) & 1) != 0;
  if (!injected && gl_alloc_vram_target(level, &texture, &renderbuffer, &fbo) != 0) {
    // The old surface is deleted only once its replacement exists, so a failed allocation still
    // leaves something to draw on.
    glf.DeleteFramebuffers(1, &R.vram_fbo);
    glf.DeleteTextures(1, &R.vram_texture);
    glf.DeleteRenderbuffers(1, &R.vram_depth_stencil);
    if (R.vram_stencil_fbo != 0) glf.DeleteFramebuffers(1, &R.vram_stencil_fbo);
    R.vram_stencil_fbo = 0;
    R.vram_fbo = fbo;
    R.vram_texture = texture;
    R.vram_depth_stencil = renderbuffer;
    R.allocated_scale = level;
    StatsLock lock;
    ++D.stats.hr_reallocs;
  } else if (level > R.allocated_scale) {
    // Only growth beyond the allocated size is refused, with the old picture still intact. If a
    // smaller level cannot be allocated, the existing surface is kept and only its 1024 x 512
    // block times the level is used.
    std::printf("corvaline: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old,
                level);
    std::fflush(stdout);
    return refuse();
  }
  // The coarse picture goes down first over all of VRAM, and the detailed rectangles then cover
  // their parts of it.
  draw_fullscreen(D.prog_up, R.vram_fbo, 1024 * level, 512 * level, D.step_texture, D.up_src, D.up_s, level);
  phase_end();
  const uint64_t t3 = gl_now_ns();
  for (int i = 0; i < kept; ++i) {
    gl_rescale_copy(R.scratch_texture, offsets[i], 0, old, R.vram_fbo, rects[i].x, rects[i].y, rects[i].w, rects[i].h,
                    level);
  }
  phase_end();
  const uint64_t t4 = gl_now_ns();
  // Wide surfaces may stripe through the same scratch, so the saved rectangles must be back in
  // VRAM by now; shrinking it has to wait for both.
  switch_wide_surfaces(old, level);
  shrink_scratch(level);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  phase_end();
  const uint64_t t5 = gl_now_ns();

  R.internal_scale = R.surface_scale = level;
  gl_settle_pixel_grid();
  // The new surface's stencil starts clear: the mask bits come back from colour alpha where a draw tests them.
  gl_note_stale_vram_stencil(0, 0, 1023, 511);
  // With mask testing on, the stencil is needed by the very next draw, so it is rebuilt now
  // instead of on demand.
  if (R.check_mask != 0) {
    gl_vram_stencil_catch_up();
    R.stencil_current = 0;
    gl_rebuild_mask_stencils();
  }
  gl_set_present_tiles(0, 0, 1023, 511);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf.UseProgram(0);
  glf.BindVertexArray(0);
  {
    StatsLock lock;
    DynresSnapshot& s = D.stats;
    ++s.steps;
    s.last_from = old;
    s.last_to = level;
    s.last_ms = ms_between(t0, gl_now_ns());
    s.last_prep_ms = ms_between(t0, t1);
    // This covers the native copy, the saved rectangles, the allocation and the refill together;
    // the printed line splits the same span at t2.
    s.last_seed_ms = ms_between(t1, t3);
    s.last_rects_ms = ms_between(t3, t4);
    s.last_wide_ms = ms_between(t4, t5);
    s.rects = kept;
  }
  if (D.timing == 1) {
    std::printf(
        "corvaline: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back "
        "%.2f, wide %.2f)\n",
        old, level, ms_between(t0, t5), ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3),
        ms_between(t3, t4), ms_between(t4, t5));
    std::fflush(stdout);
  }
  return 1;
}

// Copies the figures under the lock, then fills in the level fields from the calling thread's
// point of view.
void dynres_snapshot(DynresSnapshot* out) {
  if (out == nullptr) return;
  {
    StatsLock lock;
    *out = D.stats;
  }
  const bool ready = R.ready != 0;
  const bool queued = producer_side();
  // A feeding thread gets the level it last queued, which the render thread may not have reached
  // yet. Its pending value is 0 because its steps travel through the ring.
  out->level = !ready ? 0 : queued ? gl_rt.dynres_queued : R.surface_scale;
  out->ceiling = ready && R.dynamic_resolution != 0 ? R.dynres_ceiling : 0;
  out->pending = queued ? 0 : R.dynres_pending;
}
