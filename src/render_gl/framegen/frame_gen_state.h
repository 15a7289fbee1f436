// Frame generation's shared state. The switches, rates and hold are written by the emulation thread and read by
// the render thread; the counters and the published controller values are written by the render thread and
// read by the statistics on any thread. Every field another thread reads is an atomic: the timing pair is a
// sequence lock, the rest relaxed (a snapshot may mix two frames, never a torn value).
#pragma once

#include <atomic>
#include <cstdint>

#include "render_gl/framegen/camera_solve.h"
#include "render_gl/framegen/frame_cadence.h"
#include "render_gl/framegen/frame_slot.h"

struct FrameGenControl {
  std::atomic<int32_t> enabled{0}, forced{0}, method{0};
  std::atomic<double> refresh_hz{0.0}, guest_hz{59.94};
  std::atomic<uint64_t> hold_until{0};
  std::atomic<const char*> pending_hold_reason{nullptr};
  std::atomic<uint64_t> generated{0}, real{0};
  // Even while stable; odd while the render thread adds a sample to the two totals.
  std::atomic<uint32_t> timing_sequence{0};
  std::atomic<uint64_t> timed_frames{0}, timed_ns{0};
  // Set by the emulation thread's lateness check, taken by the next flip.
  std::atomic<int32_t> guest_late{0};
  // Real-frame CPU and GPU averages in seconds (render thread; the statistics read them).
  std::atomic<double> real_cpu_avg{0}, real_gpu_avg{0};
  std::atomic<int32_t> real_cpu_samples{0}, real_gpu_samples{0};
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

// The generated sequence between two real frames (render thread only).
struct GenerationSchedule {
  uint8_t armed = 0;
  int32_t older_slot = -1, newer_slot = -1;
  int32_t planned = 0, next = 0;
  uint64_t flip_time = 0, interval_ns = 0, period_ns = 0, deadline = 0;
  uint64_t stalls_at_arm = 0;
  uint64_t last_generated_present = 0;
  int32_t source_is_older = 0;
  uint8_t* saved_present = nullptr;
  uint32_t saved_length = 0, saved_capacity = 0;
  int16_t saved_op = 0;
  uint8_t reset_pending = 0;
  double last_generated_cpu_s = 0;
};

// The four frame slots, the display rectangles the guest flipped to, and the held real frame.
struct FrameSlotSet {
  FrameSlot slot[kFrameSlots];
  int32_t current = 0, last = -1, before = -1;
  int32_t display_index = -1;  // the rectangle the current slot draws into; -1 not yet known
  int32_t invalidate_current = 0;
  int32_t rects[4][4] = {};
  int32_t rect_count = 0;
  uint8_t present_due = 0;  // a held real frame waits for the end of its sequence
};

inline FrameGenControl fg_control;
inline FrameGenCounters fg_counters;
inline FrameGenRender fg_render;
inline GenerationSchedule fg_schedule;
inline FrameSlotSet fg_slots;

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
// Forgets the triangles of the frame being captured, the pending hint and the precise-vertex override of the
// next triangle.
void frame_gen_capture_reset();
void frame_gen_capture_release();
// A journalled record (ordinal: its journal entry) while generation is on: op 5 (the precise-vertex override) and
// the triangle records (9 to 12, 28) with the drawing area in force. Ordinal -1: a triangle that could not be
// journalled (only the override and the hint are used up).
void frame_gen_capture_record(int16_t op, const uint8_t* payload, const int32_t draw_area[4], int32_t ordinal);
// The triangles captured for the current frame slot, and emptying them with the capture counters.
const TriangleCapture* frame_gen_captures(uint32_t* count);
void frame_gen_captures_clear();
// The executor's frame-generation bookkeeping for every record but op 37: the display switch, the journal, the
// capture and the hint. `draw_area` is the one in force before the record runs.
void frame_gen_bookkeeping(int16_t op, int16_t flags, const uint8_t* payload, uint32_t length,
                           const int32_t draw_area[4]);
// Starts the current slot over from the current draw state (journal and captures emptied).
void frame_gen_slot_start_over();
// Every slot, the display list, the schedule's bookkeeping and the held frame forgotten (render-thread start).
void frame_gen_bookkeeping_reset();
void frame_gen_slots_release();
// Invalidates every slot but the current one and forgets the last real flip (a hand-off or a texture-mode change).
void frame_gen_slots_invalidate_history();
// The flip handling of a present record (ops 31, 32): true when it consumed the record.
bool frame_gen_flip(int16_t op, const uint8_t* payload, uint32_t length);
// Forgets the last real flip and the display rectangles.
void frame_gen_flip_forget();
// The render thread gives the context up: a due held frame is shown now and generation restarts its history.
void frame_gen_context_handoff();
// The two slots of the last finished frames (-1 for none).
int32_t frame_gen_slot_index(int32_t newer);
// At the renderer's shutdown: the flip handling's buffers freed and its timer queries deleted (while the context
// lives), so that a renderer made again starts without names of a context that is gone.
void frame_gen_flip_release();
// The emulation thread once per host frame: a guest frame later than two guest periods raises guest_late.
void frame_gen_lateness_tick();
// The frame-end rotation: the current slot is finished (its log built) and the next one starts from the current
// draw state; the new current slot.
int32_t gl_frame_slot_rotate();
// The same with the frame's present rectangle given (x, y, width, height; null: none, the slot becomes invalid).
int32_t frame_gen_slot_finish(const int32_t* present_rect);
// Ends the generated sequence; a held real frame is shown (counted as real) and the deadline advanced.
void gl_present_held_frame();
