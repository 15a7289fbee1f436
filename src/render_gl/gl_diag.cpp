// The renderer's measurements: pending and stale areas, the comparison of the two VRAM copies, the batching
// counters and the present tiles.
#include <cstring>
#include <memory>
#include <new>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/present/present_layout.h"

namespace {

// Reads the renderer's counters and coherence state out of the one shared record, and compares the
// GPU's picture of VRAM with the CPU's word by word. Each function calls gl_acquire_named before
// it touches the record, and null output pointers are skipped. Most calls only read, but the
// comparison flushes queued work and resolves the 16-bit surface, the probe calls zero their
// counters, and one call stores a mode.
GlRenderer& R = gl_renderer;

}  // namespace

void diag(int32_t* gpu_dirty, int32_t pending[5], int32_t stale[5]) {
  gl_acquire_named("diag");
  if (gpu_dirty != nullptr) *gpu_dirty = R.gpu_dirty;
  if (pending != nullptr) {
    GlRect box;
    for (int i = 0; i < R.pending_count; ++i) {
      gl_rect_merge(&box, R.pending[i].x0, R.pending[i].y0, R.pending[i].x1, R.pending[i].y1);
    }
    // The count tells an empty queue from a real box: with nothing pending, the box stays invalid
    // and its corners are reported as zeros.
    pending[0] = R.pending_count;
    pending[1] = box.valid ? box.x0 : 0;
    pending[2] = box.valid ? box.y0 : 0;
    pending[3] = box.valid ? box.x1 : 0;
    pending[4] = box.valid ? box.y1 : 0;
  }
  if (stale != nullptr) {
    // The corners are copied even when the flag is 0, so they mean something only after stale[0]
    // is checked.
    stale[0] = R.stale16.valid;
    stale[1] = R.stale16.x0;
    stale[2] = R.stale16.y0;
    stale[3] = R.stale16.x1;
    stale[4] = R.stale16.y1;
  }
}

// Returns 0 when the comparison could not run, else the number of samples plus one: 1 means no
// mismatch, 9 that all eight sample slots filled.
int32_t vram_diff(uint32_t* mismatches, int32_t bbox[4], int32_t positions[16], uint16_t pairs[16]) {
  gl_acquire_named("vram_diff");
  if (!R.ready || R.context == nullptr || R.cpu_vram == nullptr) return 0;
  std::unique_ptr<uint16_t[]> gpu(new (std::nothrow) uint16_t[1024 * 512]);
  if (!gpu) return 0;
  // Uploads and batched primitives must reach the surface first, or words still queued would count
  // as mismatches.
  gl_upload_flush();
  gl_flush_batches(kSiteReadback);
  // Marking all of VRAM stale makes the resolve cover the whole surface, not just the area noted
  // so far.
  gl_rect_merge(&R.stale16, 0, 0, 1023, 511);
  gl_resolve16();
  gl_log_coherence(11, 0, 0, 1023, 511);
  glf.BindFramebuffer(GL_FRAMEBUFFER, R.vram16_fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 2);
  glf.ReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.get());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  uint32_t count = 0;
  // Starts inverted so the first mismatch sets all four sides; with no mismatch, bbox receives
  // 1024, 512, -1, -1.
  int32_t box[4] = {1024, 512, -1, -1};
  int32_t samples = 0;
  for (int32_t y = 0; y < 512; ++y) {
    for (int32_t x = 0; x < 1024; ++x) {
      const uint16_t g = gpu[y * 1024 + x], c = R.cpu_vram[y * 1024 + x];
      if (g == c) continue;
      ++count;
      box[0] = x < box[0] ? x : box[0];
      box[1] = y < box[1] ? y : box[1];
      box[2] = x > box[2] ? x : box[2];
      box[3] = y > box[3] ? y : box[3];
      // Samples mismatches 1, 978, 1955 and so on up to the 6840th, spreading the eight slots
      // instead of spending them on the first few neighbours.
      if (samples < 8 && count % 977 == 1) {
        if (positions != nullptr) {
          positions[2 * samples] = x;
          positions[2 * samples + 1] = y;
        }
        if (pairs != nullptr) {
          pairs[2 * samples] = g;
          pairs[2 * samples + 1] = c;
        }
        ++samples;
      }
    }
  }
  if (mismatches != nullptr) *mismatches = count;
  if (bbox != nullptr) {
    for (int i = 0; i < 4; ++i) bbox[i] = box[i];
  }
  return samples + 1;
}

uint64_t perf_prim_split(double* fraction) {
  gl_acquire_named("perf_prim_split");
  if (fraction != nullptr) {
    *fraction = R.primitive_bounds == 0
                    ? 0.0
                    : static_cast<double>(R.textured_prepared) / static_cast<double>(R.primitive_bounds);
  }
  return R.primitive_bounds;
}

int32_t perf_aggregate(int32_t /*selector*/, void* record144) {
  gl_acquire_named("perf_aggregate");
  if (record144 != nullptr) std::memset(record144, 0, 144);
  return 0;
}

int32_t set_ws_ablate(uint32_t mode) {
  gl_acquire_named("set_ws_ablate");
  // Modes 0 to 3 are kept; larger ones, including a negative value converted to unsigned, become
  // 0.
  R.ws_ablate = mode > 3 ? 0 : static_cast<int32_t>(mode);
  return R.ws_ablate;
}

int32_t present_rect_dirty(int32_t x, int32_t y, int32_t w, int32_t h) {
  gl_acquire_named("present_rect_dirty");
  if (w <= 0 || h <= 0 || !R.ready) return 0;
  return present_tiles_any(R.present_tiles, x, y, w, h) ? 1 : 0;
}

uint64_t batch_diag(uint64_t out[9]) {
  gl_acquire_named("batch_diag");
  if (out != nullptr) {
    out[0] = R.textured_flushes;
    for (int i = 0; i < 8; ++i) out[i + 1] = R.textured_break_reasons[i];
  }
  return R.textured_flushes;
}

int32_t batch_sites(int32_t selector, int32_t* ids, uint64_t* counts, int32_t max) {
  gl_acquire_named("batch_sites");
  const GlBreakSites& t = R.break_sites[selector == 0 ? 0 : 1];
  int32_t n = 0;
  for (int i = 0; i < 128 && n < max; ++i) {
    // Id 0 marks a free slot; it is skipped, so the output is packed while the scan goes on.
    if (t.id[i] == 0) continue;
    if (ids != nullptr) ids[n] = t.id[i];
    if (counts != nullptr) counts[n] = t.count[i];
    ++n;
  }
  return n;
}

void present_probe_reset() {
  gl_acquire_named("present_probe_reset");
  R.tile_writes = 0;
  R.probe_skips = R.probe_draws = 0;
}

// Reports the counts since the last take or reset, then restarts them; the redraw countdown is
// only read.
void present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int32_t* force) {
  gl_acquire_named("present_probe_take");
  if (skip != nullptr) *skip = R.probe_skips;
  if (swap != nullptr) *swap = R.probe_draws;
  if (dirty_marks != nullptr) *dirty_marks = R.tile_writes;
  if (force != nullptr) *force = R.redraw_countdown;
  R.tile_writes = 0;
  R.probe_skips = R.probe_draws = 0;
}
