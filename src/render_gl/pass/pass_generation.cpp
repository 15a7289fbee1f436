// Image generations of extra-frame passes and their presentation: the three slots' textures, the capture of a
// slot's source picture, the plan of the instants worth a pass within the frame's time budget, the choice of a
// slot when a new guest frame is captured, its promotion at the frame's start (with the image dump), and the
// presents that show a promoted generation's two images nearest the present's instant.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/atomic_file.h"
#include "base/png_writer.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/present/temporal_blend.h"

namespace {

// Passes three globals' state between calls: P holds the slots, targets and tick totals, B the
// pacing model, the capture size and the slot indices, R the renderer's surfaces. A slot becomes a
// candidate while valid and not promoted; generation_pick_for_capture puts its index in
// B.pending_slot, and generation_promote_pending must run after that to move it to
// B.presented_slot and give it its time base. pass_present_frame then turns a time into a phase
// within that slot and draws from its textures. The costs noted by pass_note_cost and
// pass_note_present collect in P until the next pass_plan consumes them and starts again from
// zero.
GlRenderer& R = gl_renderer;
GlPassState& P = gl_pass;
TemporalBlendState& B = gl_blend;

int32_t scale() { return R.internal_scale > 0 ? R.internal_scale : 1; }

double ticks_to_ms(double ticks) {
  const uint64_t freq = gl_perf_frequency();
  return freq > 0 ? ticks * 1000.0 / static_cast<double>(freq) : 0.0;
}

// Null when the index is outside the slot array. The slot returned may already have been dropped,
// so callers that need its images check valid themselves.
GenerationSlot* presented() {
  return B.presented_slot >= 0 && B.presented_slot < kGenerationSlots ? &P.slots[B.presented_slot] : nullptr;
}

// The services' scratch framebuffer bound to `target` with the texture as its colour.
uint32_t scratch_with(uint32_t target, uint32_t texture) {
  // Created on first use and kept until pass_services_release. It stays bound on return, and
  // callers detach the texture when finished so the framebuffer does not go on referring to it.
  if (P.scratch_fbo == 0) glf.GenFramebuffers(1, &P.scratch_fbo);
  glf.BindFramebuffer(target, P.scratch_fbo);
  glf.FramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return P.scratch_fbo;
}

// Clears only the flags. The textures stay allocated, so the next generation of the same size in
// this slot needs no new ones.
void drop_slot(GenerationSlot& g) { g.valid = g.promoted = 0; }

void delete_textures(GenerationSlot& g) {
  if (g.texture_count > 0) glf.DeleteTextures(g.texture_count, g.textures);
  std::fill(std::begin(g.textures), std::end(g.textures), 0u);
  g.texture_count = g.texture_w = g.texture_h = 0;
}

// Every image of the presented generation, one file each, while the dump is armed; a buffer that cannot be had
// skips the dump and keeps the count.
void dump_generation(const GenerationSlot& g) {
  // Sizes are checked before the multiplication below, since a negative one would become a huge
  // size_t.
  if (P.dump_count <= 0 || P.dump_dir[0] == '\0' || g.requested_w <= 0 || g.requested_h <= 0) return;
  const size_t bytes = static_cast<size_t>(g.requested_w) * static_cast<size_t>(g.requested_h) * 3;
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[bytes]);
  if (!rgb) return;
  // Rows are packed at three bytes a pixel; the default alignment of 4 would pad a row whose width
  // is not a multiple of 4 and overrun the buffer. At width 322 a row is 966 bytes, which would be
  // padded to 968.
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  for (uint32_t i = 0; i < g.image_count; ++i) {
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, scratch_with(GL_READ_FRAMEBUFFER, g.textures[i]));
    glf.ReadPixels(0, 0, g.requested_w, g.requested_h, GL_RGB, GL_UNSIGNED_BYTE, rgb.get());
    char name[64];
    std::snprintf(name, sizeof name, "g%03llu_%02u_a%05u.png", static_cast<unsigned long long>(B.dump_counter), i,
                  g.times[i]);
    const std::string path = std::string(P.dump_dir) + "/" + name;
    AtomicStream out;
    std::string message;
    if (!atomic_stream_open(out, path, &message)) {
      std::fprintf(stderr, "corvaline: pass image dump: %s\n", message.c_str());
      // A file that fails loses only its own image; the loop goes on and the generation still uses
      // up one dump.
      continue;
    }
    if (!write_png_rgb(out.file, rgb.get(), static_cast<uint32_t>(g.requested_w),
                       static_cast<uint32_t>(g.requested_h))) {
      atomic_stream_abandon(out);
      std::fprintf(stderr, "corvaline: pass image dump: %s could not be written\n", path.c_str());
      continue;
    }
    if (!atomic_stream_commit(out, &message)) std::fprintf(stderr, "corvaline: pass image dump: %s\n", message.c_str());
  }
  glf.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  ++B.dump_counter;
  --P.dump_count;
}

}  // namespace

// Charges 12 bytes a pixel against a total of 2^28. 1920x1080 costs 24,883,200 an image and gives
// 10; 640x480 would give 72, which is over 16 and so becomes kGenerationImages. An empty size
// gives 0, and so does an image too large to fit even once.
int32_t generation_image_limit(int32_t requested_w, int32_t requested_h) {
  if (requested_w <= 0 || requested_h <= 0) return 0;
  const uint64_t per_image = static_cast<uint64_t>(requested_w) * static_cast<uint64_t>(requested_h) * 4 * 3;
  const uint64_t m = (uint64_t{1} << 28) / per_image;
  return m <= 16 ? static_cast<int32_t>(m) : kGenerationImages;
}

// Grows the slot to at least `count` textures and never shrinks it. On failure the textures
// already made stay counted in the slot, so a later call of the same size carries on from there.
bool generation_reserve_textures(int32_t slot, int32_t count, int32_t width, int32_t height) {
  if (slot < 0 || slot >= kGenerationSlots || count > kGenerationImages ||
      count > generation_image_limit(width, height)) {
    P.diag.reason = "generation_slot_cap";
    return false;
  }
  GenerationSlot& g = P.slots[slot];
  // All textures of a slot share one size, so a change of size discards the whole set.
  if (g.texture_count > 0 && (g.texture_w != width || g.texture_h != height)) delete_textures(g);
  g.texture_w = width;
  g.texture_h = height;
  while (g.texture_count < count) {
    // Reading the error here records an earlier one and clears it, so that it is not blamed on the
    // texture created next.
    P.diag.gl_error_before = glf.GetError();
    uint32_t t = 0;
    glf.GenTextures(1, &t);
    if (t != 0) {
      glf.BindTexture(GL_TEXTURE_2D, t);
      glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glf.BindTexture(GL_TEXTURE_2D, 0);
    }
    P.diag.gl_error = glf.GetError();
    if (t == 0 || P.diag.gl_error != GL_NO_ERROR) {
      // The name is not in the slot yet, so nothing else would delete it.
      if (t != 0) glf.DeleteTextures(1, &t);
      P.diag.resource = "generation_texture";
      return false;
    }
    g.textures[g.texture_count++] = t;
    ++P.textures_created;
  }
  return true;
}

// Copies the slot's source rectangle, scaled from guest to internal pixels, to the texture's
// origin. At scale 2 a source_x of 320 with a capture_w of 320 reads columns 640 to 1279. Without
// a surface to read from, the texture is left as it was.
void generation_capture_image(uint32_t texture, const GenerationSlot& source) {
  if (texture == 0) return;
  const int32_t s = scale();
  uint32_t fbo = R.vram_fbo;
  int32_t x = source.source_x * s, w = source.capture_w * s;
  if (source.wide != 0) {
    fbo = R.wide_width > 0 ? gl_wide_surface_for(source.source_x) : 0;
    if (fbo == 0) return;
    // Must come before the blit, which reads the centre along with the sides.
    wide_refresh_center(fbo, source.source_x);
    // The wide surface belongs to one display buffer, so its columns start at 0 and the full wide
    // width is taken; source_y still applies.
    x = 0;
    w = R.wide_width * s;
  }
  if (fbo == 0) return;
  const int32_t y = source.source_y * s, h = source.capture_h * s;
  // GL clips a blit to the scissor rectangle, so the test is off during the copy. The scissor
  // switch, colour mask and draw binding are put back for the drawing that follows; the read
  // binding ends at 0.
  const GLboolean scissor = glf.IsEnabled(GL_SCISSOR_TEST);
  GLboolean mask[4] = {};
  glf.GetBooleanv(GL_COLOR_WRITEMASK, mask);
  GLint draw = 0;
  glf.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glf.Disable(GL_SCISSOR_TEST);
  glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  scratch_with(GL_DRAW_FRAMEBUFFER, texture);
  glf.BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glf.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (scissor) glf.Enable(GL_SCISSOR_TEST);
  glf.ColorMask(mask[0], mask[1], mask[2], mask[3]);
}

bool pass_target_create(PassTarget* t, bool depth_stencil, int32_t width, int32_t height, uint32_t internal_format,
                        uint32_t format, uint32_t type) {
  // An existing target is kept when its size and the presence of depth-stencil agree. The formats
  // are not compared, so each target has to be asked for with the same ones every time.
  if (t->fbo != 0 && t->width == width && t->height == height && (t->renderbuffer != 0) == depth_stencil) return true;
  P.diag.gl_error_before = glf.GetError();
  pass_target_delete(t);
  glf.GenTextures(1, &t->texture);
  glf.BindTexture(GL_TEXTURE_2D, t->texture);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glf.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0, format, type, nullptr);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  ++P.textures_created;
  GLint bound = 0;
  // This query returns the draw binding, while binding GL_FRAMEBUFFER sets draw and read together.
  // On return both therefore hold the earlier draw framebuffer.
  glf.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  glf.GenFramebuffers(1, &t->fbo);
  glf.BindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  if (depth_stencil) {
    glf.GenRenderbuffers(1, &t->renderbuffer);
    glf.BindRenderbuffer(GL_RENDERBUFFER, t->renderbuffer);
    glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glf.BindRenderbuffer(GL_RENDERBUFFER, 0);
    glf.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->renderbuffer);
  }
  glf.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
  const GLenum status = glf.CheckFramebufferStatus(GL_FRAMEBUFFER);
  glf.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
  P.diag.fbo_status = status;
  P.diag.gl_error = glf.GetError();
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("corvaline: GL FBO incomplete (0x%X)\n", status);
    std::fflush(stdout);
    pass_target_delete(t);
    return false;
  }
  // The size is recorded only once the framebuffer is complete; a failed target has been reset to
  // empty and the next call builds it anew.
  t->width = width;
  t->height = height;
  return true;
}

// Also resets the record, so a second call deletes nothing. Needs a current context if the target
// holds any GL names.
void pass_target_delete(PassTarget* t) {
  if (t->fbo != 0) glf.DeleteFramebuffers(1, &t->fbo);
  if (t->renderbuffer != 0) glf.DeleteRenderbuffers(1, &t->renderbuffer);
  if (t->texture != 0) glf.DeleteTextures(1, &t->texture);
  *t = PassTarget{};
}

// A percentage from 5 to 100 given as a whole decimal number. Anything else gives 80 rather than
// the nearest limit: "50" is 50, while "120", "50%" and an empty string all give 80.
int32_t pass_budget_share(const char* text) {
  if (text == nullptr) return 80;
  char* end = nullptr;
  const long share = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && share >= 5 && share <= 100 ? static_cast<int32_t>(share) : 80;
}

// Writes the chosen instants to `times` and returns how many; `found` receives the number wanted
// before the budget cut them, or 0 on an early return. `frames` and `offset` count guest vblanks.
uint32_t pass_plan(uint32_t frames, uint32_t offset, uint32_t* times, uint32_t capacity, uint32_t* found) {
  gl_acquire_named("pass_plan");
  uint32_t found_here = 0;
  if (found != nullptr) *found = 0;
  // Idle time since the previous plan. The min keeps the unsigned difference at 0 if the running
  // total has gone backwards.
  const uint64_t idle = B.idle_ticks - std::min(P.idle_ticks, B.idle_ticks);
  P.idle_ticks = B.idle_ticks;
  const double prior = static_cast<double>(P.prior_pass_ticks), present = static_cast<double>(P.present_ticks);
  // The totals are consumed before any early return, so a refused plan still starts a new
  // measuring interval and old costs do not pile up in a later one.
  P.prior_pass_ticks = P.present_ticks = 0;
  const uint32_t presents = P.presents_since_plan;
  P.presents_since_plan = 0;
  int32_t W = 0, H = 0;
  const uint64_t freq = gl_perf_frequency();
  // The negated comparisons also refuse NaN, which a plain `<= 0.0` would let through.
  if (capacity == 0 || times == nullptr || !gl_window_size(&W, &H) || !pass_ready() || presents == 0 ||
      !(B.model.host_interval > 0.0) || !(B.model.frame_start > 0.0) || freq == 0 || !(B.guest_hz > 0.0)) {
    return 0;
  }
  if (P.budget_share < 0) P.budget_share = pass_budget_share(std::getenv("PSX_RENDER_PASS_BUDGET"));
  // One image of the slot is the captured source picture, so at least two must fit for a pass to
  // be possible, and at most m - 1 passes are planned. With m = 10 and a capacity of 16 that is 9.
  const int32_t m = generation_image_limit(B.capture_w, B.capture_h);
  if (m <= 1) return 0;
  // Costs measured at another capture size do not apply, so the cost is then given as 0.
  const bool sized = P.estimator_w == B.capture_w && P.estimator_h == B.capture_h;
  const double vblank = static_cast<double>(freq) / B.guest_hz;
  const double present_avg = B.blend_draw_cost;
  PassPlanInput in{};
  in.refresh_time = B.model.next_present_slot;
  in.refresh_interval = B.model.host_interval;
  in.frame_start = B.model.frame_start + offset * vblank;
  in.frame_length = frames * vblank;
  in.pass_cost = sized ? pass_cost_estimate(&P.estimator) : 0.0;
  // Time spent presenting is added back to the idle time, then two average presents are held in
  // reserve. With 8 ms idle, 3 ms presenting and an average of 1 ms, 9 ms are spare; a negative
  // result counts as 0.
  const double spare = std::max(0.0, static_cast<double>(idle) + present - 2.0 * present_avg);
  in.budget = pass_time_budget(spare, prior, in.frame_length, P.budget_share / 100.0);
  in.max_passes = std::min<uint32_t>(capacity, static_cast<uint32_t>(m - 1));
  uint32_t count = pass_plan_times(&in, times, &found_here);
  // When the estimate is due for renewal, the plan is made again at cost 0, as for an unmeasured
  // size, and overwrites the first plan's times and counts.
  if (found_here > 0 && sized && pass_cost_rewarm_due(&P.estimator)) {
    ++P.present.cost_rewarms;
    in.pass_cost = 0.0;
    count = pass_plan_times(&in, times, &found_here);
  }
  if (found != nullptr) *found = found_here;
  PassCostStats& c = P.cost;
  ++c.plans;
  c.frame = R.presents;
  c.idle_ms = ticks_to_ms(static_cast<double>(idle));
  c.present_ms = ticks_to_ms(present);
  c.prior_pass_ms = ticks_to_ms(prior);
  c.present_reserve_ms = ticks_to_ms(2.0 * present_avg);
  c.spare_ms = ticks_to_ms(spare);
  c.frame_ms = ticks_to_ms(in.frame_length);
  c.cost_ms = ticks_to_ms(in.pass_cost);
  c.budget_ms = ticks_to_ms(in.budget);
  c.wanted = found_here;
  c.planned = count;
  // Counts plans that wanted instants but had no budget at all, apart from those whose budget was
  // merely too small.
  if (found_here > 0 && count == 0 && !(in.budget > 0.0)) ++c.zero_credit_refusals;
  return count;
}

void pass_note_cost(uint64_t ticks) {
  gl_acquire_named("pass_note_cost");
  // A new capture size makes the old samples useless, so the estimator starts afresh and takes on
  // the size that pass_plan compares.
  if (P.estimator_w != B.capture_w || P.estimator_h != B.capture_h) {
    P.estimator = PassCostEstimator{};
    P.estimator_w = B.capture_w;
    P.estimator_h = B.capture_h;
  }
  // The flag marks a sample taken while textures were being created, whose cost is not that of an
  // ordinary pass.
  pass_cost_add_sample(&P.estimator, static_cast<double>(ticks), P.textures_created != P.textures_at_open);
  P.prior_pass_ticks += ticks;
  if (R.dynamic_resolution != 0) R.cost_stats.pass_ticks += ticks;
}

void pass_cost_stats(PassCostStats* out) {
  gl_acquire_named("pass_cost_stats");
  *out = P.cost;
}

void pass_note_present(uint64_t ticks) {
  P.present_ticks += ticks;
  ++P.presents_since_plan;
}

// Returns false when nothing was drawn, so the caller can present in another way. A slot whose
// width mode or size differs from the current capture is refused but not dropped.
bool pass_present_frame(uint64_t time) {
  GenerationSlot* g = presented();
  if (g == nullptr || g->valid == 0 || g->promoted == 0 || !(g->duration > 0.0)) return false;
  const int32_t source_wide = B.capture_oversize == 1 ? 1 : 0;
  if (g->wide != source_wide || g->requested_w != B.capture_w || g->requested_h != B.capture_h) return false;
  // Phase 0 is the promoted frame's start and 1 the end of the generation. With a base of
  // 1,000,000 and a duration of 200,000 ticks, a time of 1,050,000 is phase 0.25.
  const double phase = (static_cast<double>(time) - g->base_time) / g->duration;
  uint32_t lower = 0, upper = 0;
  float weight = 0.0f;
  if (pass_find_blend_pair(g->times, g->image_count, phase, B.hold != 0, &lower, &upper, &weight) == 0) {
    // No image pair serves this phase any more, so the slot is dropped and later presents fail at
    // the valid test above.
    drop_slot(*g);
    ++P.present.expired;
    return false;
  }
  if (blend_present_draw(g->textures[lower], g->textures[upper], weight, B.change_adaptive) == 0) return false;
  ++P.present.pass_presents;
  if (lower != upper) ++P.present.blended_presents;
  if (phase > 1.015625) ++P.present.late_presents;
  return true;
}

// Shows the presents that fall due while no pass is open, up to one guest vblank past the model's
// frame end.
void pass_service_presents() {
  gl_acquire_named("pass_service_presents");
  if (!pass_ready() || P.pass_state != 0 || !(B.guest_hz > 0.0)) return;
  const double limit =
      static_cast<double>(pacing_model_frame_end(&B.model)) + static_cast<double>(gl_perf_frequency()) / B.guest_hz;
  uint64_t slot_time = 0;
  while (pacing_model_due_slot(&B.model, gl_perf_counter(), limit, &slot_time)) {
    latency_stamp(2);
    const bool shown = pass_present_frame(slot_time);
    latency_stamp(3);
    // A slot that could not be shown is not skipped in the model, so it remains for the ordinary
    // present.
    if (!shown) break;
    pacing_model_skip_slot(&B.model);
    ++P.present.early_presents;
  }
}

void generation_pick_for_capture(int32_t display_x, int32_t display_y, int32_t oversize, int32_t capture_w,
                                 int32_t capture_h) {
  const uint64_t now = timing_now();
  const uint64_t vblank = vblank_pacer.frame_length;
  uint32_t candidates = 0;
  uint64_t stamps[kGenerationSlots] = {};
  for (int32_t i = 0; i < kGenerationSlots; ++i) {
    GenerationSlot& g = P.slots[i];
    stamps[i] = g.id;
    if (g.valid == 0 || g.promoted != 0) continue;
    // The future test comes first because the unsigned subtraction would wrap. A generation of 2
    // frames is dropped once it is more than 8 vblanks old.
    if (g.guest_cycle > now || now - g.guest_cycle > 4ull * static_cast<uint64_t>(g.frames) * vblank) {
      g.valid = 0;
      continue;
    }
    if (pass_image_key_match(g.flip_shown, g.source_x, g.source_y, g.wide, g.requested_w, g.requested_h, display_x,
                             display_y, oversize, capture_w, capture_h)) {
      // One bit a slot: candidates in slots 0 and 2 give 5. The ids in `stamps` then decide which
      // is oldest.
      candidates |= 1u << i;
    }
  }
  B.pending_slot = pass_pick_oldest(candidates, stamps, kGenerationSlots);
  if (B.pending_slot < 0) {
    // The new picture belongs to no waiting generation, so the one on show is out of date and must
    // not be presented over it.
    GenerationSlot* shown = presented();
    if (shown != nullptr && shown->valid != 0) {
      ++P.present.unmatched_flips;
      drop_slot(*shown);
    }
  }
}

void generation_promote_pending() {
  if (B.pending_slot < 0 || B.pending_slot >= kGenerationSlots) return;
  // When the same slot is promoted again, dropping it would clear the valid flag of the very
  // generation about to be shown.
  if (B.pending_slot != B.presented_slot) {
    if (GenerationSlot* old = presented()) drop_slot(*old);
  }
  B.presented_slot = B.pending_slot;
  B.pending_slot = -1;
  GenerationSlot& g = P.slots[B.presented_slot];
  g.promoted = 1;
  // The pacing model must already describe the new frame, since both the base time and the
  // duration are taken from it. A generation of 2 frames lasts twice the model's frame.
  g.base_time = B.model.frame_start;
  g.duration = g.frames * (B.model.frame_end - B.model.frame_start);
  // Done before the dump below, which reads image 0 as well.
  if (g.flip_shown == 0) generation_capture_image(g.textures[0], g);
  ++P.present.promotions;
  dump_generation(g);
}

// Takes every slot out of use but keeps the textures. The presented index may stay, as
// pass_present_frame refuses a slot that is not valid.
void generation_slots_invalidate() {
  for (GenerationSlot& g : P.slots) drop_slot(g);
}

void pass_diag(PassPresentStats* out) {
  gl_acquire_named("pass_diag");
  *out = P.present;
  const uint64_t freq = gl_perf_frequency();
  out->cost_us = freq > 0 ? static_cast<uint64_t>(pass_cost_estimate(&P.estimator) * 1e6 / static_cast<double>(freq))
                          : 0;
  const GenerationSlot* g = presented();
  out->frame_images = g != nullptr ? g->image_count : 0;
}

uint64_t pass_journaled() { return P.journaled; }
uint64_t pass_backups_reused() { return P.backups_reused; }

// Counts allocated textures, including those of dropped slots, at 4 bytes a pixel: two of 640x480
// make 2,457,600 bytes. `bytes` may be null.
uint32_t pass_image_textures(uint64_t* bytes) {
  uint32_t count = 0;
  uint64_t total = 0;
  for (const GenerationSlot& g : P.slots) {
    count += static_cast<uint32_t>(g.texture_count);
    total += static_cast<uint64_t>(g.texture_count) * static_cast<uint64_t>(g.texture_w) *
             static_cast<uint64_t>(g.texture_h) * 4;
  }
  if (bytes != nullptr) *bytes = total;
  return count;
}

// Returns the pass state to empty. Without a context no GL delete is called and the names are only
// forgotten; the processor-side memory is freed either way.
void pass_services_release() {
  const bool gl = R.context != nullptr;
  for (GenerationSlot& g : P.slots) {
    if (gl) delete_textures(g);
    g = GenerationSlot{};
  }
  PassTarget* targets[] = {&P.backup.hr, &P.backup.raw, &P.backup.wide};
  for (PassTarget* t : targets) {
    if (gl) pass_target_delete(t);
    *t = PassTarget{};
  }
  for (int32_t i = 0; i < kVramJournalEntries; ++i) {
    if (gl) {
      pass_target_delete(&P.journal_hr[i]);
      pass_target_delete(&P.journal_raw[i]);
    }
    P.journal_hr[i] = P.journal_raw[i] = PassTarget{};
  }
  for (StereoStage& stage : gl_stereo.stage) {
    for (PassTarget& t : stage.eye) {
      if (gl) pass_target_delete(&t);
      t = PassTarget{};
    }
    // The stage's eye images are gone, so the mask that marks them as staged, and the pair flag
    // below, must go with them.
    stage.staged_mask = 0;
  }
  gl_stereo.pair_valid = 0;
  if (gl && P.scratch_fbo != 0) glf.DeleteFramebuffers(1, &P.scratch_fbo);
  P.scratch_fbo = 0;
  pass_journal_free(&P.journal);
  std::free(P.backup.cpu);
  P.backup.cpu = nullptr;
  P.backup.cpu_capacity = 0;
  P.backup.valid = false;
  P.pass_state = 0;
  gl_pass_writes_checked = 0;
  P.local_view = 0;
  P.open_slot = -1;
}
