// Generated frames on the render thread: at each guest flip the surplus time decides how many frames fit before
// the next real one, the camera motion between the two newest frame slots is solved, and the new real frame is
// held back while a schedule of generated frames runs; the render thread's deadline callback then draws one
// generated frame per deadline and finally shows the held frame. Every refusal presents the real frame at once.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/software_raster.h"
#include "hdtex/texpack.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/framegen/motion_field.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Turns each guest flip into a short timed sequence of generated frames followed by the real one.
// frame_gen_flip finishes the journalled slot, feeds lateness and back-pressure to the
// controllers, plans a count, solves the camera motion, captures the real picture and arms
// fg_schedule. render_thread_deadline then draws one frame per deadline through generate_one until
// the plan is done, the guest catches up or the phase runs out, and presents the held picture.
// g_flip keeps the solved pair between these calls, so its arrays and both slots must stay intact
// while a sequence is armed.
GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

constexpr uint64_t kRecentNs = 500000000;  // a generated frame this recent makes lateness and back-pressure count

// The last real flip, the back-pressure seen at it, and the pair the running sequence interpolates.
struct FlipState {
  int32_t seen_flip = 0;
  // Compared with each present's origin to tell a new picture from a repeat of the one already
  // shown.
  int32_t last_origin[2] = {};
  int32_t presents_since_flip = 0;
  // The running total at the last flip; the difference at the next flip is the time blocked in
  // between.
  uint64_t blocked_ns = 0;
  // Seconds left for generated frames, set at each flip and used again when cost samples come in
  // later.
  double budget = 0;
  CameraSolveResult result{};
  VertexPlacement* placements = nullptr;
  uint32_t placement_capacity = 0;
  float* moved_x = nullptr;
  float* moved_y = nullptr;
  uint32_t moved_capacity = 0;
  // Points into `result` and `placements` above, so it is valid only until those are reallocated
  // or released.
  FrameGenPair pair;
  int32_t last_capture = -1;  // the reproject capture written last
};
FlipState g_flip;

// The generated frames' GPU time: four timer queries in a ring, each entry with the CPU time of its frame.
struct GenerationTimer {
  int32_t made = 0;  // 0 undecided, 1 queries exist, -1 none can be had
  uint32_t queries[4] = {};
  uint64_t cpu_ns[4] = {};
  uint8_t queried[4] = {};
  // Both counters only grow; taken modulo 4 they give the ring entry, and their difference is the
  // number of frames not yet measured.
  uint32_t issued = 0, harvested = 0;
};
GenerationTimer g_timer;

bool forced() { return fg_control.forced.load(std::memory_order_relaxed) != 0; }
int32_t method() { return fg_control.method.load(std::memory_order_relaxed); }
double guest_rate() {
  const double g = fg_control.guest_hz.load(std::memory_order_relaxed);
  return g > 1.0 ? g : 59.94;
}

bool recent(uint64_t now) {
  const uint64_t last = fg_schedule.last_generated_present;
  // Zero means that no generated frame has been shown yet, and the order test keeps the unsigned
  // subtraction from wrapping.
  return last != 0 && now >= last && now - last < kRecentNs;
}

int32_t i32(const uint8_t* p, int k) {
  int32_t v;
  std::memcpy(&v, p + 4 * k, 4);
  return v;
}

// The list of the last four display rectangles; a fifth drops the oldest and the capture slot's display index.
void enter_rect(const int32_t display[4]) {
  FrameSlotSet& S = fg_slots;
  for (int32_t l = 0; l < S.rect_count; ++l) {
    if (std::memcmp(S.rects[l], display, sizeof S.rects[l]) == 0) return;
  }
  if (S.rect_count == 4) {
    std::memmove(S.rects[0], S.rects[1], 3 * sizeof S.rects[0]);
    S.rect_count = 3;
    // The entries have moved down by one, so an index taken before the shift would name another
    // rectangle.
    S.display_index = -1;
  }
  std::memcpy(S.rects[S.rect_count++], display, sizeof S.rects[0]);
}

bool grow_floats(float** a, uint32_t need) {
  void* grown = std::realloc(*a, static_cast<size_t>(need) * sizeof(float));
  // A failed realloc leaves the old block valid, so the caller's pointer must stay as it is.
  if (grown == nullptr) return false;
  *a = static_cast<float*>(grown);
  return true;
}

// Method 0 places the frame that moved away from the camera; reprojection always reprojects the newer one.
int32_t solve_pair(const FrameSlot& older, const FrameSlot& newer, int32_t* source_is_older) {
  FlipState& F = g_flip;
  CameraSolveResult* result = &F.result;
  *source_is_older = 0;
  // Three placements per record, sized for the larger log because either frame can end up as the
  // source.
  const uint32_t need = 3 * std::max(older.log.count, newer.log.count);
  if (need > F.placement_capacity) {
    void* grown = std::realloc(F.placements, static_cast<size_t>(need) * sizeof(VertexPlacement));
    if (grown == nullptr) {
      *result = CameraSolveResult{};
      result->reason = "out of memory";
      return 0;
    }
    F.placements = static_cast<VertexPlacement*>(grown);
    F.placement_capacity = need;
  }
  const int32_t m = method();
  CameraSolveParams params;
  camera_solve_defaults(&params);
  params.partial_accept = params.method = m;
  if (m != 0) params.min_inlier_ratio = 0.3f;
  // The redraw method first tries the older frame as the source. If that fails or the motion goes
  // the other way, the solve at the end runs in the opposite direction and overwrites the result
  // and placements.
  if (m == 0 && camera_solve(newer.log, older.log, params, result, F.placements) != 0) {
    uint32_t best = 0;
    for (uint32_t v = 1; v < result->views; ++v) {
      // The view with the most vertex entries decides the direction for the whole frame.
      if (result->view[v].entries > result->view[best].entries) best = v;
    }
    // Source = R * reference + t, so a positive z shift means that points lie farther away in the
    // older frame: without rotation, z 100 in the newer frame is 110 in the older one when t[2] is
    // 10.
    if (result->view[best].t[2] > 0) {
      *source_is_older = 1;
      return 1;
    }
  }
  return camera_solve(older.log, newer.log, params, result, F.placements);
}

// How many frames fit before the next real one, from surplus only; 0 with its reason counted.
int32_t plan_frames(bool allowed, double interval, int32_t slots, bool behind, double real_cost, double swap) {
  FrameGenRender& r = fg_render;
  FrameGenCounters& c = fg_counters;
  // Forcing bypasses breaker, hold and costs and fills every slot but the real frame's: 3 slots
  // give 2 frames, and 0 or 1 slot still gives 1.
  if (allowed && forced()) return std::max(slots, 2) - 1;
  frame_gen_make_controllers();
  const double now = frame_gen_now_s();
  const bool held = render_thread_now_ns() < fg_control.hold_until.load(std::memory_order_relaxed);
  const bool closed = breaker_closed(r.breaker, now) != 0;
  int32_t n = 0;
  if (allowed && !held && !behind && closed) {
    r.cost.clamp_outliers = method();
    const double estimate = cost_model_estimate(&r.cost, now, g_flip.budget);
    const double refresh = fg_control.refresh_hz.load(std::memory_order_relaxed);
    // Swap time is added only to a known estimate. A bare 0 has to stay 0, because
    // frames_to_generate takes it as the request for a probe.
    n = frames_to_generate(interval, slot_rate(interval, refresh), real_cost, estimate > 0 ? estimate + swap : 0.0,
                           0.85, ceiling_current(&r.ceiling, now));
  }
  frame_gen_publish_controllers();
  if (n == 0) {
    c.not_planned.fetch_add(1, std::memory_order_relaxed);
    // Counts one cause per refusal, in order of priority: breaker open, guest behind, hold in
    // force, then everything else.
    c.np[!closed ? 0 : behind ? 1 : held ? 2 : 3].fetch_add(1, std::memory_order_relaxed);
  }
  return n;
}

// A solve whose moved geometry comes too close to the camera at the first phase is not used.
bool vetted(const ProjectionLog& source, int32_t n) {
  FlipState& F = g_flip;
  const uint32_t need = 3 * source.count;
  if (need > F.moved_capacity) {
    if (!grow_floats(&F.moved_x, need) || !grow_floats(&F.moved_y, need)) return false;
    // Raised only after both arrays have grown; if the second growth fails, the capacity still
    // matches the smaller one and the next call tries again.
    F.moved_capacity = need;
  }
  // Tests the first frame of the sequence: with n = 3 that is phase 0.25.
  motion_field_build(source, &F.result, F.placements, 1.0 / (n + 1), F.moved_x, F.moved_y, nullptr);
  return F.result.clamped == 0;
}

// An oversize frame's views that span the whole display also cover the wide margins.
void widen_views(const FrameSlot& source) {
  CameraSolveResult& r = g_flip.result;
  // View rectangles hold their last column, not one past it, so a 320 wide display ends at 319.
  // With a margin of 40 such a view becomes -40 to 359.
  const float right = source.display[2] - 1.0f;
  for (uint32_t v = 0; v < r.views && v < static_cast<uint32_t>(kSolveMaxViews); ++v) {
    float* rect = r.view[v].rect;
    if (rect[0] <= 0.0f && rect[2] >= right) {
      rect[0] -= static_cast<float>(source.wide_margin);
      rect[2] += static_cast<float>(source.wide_margin);
    }
  }
}

bool timer_queries_exist() {
  return glf.GenQueries != nullptr && glf.BeginQuery != nullptr && glf.EndQuery != nullptr &&
         glf.GetQueryObjectui64v != nullptr && glf.GetQueryObjectiv != nullptr;
}

// One cost sample: the larger of the frame's CPU and GPU time.
void take_sample(uint64_t cpu_ns, uint64_t gpu_ns) {
  FrameGenRender& r = fg_render;
  const uint64_t ns = std::max(cpu_ns, gpu_ns);
  frame_gen_make_controllers();
  // Only reprojection limits outliers, so that a single slow frame cannot push its estimate up
  // sharply; redraw samples count in full.
  r.cost.clamp_outliers = method();
  cost_model_sample(&r.cost, static_cast<double>(ns) / 1e9, g_flip.budget);
  frame_gen_publish_controllers();
  frame_gen_note_timed(ns);
  fg_counters.gen_cpu_ms.store(static_cast<double>(cpu_ns) / 1e6, std::memory_order_relaxed);
  fg_counters.gen_gpu_ms.store(static_cast<double>(gpu_ns) / 1e6, std::memory_order_relaxed);
}

void harvest_generated() {
  GenerationTimer& t = g_timer;
  while (t.harvested != t.issued) {
    const uint32_t e = t.harvested % 4;
    uint64_t gpu = 0;
    if (t.queried[e] != 0) {
      GLint ready = 0;
      glf.GetQueryObjectiv(t.queries[e], GL_QUERY_RESULT_AVAILABLE, &ready);
      // Results are taken in order and without waiting: an unfinished query ends the loop, and the
      // rest is picked up at a later flip.
      if (ready == 0) return;
      GLuint64 ns = 0;
      glf.GetQueryObjectui64v(t.queries[e], GL_QUERY_RESULT, &ns);
      gpu = ns;
    }
    // An entry without a query passes a GPU time of 0, so the CPU time alone becomes the sample.
    take_sample(t.cpu_ns[e], gpu);
    ++t.harvested;
  }
}

// Step 21 of a flip for the reproject method: the newer frame's displayed image, kept for the mesh warp.
void capture_displayed(const FrameSlot& newer) {
  FrameGenPasses& P = fg_passes;
  FlipState& F = g_flip;
  // The two captures alternate, so the image written last survives this call; the very first one
  // goes to index 0.
  const int32_t index = F.last_capture == 0 ? 1 : 0;
  FrameGenCapture& cap = P.capture[index];
  const int32_t s = R.surface_scale;
  const int32_t x = static_cast<int32_t>(newer.display[0]), y = static_cast<int32_t>(newer.display[1]);
  const int32_t w = static_cast<int32_t>(newer.display[2]);
  // Rows outside the 512 lines of VRAM are cut off, so the captured height can be less than the
  // display height.
  const int32_t y0 = std::max(y, 0), y1 = std::min(y + static_cast<int32_t>(newer.display[3]), 512);
  const int32_t wide = newer.shown_wide != 0 ? newer.wide_width : w;
  if (w < 1 || y1 <= y0 || wide < 1) return;
  // Cleared before anything can fail and set again only after the blit: generate_one warps from a
  // capture only if its slot pointer names the newer frame.
  cap.slot = nullptr;
  const int32_t W = wide * s, H = (y1 - y0) * s;
  if (cap.texture == 0 || cap.width != W || cap.height != H) {
    if (cap.framebuffer != 0) glf.DeleteFramebuffers(1, &cap.framebuffer);
    if (cap.texture != 0) glf.DeleteTextures(1, &cap.texture);
    cap.framebuffer = cap.texture = 0;
    // A size of 0 never matches a wanted one, so a creation that fails halfway is repeated at the
    // next capture.
    cap.width = cap.height = 0;
    cap.texture = gl_make_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
    if (cap.texture == 0) return;
    if (gl_texture_framebuffer(&cap.framebuffer, cap.texture, 0) == 0) return;  // the message is printed
    cap.width = W;
    cap.height = H;
    frame_gen_make_controllers();
    // The next three cost samples are discarded, so the frames right after a reallocation do not
    // distort the estimate.
    cost_model_skip(&fg_render.cost, 3);
  }
  uint32_t source = R.vram_fbo;
  int32_t sx = x * s;
  if (newer.shown_wide != 0) {
    // Without a wide surface for this display x the source stays 0, which in OpenGL is the
    // window's own framebuffer; the test below stops the blit from reading it.
    source = 0;
    for (const GlWideSurface& surface : R.wide) {
      if (surface.fbo != 0 && surface.key == x) source = surface.fbo;
    }
    sx = 0;
  }
  if (source == 0) return;
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, cap.framebuffer);
  glf.Disable(GL_SCISSOR_TEST);
  glf.BlitFramebuffer(sx, y0 * s, sx + W, y1 * s, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  cap.slot = &newer;
  cap.scale = s;
  F.last_capture = index;
}

void save_present(int16_t op, const uint8_t* payload, uint32_t length) {
  GenerationSchedule& G = fg_schedule;
  if (length > G.saved_capacity) {
    void* grown = std::realloc(G.saved_present, length);
    if (grown == nullptr) {
      // Length 0 marks the save as missing, and layers_from_saved then sets up no layers.
      G.saved_length = 0;
      return;
    }
    G.saved_present = static_cast<uint8_t*>(grown);
    G.saved_capacity = length;
  }
  // The payload is copied because the layers are set up from it again at later deadlines, after
  // this call has returned.
  std::memcpy(G.saved_present, payload, length);
  G.saved_length = length;
  G.saved_op = op;
}

// The stalls or queued frames that end a sequence early (unless forced): true when it ended.
bool ended_by_guest(uint64_t now) {
  GenerationSchedule& G = fg_schedule;
  FrameGenCounters& c = fg_counters;
  const int64_t queued = render_ring_frames_in_flight();
  const uint64_t stalls = render_ring_stall_count();
  if (forced() || (queued <= 0 && stalls == G.stalls_at_arm)) return false;
  const bool stalled = stalls != G.stalls_at_arm;
  // More than one waiting frame shows that the guest is ahead of the display, so the ceiling drops
  // below the current plan; a stall alone only ends the sequence.
  if (queued > 1 && !stalled && recent(now)) {
    c.trips_behind.fetch_add(1, std::memory_order_relaxed);
    frame_gen_make_controllers();
    ceiling_trip(&fg_render.ceiling, G.planned, frame_gen_now_s());
    frame_gen_publish_controllers();
  }
  // `next` is the number of the frame still to be drawn: with 3 planned, 3 means one is cut off,
  // while 4 means all were drawn and only the real frame was due.
  if (G.next <= G.planned) {
    (stalled ? c.end_bp : c.end_ahead).fetch_add(1, std::memory_order_relaxed);
    c.flushed.fetch_add(1, std::memory_order_relaxed);
  }
  G.stalls_at_arm = stalls;
  gl_present_held_frame();
  return true;
}

// The picture the newer frame showed, copied into the generated targets as the starting picture.
void copy_newer_image(const FrameSlot& newer, uint32_t wide_source, uint32_t wide_target) {
  const int32_t s = R.surface_scale;
  glf.Disable(GL_SCISSOR_TEST);
  // A wide picture is copied whole. Otherwise only the display rectangle is copied, to the same
  // coordinates, because the target uses the VRAM layout.
  if (newer.shown_wide != 0 && wide_source != 0 && wide_target != 0) {
    const int32_t W = newer.wide_width * s;
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, wide_source);
    glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, wide_target);
    glf.BlitFramebuffer(0, 0, W, 512 * s, 0, 0, W, 512 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    const int32_t x = static_cast<int32_t>(newer.display[0]) * s, y = static_cast<int32_t>(newer.display[1]) * s;
    const int32_t w = static_cast<int32_t>(newer.display[2]) * s, h = static_cast<int32_t>(newer.display[3]) * s;
    // Reads the real VRAM surface through R, so this must run while the generated targets are not
    // swapped in.
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.vram_fbo);
    glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fg_passes.main.framebuffer);
    glf.BlitFramebuffer(x, y, x + w, y + h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Border gaps the moved geometry uncovered, filled with strips of the newer frame's picture; `origin_x` is the
// display's first column in the surfaces (its x in VRAM, or the wide margin in a wide surface), and the strips stay
// within the surfaces' columns [clip0, clip1).
void fill_gaps(const FrameSlot& newer, const ViewBorderGaps& gaps, uint32_t source, uint32_t target,
               int32_t origin_x, int32_t clip0, int32_t clip1) {
  const CameraSolveResult& r = g_flip.result;
  const int32_t s = R.surface_scale;
  const int32_t dx = origin_x, dy = static_cast<int32_t>(newer.display[1]);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glf.Disable(GL_SCISSOR_TEST);
  for (uint32_t v = 0; v < r.views && v < static_cast<uint32_t>(kSolveMaxViews); ++v) {
    const float* rect = r.view[v].rect;
    const int32_t l = static_cast<int32_t>(rect[0]), t = static_cast<int32_t>(rect[1]);
    const int32_t rr = static_cast<int32_t>(rect[2]), b = static_cast<int32_t>(rect[3]);
    if (rr <= l || b <= t) continue;
    // The view's right and bottom are its last column and row (a drawing area's corners): the strips reach past
    // them, so that the last column and row are filled too.
    const int32_t r1 = rr + 1, b1 = b + 1;
    for (int side = 0; side < 4; ++side) {
      const float gap = gaps.side[v][side];
      if (!(gap > 0.0f)) continue;
      // Rounds up and adds a column: a gap of 2.3 gives a strip of 4, which at the right edge of a
      // 320 wide view covers columns 316 to 319.
      const int32_t strip = static_cast<int32_t>(std::ceil(gap)) + 1;
      int32_t x0 = l, y0 = t, x1 = r1, y1 = b1;
      // Sides run left, top, right, bottom, and each strip is limited to the view so that it
      // cannot reach past the opposite edge.
      if (side == 0) x1 = std::min(r1, l + strip);
      if (side == 1) y1 = std::min(b1, t + strip);
      if (side == 2) x0 = std::max(l, r1 - strip);
      if (side == 3) y0 = std::max(t, b1 - strip);
      // Clipping happens in unscaled columns, before the multiplication by the surface scale,
      // because clip0 and clip1 are unscaled too.
      x0 = std::max(x0 + dx, clip0);
      x1 = std::min(x1 + dx, clip1);
      if (x0 >= x1) continue;
      x0 *= s;
      x1 *= s;
      y0 = (y0 + dy) * s;
      y1 = (y1 + dy) * s;
      // Source and target use the same coordinates: the strip shows what the newer frame had at
      // that very place.
      glf.BlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The software rasteriser's drawing state put back through its setters: the replay's state records reached it.
void restore_software_state(const SavedDrawState& s) {
  sw_set_blend_mode(s.semi_enabled, s.blend_mode);
  sw_set_mask_bits(s.set_mask, s.check_mask);
  const int32_t* w = s.texture_window;
  // Packs the four values at 5-bit offsets: 1, 2, 3, 4 become 1 + 64 + 3072 + 131072 = 134209.
  // Values above 31 would run into the next field.
  sw_set_texture_window(static_cast<uint32_t>(w[0] | w[1] << 5 | w[2] << 10 | w[3] << 15));
  sw_set_sprite_tint(s.tint[0], s.tint[1], s.tint[2], s.tint[3]);
  sw_set_precise_vertices(0, 0, 0, 0, 0, 0, 0);
  sw_set_draw_area(s.draw_area[0], s.draw_area[1], s.draw_area[2], s.draw_area[3]);
  sw_set_draw_offset(s.draw_offset[0], s.draw_offset[1]);
}

// The on-screen-display layers of the held present, set up again for a generated frame's finish.
void layers_from_saved() {
  const GenerationSchedule& G = fg_schedule;
  T.layers_from_record = 0;
  if (G.saved_length < 80) return;
  present_record_layers(G.saved_present, G.saved_length);
}

// One generated frame at `phase`: true when something was drawn and presented.
bool generate_one(double phase, uint64_t now) {
  GenerationSchedule& G = fg_schedule;
  FrameSlotSet& S = fg_slots;
  GenerationTimer& t = g_timer;
  const int32_t m = method();
  // Timer query and CPU time first, so that a refusal below still costs a sample.
  if (t.made == 0) {
    t.made = timer_queries_exist() ? 1 : -1;
    if (t.made == 1) glf.GenQueries(4, t.queries);
  }
  const uint32_t entry = t.issued % 4;
  // With four frames still unmeasured the entry's query is in use, so this frame is timed by the
  // CPU only.
  t.queried[entry] = t.made == 1 && t.issued - t.harvested < 4 ? 1 : 0;
  if (t.queried[entry] != 0) glf.BeginQuery(GL_TIME_ELAPSED, t.queries[entry]);
  const uint64_t cpu0 = render_thread_now_ns();
  const uint64_t swap0 = T.swap_ns_total;
  bool drawn = false;
  // Checked again at each deadline, since the slots or the renderer may have changed after the
  // sequence was armed.
  const bool slots_ok = G.older_slot >= 0 && G.newer_slot >= 0 && S.slot[G.older_slot].valid != 0 &&
                        S.slot[G.newer_slot].valid != 0 && R.ready && !gl_windows_in_use();
  FrameSlot* newer = slots_ok ? &S.slot[G.newer_slot] : nullptr;
  FrameSlot* older = slots_ok ? &S.slot[G.older_slot] : nullptr;
  uint32_t wide_source = 0;
  if (newer != nullptr && newer->shown_wide != 0) {
    for (const GlWideSurface& surface : R.wide) {
      if (surface.fbo != 0 && surface.key == static_cast<int32_t>(newer->display[0])) wide_source = surface.fbo;
    }
    // Dropping `newer` is how a frame is refused here: the drawing is skipped, but the timer still
    // ends and the sample is still counted.
    if (R.wide_width != newer->wide_width || wide_source == 0) newer = nullptr;
  }
  if (newer != nullptr) {
    // Batched triangles must reach the surfaces before their picture is copied or warped.
    gl_flush_batches(0);
    if (m == 1) reprojection_prepare();
  }
  if (newer != nullptr && frame_gen_targets_ensure(newer->shown_wide) != 0) {
    SavedDrawState saved{};
    uint32_t bound_wide = 0;
    frame_gen_save_state(&saved, &bound_wide);
    const FrameSlot* source = G.source_is_older != 0 ? older : newer;
    const FrameSlot* other = G.source_is_older != 0 ? newer : older;
    // The pose runs from 0 at the reference to 1 at the source, so an older source reverses it:
    // 0.25 of the way to the newer frame is 0.75 towards the older one.
    const double p = G.source_is_older != 0 ? 1.0 - phase : phase;
    // The starting picture and the gap strips come from the newer frame's rectangle, so a source
    // with another rectangle is not drawn over them.
    const bool same = std::memcmp(source->display, newer->display, sizeof newer->display) == 0;
    if (same) {
      FrameGenPasses& P = fg_passes;
      const bool wide = newer->shown_wide != 0;
      const uint32_t wide_target = wide ? P.wide.framebuffer : 0;
      FrameGenPair& pair = g_flip.pair;
      pair.warped = 0;
      const bool captured = (P.capture[0].slot == newer) || (P.capture[1].slot == newer);
      // Warping needs the reproject method, the newer frame as source, a usable solve and a
      // capture of exactly that frame; otherwise its plain picture is the start.
      const bool warp_source = m == 1 && G.source_is_older == 0 && pair.usable != 0 && captured;
      if (!warp_source) copy_newer_image(*newer, wide_source, wide_target);
      // The window will have shown other pictures: the next present of this display draws, never skips.
      const int32_t dx = static_cast<int32_t>(newer->display[0]), dy = static_cast<int32_t>(newer->display[1]);
      present_tiles_update(dx, dy, dx + static_cast<int32_t>(newer->display[2]) - 1,
                           dy + static_cast<int32_t>(newer->display[3]) - 1, 1);
      // The targets stand in for the full-VRAM surface and the wide surface while the frame is drawn.
      std::swap(R.vram_fbo, P.main.framebuffer);
      std::swap(R.vram_texture, P.main.texture);
      std::swap(R.vram_depth_stencil, P.main.renderbuffer);
      if (warp_source) {
        const int32_t x = wide ? 0 : static_cast<int32_t>(newer->display[0]);
        const int32_t y = std::max(static_cast<int32_t>(newer->display[1]), 0);
        const int32_t w = wide ? newer->wide_width : static_cast<int32_t>(newer->display[2]);
        const int32_t h = std::min(static_cast<int32_t>(newer->display[1] + newer->display[3]), 512) - y;
        pair.warped = reprojection_warp(*newer, older, pair, p, wide ? wide_target : R.vram_fbo, x, y, w, h,
                                        wide ? static_cast<float>(newer->wide_margin) : 0.0f, R.surface_scale);
        // A failed warp falls back to the plain copy. The framebuffers are swapped back around it
        // because copy_newer_image reads R.vram_fbo as the real surface.
        if (pair.warped == 0) {
          std::swap(R.vram_fbo, P.main.framebuffer);
          copy_newer_image(*newer, wide_source, wide_target);
          std::swap(R.vram_fbo, P.main.framebuffer);
        }
      }
      ViewBorderGaps gaps{};
      texpack_suppress_dumps(1);
      // Set only around the replay, and cleared before the batches are flushed.
      R.replay_drawing = 1;
      frame_gen_replay(other, *source, pair, p, wide_target, &gaps);
      R.replay_drawing = 0;
      texpack_suppress_dumps(0);
      gl_flush_batches(0);
      // While the targets stand in, the real full-VRAM surface is the one the passes record holds. A wide
      // picture's centre is taken from the full-VRAM target when it is presented: its strips go there as well.
      if (wide) fill_gaps(*newer, gaps, wide_source, wide_target, newer->wide_margin, 0, newer->wide_width);
      fill_gaps(*newer, gaps, P.main.framebuffer, R.vram_fbo, dx, dx, dx + static_cast<int32_t>(newer->display[2]));
      frame_gen_present(*newer, pair, wide_target, wide ? P.wide.texture : 0, newer->present_args[0],
                        newer->present_args[1]);
      // Undoes the exchange before the saved state is restored; leaving it in place would send the
      // guest's next drawing into the generated target.
      std::swap(R.vram_fbo, P.main.framebuffer);
      std::swap(R.vram_texture, P.main.texture);
      std::swap(R.vram_depth_stencil, P.main.renderbuffer);
      drawn = true;
    }
    frame_gen_restore_state(saved, bound_wide);
    restore_software_state(saved);
  }
  if (t.queried[entry] != 0) glf.EndQuery(GL_TIME_ELAPSED);
  const uint64_t swaps = T.swap_ns_total - swap0;
  const uint64_t spent = render_thread_now_ns() - cpu0;
  // Time spent in swaps is taken out, as the planner adds the swap cost separately; if the clocks
  // disagree the result is 0 rather than a wrapped number.
  t.cpu_ns[entry] = spent > swaps ? spent - swaps : 0;
  ++t.issued;
  G.last_generated_cpu_s = static_cast<double>(t.cpu_ns[entry]) / 1e9;
  if (drawn) {
    layers_from_saved();
    // Raised only for this finish, so that code running inside it can tell a generated picture
    // from a real one.
    R.showing_generated = 1;
    present_finish();
    R.showing_generated = 0;
    T.layers_from_record = 0;
    fg_control.generated.fetch_add(1, std::memory_order_relaxed);
    // This time is what recent() reads when a later flip decides whether lateness may be blamed on
    // generation.
    G.last_generated_present = now;
  }
  return drawn;
}

}  // namespace

const FrameGenPair& frame_gen_pair() { return g_flip.pair; }

void frame_gen_flip_forget() {
  g_flip.seen_flip = 0;
  g_flip.presents_since_flip = 0;
}

bool frame_gen_flip(int16_t op, const uint8_t* payload, uint32_t length) {
  FlipState& F = g_flip;
  GenerationSchedule& G = fg_schedule;
  FrameSlotSet& S = fg_slots;
  FrameGenCounters& c = fg_counters;
  FrameGenRender& r = fg_render;
  const uint64_t now = render_thread_now_ns();
  // More than one frame waiting means the guest is already ahead, and holding this one back would
  // add to the delay.
  const bool behind = T.skip_next == 0 && render_ring_frames_in_flight() > 1;
  const uint8_t* a = payload + 44;
  int32_t display[4] = {i32(a, 0), i32(a, 1), i32(a, 2), i32(a, 3)};
  if (op == 32) {
    // This op carries no display width, so it is the wide width without both margins (400 - 2 * 40
    // = 320), or 320 if that is not positive.
    const int32_t wide = R.wide_width - 2 * R.wide_margin;
    display[2] = wide > 0 ? wide : 320;
    display[3] = i32(a, 2);
  }
  if (G.reset_pending != 0) {
    G.reset_pending = 0;
    frame_gen_slots_invalidate_history();
    S.invalidate_current = 1;
  }
  enter_rect(display);
  ++F.presents_since_flip;
  // The same origin as at the last flip means a repeated picture. It only adds to the present
  // count; returning true while a sequence is armed keeps the repeat from being shown over it.
  if (F.seen_flip != 0 && display[0] == F.last_origin[0] && display[1] == F.last_origin[1]) {
    c.dups.fetch_add(1, std::memory_order_relaxed);
    frame_gen_frame_end();
    return G.armed != 0;
  }
  if (G.armed != 0) {
    if (G.next <= G.planned) c.flushed.fetch_add(1, std::memory_order_relaxed);
    // The earlier real frame is shown before the new one is handled, so pictures never appear out
    // of order.
    gl_present_held_frame();
  }
  c.flips.fetch_add(1, std::memory_order_relaxed);
  // Presents since the last flip measure the guest's interval: one repeat between two flips gives
  // 2, or 33 ms at 60 Hz. The cap of 4 keeps a long pause from planning a long sequence.
  const int32_t vblanks = F.seen_flip != 0 ? std::min(F.presents_since_flip, 4) : 1;
  c.flip_vblanks.store(vblanks, std::memory_order_relaxed);
  F.presents_since_flip = 0;
  F.seen_flip = 1;
  F.last_origin[0] = display[0];
  F.last_origin[1] = display[1];
  // The slot is finished only if it was drawing for the buffer now being shown.
  if (S.display_index >= 0 && S.rects[S.display_index][0] == display[0] &&
      S.rects[S.display_index][1] == display[1]) {
    frame_gen_slot_finish(display);
    S.display_index = -1;
  }
  // The two newest finished frames.
  const int32_t newer_i = S.last, older_i = S.before;
  FrameSlot* newer = newer_i >= 0 ? &S.slot[newer_i] : nullptr;
  FrameSlot* older = older_i >= 0 ? &S.slot[older_i] : nullptr;
  bool allowed = true;
  if (newer != nullptr && newer->valid != 0 &&
      (static_cast<int32_t>(newer->display[0]) != display[0] || static_cast<int32_t>(newer->display[1]) != display[1])) {
    frame_gen_set_noplan("newer list is another buffer");
    allowed = false;
  } else if (newer != nullptr) {
    newer->shown_wide = op == 32 ? 1 : 0;
    newer->present_args[0] = op == 31 ? i32(a, 4) : i32(a, 3);
    newer->present_args[1] = op == 31 ? i32(a, 5) : 0;
  }
  // Lateness and back-pressure count only while generated frames were being shown.
  const bool fresh = recent(now);
  // The exchange consumes the flag, so one late tick is judged once. Under reprojection a last
  // frame cheaper than 3 ms of CPU time is not blamed for it.
  if (fg_control.guest_late.exchange(0) != 0) {
    if (!fresh || (method() == 1 && G.last_generated_cpu_s < 0.003)) {
      c.ignored_late.fetch_add(1, std::memory_order_relaxed);
    } else {
      frame_generation_trip("guest late");
    }
  }
  const char* pending = fg_control.pending_hold_reason.exchange(nullptr);
  if (pending != nullptr) c.last_hold.store(pending, std::memory_order_relaxed);
  const uint64_t blocked_total = render_ring_blocked_ns();
  // The minimum turns a total that went backwards into 0 instead of a huge unsigned difference.
  const double blocked = static_cast<double>(blocked_total - std::min(blocked_total, F.blocked_ns)) / 1e9;
  F.blocked_ns = blocked_total;
  const double rate = guest_rate();
  // Blocking counts as trouble above a quarter of the interval: 2 vblanks at 60 Hz allow 8.3 ms.
  if (blocked > vblanks * 0.25 / rate) {
    if (fresh) frame_generation_trip("queue backed up");
    else c.ignored_bp.fetch_add(1, std::memory_order_relaxed);
  } else if (blocked > 0) {
    c.ignored_bp.fetch_add(1, std::memory_order_relaxed);
  }
  if (fresh && behind) {
    c.trips_behind.fetch_add(1, std::memory_order_relaxed);
    frame_gen_make_controllers();
    // r.planned still holds the previous interval's count here, which is the one that caused the
    // delay; it is replaced further down.
    ceiling_trip(&r.ceiling, r.planned, frame_gen_now_s());
  }
  breaker_for_method(&r.breaker, method());
  const double interval = vblanks / rate;
  const int32_t slots = refresh_slots(interval, fg_control.refresh_hz.load(std::memory_order_relaxed));
  c.slots.store(slots, std::memory_order_relaxed);
  const double swap = T.swap_avg_s;
  const double real_cost = vblanks * fg_control.real_cpu_avg.load(std::memory_order_relaxed) + swap;
  // real_cost already contains the real frame's swap, and the second one is for a generated frame:
  // 33.3 ms with 4 ms of CPU per vblank and 1 ms swaps leaves 28.3 - 9 - 1 = 18.3 ms.
  F.budget = 0.85 * interval - real_cost - swap;
  // Runs before planning so that the newest measurements shape this flip's count.
  if (g_timer.made == 1) harvest_generated();
  if (allowed) {
    if (older == nullptr || older->valid == 0) {
      frame_gen_set_noplan("older list invalid");
      allowed = false;
    } else if (newer == nullptr || newer->valid == 0) {
      frame_gen_set_noplan("newer list invalid");
      allowed = false;
    } else if (older->display[2] != newer->display[2] || older->display[3] != newer->display[3]) {
      char text[96];
      std::snprintf(text, sizeof text, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                    static_cast<int32_t>(older->display[2]), static_cast<int32_t>(older->display[3]),
                    static_cast<int32_t>(older->display[0]), static_cast<int32_t>(older->display[1]),
                    static_cast<int32_t>(newer->display[2]), static_cast<int32_t>(newer->display[3]),
                    static_cast<int32_t>(newer->display[0]), static_cast<int32_t>(newer->display[1]));
      frame_gen_set_noplan(text);
      allowed = false;
    } else if (older->wide_width != newer->wide_width) {
      frame_gen_set_noplan("wide width changed");
      allowed = false;
    } else if (older->scale < 1) {
      frame_gen_set_noplan("no scale");
      allowed = false;
    } else {
      // Both frames can be used, so the earlier reason is cleared.
      frame_gen_set_noplan(nullptr);
    }
  }
  // Preparing the targets here means that the first deadline normally finds them ready and does
  // not pay for creating them.
  if (allowed && R.ready && !gl_windows_in_use()) frame_gen_targets_ensure(newer->shown_wide);
  int32_t n = plan_frames(allowed, interval, slots, behind, real_cost, swap);
  r.planned = n;
  c.last_n.store(n, std::memory_order_relaxed);
  if (n > 0) {
    const uint64_t t0 = render_thread_now_ns();
    int32_t source_is_older = 0;
    int32_t usable = solve_pair(*older, *newer, &source_is_older);
    const FrameSlot& source = source_is_older != 0 ? *older : *newer;
    if (source.shown_wide != 0) widen_views(source);
    c.match_ms.store(static_cast<double>(render_thread_now_ns() - t0) / 1e6, std::memory_order_relaxed);
    if (usable != 0 && !vetted(source.log, n)) {
      usable = 0;
      F.result.ok = 0;
      F.result.reason = "camera passes through geometry";
    }
    frame_gen_publish_solve(F.result);
    if (usable == 0) {
      c.rejected.fetch_add(1, std::memory_order_relaxed);
      c.reject_why.store(F.result.reason, std::memory_order_relaxed);
      // When forced, the sequence goes on without a usable solve; pair.usable then tells the
      // drawing code not to rely on it.
      if (!forced()) n = 0;
      c.last_n.store(n, std::memory_order_relaxed);
    }
    F.pair.result = &F.result;
    // Assigned at every solve, since solve_pair may have moved the array.
    F.pair.placements = F.placements;
    F.pair.placement_count = 3 * source.log.count;
    F.pair.usable = usable;
    F.pair.warped = 0;
    G.source_is_older = source_is_older;
  }
  if (n == 0) {
    frame_gen_frame_end();
    return false;
  }
  // Hold the real frame: its finished picture goes to the held framebuffer instead of the window.
  save_present(op, payload, length);
  R.captured = 0;
  R.capture_failed = 0;
  R.capture_instead_of_swap = 1;
  execute_present_record(op, payload);
  R.capture_instead_of_swap = 0;
  // The skip has been used by the present just executed and must not carry over to the next one.
  T.skip_next = 0;
  frame_gen_frame_end();
  if (R.capture_failed != 0) {
    // The picture was swapped as it is: generated frames after it would step back in time.
    c.last_n.store(0, std::memory_order_relaxed);
    // True although nothing is armed: the picture has already been shown and the caller must not
    // present it again.
    return true;
  }
  // Taken now, while the surface still holds the picture this flip shows; the guest's next drawing
  // could change it.
  if (method() == 1 && R.ready) capture_displayed(*newer);
  G.older_slot = older_i;
  G.newer_slot = newer_i;
  G.planned = n;
  G.next = 1;
  G.flip_time = now;
  G.interval_ns = static_cast<uint64_t>(std::llround(interval * 1e9));
  G.period_ns = static_cast<uint64_t>(
      std::llround(slot_period(interval, fg_control.refresh_hz.load(std::memory_order_relaxed), n) * 1e9));
  // A deadline at most one period ahead is kept, so the rhythm carries on across real frames; one
  // that is past or too far off restarts at now.
  if (G.deadline < now || G.deadline > now + G.period_ns) G.deadline = now;
  G.armed = 1;
  S.present_due = 1;
  // ended_by_guest compares against this count, so only stalls that happen after arming end the
  // sequence.
  G.stalls_at_arm = render_ring_stall_count();
  // Called directly because the first deadline is often due at once, in which case the first
  // generated frame is drawn inside this call. Zero means the sequence has already ended.
  const uint64_t next = render_thread_deadline(0, render_thread_now_ns());
  if (next != 0) render_thread_set_deadline(next);
  return true;
}

uint64_t render_thread_deadline(uint64_t /*context*/, uint64_t now) {
  GenerationSchedule& G = fg_schedule;
  FrameGenCounters& c = fg_counters;
  if (G.armed == 0) return 0;
  if (ended_by_guest(now)) return 0;
  if (now < G.deadline) return G.deadline;
  // The held frame also waits for a deadline of its own: with 2 planned it is shown at the third.
  if (G.next > G.planned) {
    gl_present_held_frame();
    return 0;
  }
  // The phase follows the time really elapsed and not the frame's number, so a late callback draws
  // a later moment instead of falling behind.
  const double phase = generated_phase(now - G.flip_time, G.period_ns, G.interval_ns);
  if (phase <= 0) {
    c.flushed.fetch_add(1, std::memory_order_relaxed);
    c.end_phase.fetch_add(1, std::memory_order_relaxed);
    gl_present_held_frame();
    return 0;
  }
  // Keeps the time spent on a generated frame out of the real frame's timing.
  frame_timing_suspend();
  generate_one(phase, now);
  frame_timing_resume();
  // Advances even when generate_one refused to draw, so that the sequence always comes to its end.
  ++G.next;
  G.deadline = deadline_advance(G.deadline, now, G.period_ns);
  return G.deadline;
}

void frame_gen_context_handoff() {
  if (fg_control.enabled.load(std::memory_order_relaxed) == 0) return;
  GenerationSchedule& G = fg_schedule;
  // The held picture has to be shown while the render thread still has the context.
  if (fg_slots.present_due != 0) {
    if (G.armed != 0 && G.next <= G.planned) fg_counters.flushed.fetch_add(1, std::memory_order_relaxed);
    gl_present_held_frame();
  }
  // The next flip discards the slot history, because drawing during the handoff may not have been
  // journalled.
  G.reset_pending = 1;
}

void frame_gen_flip_release() {
  FlipState& F = g_flip;
  std::free(F.placements);
  std::free(F.moved_x);
  std::free(F.moved_y);
  // Resetting the record also zeroes the capacities and clears the pair's pointers, so nothing
  // refers to the freed arrays and later use allocates anew.
  F = FlipState{};
  GenerationTimer& t = g_timer;
  // Queries belong to the context: without one there is nothing to delete, and only the record is
  // reset.
  if (t.made == 1 && R.context != nullptr && glf.DeleteQueries != nullptr) glf.DeleteQueries(4, t.queries);
  t = GenerationTimer{};
}
