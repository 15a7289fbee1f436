// Frame generation's switches and entries: on and off, the method, the GPU's per-triangle hints, the rates and
// holds the host frame feeds in, and the counters it reads back. Generation needs the render thread: hints are
// only queued to it, and switching takes the context from it first so nothing it captures spans the change.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/renderer_services.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Switches frame generation on and off, selects its method, and carries data between the threads:
// hints go to the render thread through the ring, while rates, holds and counters cross as
// atomics. The controllers in fg_render are plain data, so they are copied into fg_counters after
// a change for others to read. A switch first takes the context, then stores the new setting,
// releases GL objects that are no longer needed and resets the bookkeeping, so that no state
// gathered under the old setting is used under the new one.
const char* const kDynresOverBudget = "dynres over budget";
const char* const kDynresSteppedDown = "dynres stepped down";

// The switch must not change under a frame the render thread is capturing: the caller takes the context first
// (nothing happens on the render thread itself or while the context is already held).
void take_context(const char* reason) { gl_acquire_named(reason); }

int32_t forced_from_environment() {
  const char* v = std::getenv("PSX_FRAME_GEN_FORCE");
  return v != nullptr && v[0] == '1' ? 1 : 0;
}

}  // namespace

double frame_gen_now_s() { return static_cast<double>(render_thread_now_ns()) / 1e9; }

void frame_gen_make_controllers() {
  FrameGenRender& r = fg_render;
  // Built on first use and kept afterwards, so every path that touches the cost model or the
  // ceiling can call this first without losing what they learned.
  if (r.controllers_made != 0) return;
  r.controllers_made = 1;
  cost_model_init(&r.cost, 2.0, 16.0);
  ceiling_init(&r.ceiling, 15, 2.0);
}

void frame_gen_publish_controllers() {
  const FrameGenRender& r = fg_render;
  FrameGenCounters& c = fg_counters;
  // Each value is atomic by itself but the group is not: a reader may see some fields from this
  // update and others from the one before.
  c.estimate.store(r.cost.estimate, std::memory_order_relaxed);
  c.gen_samples.store(r.cost.samples, std::memory_order_relaxed);
  c.gen_cold.store(r.cost.cold, std::memory_order_relaxed);
  c.gen_probes.store(r.cost.probes, std::memory_order_relaxed);
  c.ceiling.store(r.ceiling.ceiling, std::memory_order_relaxed);
  c.breaker_set_up.store(r.breaker.method_plus_one, std::memory_order_relaxed);
  c.breaker_open_until.store(r.breaker.open_until, std::memory_order_relaxed);
  c.trips.store(static_cast<uint32_t>(r.breaker.trips), std::memory_order_relaxed);
  c.last_trip.store(r.breaker.last_reason, std::memory_order_relaxed);
}

void frame_gen_frame_end() {
  fg_counters.swap_avg_s.store(gl_rt.swap_avg_s, std::memory_order_relaxed);
  fg_counters.swaps.store(gl_swap_count(), std::memory_order_relaxed);
}

void frame_gen_publish_solve(const CameraSolveResult& s) {
  FrameGenCounters& c = fg_counters;
  const auto put = [](std::atomic<uint32_t>& a, uint32_t v) { a.store(v, std::memory_order_relaxed); };
  put(c.prims, s.prims);
  put(c.views, s.views);
  put(c.pairs, s.view[0].pairs);
  put(c.inliers, s.view[0].inliers);
  put(c.place_camera, s.place_camera);
  put(c.place_object, s.place_object);
  put(c.place_neighbour, s.place_neighbour);
  put(c.place_unchanged, s.place_unchanged);
  put(c.clamped, s.clamped);
  put(c.guessed, s.guessed);
  c.verdict_ok.store(s.ok, std::memory_order_relaxed);
  const double* q = s.view[0].q;
  const double* t = s.view[0].t;
  // The angle is twice the arc cosine of |w|: w = 0.9962 gives about 10 degrees. The absolute
  // value is taken because q and -q are the same turn, and the minimum keeps rounding above 1 from
  // yielding NaN.
  c.cam_angle_deg.store(2.0 * std::acos(std::fmin(std::fabs(q[0]), 1.0)) * 57.29578, std::memory_order_relaxed);
  c.cam_shift.store(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), std::memory_order_relaxed);
}

void frame_gen_set_noplan(const char* text) {
  std::atomic<char>* out = fg_counters.noplan_why;
  size_t i = 0;
  // At most 95 characters are stored, leaving room for the terminator; longer text is cut. A null
  // text stores an empty string, which clears the reason.
  for (; text != nullptr && text[i] != '\0' && i + 1 < 96; ++i) out[i].store(text[i], std::memory_order_relaxed);
  out[i].store('\0', std::memory_order_relaxed);
}

void frame_gen_note_timed(uint64_t ns) {
  FrameGenControl& c = fg_control;
  const uint32_t s = c.timing_sequence.load(std::memory_order_relaxed);
  // The sequence is odd while the two totals change and even again afterwards (4, 5, 6), which
  // lets frame_generation_timing detect a torn read. The plain load and store pairs require that
  // only one thread at a time calls this.
  c.timing_sequence.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  c.timed_ns.store(c.timed_ns.load(std::memory_order_relaxed) + ns, std::memory_order_relaxed);
  c.timed_frames.store(c.timed_frames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  c.timing_sequence.store(s + 2, std::memory_order_release);
}

void frame_gen_receive_hint(const uint8_t* payload, uint32_t length) {
  if (length < sizeof(FrameGenHint)) return;
  std::memcpy(&fg_render.pending, payload, sizeof(FrameGenHint));
  // There is room for one hint: a second one arriving before a triangle replaces the first.
  fg_render.has_pending = 1;
  fg_counters.src_triangles.fetch_add(1, std::memory_order_relaxed);
}

void frame_generation(int32_t on) {
  take_context("frame_generation");
  fg_control.enabled.store(on != 0 ? 1 : 0);
  fg_control.forced.store(forced_from_environment());
  // The GPU keeps the GTE's vertex history while this is on.
  renderer_flags.frame_generation = on != 0 ? 1 : 0;
  // GL objects can only be deleted while a context exists; the bookkeeping below is reset either
  // way.
  if (on == 0 && gl_renderer.context != nullptr) {
    frame_gen_targets_release();
    frame_generation_release_passes();
  }
  frame_gen_bookkeeping_reset();
}

int32_t frame_generation_enabled() { return fg_control.enabled.load(std::memory_order_relaxed); }

void frame_generation_method(int32_t method) {
  take_context("frame_generation_method");
  const int32_t m = method == 1 ? 1 : 0;
  // Choosing the method already in use must not reset anything, or repeated calls would keep
  // discarding the frame history.
  if (fg_control.method.load() == m) return;
  fg_control.method.store(m);
  if (m == 0) frame_generation_release_passes();
  frame_gen_bookkeeping_reset();
}

int32_t frame_generation_method_get() { return fg_control.method.load(std::memory_order_relaxed) != 0 ? 1 : 0; }

void frame_generation_hint(const uint32_t keys[3], const int32_t view[9], const int32_t h[3], const int32_t xs[3],
                           const int32_t ys[3]) {
  if (frame_generation_enabled() == 0 || !gl_should_queue()) return;
  FrameGenHint hint{};
  for (int k = 0; k < 3; ++k) {
    hint.keys[k] = keys[k];
    hint.screen[2 * k] = xs[k];
    hint.screen[2 * k + 1] = ys[k];
    hint.h[k] = h[k];
  }
  std::memcpy(hint.view, view, sizeof hint.view);
  uint8_t* p = render_ring_alloc(38, 0, sizeof hint);
  // With no room in the ring the hint is dropped, and its triangle is captured without keys.
  if (p == nullptr) return;
  std::memcpy(p, &hint, sizeof hint);
  render_ring_commit();
}

double frame_generation_budget_share() {
  const FrameGenControl& c = fg_control;
  if (frame_generation_enabled() == 0 || gl_rt.mode == 0 || on_render_thread() != 0 || render_thread_held() != 0)
    return 1.0;
  const int32_t vblanks = fg_counters.flip_vblanks.load(std::memory_order_relaxed);
  const double guest = c.guest_hz.load(std::memory_order_relaxed);
  const double refresh = c.refresh_hz.load(std::memory_order_relaxed);
  // Until a guest rate above 1 Hz has been set, 59.94 Hz is assumed.
  const double interval = guest > 1.0 ? vblanks / guest : vblanks / 59.94;
  const double estimate = fg_counters.estimate.load(std::memory_order_relaxed);
  if (vblanks < 2 || !(interval > 0) || !(refresh > 0) || !(estimate > 0)) return 1.0;
  const int32_t k = refresh_slots(interval, refresh);
  // With a single refresh per interval no generated frame fits, so the real frame may keep all the
  // time.
  if (k < 2) return 1.0;
  const double g = estimate + fg_counters.swap_avg_s.load(std::memory_order_relaxed);
  // Sets aside time for k - 1 generated frames: at 33.3 ms, k = 2 and g = 4 ms the share is (28.3
  // - 4) / 33.3, about 0.73. It never falls below 0.35, however costly generation is.
  return std::fmin(1.0, std::fmax(0.35, (0.85 * interval - g * (k - 1)) / interval));
}

double set_frame_generation_rates(double refresh_hz, double guest_hz) {
  const double before = fg_control.refresh_hz.exchange(refresh_hz);
  // A guest rate of 1 Hz or less leaves the stored one in place, while the refresh rate is always
  // replaced.
  if (guest_hz > 1.0) fg_control.guest_hz.store(guest_hz);
  return before;
}

void frame_generation_hold(int32_t kind, double seconds) {
  FrameGenControl& c = fg_control;
  const int32_t reproject = c.method.load(std::memory_order_relaxed);
  if (c.enabled.load(std::memory_order_relaxed) == 0 || (kind == 1 && reproject != 0)) return;
  // The next flip takes this pointer and shows it as the last hold, so it must point to text that
  // outlives the call.
  c.pending_hold_reason.store(kind == 1 ? kDynresOverBudget : kDynresSteppedDown);
  // Reprojection is held for 50 ms at the longest; the redraw method takes the full time asked
  // for.
  if (reproject != 0) seconds = std::fmin(seconds, 0.05);
  if (!(seconds > 0)) seconds = 0.1;
  const uint64_t until = render_thread_now_ns() + static_cast<uint64_t>(std::llround(seconds * 1e9));
  // A failed exchange reloads `held`, so the loop ends with this hold stored or with a later one
  // found in place.
  uint64_t held = c.hold_until.load();
  // Never shortens a hold in force.
  while (held < until && !c.hold_until.compare_exchange_weak(held, until)) {
  }
}

void frame_generation_counts(uint64_t* generated, uint64_t* real) {
  if (generated != nullptr) *generated = fg_control.generated.load(std::memory_order_relaxed);
  if (real != nullptr) *real = fg_control.real.load(std::memory_order_relaxed);
}

uint64_t frame_generation_timing(uint64_t* generated, uint64_t* timed_frames, uint64_t* timed_ns) {
  const FrameGenControl& c = fg_control;
  uint64_t frames = 0, ns = 0;
  for (;;) {
    const uint32_t before = c.timing_sequence.load(std::memory_order_acquire);
    // An odd sequence means a write is in progress. The check after both loads repeats the read if
    // a write began meanwhile, so frames and time come from the same update.
    if ((before & 1) != 0) continue;
    frames = c.timed_frames.load(std::memory_order_relaxed);
    ns = c.timed_ns.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (c.timing_sequence.load(std::memory_order_relaxed) == before) break;
  }
  if (generated != nullptr) *generated = c.generated.load(std::memory_order_relaxed);
  if (timed_frames != nullptr) *timed_frames = frames;
  if (timed_ns != nullptr) *timed_ns = ns;
  return ns;
}

double frame_generation_trip(const char* reason) {
  FrameGenRender& r = fg_render;
  // Must come before the trip: setting up for a new method wipes the record and would erase a hold
  // just started.
  breaker_for_method(&r.breaker, fg_control.method.load(std::memory_order_relaxed));
  // Only the first letter sorts the reason: "guest late" counts as late, and everything else, null
  // included, as backed up.
  if (reason != nullptr && reason[0] == 'g') fg_counters.trips_late.fetch_add(1, std::memory_order_relaxed);
  else fg_counters.trips_backed_up.fetch_add(1, std::memory_order_relaxed);
  const double now = frame_gen_now_s();
  const double until = breaker_trip(&r.breaker, now, reason);
  frame_gen_make_controllers();
  // The breaker stops generation for a while; lowering the ceiling makes it resume with fewer
  // frames than the plan that failed.
  ceiling_trip(&r.ceiling, r.planned, now);
  frame_gen_publish_controllers();
  return until;
}

void frame_gen_lateness_tick() {
  static LatenessDetector detector;  // the emulation thread's
  const FrameGenControl& c = fg_control;
  const double guest = c.guest_hz.load(std::memory_order_relaxed);
  if (c.enabled.load(std::memory_order_relaxed) == 0 || !(c.refresh_hz.load(std::memory_order_relaxed) > 1.0) ||
      !(guest > 1.0)) {
    return;
  }
  // At 60 Hz a tick is expected every 16.7 ms with 33.3 ms of tolerance, so after an on-grid tick
  // only a gap above 50 ms counts as late. The flag stays set until the next flip consumes it.
  if (lateness_check(&detector, frame_gen_now_s(), 1.0 / guest, 2.0 / guest) != 0) fg_control.guest_late.store(1);
}
