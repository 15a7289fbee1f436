// Frame generation's shared state. The switches, rates and hold are written by the emulation thread and read by
// the render thread; the counters and the published controller values are written by the render thread and
// read by the statistics on any thread. Every field another thread reads is an atomic: the timing pair is a
// sequence lock, the rest relaxed (a snapshot may mix two frames, never a torn value).
#pragma once

#include <atomic>
#include <cstdint>

#include "render_gl/framegen/camera_solve.h"
#include "render_gl/framegen/frame_cadence.h"

struct FrameGenControl {
  std::atomic<int32_t> enabled{0}, forced{0}, method{0};
  std::atomic<double> refresh_hz{0.0}, guest_hz{59.94};
  std::atomic<uint64_t> hold_until{0};
  std::atomic<const char*> pending_hold_reason{nullptr};
  std::atomic<uint64_t> generated{0}, real{0};
  // Even while stable; odd while the render thread adds a sample to the two totals.
  std::atomic<uint32_t> timing_sequence{0};
  std::atomic<uint64_t> timed_frames{0}, timed_ns{0};
};

// What the statistics report of the render thread's work: its counters, the last solve, the controllers'
// published values and the reasons (static texts, or the noplan buffer).
struct FrameGenCounters {
  std::atomic<uint64_t> flips{0}, dups{0}, flushed{0}, not_planned{0}, rejected{0}, reprojected{0},
      reproject_fallback{0}, ignored_late{0}, ignored_bp{0}, end_ahead{0}, end_bp{0}, end_phase{0};
  std::atomic<uint64_t> np[4] = {};
  std::atomic<int32_t> last_n{0}, slots{0}, flip_vblanks{1};
  std::atomic<uint32_t> src_triangles{0}, trips_late{0}, trips_backed_up{0}, trips_behind{0}, rp_zn{0};
  std::atomic<double> gen_cpu_ms{0}, gen_gpu_ms{0}, match_ms{0}, rp_ms[2] = {};
  std::atomic<const char*> reject_why{nullptr}, last_hold{nullptr};
  // The last solve.
  std::atomic<uint32_t> prims{0}, views{0}, pairs{0}, inliers{0}, place_camera{0}, place_object{0},
      place_neighbour{0}, place_unchanged{0}, clamped{0}, guessed{0};
  std::atomic<int32_t> verdict_ok{0};
  std::atomic<double> cam_angle_deg{0}, cam_shift{0};
  // The controllers as last published by the render thread.
  std::atomic<double> estimate{0}, breaker_open_until{-1e30};
  std::atomic<int32_t> breaker_set_up{0}, gen_samples{0}, gen_cold{0}, gen_probes{0}, ceiling{15};
  std::atomic<uint32_t> trips{0};
  std::atomic<const char*> last_trip{nullptr};
  // The present path's, published once a frame by the render thread.
  std::atomic<double> swap_avg_s{0};
  std::atomic<uint64_t> swaps{0};
  // Why the last flip set nothing up; formatted by the render thread a character at a time.
  std::atomic<char> noplan_why[96] = {};
};

// The render thread's own: the controllers, the pending hint of the next triangle.
struct FrameGenRender {
  GenerationBreaker breaker;
  GenerationCostModel cost;
  GenerationCeiling ceiling;
  int32_t controllers_made = 0;
  FrameGenHint pending{};
  int32_t has_pending = 0;
  int32_t planned = 0, armed = 0;
};

inline FrameGenControl fg_control;
inline FrameGenCounters fg_counters;
inline FrameGenRender fg_render;

// The clock every frame-generation time reads (the render thread's, which follows a test's host clock).
double frame_gen_now_s();
// Creates the cost model and the ceiling on first use.
void frame_gen_make_controllers();
// Copies the controllers' reported values where the statistics read them.
void frame_gen_publish_controllers();
// The render thread at each present record: publishes the present path's swap figures.
void frame_gen_frame_end();
// Publishes one solve's counters.
void frame_gen_publish_solve(const CameraSolveResult& result);
// Sets the noplan text (null: empty).
void frame_gen_set_noplan(const char* text);
// Adds one timed generated frame to the timing pair (render thread).
void frame_gen_note_timed(uint64_t ns);
// The executor's op 38: the hint for the next triangle record.
void frame_gen_receive_hint(const uint8_t* payload, uint32_t length);
// Forgets every capture: both frames' logs, the triangles of the frame being captured, the pending hint and the
// precise-vertex override of the next triangle.
void frame_gen_capture_reset();
void frame_gen_capture_release();
// The executor's records while generation is on: op 5 (the precise-vertex override) and the triangle records (9 to
// 12, 28) with the drawing area in force.
void frame_gen_capture_record(int16_t op, const uint8_t* payload, const int32_t draw_area[4]);
// A present record showing `display` (x, y, width, height): a repeat of the last flip's origin counts as a dup;
// otherwise the frame's log is built and solved against the one before it.
void frame_gen_capture_flip(const int32_t display[4]);
