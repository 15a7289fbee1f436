// Fills and copies inside the full-VRAM surface, with the mask bit kept in stencil bit 0.
#include <algorithm>
#include <utility>

#include "gpu/software_raster.h"
#include "render_gl/batch/gl_executors.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

GlRenderer& R = gl_renderer;

bool software_draw() { return !R.ready || gl_cpu_authority(); }

// The column (or row) spans of a wrapped range: [start, start + length) and the part past `size` from 0.
int spans(int32_t start, int32_t length, int32_t size, int32_t out[4]) {
  const int32_t first = start + length > size ? size - start : length;
  out[0] = start;
  out[1] = first;
  if (length > first) {
    out[2] = 0;
    out[3] = length - first;
    return 2;
  }
  return 1;
}

}  // namespace

void gl_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (!gl_write_allowed("fill", x, y, w, h)) return;
  gl_depth_invalidate(2);
  gl_track_display_depth();
  if (software_draw()) sw_backend_ops()->fill_rect(x, y, w, h, colour);
  if (!R.ready || w < 1 || h < 1) return;
  gl_flush_batches(kSiteFill);
  gl_upload_flush();
  const float k = R.accurate_blending ? 8.0f / 255.0f : 1.0f / 31.0f;
  const int32_t s = R.surface_scale;
  x &= 1023;
  y &= 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  // The stencil is cleared with the colour while the glow mask (bit 1) is kept; otherwise the cleared mask bit
  // lives in alpha alone until a draw tests the stencil.
  const bool stencil = R.post_mask_demand != 0;
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
  glf.Viewport(0, 0, 1024 * s, 512 * s);
  glf.Enable(GL_SCISSOR_TEST);
  glf.StencilMask(0xFF);
  glf.ClearColor(static_cast<float>(colour & 31) * k, static_cast<float>((colour >> 5) & 31) * k,
                 static_cast<float>((colour >> 10) & 31) * k, 0.0f);
  glf.ClearStencil(0);
  int32_t cols[4], rows[4];
  const int nc = spans(x, w, 1024, cols), nr = spans(y, h, 512, rows);
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < nr; ++r) {
      const int32_t px = cols[2 * c], pw = cols[2 * c + 1], py = rows[2 * r], ph = rows[2 * r + 1];
      glf.Scissor(px * s, py * s, pw * s, ph * s);
      glf.Clear(stencil ? GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
      if (!stencil) gl_note_stale_vram_stencil(px, py, px + pw - 1, py + ph - 1);
      gl_note_gpu_write(px, py, px + pw - 1, py + ph - 1);
    }
  }
  // In window mode the same pieces in every window.
  const float red = static_cast<float>(colour & 31) * k, green = static_cast<float>((colour >> 5) & 31) * k,
              blue = static_cast<float>((colour >> 10) & 31) * k;
  for (int c = 0; c < nc && gl_windows_in_use(); ++c) {
    for (int r = 0; r < nr; ++r) {
      gl_fill_hr_windows(cols[2 * c], rows[2 * r], cols[2 * c + 1], rows[2 * r + 1], red, green, blue);
    }
  }
  glf.Disable(GL_SCISSOR_TEST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!gl_cpu_authority()) R.gpu_dirty = 1;
  gl_log_coherence(2, x, y, x + w - 1, y + h - 1);
  gl_set_present_tiles(x, y, x + w - 1, y + h - 1);
  ++R.tile_writes;
}

namespace {

// One rectangle of a copy that crosses no VRAM edge on either side: its offset within the copy and its size.
struct CopyPiece {
  int32_t j, i, w, h;
};

// The cuts of [0, length) where the source or the destination range, starting at `a` or `b` on a ring of `size`,
// wraps to 0: up to three segments, their starts in out[0..n] (out[n] = length).
int ring_cuts(int32_t a, int32_t b, int32_t length, int32_t size, int32_t out[4]) {
  int n = 0;
  out[n++] = 0;
  int32_t ca = size - a, cb = size - b;
  if (ca > cb) std::swap(ca, cb);
  if (ca > 0 && ca < length) out[n++] = ca;
  if (cb > 0 && cb < length && cb != ca) out[n++] = cb;
  out[n] = length;
  return n;
}

}  // namespace

// The copy wraps at the VRAM edges and reads rows in the console's order: going down, each row is read whole and
// then written, so a destination lower down that overlaps its source reads rows this copy already wrote. Rows are
// copied in bands that read nothing written earlier in the copy: bands of (dst y - src y) rows when the ranges
// overlap that way, else the whole copy at once.
void gl_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  if (!gl_write_allowed("copy", dst_x, dst_y, w, h)) return;
  gl_track_display_depth();
  if (software_draw()) sw_backend_ops()->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
  if (!R.ready || w < 1 || h < 1) return;
  gl_flush_batches(kSiteCopy);
  gl_upload_flush();
  src_x &= 1023;
  src_y &= 511;
  dst_x &= 1023;
  dst_y &= 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  const bool columns_meet = ((dst_x - src_x) & 1023) < w || ((src_x - dst_x) & 1023) < w;
  const int32_t down = (dst_y - src_y) & 511;
  const int32_t band = columns_meet && down > 0 && down < h ? down : h;
  const int32_t s = R.surface_scale;
  if (!gl_ensure_scratch(w * s, band * s)) return;
  if (R.check_mask) gl_vram_stencil_catch_up();  // the copy tests the stencil
  int32_t cols[4];
  const int nc = ring_cuts(src_x, dst_x, w, 1024, cols);
  for (int32_t i0 = 0; i0 < h; i0 += band) {
    const int32_t bh = band < h - i0 ? band : h - i0;
    const int32_t sy = (src_y + i0) & 511, dy = (dst_y + i0) & 511;
    int32_t rows[4];
    const int nr = ring_cuts(sy, dy, bh, 512, rows);
    CopyPiece pieces[9];
    int np = 0;
    for (int r = 0; r < nr; ++r) {
      for (int c = 0; c < nc; ++c) pieces[np++] = {cols[c], rows[r], cols[c + 1] - cols[c], rows[r + 1] - rows[r]};
    }
    // The whole band is read before any of it is written. The read is a draw, not a blit: a driver may run a
    // blit at once on the CPU while earlier draws that read the scratch or write VRAM are still in flight
    // (llvmpipe does), where draws keep their order.
    glf.BindFramebuffer(GL_FRAMEBUFFER, R.scratch_fbo);
    glf.Viewport(0, 0, 1024 * s, 512 * s);
    glf.Enable(GL_SCISSOR_TEST);
    glf.Disable(GL_BLEND);
    glf.Disable(GL_STENCIL_TEST);
    glf.UseProgram(R.prog_copy);
    glf.ActiveTexture(GL_TEXTURE0);
    glf.BindTexture(GL_TEXTURE_2D, R.vram_texture);
    glf.Uniform1i(R.u_copy.src, 0);
    glf.Uniform1i(R.u_copy.maskset, 0);
    glf.Uniform1i(R.u_copy.src_div, 1);
    glf.Uniform1i(R.u_copy.stp_pass, 0);
    for (int k = 0; k < np; ++k) {
      const CopyPiece& p = pieces[k];
      const int32_t x = (src_x + p.j) & 1023, y = (sy + p.i) & 511;
      glf.Scissor(p.j * s, p.i * s, p.w * s, p.h * s);
      glf.Uniform2i(R.u_copy.src_off, (x - p.j) * s, (y - p.i) * s);
      gl_draw_quad(p.j, p.i, p.j + p.w, p.i + p.h);
    }
    glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
    glf.BindTexture(GL_TEXTURE_2D, R.scratch_texture);
    glf.Uniform1i(R.u_copy.maskset, R.set_mask);
    for (int k = 0; k < np; ++k) {
      const CopyPiece& p = pieces[k];
      const int32_t x = (dst_x + p.j) & 1023, y = (dy + p.i) & 511;
      glf.Scissor(x * s, y * s, p.w * s, p.h * s);
      glf.Uniform2i(R.u_copy.src_off, (p.j - x) * s, (p.i - y) * s);
      if (R.check_mask) {
        glf.Uniform1i(R.u_copy.stp_pass, 1);
        gl_apply_mask_stencil(R.set_mask, R.check_mask);
        gl_draw_quad(x, y, x + p.w, y + p.h);
        glf.Uniform1i(R.u_copy.stp_pass, 2);
        gl_apply_marking_stencil(R.check_mask);
        gl_draw_quad(x, y, x + p.w, y + p.h);
      } else {
        // Without mask checking both texel kinds land in one pass (alpha: masked, or set_mask), the stencil behind.
        glf.Uniform1i(R.u_copy.stp_pass, 0);
        glf.Disable(GL_STENCIL_TEST);
        gl_draw_quad(x, y, x + p.w, y + p.h);
        gl_note_stale_vram_stencil(x, y, x + p.w - 1, y + p.h - 1);
      }
    }
    glf.BindTexture(GL_TEXTURE_2D, 0);
    gl_neutral_state();
    GlCopyPiece placed[9];
    for (int k = 0; k < np; ++k) {
      const CopyPiece& p = pieces[k];
      const int32_t x = (dst_x + p.j) & 1023, y = (dy + p.i) & 511;
      placed[k] = {(src_x + p.j) & 1023, (sy + p.i) & 511, x, y, p.w, p.h, p.j, p.i};
      gl_note_gpu_write(x, y, x + p.w - 1, y + p.h - 1);
      gl_set_present_tiles(x, y, x + p.w - 1, y + p.h - 1);
    }
    gl_hr_windows_copy(placed, np);
  }
  if (!gl_cpu_authority()) R.gpu_dirty = 1;
  gl_log_coherence(3, src_x, src_y, src_x + w - 1, src_y + h - 1);
  gl_log_coherence(4, dst_x, dst_y, dst_x + w - 1, dst_y + h - 1);
  ++R.tile_writes;
}

void gl_half_blend_settle() {
  if (!R.half_last_valid) return;
  int32_t b[4] = {R.half_last[0], R.half_last[1], R.half_last[2], R.half_last[3]};
  if (R.half_box_valid) {
    b[0] = std::min(b[0], R.half_box[0]);
    b[1] = std::min(b[1], R.half_box[1]);
    b[2] = std::max(b[2], R.half_box[2]);
    b[3] = std::max(b[3], R.half_box[3]);
  }
  R.half_box_valid = R.half_last_valid = 0;
  const int32_t* a = R.draw_area;
  const int32_t x0 = std::max({b[0], a[0], 0}), y0 = std::max({b[1], a[1], 0});
  const int32_t x1 = std::min({b[2], a[2], 1023}), y1 = std::min({b[3], a[3], 511});
  if (x1 < x0 || y1 < y0 || !gl_ensure_scratch(x1 - x0 + 1, y1 - y0 + 1)) return;
  const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
  // Read into the scratch, then drawn back onto the steps: a pixel on them already stays as it is, and the mask
  // bit and the stencil are left alone. Draws, not a blit (see gl_copy_rect).
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);
  glf.Enable(GL_SCISSOR_TEST);
  glf.UseProgram(R.prog_copy);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.Uniform1i(R.u_copy.src, 0);
  glf.Uniform1i(R.u_copy.maskset, 0);
  glf.Uniform1i(R.u_copy.src_div, 1);
  glf.Uniform1i(R.u_copy.stp_pass, 0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.scratch_fbo);
  glf.Viewport(0, 0, 1024, 512);
  glf.Scissor(0, 0, w, h);
  glf.BindTexture(GL_TEXTURE_2D, R.vram_texture);
  glf.Uniform2i(R.u_copy.src_off, x0, y0);
  gl_draw_quad(0, 0, w, h);
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram_fbo);
  glf.Scissor(x0, y0, w, h);
  glf.BindTexture(GL_TEXTURE_2D, R.scratch_texture);
  glf.Uniform2i(R.u_copy.src_off, -x0, -y0);
  glf.Uniform1i(R.u_copy.snap, R.accurate_blending != 0 ? 2 : 1);
  gl_draw_quad(x0, y0, x0 + w, y0 + h);
  glf.Uniform1i(R.u_copy.snap, 0);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  gl_neutral_state();
}
