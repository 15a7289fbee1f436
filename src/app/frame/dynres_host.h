// Dynamic resolution as the host frame drives it: the set-up at start-up (floor, ceiling, forced level, trace
// file, the range line), the per-frame reason and hold rule, the hold a state load asks for, and the debug
// port's readers and force. Each host frame feeds one controller (src/enhance/dynres_control.h: the render-cost
// one while the render thread runs, else the load-based one) and carries its level out through the renderer's
// dynres_step_to. The controllers run only while the OpenGL backend presents; otherwise the set-up stops after
// resetting its state and the force answers -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Start-up, after the renderer was created: resets the state and, when OpenGL presents, arms the controllers.
void dynres_setup();
bool dynres_on();

// The lowest scale the controllers may choose: `target_lines` below 2 gives 1; else ceil(target / reference)
// clamped to 1..ceiling (1 when the target is at most the reference). `reference_lines` <= 0 counts as 240.
int32_t dynres_floor_level(int32_t target_lines, int32_t reference_lines, int32_t ceiling);
// The floor target: the floor setting unless -1, else the internal-resolution target unless 0, else the
// display's height in pixels (its pixel density applied, rounded; 0 when unknown).
int32_t dynres_floor_target(int32_t floor_setting, int32_t internal_target, int32_t display_height,
                            float pixel_density);
// "PSX_DYNRES_FORCE": a positive integer alone; 0 for anything else (nothing forced).
int32_t dynres_force_parse(const char* text);
// The range line: "corvaline: dynamic resolution on: 3x..6x (720..1440 lines)" or "... inert (floor = ceiling):
// ...", into `out` (at most `size` bytes, newline included).
void dynres_range_line(char* out, size_t size, bool on, int32_t floor, int32_t ceiling, int32_t reference_lines);

// One frame's reason and hold (seconds) for the controllers, and whether the frame counts as skipped.
struct DynresFrameFacts {
  bool entry_reached;      // the game's entry point has been reached
  bool entry_seen_before;  // ... already at the previous frame
  bool display_24bit_or_off;
  bool mdec_within_2;
  bool ran_fast;  // fast forward, fast loading or FMV skipping
  bool overlay_compiling;
  bool resimulating;
  int32_t window_w, window_h;            // the window's pixel size now
  int32_t last_window_w, last_window_h;  // 0 before the first frame
  bool render_thread;                    // the cost controller decides (the hold of a game entry is cut to 0.5 s)
};
struct DynresFrameReason {
  const char* reason;  // "" for none
  double hold;
  bool skipped;
  bool cap;  // the hold is cut to 0.5 s in render-thread mode
};
// `load_hold` is the pending state-load hold; it is consumed (set to 0).
DynresFrameReason dynres_frame_reason(const DynresFrameFacts& facts, double* load_hold);

// One host frame of the controllers (only while dynamic resolution is on and OpenGL presents): the first frame
// only records its time and answers false; later frames take the reason and hold. `facts` carries this frame's
// observations; dynres_frame_facts_previous fills in what the previous frame saw.
bool dynres_frame_step(const DynresFrameFacts& facts, uint64_t now_ticks);
void dynres_frame_facts_previous(DynresFrameFacts* facts);

// A state load holds the controllers for `seconds` ("savestate load"), consumed by the next host frame.
void dynres_hold_after_load(double seconds);
double dynres_pending_load_hold();

// Readers: on, level, floor (0 when off) and the ceiling; -1 from the force when dynamic resolution is off.
void dynres_video_info(int32_t* dynamic, int32_t* level, int32_t* floor, int32_t* alloc_scale);
int32_t dynres_force_level(int32_t level);
// The render-cost controller's load of its last window (0 before one).
double dynres_render_cost_load();
void dynres_apply_level(int32_t level);
// The controller report's members in braces, whole members only: valid JSON or nothing; the length written.
size_t dynres_report_json(char* buffer, size_t length);
// "unavailable (debug tools not built)" into the buffer when it has room; 0.
int debug_key_unavailable(int32_t ignored, char* buffer, int32_t length);
