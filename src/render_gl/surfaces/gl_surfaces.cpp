// The VRAM surfaces and their coherence with the CPU-side VRAM: uploads (CPU to GPU), the 16-bit resolve,
// read-back (GPU to CPU), peeks, the save-state restage, the HD-texture and dual-raster switches and the
// retained texture banks.
#include <cstdlib>
#include <cstring>

#include "core/host_state.h"
#include "gpu/gpu_ports.h"
#include "hdtex/texpack.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "render_gl/gl_host.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/present/present_layout.h"

namespace {

// Keeps three GPU copies of VRAM in step with the CPU-side one: a 1x colour texture, a raw 16-bit
// texture and the scaled surface that is drawn into. CPU writes are collected as pending
// rectangles, and gl_upload_flush converts them into both 1x textures and redraws them at scale.
// GPU drawing goes the other way: it marks stale16 and the dirty rectangle, gl_resolve16 refreshes
// the 16-bit texture and gl_readback_vram copies it to the CPU. When gl_cpu_authority holds, that
// read-back is dropped. Batched draws must be flushed before an upload or resolve, or they would
// land in the wrong order.
GlRenderer& R = gl_renderer;

// A switch read once: set, not empty, first character not "0".
bool switch_once(const char* name, int* cache) {
  // A negative cache means not read yet; after the first call, changes to the environment have no
  // effect.
  if (*cache < 0) {
    const char* v = std::getenv(name);
    *cache = (v != nullptr && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return *cache == 1;
}
int g_perf_diag = -1;
int g_pbo_upload = -1;

uint32_t zeroed_texture(int32_t internal_format, uint32_t format, uint32_t type) {
  uint32_t t = gl_make_texture(internal_format, 1024, 512, format, type);
  // The conversion buffer doubles as the source of zeros, so it must hold at least 1024 x 512 x 4
  // bytes and any earlier content is lost.
  std::memset(R.store->conversion, 0, sizeof R.store->conversion);
  glf.BindTexture(GL_TEXTURE_2D, t);
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 512, format, type, R.store->conversion);
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// Frees only what depends on the scale; the two 1x textures stay. Names that were never created
// are 0, which GL ignores, so this also cleans up after a partly failed allocation.
void delete_scaled_surfaces() {
  glf.DeleteFramebuffers(1, &R.vram_fbo);
  glf.DeleteFramebuffers(1, &R.scratch_fbo);
  glf.DeleteTextures(1, &R.vram_texture);
  glf.DeleteTextures(1, &R.scratch_texture);
  glf.DeleteFramebuffers(1, &R.vram_stencil_fbo);
  glf.DeleteRenderbuffers(1, &R.vram_depth_stencil);
  R.vram_fbo = R.scratch_fbo = R.vram_texture = R.scratch_texture = R.vram_depth_stencil = R.vram_stencil_fbo = 0;
  R.scratch_width = R.scratch_height = 0;
}

// Draws the rectangles of the pending list into the full-VRAM surface from the 1x colour texture, in one pass:
// the mask bits reach colour alpha, and the stencil is noted as behind there.
void redraw_uploads(const GlRect* rects, int count) {
  const int32_t s = R.surface_scale;
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
  glf.Viewport(0, 0, 1024 * s, 512 * s);
  glf.Enable(GL_SCISSOR_TEST);
  glf.Disable(GL_BLEND);
  glf.UseProgram(R.prog_copy);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, R.colour1x_texture);
  glf.Uniform1i(R.u_copy.src, 0);
  glf.Uniform1i(R.u_copy.maskset, 0);
  glf.Uniform1i(R.u_copy.src_div, s);
  glf.Uniform2i(R.u_copy.src_off, 0, 0);
  glf.Disable(GL_STENCIL_TEST);
  glf.Uniform1i(R.u_copy.stp_pass, 0);
  for (int i = 0; i < count; ++i) {
    const GlRect& r = rects[i];
    // Rectangles include their last column and row, hence the + 1. At scale 4, columns 0 to 15
    // give a scissor 64 pixels wide.
    glf.Scissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
    gl_draw_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    gl_note_stale_vram_stencil(r.x0, r.y0, r.x1, r.y1);
  }
  gl_neutral_state();
}

}  // namespace

bool gl_cpu_authority() { return R.hd_texture_mode != 0 || R.cpu_auth_dual != 0 || R.mode24 != 0; }

// Grows r to the box around both rectangles without clamping, so callers must pass coordinates
// inside VRAM. An invalid r simply takes the new rectangle.
void gl_rect_merge(GlRect* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!r->valid) {
    *r = GlRect{x0, y0, x1, y1, 1};
    return;
  }
  if (x0 < r->x0) r->x0 = x0;
  if (y0 < r->y0) r->y0 = y0;
  if (x1 > r->x1) r->x1 = x1;
  if (y1 > r->y1) r->y1 = y1;
}

// The clamping form of gl_rect_merge: parts outside VRAM are cut off rather than wrapped, and a
// rectangle with nothing left leaves r unchanged.
void gl_rect_union(GlRect* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > 1023) x1 = 1023;
  if (y1 > 511) y1 = 511;
  if (x1 < x0 || y1 < y0) return;
  gl_rect_merge(r, x0, y0, x1, y1);
}

// A ring that overwrites its oldest entry once full; coherence_total keeps counting, so the newest
// entry is at (total - 1) modulo the size. The kinds written here are 1 for an upload, 6 for a
// resolve, 7 for a read-back and 10 for a peek.
void gl_log_coherence(uint8_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!R.store) return;
  CoherenceEntry& e = R.store->coherence[R.coherence_total % kGlCoherenceLogSize];
  e = CoherenceEntry{static_cast<uint32_t>(gl_host.frame_count()), kind, 0, static_cast<int16_t>(x0),
                     static_cast<int16_t>(y0), static_cast<int16_t>(x1), static_cast<int16_t>(y1), 0};
  ++R.coherence_total;
}

void gl_set_present_tiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > 1023) x1 = 1023;
  if (y1 > 511) y1 = 511;
  if (x1 < x0 || y1 < y0) return;
  const uint64_t bits = present_tile_mask(x0, x1);
  for (int row = y0 / 16; row <= y1 / 16; ++row) R.present_tiles[row] |= bits;
}

// Records where the GPU drew but leaves gpu_dirty to the caller. Without that flag
// gl_readback_vram returns at once, whatever the rectangle holds.
void gl_note_gpu_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  gl_rect_merge(&R.stale16, x0, y0, x1, y1);
  if (!gl_cpu_authority()) gl_rect_merge(&R.gpu_dirty_rect, x0, y0, x1, y1);
}

bool gl_alloc_full_surfaces(int32_t s) {
  // The 1x textures do not depend on the scale, so they are made once and survive a change of
  // scale or a failure below.
  if (R.colour1x_texture == 0) {
    R.colour1x_texture = zeroed_texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    R.vram16_texture = zeroed_texture(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glf.Finish();
  }
  // Old errors are drained first, so that the GetError checks below report only these allocations.
  gl_drain_errors();
  R.vram_texture = gl_make_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
  // Scratch is capped at 2048 per side: scale 4 gives a 4096 x 2048 surface but a 2048 x 2048
  // scratch. gl_ensure_scratch enlarges it when more is needed.
  R.scratch_width = 1024 * s < 2048 ? 1024 * s : 2048;
  R.scratch_height = 512 * s < 2048 ? 512 * s : 2048;
  R.scratch_texture = gl_make_texture(GL_RGBA8, R.scratch_width, R.scratch_height, GL_RGBA, GL_UNSIGNED_BYTE);
  glf.GenRenderbuffers(1, &R.vram_depth_stencil);
  glf.BindRenderbuffer(GL_RENDERBUFFER, R.vram_depth_stencil);
  glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
  glf.BindRenderbuffer(GL_RENDERBUFFER, 0);
  const bool injected = s < 64 && ((R.test_fail_alloc_scales >> s) & 1) != 0;
  bool ok = !injected && glf.GetError() == GL_NO_ERROR;
  ok = ok && gl_texture_framebuffer(&R.vram_fbo, R.vram_texture, R.vram_depth_stencil) != 0;
  ok = ok && gl_texture_framebuffer(&R.scratch_fbo, R.scratch_texture, 0) != 0;
  ok = ok && glf.GetError() == GL_NO_ERROR;
  if (!ok) delete_scaled_surfaces();
  return ok;
}

void gl_delete_full_surfaces() {
  // The function pointer is null if GL was never loaded, and then there is nothing to free.
  if (glf.DeleteTextures == nullptr) return;
  delete_scaled_surfaces();
  glf.DeleteTextures(1, &R.colour1x_texture);
  glf.DeleteTextures(1, &R.vram16_texture);
  glf.DeleteFramebuffers(1, &R.vram16_fbo);
  R.colour1x_texture = R.vram16_texture = R.vram16_fbo = 0;
}

// Makes the CPU-side VRAM the sole source again: all of it is queued for upload, and GPU drawing
// that was not read back is forgotten along with the batched triangles. Call gl_readback_vram
// first if that drawing matters.
void gl_reset_coherence() {
  R.pending_count = 1;
  R.pending[0] = GlRect{0, 0, 1023, 511, 1};
  R.stale16 = GlRect{};
  R.gpu_dirty = 0;
  R.gpu_dirty_rect = GlRect{};
  R.hr_drawn_rect = GlRect{};
  for (uint64_t& row : R.present_tiles) row = ~0ull;
  R.surface_mask_box = GlRect{};
  R.mask_stencil_valid = 1;
  R.stencil_current = 1;
  R.flat_count = R.tex_count = 0;
  R.flat_blend = -2;
  R.flat_set_mask = -1;
  R.tex_blend = -2;
}

bool gl_ensure_scratch(int32_t width, int32_t height) {
  if (width <= R.scratch_width && height <= R.scratch_height) return true;
  // Each side only grows: with a 2048 x 1024 scratch, a request for 1024 x 1500 yields 2048 x
  // 1500.
  const int32_t w = width > R.scratch_width ? width : R.scratch_width;
  const int32_t h = height > R.scratch_height ? height : R.scratch_height;
  if (R.max_dimension > 0 && (w > R.max_dimension || h > R.max_dimension)) return false;
  gl_drain_errors();
  uint32_t tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  uint32_t fbo = 0;
  if (glf.GetError() != GL_NO_ERROR || !gl_texture_framebuffer(&fbo, tex, 0)) {
    glf.DeleteFramebuffers(1, &fbo);
    glf.DeleteTextures(1, &tex);
    return false;
  }
  // The old surface goes only once the new one is complete, so a failure leaves the former scratch
  // usable. Its pixels are not carried over.
  glf.DeleteFramebuffers(1, &R.scratch_fbo);
  glf.DeleteTextures(1, &R.scratch_texture);
  R.scratch_texture = tex;
  R.scratch_fbo = fbo;
  R.scratch_width = w;
  R.scratch_height = h;
  return true;
}

// Adds an inclusive rectangle to the pending list, keeping the list short by absorbing or joining
// entries. Only the far edges are clamped, so x0 and y0 must already lie inside VRAM.
void gl_queue_upload_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x1 < x0 || y1 < y0) return;
  if (x1 > 1023) x1 = 1023;
  if (y1 > 511) y1 = 511;
  for (int i = 0; i < R.pending_count; ++i) {
    GlRect& e = R.pending[i];
    if (x0 >= e.x0 && y0 >= e.y0 && x1 <= e.x1 && y1 <= e.y1) return;
    if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
      e = GlRect{x0, y0, x1, y1, 1};
      return;
    }
    // Joins only rectangles with the same rows that overlap or touch, so the result covers nothing
    // extra: columns 0 to 63 and 64 to 127 become 0 to 127. The grown entry is not compared with
    // the others, so entries may overlap and be uploaded twice.
    if (y0 == e.y0 && y1 == e.y1 && x1 + 1 >= e.x0 && e.x1 >= x0 - 1) {
      e.x0 = x0 < e.x0 ? x0 : e.x0;
      e.x1 = x1 > e.x1 ? x1 : e.x1;
      return;
    }
    if (x0 == e.x0 && x1 == e.x1 && y1 + 1 >= e.y0 && e.y1 >= y0 - 1) {
      e.y0 = y0 < e.y0 ? y0 : e.y0;
      e.y1 = y1 > e.y1 ? y1 : e.y1;
      return;
    }
  }
  if (R.pending_count < 16) {
    R.pending[R.pending_count++] = GlRect{x0, y0, x1, y1, 1};
    return;
  }
  // With 16 entries waiting, the list is uploaded to make room. Before the renderer is ready no GL
  // work is possible, so everything shrinks to one bounding box instead.
  if (R.ready) {
    gl_upload_flush();
    R.pending[0] = GlRect{x0, y0, x1, y1, 1};
    R.pending_count = 1;
    return;
  }
  GlRect all{x0, y0, x1, y1, 1};
  for (int i = 0; i < R.pending_count; ++i) gl_rect_merge(&all, R.pending[i].x0, R.pending[i].y0, R.pending[i].x1,
                                                          R.pending[i].y1);
  R.pending[0] = all;
  R.pending_count = 1;
}

void gl_queue_upload_wrapped(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  // From x = 1000 a width of 48 gives wx = 24: columns 1000 to 1023, then 0 to 23. The far edge of
  // the unwrapped part is clamped by gl_queue_upload_rect.
  const int32_t wx = x + w - 1024, wy = y + h - 512;  // columns and rows past the edge
  gl_queue_upload_rect(x, y, x + w - 1, y + h - 1);
  if (wx > 0) gl_queue_upload_rect(0, y, wx - 1, y + h - 1);
  if (wy > 0) gl_queue_upload_rect(x, 0, x + w - 1, wy - 1);
  if (wx > 0 && wy > 0) gl_queue_upload_rect(0, 0, wx - 1, wy - 1);
}

void gl_upload_flush() {
  if (R.pending_count == 0 || !R.ready || R.cpu_vram == nullptr) return;
  const bool perf = switch_once("PSX_RUNTIME_PERF_DIAG", &g_perf_diag);
  if (perf) {
    ++R.upload_stats.calls;
    R.upload_stats.rects += static_cast<uint64_t>(R.pending_count);
  }
  // Draws batched before this upload must run against the old VRAM content, so they go out first.
  gl_flush_batches(kSiteUploadFlush);
  gl_flush_wide_queue();
  GlRect rects[16];
  const int count = R.pending_count;
  std::memcpy(rects, R.pending, sizeof(GlRect) * static_cast<size_t>(count));
  // The list is copied and emptied before the uploads, so a rectangle queued from here on starts a
  // new list instead of being wiped.
  R.pending_count = 0;
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < count; ++i) {
    const GlRect& r = rects[i];
    const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (perf) R.upload_stats.pixels += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    gl_log_coherence(1, r.x0, r.y0, r.x1, r.y1);
    gl_set_present_tiles(r.x0, r.y0, r.x1, r.y1);
    ++R.tile_writes;
    const uint64_t t0 = perf ? gl_now_ns() : 0;
    uint8_t* out = R.store->conversion;
    for (int32_t row = 0; row < h; ++row) {
      const uint16_t* src = R.cpu_vram + (r.y0 + row) * 1024 + r.x0;
      for (int32_t col = 0; col < w; ++col) {
        const uint16_t word = src[col];
        // Five-bit channels move to the top of each byte, so 31 becomes 248 and the original bits
        // can be recovered exactly. Bit 15 becomes alpha: 0x801F turns into 248, 0, 0, 255.
        out[0] = static_cast<uint8_t>((word & 31) << 3);
        out[1] = static_cast<uint8_t>(((word >> 5) & 31) << 3);
        out[2] = static_cast<uint8_t>(((word >> 10) & 31) << 3);
        out[3] = (word & 0x8000) ? 255 : 0;
        out += 4;
      }
    }
    const uint64_t t1 = perf ? gl_now_ns() : 0;
    glf.BindTexture(GL_TEXTURE_2D, R.colour1x_texture);
    glf.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, R.store->conversion);
    glf.BindTexture(GL_TEXTURE_2D, R.vram16_texture);
    // The raw words are read straight from the 1024-wide VRAM, so GL must skip the rest of each
    // row. The converted pixels above are packed tightly and need a row length of 0, which is why
    // it is reset within the loop.
    glf.PixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glf.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                      R.cpu_vram + r.y0 * 1024 + r.x0);
    glf.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glf.BindTexture(GL_TEXTURE_2D, 0);
    if (perf) {
      const uint64_t t2 = gl_now_ns();
      R.upload_stats.convert_ticks += t1 - t0;
      R.upload_stats.upload_ticks += t2 - t1;
    }
  }
  glf.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const uint64_t t3 = perf ? gl_now_ns() : 0;
  // Runs after the loop because the redraw samples the 1x colour texture, which must hold every
  // rectangle by then.
  redraw_uploads(rects, count);
  gl_hr_windows_upload(rects, count);
  if (perf) R.upload_stats.redraw_ticks += gl_now_ns() - t3;
}

void gl_resolve16() {
  // While a generated frame's replay draws, the full-VRAM surface is its target: nothing of it is the guest's.
  if (!R.stale16.valid || !R.ready || R.replay_drawing != 0) return;
  // Queued wide draws sample the 16-bit copy as it was when they were flushed.
  gl_flush_wide_queue();
  // Taken after the wide flush, so anything that flush adds to the stale area is included.
  const GlRect r = R.stale16;
  gl_log_coherence(6, r.x0, r.y0, r.x1, r.y1);
  R.stale16 = GlRect{};
  const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  // In HD texture mode the CPU-side VRAM is authoritative, so the stale area is copied from there
  // instead of being resolved from the scaled surface.
  if (R.hd_texture_mode) {
    glf.BindTexture(GL_TEXTURE_2D, R.vram16_texture);
    glf.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glf.PixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    if (switch_once("PSX_GL_PBO_UPLOAD", &g_pbo_upload)) {
      if (R.pixel_unpack_buffer == 0) glf.GenBuffers(1, &R.pixel_unpack_buffer);
      glf.BindBuffer(GL_PIXEL_UNPACK_BUFFER, R.pixel_unpack_buffer);
      // The last row counts only its own texels, so the copy does not run past the end of VRAM.
      // For w = 64 and h = 2 that is 2048 + 128 = 2176 bytes.
      glf.BufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>((h - 1) * 2048 + w * 2),
                     R.cpu_vram + r.y0 * 1024 + r.x0, GL_STREAM_DRAW);
      // With a buffer bound, the null pointer means offset 0 in it. The unbinding that follows
      // matters, as later uploads pass real addresses.
      glf.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
      glf.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
      glf.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        R.cpu_vram + r.y0 * 1024 + r.x0);
    }
    glf.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glf.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glf.BindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram16_fbo);
  glf.Viewport(0, 0, 1024, 512);
  glf.Enable(GL_SCISSOR_TEST);
  glf.Scissor(r.x0, r.y0, w, h);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);
  glf.UseProgram(R.prog_resolve);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, R.vram_texture);
  glf.Uniform1i(R.u_resolve_hr, 0);
  glf.Uniform1i(R.u_resolve_scale, R.surface_scale);
  glf.BindVertexArray(R.vao_empty);
  // The three vertices carry no attributes; the scissor confines the result to the stale
  // rectangle.
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  gl_neutral_state();
}

// Copies GPU drawing into the CPU-side VRAM. Under CPU authority or in netplay the GPU result must
// not reach it, so the dirty state is just dropped.
void gl_readback_vram() {
  if (!R.gpu_dirty) return;
  if (gl_cpu_authority() || host_state().netplay_active || !R.ready || R.cpu_vram == nullptr) {
    R.gpu_dirty = 0;
    R.gpu_dirty_rect = GlRect{};
    return;
  }
  gl_flush_batches(kSiteReadback);
  // Pending CPU writes go up first; otherwise the read below would overwrite them with older
  // texels.
  gl_upload_flush();
  gl_resolve16();
  GlRect r = R.gpu_dirty_rect;
  // If gpu_dirty was set without a known area, the whole VRAM is read.
  if (!r.valid) r = GlRect{0, 0, 1023, 511, 1};
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram16_fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 2);
  // A row length of 1024 puts each row read at its own place in VRAM and leaves the columns beside
  // the rectangle untouched.
  glf.PixelStorei(GL_PACK_ROW_LENGTH, 1024);
  glf.ReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 R.cpu_vram + r.y0 * 1024 + r.x0);
  glf.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  R.gpu_dirty = 0;
  R.gpu_dirty_rect = GlRect{};
  gl_log_coherence(7, r.x0, r.y0, r.x1, r.y1);
}

// The 24-bit display transition. A 24-bit picture is the CPU's to show, so on entry the GPU's drawing is read
// back and the CPU-side VRAM holds authority; on exit the area the 24-bit picture covered is cleared and
// redrawn from the CPU-side VRAM, and everything presented is forgotten.
void gl_track_display_depth() {
  if (!R.ready) return;
  // The render thread never runs a 24-bit frame (the queue decision takes the context for one) and must not read
  // the GPU's display state, which belongs to the emulation thread.
  const int32_t d24 = on_render_thread() == 0 && gpu_display_is_24bit() != 0 ? 1 : 0;
  if (R.mode24 == 0 && d24 != 0) {
    // mode24 must still be 0 here: once set, gl_cpu_authority would make the read-back discard the
    // drawing. It is therefore updated only at the end.
    gl_readback_vram();
    R.pending_count = 0;
    R.area24 = GlRect{};
  } else if (R.mode24 != 0 && d24 == 0) {
    // Cleared before the notes below, so that gl_note_gpu_write and the authority check see the
    // 16-bit state.
    R.mode24 = 0;
    if (R.area24.valid) {
      const GlRect a = R.area24;
      const int32_t s = R.surface_scale;
      gl_flush_batches(kSiteFlushUploads);
      glf.Enable(GL_SCISSOR_TEST);
      glf.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glf.ClearStencil(0);
      glf.StencilMask(0xFF);
      glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
      glf.Scissor(a.x0 * s, a.y0 * s, (a.x1 - a.x0 + 1) * s, (a.y1 - a.y0 + 1) * s);
      glf.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram16_fbo);
      glf.Scissor(a.x0, a.y0, a.x1 - a.x0 + 1, a.y1 - a.y0 + 1);
      glf.Clear(GL_COLOR_BUFFER_BIT);
      gl_neutral_state();
      gl_queue_upload_rect(a.x0, a.y0, a.x1, a.y1);
      gl_note_gpu_write(a.x0, a.y0, a.x1, a.y1);
      if (!gl_cpu_authority()) R.gpu_dirty = 1;
      gl_set_present_tiles(a.x0, a.y0, a.x1, a.y1);
      R.area24 = GlRect{};
    }
    gl_upload_flush();
    gpu_reset_fmv_edge();
    invalidate_present();
  }
  R.mode24 = d24;
}

void gl_note_area24() {
  if (!gpu_display_is_24bit()) return;
  DisplayInfo d{};
  gpu_display_info(&d);
  const int32_t x = d.display_x & 1023, y = d.display_y & 511;
  // A 24-bit pixel takes one and a half VRAM words, so 320 pixels cover 480 columns. Very small
  // displays still count as 8 columns and one line.
  const int32_t w = (3 * d.width + 1) / 2 > 8 ? (3 * d.width + 1) / 2 : 8;
  const int32_t h = d.height > 1 ? d.height : 1;
  gl_rect_union(&R.area24, x, y, x + w - 1, y + h - 1);
}

void flush_cpu_uploads() {
  gl_acquire_named("flush_cpu_uploads");
  if (!R.ready) return;
  // gl_upload_flush returns early when nothing is pending, so the batches are flushed explicitly
  // here.
  gl_flush_batches(kSiteFlushUploads);
  gl_flush_wide_queue();
  gl_upload_flush();
}

void sync_cpu() {
  gl_acquire_named("sync_cpu");
  gl_readback_vram();
}

// Reads a VRAM area into out as w x h packed words, leaving the CPU-side VRAM and the dirty state
// alone. Returns 0 without touching out if the area leaves VRAM; it does not wrap.
int32_t fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  gl_acquire_named("fbo_peek");
  if (!R.ready || R.context == nullptr || out == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 ||
      y + h > 512) {
    return 0;
  }
  gl_upload_flush();
  // Marking the area stale forces a fresh resolve even if no draw was noted there.
  gl_rect_merge(&R.stale16, x, y, x + w - 1, y + h - 1);
  gl_flush_batches(kSiteReadback);
  gl_resolve16();
  gl_log_coherence(10, x, y, x + w - 1, y + h - 1);
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram16_fbo);
  // With the default alignment of 4, a row of 3 words would be padded from 6 bytes to 8.
  glf.PixelStorei(GL_PACK_ALIGNMENT, 2);
  glf.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// While the render thread runs, the peek is queued: the caller keeps `out` untouched until the record ran.
int32_t queue_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  if (!gl_should_queue()) return fbo_peek(x, y, w, h, out);
  // The record holds four integers and the address of out, 24 bytes in all. A return of 1 here
  // means queued, not filled; without ring space the peek runs at once.
  if (uint8_t* p = render_ring_alloc(34, 0, 24)) {
    const int32_t head[4] = {x, y, w, h};
    const uint64_t address = reinterpret_cast<uint64_t>(out);
    std::memcpy(p, head, sizeof head);
    std::memcpy(p + 16, &address, sizeof address);
    render_ring_commit();
    return 1;
  }
  return fbo_peek(x, y, w, h, out);
}

int32_t restage_vram_after_savestate() {
  gl_acquire_named("restage_vram_after_savestate");
  texpack_restage_vram();
  if (!R.ready) return 0;
  if (R.cpu_vram != nullptr) {
    // Older pending rectangles are covered by the full upload, and the 24-bit state is taken
    // afresh from the restored display.
    R.pending_count = 0;
    R.area24 = GlRect{};
    R.mode24 = 0;
    gl_queue_upload_rect(0, 0, 1023, 511);
    gl_upload_flush();
    if (gpu_display_is_24bit()) {
      R.mode24 = 1;
      gl_note_area24();
    }
  }
  // Returns 1 only in the HD and dual modes, where no GPU drawing may be read back over the
  // restored VRAM.
  if (R.hd_texture_mode || R.cpu_auth_dual) {
    R.gpu_dirty = 0;
    R.gpu_dirty_rect = GlRect{};
    return 1;
  }
  return 0;
}

void set_hd_texture_mode(int32_t on) {
  gl_acquire_named("set_hd_texture_mode");
  on = on != 0 ? 1 : 0;
  R.hd_mode_pending = 0;
  // Switching on during an upload is only noted in hd_mode_pending and nothing else changes. Any
  // later call clears that note first.
  if (on && !R.hd_texture_mode && R.ready && R.upload_in_progress) {
    R.hd_mode_pending = 1;
    return;
  }
  if (on == R.hd_texture_mode) return;
  if (R.ready) {
    gl_flush_batches(kSiteHdMode);
    gl_upload_flush();
    if (!on) {
      // The mode is cleared before the restage, so the restage uploads all of VRAM and then takes
      // the non-HD path.
      R.hd_texture_mode = 0;
      restage_vram_after_savestate();
    } else {
      // Must run while hd_texture_mode is still 0, or the read-back would throw the GPU drawing
      // away.
      gl_readback_vram();
    }
  }
  R.hd_texture_mode = on;
  R.gpu_dirty = 0;
  R.gpu_dirty_rect = GlRect{};
  if (on) R.current_bank = 0;
}

// Switching on gives up unread GPU drawing instead of reading it back. Returns the new state as 0
// or 1.
int32_t set_cpu_auth_dual(int32_t on) {
  gl_acquire_named("set_cpu_auth_dual");
  R.cpu_auth_dual = on != 0 ? 1 : 0;
  if (R.cpu_auth_dual) {
    R.gpu_dirty = 0;
    R.gpu_dirty_rect = GlRect{};
  }
  return R.cpu_auth_dual;
}

// Makes a bank texture current, building it on first use; index 0 returns to no bank. On a return
// of 0 current_bank keeps its former value, so the result must be checked.
int32_t select_texture_bank(uint32_t index) {
  gl_acquire_named("select_texture_bank");
  R.bank_live_clut = 0;
  index &= 0xFFFF;
  if (index == 0) {
    R.current_bank = 0;
    return 1;
  }
  if (!R.ready || R.hd_texture_mode) return 0;
  if (R.cpu_auth_dual && !(title_profile_session_active() && title_profile_uses_texture_banks())) return 0;
  // A reference into the cache, so the texture made below is kept for later calls. A failed lookup
  // or upload leaves 0 and is tried again next time.
  uint32_t& bank = R.store->texture_banks[index];
  if (bank == 0) {
    uint32_t bank_w = 0, bank_h = 0;
    const uint16_t* texels = texture_bank_lookup(index, &bank_w, &bank_h);
    if (texels == nullptr || bank_w == 0 || bank_h == 0) return 0;
    const int32_t w = static_cast<int32_t>(bank_w), h = static_cast<int32_t>(bank_h);  // at most 1024 x 512
    gl_drain_errors();
    glf.ActiveTexture(GL_TEXTURE0);
    bank = gl_make_texture(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glf.BindTexture(GL_TEXTURE_2D, bank);
    glf.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, texels);
    glf.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glf.BindTexture(GL_TEXTURE_2D, 0);
    if (glf.GetError() != GL_NO_ERROR) {
      glf.DeleteTextures(1, &bank);
      bank = 0;
      return 0;
    }
  }
  R.current_bank = bank;
  return 1;
}

int32_t select_texture_bank_live_clut(uint32_t index) {
  gl_acquire_named("select_texture_bank_live_clut");
  const int32_t ok = select_texture_bank(index);
  // Set after the selection because select_texture_bank clears the flag on every call. Index 0
  // leaves it cleared.
  if (ok && (index & 0xFFFF) != 0) R.bank_live_clut = 1;
  return ok;
}

// No HD replacement textures are cached yet (the keyed replacement path is not built): flushing is all.
void cpu_upload_stats(CpuUploadStats* out) {
  // The counters grow only while PSX_RUNTIME_PERF_DIAG is on.
  if (out != nullptr) *out = R.upload_stats;
}
