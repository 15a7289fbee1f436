// Temporal frame blending inside the renderer: the settings, the two-picture capture history, the presenter that
// shows every host refresh of a guest frame as a mix of the two newest pictures, and its waits and cadence line.
// Everything but the settings runs on the thread that presents with the context (the main thread: the render
// thread does not start while blending is on).
#pragma once

#include <cstdint>

#include "base/pacing_model.h"

struct TemporalBlendState {
  int32_t enabled = 0;
  double host_hz = 0.0;
  double target_hz = 0.0;  // presents per second; 0 while off
  double guest_hz = 0.0;   // 0 while off
  int32_t change_adaptive = 0;  // blend type 1
  int32_t hold = 0;             // blend type 2: in-between frames come from render passes
  int32_t suspended = 0;
  int32_t source = 0;  // 1: the history follows guest frame flips; 0: vertical blanks
  int32_t diag = 0;    // PSX_GL_INTERP_DIAG
  int32_t vr_seen = 0;
  int32_t history = 0;  // pictures captured, 0..2
  uint64_t captures = 0, duplicates = 0, swaps = 0;
  double blend_from = 0.0, blend_to = 1.0;
  int32_t presented_slot = 0, pending_slot = -1;
  uint64_t idle_ticks = 0;
  int32_t plan_frames = 0;
  uint64_t dump_counter = 0;
  uint64_t cadence_at = 0, cadence_captures = 0, cadence_swaps = 0;
  uint64_t resets = 0;  // history resets, for the diagnostics
  PacingModel model{};
  BlendPhase phase{0, 1, 0};
  // The capture history: indexes into the renderer's present textures.
  int32_t newest = 0, older = 0;
  int32_t capture_w = 0, capture_h = 0, source_w = 0, source_h = 0;
  int32_t capture_linear = 0, capture_plain_aspect = 0, capture_oversize = -1;
  int32_t last_display_x = -1, last_display_y = -1;
  int32_t flip_key[2] = {-1, -1};
  uint32_t scratch_fbo = 0;
  uint64_t blend_draws = 0, blend_draw_ticks_total = 0;
  double blend_draw_cost = 0.0;
};

inline TemporalBlendState gl_blend;

// The presenter's clock: host_clock_now_ns, 10^9 ticks a second.
uint64_t gl_perf_counter();
uint64_t gl_perf_frequency();

// Empties the history (sizes 0, keys -1), resets the pacing model and blend phase, and drops a pending pass image.
void blend_history_reset();
// Called by the present paths instead of drawing: 1 when the presenter shows this picture.
int32_t blend_capture(uint32_t source_fbo, int32_t src_x, int32_t src_y, int32_t w, int32_t h, int32_t linear,
                      int32_t plain_aspect, int32_t oversize, int32_t display_x, int32_t display_y, int32_t dirty);
// One mixed picture of two history textures into the window, finished; 1 when drawn.
int32_t blend_present_draw(uint32_t prev, uint32_t curr, double alpha, int32_t blend_mode);
// Every present slot of the guest frame's interval, then the wait for its end.
void blend_presenter_run();
// Waits until counter tick `due`: sleeps to about 200 us before it, spins the rest (waits under 301 us only
// spin); the ticks waited count as idle.
void blend_wait_until(uint64_t due);
// The cadence line: at most one every 5 s, only with PSX_GL_INTERP_DIAG.
void blend_cadence_note(uint64_t now);
