// Opening and closing a render pass on the renderer's side: what the pass may overwrite is backed up at the open
// (its rectangle at the internal scale with its stencil, the 16-bit copy, the wide rows, the CPU-side words and
// the coherence and presentation state) and put back at the close, together with every rectangle the VRAM-write
// check journaled outside the pass. A kept local view keeps its high-resolution colour.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/timing.h"
#include "render_gl/batch/gl_executors.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/present/temporal_blend.h"

namespace {

GlRenderer& R = gl_renderer;
GlPassState& P = gl_pass;
TemporalBlendState& B = gl_blend;

// The kind picks the availability test in pass_open and what the pass may produce: generation
// pictures for an extra frame, a staged eye for stereo, and colour left in VRAM for a local view.
enum PassKind : int32_t { kExtraFrame = 0, kStereoEye = 1, kLocalView = 2 };

// A scale of zero or less counts as 1, so surface sizes and offsets multiplied by it do not
// collapse to zero.
int32_t scale() { return R.internal_scale > 0 ? R.internal_scale : 1; }

// Blits between the renderer's surfaces ignore the drawing state: scissor off and every write mask open for the
// copy, and the bindings and masks as they were afterwards.
struct BlitScope {
  GLboolean scissor = GL_FALSE;
  GLboolean colour_mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLint stencil_mask = 0xFF, read_fbo = 0, draw_fbo = 0;
  BlitScope() {
    scissor = glf.IsEnabled(GL_SCISSOR_TEST);
    glf.GetBooleanv(GL_COLOR_WRITEMASK, colour_mask);
    glf.GetIntegerv(GL_STENCIL_WRITEMASK, &stencil_mask);
    glf.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glf.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glf.Disable(GL_SCISSOR_TEST);
    glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glf.StencilMask(0xFF);
  }
  ~BlitScope() {
    if (scissor) glf.Enable(GL_SCISSOR_TEST);
    glf.ColorMask(colour_mask[0], colour_mask[1], colour_mask[2], colour_mask[3]);
    glf.StencilMask(static_cast<GLuint>(stencil_mask));
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
  }
};

// Copies w by h pixels without scaling. GL accepts stencil and integer colour in a blit only with
// GL_NEAREST. Both framebuffer bindings are left changed, so callers hold a BlitScope around it.
void blit(uint32_t from, int32_t fx, int32_t fy, uint32_t to, int32_t tx, int32_t ty, int32_t w, int32_t h,
          GLbitfield mask) {
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
  glf.BlitFramebuffer(fx, fy, fx + w, fy + h, tx, ty, tx + w, ty + h, mask, GL_NEAREST);
}

// Runs before surfaces are backed up, captured or restored, so that work queued earlier lands on
// the right side of the copy.
void flush_drawing() {
  gl_flush_batches(kSiteRenderPass);
  flush_cpu_uploads();
}

// Returns false so that a failing step can record its reason and leave in one statement; pass_open
// starts each attempt with an empty record.
bool refuse(const char* reason, const char* resource = nullptr) {
  P.diag.reason = reason;
  P.diag.resource = resource;
  return false;
}

// A negative P.verify means the environment has not been read yet. The answer is then cached, so
// changing the variable later has no effect. Only the first character counts: unset, empty or
// starting with 0 is off, anything else is on.
bool verify_on() {
  if (P.verify < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
    P.verify = v != nullptr && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  return P.verify != 0;
}

// Folds the CPU-side VRAM four 16-bit words at a time, xor then multiply, in 131072 rounds for
// 1024 by 512 words. Without CPU VRAM the seed comes back, so the values taken at open and close
// still match.
uint64_t vram_hash() {
  uint64_t hash = 0x14650fb0739d0383ull;
  if (R.cpu_vram == nullptr) return hash;
  const uint16_t* words = R.cpu_vram;
  for (size_t i = 0; i < 1024u * 512u; i += 4) {
    uint64_t word = 0;
    std::memcpy(&word, words + i, sizeof word);
    hash = (hash ^ word) * 0x100000001b3ull;
  }
  return hash;
}

// The pass rectangle read back from the full-VRAM surface (RGBA at the internal scale) and the 16-bit surface.
bool read_back_pass_region(std::vector<uint8_t>* rgba, std::vector<uint16_t>* raw) {
  gl_flush_wide_queue();
  const int32_t s = scale(), x = P.rect[0], y = P.rect[1], w = P.rect[2], h = P.rect[3];
  if (R.vram_fbo == 0 || R.vram16_fbo == 0) return false;
  // The colour copy grows with the square of the scale: 320 by 240 at scale 4 needs 320 * 240 * 16
  // * 4 = 4915200 bytes. The 16-bit copy stays at native size.
  rgba->resize(static_cast<size_t>(w) * h * s * s * 4);
  raw->resize(static_cast<size_t>(w) * h);
  // With GL's default alignment of 4, a 16-bit row of odd width would be padded, 5 pixels taking
  // 12 bytes instead of 10, and the read would run past the end of raw.
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.vram_fbo);
  glf.ReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.vram16_fbo);
  glf.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw->data());
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return true;
}

// Strides count 16-bit words, not bytes. Going row by row lets a 1024-word VRAM row pair with a
// backup packed at the rectangle's own width.
void copy_cpu_rect(uint16_t* to, int32_t to_stride, const uint16_t* from, int32_t from_stride, int32_t w,
                   int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(to + static_cast<size_t>(r) * to_stride, from + static_cast<size_t>(r) * from_stride,
                sizeof(uint16_t) * static_cast<size_t>(w));
  }
}

// The coherence and presentation state a pass may change, between the renderer and the backup (the members
// share their names).
template <class From, class To>
void copy_presentation_state(const From& from, To& to) {
  to.gpu_dirty = from.gpu_dirty;
  to.gpu_dirty_rect = from.gpu_dirty_rect;
  to.stale16 = from.stale16;
  // Arrays are copied at the source's full length, so the same member on the other side must be at
  // least as long.
  std::copy(std::begin(from.pending), std::end(from.pending), std::begin(to.pending));
  to.pending_count = from.pending_count;
  std::copy(std::begin(from.present_tiles), std::end(from.present_tiles), std::begin(to.present_tiles));
  to.redraw_countdown = from.redraw_countdown;
  to.last_present_kind = from.last_present_kind;
  to.last_image_kind = from.last_image_kind;
  std::copy(std::begin(from.last_present_rect), std::end(from.last_present_rect), std::begin(to.last_present_rect));
}

bool take_backups(int32_t x, int32_t y, int32_t w, int32_t h) {
  PassBackups& b = P.backup;
  // The backup stays invalid until the last step, so a failure on the way leaves nothing that a
  // later open could reuse.
  b.valid = false;
  const int32_t s = scale();
  if (!pass_target_create(&b.hr, true, w * s, h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
    return refuse("backup_hr", "backup_hr");
  }
  if (!pass_target_create(&b.raw, false, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
    return refuse("backup_raw", "backup_raw");
  }
  b.wide_fbo = 0;
  // Zero means that no wide surface serves this x; the wide backup is then skipped and b.wide_fbo
  // stays 0, which pass_close takes as nothing to put back.
  const uint32_t wide = R.wide_width > 0 ? gl_wide_surface_for(x) : 0;
  if (wide != 0) {
    if (!pass_target_create(&b.wide, true, R.wide_width * s, h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
      return refuse("backup_wide", "backup_wide");
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The CPU buffer only grows, and its capacity counts pixels. The result of realloc is checked
  // before it is stored, because on failure the old block is still allocated and b.cpu must keep
  // owning it.
  if (b.cpu_capacity < pixels) {
    void* grown = std::realloc(b.cpu, pixels * sizeof(uint16_t));
    if (grown == nullptr) return refuse("backup_cpu");
    b.cpu = static_cast<uint16_t*>(grown);
    b.cpu_capacity = pixels;
  }
  {
    BlitScope scope;
    blit(R.vram_fbo, x * s, y * s, b.hr.fbo, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    blit(R.vram16_fbo, x, y, b.raw.fbo, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    if (wide != 0) {
      blit(wide, 0, y * s, b.wide.fbo, 0, 0, R.wide_width * s, h * s,
           GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      // This records the surface the rows came from, not the backup target, so that the reuse test
      // and the close can tell whether x still maps to the same surface.
      b.wide_fbo = wide;
    }
  }
  // The CPU words start at y * 1024 + x; a rectangle at 320,16 begins at word 16704.
  if (R.cpu_vram != nullptr) copy_cpu_rect(b.cpu, w, R.cpu_vram + static_cast<size_t>(y) * 1024 + x, 1024, w, h);
  copy_presentation_state(R, b);
  b.rect[0] = x;
  b.rect[1] = y;
  b.rect[2] = w;
  b.rect[3] = h;
  b.scale = s;
  b.valid = true;
  return true;
}

// The source picture of an image of this pass: the wide rows, the rectangle presentation last showed placed
// inside the pass rectangle, or the pass rectangle itself.
bool pass_source(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, GenerationSlot* src) {
  // The whole pass rectangle is the default, and the cases below narrow or widen it. For a pass at
  // 0,240 of 320 by 240 with a present area at 0,8 of 320 by 224, the source becomes 0,248 of 320
  // by 224.
  const int32_t s = scale();
  src->rect[0] = x;
  src->rect[1] = y;
  src->rect[2] = w;
  src->rect[3] = h;
  src->source_x = x;
  src->source_y = y;
  src->capture_w = w;
  src->capture_h = h;
  src->wide = 0;
  if (B.capture_oversize == 1 && R.wide_width > 0 && gl_wide_surface_for(x) != 0) {
    src->wide = 1;
    src->capture_w = R.wide_width;
  } else if (kind == kExtraFrame && R.present_area[2] >= 1 && R.present_area[3] >= 1) {
    const int32_t ox = R.present_area[0], oy = R.present_area[1];
    // The present area is relative to the pass rectangle. One that sticks out is refused rather
    // than clipped, since clipping would change the picture's size.
    if (ox < 0 || oy < 0 || ox + R.present_area[2] > w || oy + R.present_area[3] > h) return refuse("present_crop");
    src->source_x = x + ox;
    src->source_y = y + oy;
    src->capture_w = R.present_area[2];
    src->capture_h = R.present_area[3];
  }
  src->requested_w = s * src->capture_w;
  src->requested_h = s * src->capture_h;
  return true;
}

bool open_generation(int32_t slot, const GenerationSlot& src, uint32_t frames) {
  // The picture must have exactly the capture size held by the blend state; nothing here rescales
  // it.
  if (src.requested_w != B.capture_w || src.requested_h != B.capture_h) return refuse("capture_size");
  if (slot < 0 || !generation_reserve_textures(slot, 1, src.requested_w, src.requested_h)) {
    return refuse("generation_reserve", "generation_texture");
  }
  GenerationSlot& g = P.slots[slot];
  // The slot is marked invalid while its fields are rewritten and becomes valid again only after
  // the first picture is in.
  g.valid = g.promoted = 0;
  // Ids rise by one with each generation, and pass_open hands them to pass_pick_slot as age
  // stamps.
  g.id = ++P.next_id;
  g.guest_cycle = timing_now();
  g.source_x = src.source_x;
  g.source_y = src.source_y;
  g.capture_w = src.capture_w;
  g.capture_h = src.capture_h;
  std::copy(std::begin(src.rect), std::end(src.rect), std::begin(g.rect));
  g.requested_w = src.requested_w;
  g.requested_h = src.requested_h;
  g.wide = src.wide;
  // The upper clamp is done unsigned, before the cast, so a huge count cannot turn negative. 0
  // becomes 1, and 0xFFFFFFFF becomes 1048576.
  g.frames = std::max<int32_t>(1, static_cast<int32_t>(std::min<uint32_t>(frames, 1u << 20)));
  g.flip_shown = P.flip_shown;
  g.base_time = g.duration = 0.0;
  std::fill(std::begin(g.times), std::end(g.times), 0u);
  // The capture takes its source from the record, so the fields above must be filled first. Image
  // 0 shows the state before the pass draws and keeps time 0; pass_end adds the later ones.
  generation_capture_image(g.textures[0], g);
  g.image_count = 1;
  g.valid = 1;
  return true;
}

// The diagnostics are filled before the first refusal, so a failed open can still be explained.
// P.pass_state is set only at the end, so a refused open leaves no new pass to close.
bool pass_open(const char* name, int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, bool open_gen,
               uint32_t frames, bool reuse) {
  gl_acquire_named(name);
  PassGlDiag& d = P.diag;
  d = PassGlDiag{};
  d.status = kind == kExtraFrame ? pass_unavailable() : kind == kStereoEye ? stereo_unavailable()
                                                                           : local_view_unavailable();
  d.active = P.pass_state;
  d.open_gen = open_gen ? 1 : 0;
  d.hr_scale = scale();
  d.out_scale = R.surface_scale;
  d.source_path = B.capture_oversize == 1 ? 1 : 0;
  d.capture_w = B.capture_w;
  d.capture_h = B.capture_h;
  int32_t slot = P.open_slot;
  if (kind == kExtraFrame && open_gen) {
    uint32_t in_use = 0;
    uint64_t stamps[kGenerationSlots];
    for (int32_t i = 0; i < kGenerationSlots; ++i) {
      if (P.slots[i].valid != 0) in_use |= 1u << i;
      stamps[i] = P.slots[i].id;
    }
    // The slot on show is kept out of the choice through its bit, 1 << 2 = 4 for slot 2; with no
    // valid presented slot the mask is 0.
    const uint32_t exclude = B.presented_slot >= 0 && B.presented_slot < kGenerationSlots ? 1u << B.presented_slot : 0;
    slot = pass_pick_slot(exclude, in_use, stamps, kGenerationSlots);
  }
  d.generation = slot;
  if (slot >= 0 && slot < kGenerationSlots) {
    const GenerationSlot& g = P.slots[slot];
    d.valid = g.valid;
    d.promoted = g.promoted;
    std::copy(std::begin(g.rect), std::end(g.rect), std::begin(d.generation_rect));
  }
  if (d.status != 0) return refuse("gl_status");
  if (P.pass_state != 0) return refuse("gl_active");
  // The rectangle must lie wholly inside VRAM, with no wrapping: x = 1000 with w = 32 ends at 1032
  // and is refused.
  if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return refuse("rect_range");
  P.textures_at_open = P.textures_created;
  flush_drawing();
  GenerationSlot src;
  if (!pass_source(kind, x, y, w, h, &src)) return false;
  d.wide = src.wide;
  d.requested_w = src.requested_w;
  d.requested_h = src.requested_h;
  if (kind == kStereoEye) {
    // The index with its low bit flipped is the stage not currently published; stereo_end stages
    // the eyes there too.
    StereoStage& stage = gl_stereo.stage[gl_stereo.published ^ 1];
    stage.rect[0] = x;
    stage.rect[1] = y;
    stage.rect[2] = w;
    stage.rect[3] = h;
  } else if (kind == kExtraFrame && open_gen) {
    if (!open_generation(slot, src, frames)) return false;
    P.open_slot = slot;
  } else if (kind == kExtraFrame) {
    // An extra frame that opens no generation continues the last one, which must still be valid,
    // not promoted and on exactly the same rectangle.
    const GenerationSlot* g = slot >= 0 && slot < kGenerationSlots ? &P.slots[slot] : nullptr;
    if (g == nullptr || g->valid == 0 || g->promoted != 0 || g->rect[0] != x || g->rect[1] != y || g->rect[2] != w ||
        g->rect[3] != h) {
      return refuse("generation_state");
    }
  }
  const PassBackups& b = P.backup;
  const uint32_t wide = R.wide_width > 0 ? gl_wide_surface_for(x) : 0;
  // The test compares place, scale and wide surface but not contents, so a caller passing reuse
  // vouches that the region has not changed since the backup was taken.
  if (reuse && b.valid && b.rect[0] == x && b.rect[1] == y && b.rect[2] == w && b.rect[3] == h &&
      b.scale == scale() && b.wide_fbo == wide) {
    ++P.backups_reused;
  } else if (!take_backups(x, y, w, h)) {
    return false;
  }
  P.rect[0] = x;
  P.rect[1] = y;
  P.rect[2] = w;
  P.rect[3] = h;
  // The reference is taken before the pass draws anything; pass_close compares against it after
  // restoring.
  if (verify_on()) {
    read_back_pass_region(&P.verify_rgba, &P.verify_raw);
    P.verify_hash = vram_hash();
  }
  P.journal.count = 0;
  P.pass_state = 1;
  // Write checking starts only now, after the journal has been emptied and P.rect set, because
  // gl_write_check relies on both.
  gl_pass_writes_checked = 1;
  P.kind = kind;
  P.local_view = kind == kLocalView ? 1 : 0;
  return true;
}

// With no pass open, a discard counts as done and a keep as failed.
bool pass_close(bool keep) {
  if (P.pass_state == 0) return !keep;
  const int32_t s = scale();
  PassBackups& b = P.backup;
  const int32_t x = P.rect[0], y = P.rect[1], w = P.rect[2], h = P.rect[3];
  {
    BlitScope scope;
    // Newest first: where journaled rectangles overlap, the earliest entry holds the contents from
    // before the first write and has to land last.
    for (int32_t i = P.journal.count - 1; i >= 0; --i) {
      const int32_t jx = P.journal.x[i], jy = P.journal.y[i], jw = P.journal.w[i], jh = P.journal.h[i];
      blit(P.journal_hr[i].fbo, 0, 0, R.vram_fbo, jx * s, jy * s, jw * s, jh * s,
           GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      blit(P.journal_raw[i].fbo, 0, 0, R.vram16_fbo, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
    }
    if (R.cpu_vram != nullptr) pass_journal_restore(&P.journal, R.cpu_vram, 1024);
    P.journal.count = 0;
    // A kept view leaves its high-resolution colour in place but still gets its stencil back. The
    // 16-bit surface and the CPU words are restored either way.
    const GLbitfield hr_mask = keep ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    blit(b.hr.fbo, 0, 0, R.vram_fbo, x * s, y * s, w * s, h * s, hr_mask);
    blit(b.raw.fbo, 0, 0, R.vram16_fbo, x, y, w, h, GL_COLOR_BUFFER_BIT);
    // The wide rows go back only if x still maps to the surface they were copied from.
    if (b.wide_fbo != 0 && R.wide_width > 0 && gl_wide_surface_for(x) == b.wide_fbo) {
      blit(b.wide.fbo, 0, 0, b.wide_fbo, 0, y * s, R.wide_width * s, h * s, hr_mask);
      if (GlWideSurface* ws = gl_wide_slot_of(b.wide_fbo)) {
        // rows is a first and end pair, empty when the end is not above the first. Rows 100 to 200
        // joined with y = 80, h = 40 become 80 to 200; an empty 0 to 0 becomes 80 to 120.
        ws->rows[0] = ws->rows[1] > ws->rows[0] ? std::min(ws->rows[0], y) : y;
        ws->rows[1] = std::max(ws->rows[1], y + h);
      }
    }
  }
  if (R.cpu_vram != nullptr) copy_cpu_rect(R.cpu_vram + static_cast<size_t>(y) * 1024 + x, 1024, b.cpu, w, w, h);
  copy_presentation_state(b, R);
  P.pass_state = 0;
  gl_pass_writes_checked = 0;
  P.local_view = 0;
  // After a kept close the surface no longer matches the backup's colour, so the next open has to
  // take a new one.
  b.valid = !keep;
  if (keep) {
    // This follows copy_presentation_state, which overwrites present_tiles with the state from the
    // open. The corners are inclusive: x = 0 with w = 320 ends at 319.
    gl_set_present_tiles(std::max(x, 0), std::max(y, 0), std::min(x + w, 1024) - 1, std::min(y + h, 512) - 1);
    ++R.tile_writes;
    // A kept view differs from the reference on purpose, so the comparison is skipped and counts
    // as passed.
    P.verify_ok = true;
    return true;
  }
  if (verify_on()) {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> raw;
    const bool read = read_back_pass_region(&rgba, &raw);
    // An empty reference counts as a failure, since there is nothing to compare with.
    P.verify_ok = read && !P.verify_rgba.empty() && rgba == P.verify_rgba && raw == P.verify_raw &&
                  vram_hash() == P.verify_hash;
  }
  return true;
}

// A picture of the open pass into the texture: the generation's source, through the slot record.
void capture_pass_picture(uint32_t texture, const GenerationSlot& g) { generation_capture_image(texture, g); }

}  // namespace

bool pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, bool open_gen, uint32_t frames, bool reuse) {
  return pass_open("pass_begin", kExtraFrame, x, y, w, h, open_gen, frames, reuse);
}

bool local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
  // A local view opens no generation and takes fresh backups each time.
  return pass_open("local_view_begin", kLocalView, x, y, w, h, false, 1, false);
}

bool stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, bool reuse) {
  return pass_open("stereo_begin", kStereoEye, x, y, w, h, false, 1, reuse);
}

// Here keep decides only whether a picture of the pass joins the open generation; VRAM is put back
// in both cases. The picture has to be captured before pass_close wipes out the drawing.
void pass_end(uint32_t alpha_q16, bool keep) {
  gl_acquire_named("pass_end");
  if (P.pass_state == 0) return;
  flush_drawing();
  GenerationSlot* g = P.open_slot >= 0 && P.open_slot < kGenerationSlots ? &P.slots[P.open_slot] : nullptr;
  if (keep && alpha_q16 != 0 && P.kind == kExtraFrame && g != nullptr && g->valid != 0 && g->promoted == 0 &&
      g->image_count >= 1 && g->image_count <= 16) {
    const uint32_t n = g->image_count;
    const int32_t limit = generation_image_limit(g->requested_w, g->requested_h);
    // If the limit is reached or no texture can be reserved, the picture is dropped and the pass
    // still closes normally.
    if (static_cast<int32_t>(n) < limit &&
        generation_reserve_textures(P.open_slot, static_cast<int32_t>(n) + 1, g->requested_w, g->requested_h)) {
      // Texture n is the first one not in use. Its handle is held here because the shift below
      // overwrites entry n.
      const uint32_t picture = g->textures[n];
      capture_pass_picture(picture, *g);
      uint32_t p = 0;
      // Finds the place that keeps times ascending, after any equal time. With times 0, 0x4000,
      // 0xC000 and alpha 0x8000, p is 2; the last entry moves to 3 and the new picture takes 2.
      // Entry 0 stays the picture from the open.
      for (uint32_t i = 0; i < n; ++i) {
        if (g->times[i] <= alpha_q16) p = i + 1;
      }
      if (p < 1) p = 1;
      for (uint32_t i = n; i > p; --i) {
        g->times[i] = g->times[i - 1];
        g->textures[i] = g->textures[i - 1];
      }
      g->times[p] = alpha_q16;
      g->textures[p] = picture;
      g->image_count = n + 1;
    }
  }
  pass_close(false);
}

bool local_view_end(bool keep) {
  gl_acquire_named("local_view_end");
  // A pass of another kind is left open for its own end function.
  if (P.pass_state == 0 || P.local_view == 0) return false;
  flush_drawing();
  pass_close(keep);
  if (keep) ++P.local_views_kept;
  return true;
}

bool stereo_end(int32_t eye, bool keep) {
  gl_acquire_named("stereo_end");
  if (P.pass_state == 0) return false;
  flush_drawing();
  const int32_t s = scale();
  const int64_t w = int64_t{P.rect[2]} * s, h = int64_t{P.rect[3]} * s;
  // The limit works out to 16777216 pixels, computed in 64 bits. 640 by 480 at scale 4 gives
  // 4915200 and fits; at scale 8 it gives 19660800 and the eye is not staged.
  if ((eye == 0 || eye == 1) && keep && P.kind == kStereoEye && h * w * 16 <= (int64_t{1} << 28)) {
    StereoStage& stage = gl_stereo.stage[gl_stereo.published ^ 1];
    PassTarget& t = stage.eye[eye];
    // Errors left by earlier calls are drained so that the check after the copy reports only this
    // eye's work.
    while (glf.GetError() != GL_NO_ERROR) {
    }
    bool ok = pass_target_create(&t, false, static_cast<int32_t>(w), static_cast<int32_t>(h), GL_RGBA8, GL_RGBA,
                                 GL_UNSIGNED_BYTE);
    if (ok) {
      BlitScope scope;
      blit(R.vram_fbo, P.rect[0] * s, P.rect[1] * s, t.fbo, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h),
           GL_COLOR_BUFFER_BIT);
    }
    ok = ok && glf.GetError() == GL_NO_ERROR;
    // Each eye has its own bit, 1 for eye 0 and 2 for eye 1, set only after its copy went through
    // without a GL error.
    if (ok) stage.staged_mask |= 1 << eye;
    pass_close(false);
    if (ok) return true;
    return false;
  }
  pass_close(false);
  // Reached when nothing was staged: that is success for a discarded eye and failure for one that
  // was to be kept.
  return !keep;
}

// Holds the result of the last close that set it; a discarding close with verification off leaves
// it unchanged.
bool pass_verify_vram() { return P.verify_ok; }

// The VRAM-write check behind its flag: inside an open pass a write outside the pass rectangle is journaled (its CPU words and both surfaces' pixels backed up, to be put
// back at the close) while the journal has room, else refused and counted.
bool gl_write_check(const char* operation, int32_t x, int32_t y, int32_t w, int32_t h) {
  // True lets the caller's write go ahead. Outside a pass there is nothing to protect.
  if (P.pass_state == 0) return true;
  int32_t cx = x, cy = y, cw = w, ch = h;
  const int32_t need = pass_journal_clip_rect(&P.journal, P.rect[0], P.rect[1], P.rect[2], P.rect[3], 1024, 512,
                                              true, &cx, &cy, &cw, &ch);
  if (need == kJournalNothing) return true;
  if (need == kJournalBackUp && P.journal.count < kVramJournalEntries && R.cpu_vram != nullptr) {
    const int32_t i = P.journal.count, s = scale();
    // Targets at index i must exist before the journal entry does, since pass_close blits from
    // both for each entry counted.
    if (pass_target_create(&P.journal_hr[i], true, cw * s, ch * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) &&
        pass_target_create(&P.journal_raw[i], false, cw, ch, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
      gl_note_break_site(0, kSiteRenderPass);
      gl_note_break_site(1, kSiteRenderPass);
      // Drawing queued before this write has to reach the surfaces first, or the backup would miss
      // it and the close would erase it.
      flush_drawing();
      // The journal must hand out the same index i, because its CPU words and the two pixel
      // targets are matched by index alone.
      if (pass_journal_save_rect(&P.journal, R.cpu_vram, 1024, cx, cy, cw, ch) == i) {
        BlitScope scope;
        blit(R.vram_fbo, cx * s, cy * s, P.journal_hr[i].fbo, 0, 0, cw * s, ch * s,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        blit(R.vram16_fbo, cx, cy, P.journal_raw[i].fbo, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
        ++P.journaled;
        return true;
      }
    }
  }
  // Only the first eight refusals are printed, so a repeating one cannot flood the log; the count
  // goes on.
  if (P.leaks < 8) {
    std::fprintf(stderr, "corvaline: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", operation, x, y, w,
                 h, P.rect[0], P.rect[1], P.rect[2], P.rect[3]);
  }
  ++P.leaks;
  return false;
}
