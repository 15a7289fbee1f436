// The frame loop's own diagnostics as the per-frame work calls them: the periodic frame report
// ("PSX_FRAME_REPORT_MS"), the runtime performance diagnostics with the bench window and the frame-end stamp
// ("PSX_RUNTIME_PERF_DIAG"), the FPS read-out ("PSX_FPS_TELEMETRY"), the native stack profile and the present
// ring. Every switch is read once, on the first frame; all of it is off by default. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/debug_port_host.h"

// At the start of every host frame, in this order.
void frame_report_tick();
void runtime_perf_diag_tick();
void fps_telemetry_tick();
void stack_profile_sample(const void* frame_local);
// At every end of the per-frame work (also when the frame is left by unwinding).
void runtime_perf_diag_frame_end();
// When the run ends: one cadence line for the frames since the last one, so a run shorter than the interval
// still reports what it did (nothing when the diagnostics are off or no frame ran since the last line).
void runtime_perf_diag_finish();
// Time spent in the pacing wait (counter ticks); the frame report's pacer total and the work totals.
void frame_pacer_time_add(uint64_t ticks);
uint64_t frame_pacer_total_ticks();
// Time spent in the overlay autocapture tick and the autocompile pump (counter ticks).
void frame_overlay_time_add(uint64_t autocapture, uint64_t provider_poll);
// Zeroes the FPS read-out's counters (toggle, state load).
void fps_counters_reset();
// The FPS read-out's switch (read from "PSX_FPS_TELEMETRY" on first use) and the title it appends to.
bool fps_readout_on();
void fps_readout_set(bool on);
const char* fps_saved_title();
void fps_saved_title_clear();

// "PSX_RUNTIME_PERF_DIAG_MS": a base-10 integer alone, clamped to 250..600000. False for anything else.
bool perf_diag_interval_parse(const char* text, uint32_t* ms);
// "PSX_BENCH_WINDOW": start:end, base-10 integers alone, start >= 1, end > start. False for anything else.
bool bench_window_parse(const char* text, uint64_t* start, uint64_t* end);

// The figures other subsystems keep that the report and the cadence line weigh: the render thread's busy and
// wait times (ns) and whether it runs, the dirty-code instructions and dispatches, the first divergent address
// of the shadow diff (0 while none). Reading them changes nothing.
struct DiagFigures {
  uint64_t render_busy_ns = 0, render_wait_ns = 0;
  int32_t render_running = 0;
  uint64_t dirty_insns = 0, dirty_dispatches = 0;
  uint32_t first_divergence = 0;
};
// Clocks and the frame number the diagnostics read (SDL's by default); tests inject their own. Setting them
// forgets every switch read and every baseline, so the next frame reads the environment again.
struct DiagClock {
  uint64_t (*counter)();               // high-resolution counter
  uint64_t (*frequency)();             // its ticks per second
  uint32_t (*ms)();                    // millisecond tick
  uint64_t (*frame)();                 // host frame number
  DiagFigures (*figures)() = nullptr;  // null: the subsystems' own
  // The hottest native overlay function since the last take and its activations; taking restarts the counts.
  void (*take_hottest)(uint32_t* owner, uint64_t* activations) = nullptr;  // null: the overlay loader's
};
void frame_diagnostics_set_clock(const DiagClock* clock);  // null: SDL's and the host frame count

// The present ring (its entry is the debug port's record). Records one present (4096 kept) and returns the entry
// written, which the presenter may correct.
PresentRingEntry* present_ring_record(uint8_t kind, uint16_t width, uint16_t lines, uint16_t present_width);
uint64_t present_ring_count();
// False when `sequence` was not written yet or is older than the newest 4096.
bool present_ring_get(uint64_t sequence, PresentRingEntry* out);
// Frames since the last sprite tag as the ring stores it.
int32_t present_ring_since(uint64_t frame, uint32_t last_tag_frame);
void present_ring_reset();

// The native stack profile as JSON: {"now":{"f":F,"kb":K},"max_kb":M,"stride":128,"count":n,"samples":[...]}.
// Whole samples only, oldest first, while they fit: the text is valid JSON or, when even the empty form does not
// fit, nothing. Returns the characters written (0 for nothing).
size_t stack_profile_json(char* buffer, size_t length);
// Records a stack depth (KiB) at a frame as the per-frame sampler does (tests, replays).
void stack_profile_note(uint32_t frame, uint32_t kb);
void stack_profile_reset();
