// Temporal blending's settings and presenter. The window shows more pictures than the game draws: each host
// refresh inside a guest frame shows the previous and the newest picture mixed by the refresh's place in the
// frame (or, change-adaptive, snapped where they differ strongly). No motion vectors. The presenter makes all
// presents of one guest frame in a row on the presenting thread and then waits for the frame's end, which paces
// the guest as well.
#include "render_gl/present/temporal_blend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trace_rings.h"
#include "enhance/vr_runtime.h"
#include "platform/host_clock.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/threads/render_ring.h"

namespace {

TemporalBlendState& B = gl_blend;
GlRenderer& R = gl_renderer;

constexpr uint64_t kTicksPerSecond = 1000000000ull;

// Only the first character counts, so "01" is off and "no" is on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

const char* blend_name(int32_t blend) {
  if (blend == 2) return "hold, in-between frames from render passes";
  if (blend == 1) return "change-adaptive blend";
  return "linear blend";
}

}  // namespace

uint64_t gl_perf_counter() { return host_clock_now_ns(); }
uint64_t gl_perf_frequency() { return kTicksPerSecond; }

// Run this whenever old and new pictures must not be mixed. Settings and the running totals of
// captures and swaps stay, so the cadence differences remain valid across a reset.
void blend_history_reset() {
  B.history = 0;
  B.capture_w = B.capture_h = B.source_w = B.source_h = 0;
  B.capture_oversize = -1;
  B.last_display_x = B.last_display_y = -1;
  pacing_model_reset(&B.model);
  blend_phase_reset(&B.phase);
  B.flip_key[0] = B.flip_key[1] = -1;
  B.blend_from = 0.0;
  B.blend_to = 1.0;
  generation_slots_invalidate();
  B.pending_slot = -1;
  ++B.resets;
}

// Changing only the blend type keeps the history; a change of on/off, guest rate or present rate
// empties it.
void set_interpolation(int32_t enable, double host_hz, double target_hz, double guest_hz, int32_t blend) {
  gl_acquire_named("set_interpolation");
  B.diag = env_on("PSX_GL_INTERP_DIAG") ? 1 : 0;
  double rate = target_hz > 0.0 ? target_hz : host_hz;
  // There is never less than one present per guest frame: a 60 Hz target with a 75 Hz guest runs
  // at 75.
  if (guest_hz > rate) rate = guest_hz;
  // A NaN rate fails these comparisons and therefore turns blending off.
  const int32_t on = enable != 0 && rate <= 1000.0 && guest_hz >= 1.0 && guest_hz <= 1000.0 ? 1 : 0;
  const double stored_rate = on != 0 ? rate : 0.0, stored_guest = on != 0 ? guest_hz : 0.0;
  // The comparison needs the old settings, so it must stay ahead of the assignments below.
  if (on != B.enabled || stored_guest != B.guest_hz || stored_rate != B.target_hz) blend_history_reset();
  B.enabled = on;
  B.host_hz = host_hz;
  B.target_hz = stored_rate;
  B.guest_hz = stored_guest;
  B.change_adaptive = blend == 1 ? 1 : 0;
  B.hold = blend == 2 ? 1 : 0;
  if (on == 0) {
    std::printf("corvaline: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  } else {
    std::printf(
        "corvaline: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
        "thread (%s; no motion vectors)\n",
        rate, guest_hz, blend_name(blend));
  }
  std::fflush(stdout);
}

// Takes effect without a history reset, because both captured pictures suit each type. Values
// other than 1 and 2 select the linear blend, and the result tells whether hold is now set.
int32_t set_interpolation_blend(int32_t blend) {
  gl_acquire_named("set_interpolation_blend");
  B.change_adaptive = blend == 1 ? 1 : 0;
  B.hold = blend == 2 ? 1 : 0;
  return B.hold;
}

void interpolation_suspend(int32_t flag) {
  // When queueing, the flag is only recorded in the ring and B.suspended is still unchanged on
  // return.
  if (gl_should_queue()) {
    // In order with the frames queued before it.
    if (uint8_t* p = render_ring_alloc(30, 0, 4)) {
      const int32_t value = flag != 0 ? 1 : 0;
      std::memcpy(p, &value, sizeof value);
      render_ring_commit();
    }
    return;
  }
  const int32_t on = flag != 0 ? 1 : 0;
  // Suspending and resuming both reset, so pictures from before a pause are not mixed with later
  // ones; repeating the same flag keeps the history.
  if (on != B.suspended) blend_history_reset();
  B.suspended = on;
}

void set_interpolation_source(int32_t source) {
  gl_acquire_named("set_interpolation_source");
  // Any value but 1 means vertical blanks. Switching resets the history, since the two sources
  // capture at different moments.
  const int32_t flips = source == 1 ? 1 : 0;
  if (flips != B.source) blend_history_reset();
  B.source = flips;
  if (flips != 0 && B.enabled != 0) {
    std::printf("corvaline: GL temporal blending follows guest frame flips (flip-aware source)\n");
    std::fflush(stdout);
  }
}

int32_t get_interpolation() { return B.enabled; }
int32_t get_interpolation_source() { return B.source; }

// Each output pointer may be null, and is then skipped.
void interpolation_source_diag(int32_t* source, int32_t* flip_period, uint64_t* captures, uint64_t* duplicates) {
  gl_acquire_named("interpolation_source_diag");
  if (source != nullptr) *source = B.source;
  if (flip_period != nullptr) *flip_period = static_cast<int32_t>(B.phase.period);
  if (captures != nullptr) *captures = B.captures;
  if (duplicates != nullptr) *duplicates = B.duplicates;
}

void interpolation_diag(uint32_t* enabled, uint32_t* suspended, int32_t* history, double* host_hz, double* target_hz,
                        uint64_t* swaps) {
  gl_acquire_named("interpolation_diag");
  if (enabled != nullptr) *enabled = static_cast<uint32_t>(B.enabled);
  if (suspended != nullptr) *suspended = static_cast<uint32_t>(B.suspended);
  if (history != nullptr) *history = B.history;
  if (host_hz != nullptr) *host_hz = B.host_hz;
  if (target_hz != nullptr) *target_hz = B.target_hz;
  if (swaps != nullptr) *swaps = B.swaps;
}

// More than a query: when the headset session has started or stopped since the last check, it also
// empties the history. The session is only looked at while a context exists and blending is
// enabled, so a change made while it is off is noticed at the first call afterwards.
int32_t interpolation_active() {
  if (R.context == nullptr || B.enabled == 0) return 0;
  const int32_t v = xr_session_running();
  if (v != B.vr_seen) {
    B.vr_seen = v;
    blend_history_reset();
  }
  return v == 0 && B.suspended == 0 ? 1 : 0;
}

void blend_wait_until(uint64_t due) {
  const uint64_t freq = gl_perf_frequency();
  // A due time already past leaves the loop on its first pass, with next to nothing counted as
  // idle.
  const uint64_t start = gl_perf_counter();
  uint64_t c = start;
  for (;;) {
    c = gl_perf_counter();
    if (c >= due) break;
    // Microseconds left. At 5000 the sleep is 4800 and the loop measures again; at 301 it is 101;
    // at 300 it spins.
    const uint64_t r = (due - c) * 1000000ull / freq;
    if (r < 301) continue;  // too close to trust a sleep
    host_clock_sleep_ns((r - 200) * 1000ull);
  }
  const uint64_t waited = c - start;
  B.idle_ticks += waited;
  if (R.cost_stats_on != 0) R.cost_stats.blend_present_ticks += waited;
}

// The first call only stores the baseline, even with diagnostics off. Later calls print the growth
// since then: 300 captures and 720 presents in 5 s give 60.00 and 144.00.
void blend_cadence_note(uint64_t now) {
  const uint64_t freq = gl_perf_frequency();
  if (B.cadence_at == 0) {
    B.cadence_at = now;
    B.cadence_captures = B.captures;
    B.cadence_swaps = B.swaps;
    return;
  }
  // The middle test keeps the unsigned subtraction from wrapping when now lies before the
  // baseline.
  if (B.diag == 0 || now < B.cadence_at || now - B.cadence_at < 5 * freq) return;
  const double s = static_cast<double>(now - B.cadence_at) / static_cast<double>(freq);
  std::printf("corvaline: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
              static_cast<double>(B.captures - B.cadence_captures) / s,
              static_cast<double>(B.swaps - B.cadence_swaps) / s);
  std::fflush(stdout);
  B.cadence_at = now;
  B.cadence_captures = B.captures;
  B.cadence_swaps = B.swaps;
}

// Blocks for the rest of the guest frame. If the pacing model has no plan to offer, it returns at
// once without drawing or waiting.
void blend_presenter_run() {
  const uint64_t freq = gl_perf_frequency();
  const uint64_t now = gl_perf_counter();
  if (!pacing_model_update(&B.model, now, freq, B.guest_hz, B.target_hz, B.blend_from, B.blend_to)) return;
  ++B.plan_frames;
  // Promoted once, before the first slot, so the pending generation is in place for the whole run
  // of presents.
  generation_promote_pending();
  uint64_t due = 0;
  float weight = 0.0f;
  // The clock is read again for each slot because the previous wait and draw have taken time. A
  // due time of 0 means present without waiting.
  while (pacing_model_next_slot(&B.model, gl_perf_counter(), &due, &weight)) {
    if (due > 0) blend_wait_until(due);
    // Stamped after the wait, so the interval up to stamp 3 covers the drawing and not the idle
    // time.
    latency_stamp(2);
    // A promoted generation shows its images nearest the slot's instant; otherwise the two newest captures.
    if (!pass_present_frame(due)) {
      // Hold ignores the slot's weight and passes 1.0, so each fallback draw of this guest frame
      // uses the same mix.
      const double w = B.hold != 0 ? 1.0 : static_cast<double>(weight);
      blend_present_draw(R.present_textures[B.older], R.present_textures[B.newest], w, B.change_adaptive);
    }
    latency_stamp(3);
  }
  // Returning straight after the last slot would let the guest start its next frame early.
  const uint64_t end = pacing_model_frame_end(&B.model);
  if (end > 0) blend_wait_until(end);
  blend_cadence_note(gl_perf_counter());
}
