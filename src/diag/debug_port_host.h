// What the debug port asks of the host above it: the present shots, the run's exit, the launch-timing ring,
// netplay and the save-state executor, the on-screen display's layers, the host's display controls and the OpenGL
// renderer's settings and diagnostics. Start-up fills the record once; until then (and in programs that fill
// nothing, such as most tests) a null entry answers as the software renderer without a window would: settings and
// counters read 0, read-backs, window controls and save-state requests refuse, there is no session and no rewind.
// What the debug port asks of the renderer (its pictures) lies in gpu/renderer_services.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/host_record.h"

struct LaunchTimingEntry;

// The renderer's switches, read (and with a value >= 0 first set; a value outside a setting's range stores 0,
// a flag stores 0 or 1 and the anisotropy is clamped to 1..16) through DebugPortHost::renderer_setting.
enum HostRendererSetting : int32_t {
  HOST_RENDER_POST_AA,            // post-process antialiasing 0..2
  HOST_RENDER_FMV_CHROMA,         // movie chroma smoothing
  HOST_RENDER_TEXTURE_LOD,        // texture level of detail
  HOST_RENDER_ANISOTROPY,         // its anisotropy level 1..16
  HOST_RENDER_ACCURATE_BLENDING,  // accurate blending
  HOST_RENDER_DITHERING,          // dithering 0..2
  HOST_RENDER_WS_ABLATE,          // widescreen ablation 0..3
  HOST_RENDER_WIDE_FAST,          // the fast widescreen path
  HOST_RENDER_TEXWIN_BATCH,       // batching across texture-window changes
  HOST_RENDER_PGXP_DEPTH,         // depth from precise vertices
  HOST_RENDER_SETTING_COUNT
};

// The renderer's counters, read through DebugPortHost::renderer_counter.
enum HostRendererCounter : int32_t {
  HOST_RENDER_POST_AA_PASSES,
  HOST_RENDER_CHROMA_FRAMES,
  HOST_RENDER_WIDE_TRIANGLE_RECOVERIES,
  HOST_RENDER_PGXP_DEPTH_TRIANGLES,
  HOST_RENDER_PGXP_DEPTH_CLEARS,
  HOST_RENDER_PGXP_SEAM_TRIANGLES,
  // Why the depth buffer was cleared: configuration, draw area, fill, threshold, present.
  HOST_RENDER_DEPTH_CLEAR_CONFIG,
  HOST_RENDER_DEPTH_CLEAR_AREA,
  HOST_RENDER_DEPTH_CLEAR_FILL,
  HOST_RENDER_DEPTH_CLEAR_THRESHOLD,
  HOST_RENDER_DEPTH_CLEAR_PRESENT,
  // The wide pass's backdrop stretch in the last presented frame: stretches applied, primitives, wide-surface
  // flag, base, wide width, wide offset.
  HOST_RENDER_STRETCH_APPLIED,
  HOST_RENDER_STRETCH_PRIMITIVES,
  HOST_RENDER_STRETCH_WIDE_SURFACE,
  HOST_RENDER_STRETCH_BASE,
  HOST_RENDER_STRETCH_WIDE_WIDTH,
  HOST_RENDER_STRETCH_WIDE_OFFSET,
  HOST_RENDER_COUNTER_COUNT
};

// Bloom's settings and counters after an optional change.
struct HostBloomDebug {
  float strength, threshold;
  uint64_t passes, timed;
  double us_mean;
  uint64_t gen_timed;
  double gen_us_mean;
  uint64_t reused;
};

// In-between-frame interpolation: its switches, rates and frame source (0 vertical blank, else flips).
struct HostInterpolationDiag {
  int32_t enabled, suspended, history;
  double host_hz, target_hz;
  uint64_t swaps;
  int32_t source;
  uint32_t flip_period;
  uint64_t captures, duplicates;
};

// The video pipeline as "video_info" reports it: dynamic resolution (on, level, floor, allocation scale), the
// host's video values and window sizes, the renderer's scale record and its high-resolution window.
struct HostVideoInfo {
  int32_t dynamic, level, floor, alloc_scale;
  int32_t preset, reference_lines, requested_scale, hidpi_window, window_w, window_h, drawable_w, drawable_h;
  int32_t gl, gl_max_dim, gl_max_scale, gl_swap_interval, gl_clamp_reason, gl_alloc_retries, gl_budget_mib;
  int32_t fbo_w, fbo_h;
  int32_t hr_scale, windowed, hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows;
  int32_t hires_window_tiles, hires_window_mib;
};

// One loading transition of the host frame's loading detector: host frame and milliseconds, the frames the
// loading has run, and whether a data read, the loading and the turbo were on.
struct HostLoadTransition {
  uint32_t host_frame, ms;
  uint16_t loading_frames;
  uint8_t data_read_active, loading, fast_loading;
};

// One present decision of the host frame's per-frame work, with the widescreen engine's view of the frame.
struct PresentRingEntry {
  uint32_t frame;
  uint16_t width, lines, present_width, native_extra;
  uint8_t kind;      // 0 blank, 1 native43, 2 wide, 3 canonical
  uint8_t fallback;  // the presenter rewrote a wide entry as canonical (the wide read-out was refused)
  uint8_t gameplay, is_2d;
  int32_t since_sprite_tag;  // 0x7FFFFFFF when the difference does not fit
  uint16_t projections, offscreen_polys;
  uint8_t recent_cover;
};
static_assert(sizeof(PresentRingEntry) == 28);
// A present entry's kind as the listings name it ("?" beyond the four).
const char* present_ring_kind_name(uint8_t kind);

struct DebugPortHost {
  // A debug key (its character): its state text into the buffer (256 bytes); nonzero when it took effect. Null:
  // the keys are not built ("unavailable (debug tools not built)").
  int (*debug_key)(int32_t key, char* buffer, int32_t size) = nullptr;
  // Present shots handled so far, and whether the last one was written whole (false before any).
  uint32_t (*present_shot_count)() = host_unavailable<uint32_t>;
  bool (*present_shot_last_ok)() = host_unavailable<bool>;
  // Ends the run as the host does on its own exits: records `reason` as the exit origin, shuts the runtime down
  // and exits with status 0 (never returns). Null: the caller records the origin and exits by itself.
  void (*exit_with_reason)(const char* reason) = nullptr;
  // The launch-timing ring as the debug port lists it: up to `max` of the newest entries, oldest first, with
  // the total and overwritten counts. Null: an empty ring.
  uint32_t (*launch_timings_copy)(LaunchTimingEntry* out, uint32_t max, uint64_t* total,
                                  uint64_t* overwritten) = nullptr;
  // The host frame's present ring: entries ever written, and entry `sequence` while it is kept (the newest 4096).
  // Null: an empty ring.
  uint64_t (*present_ring_count)() = nullptr;
  bool (*present_ring_get)(uint64_t sequence, PresentRingEntry* out) = nullptr;
  // Netplay: 1 while a session runs, 1 when this machine hosts it; a save or load of a slot in step with the
  // peer, nonzero when accepted. Null: no session.
  int (*netplay_active)() = nullptr;
  int (*netplay_is_host)() = nullptr;
  int (*netplay_save_state)(int slot) = nullptr;
  int (*netplay_load_state)(int slot) = nullptr;
  // Save states: queue a save or a load of slot 0..11 for the save-state executor (nonzero when queued); the
  // executor's status as the JSON members "generation", "pending", "last_ok", "last_op", "last_slot" written into
  // the buffer. Null: no slots (every request refused, nothing pending).
  int (*savestate_request_save)(int slot) = nullptr;
  int (*savestate_request_load)(int slot) = nullptr;
  void (*savestate_status_json)(char* buffer, int size) = nullptr;
  // Rewind: on, its view open, blocked for the title, the snapshots kept. Null: 0.
  int (*rewind_enabled)() = nullptr;
  int (*rewind_open)() = nullptr;
  int (*rewind_title_blocked)() = nullptr;
  uint32_t (*rewind_snapshot_count)() = nullptr;
  // The on-screen display's layer pictures (0 text, 1 status, 2 bottom, 3 the save-state menu; 32-bit pixels,
  // first row on top), 1 with one. Least: no layer (the outputs are left alone).
  int (*osd_layer_image)(int layer, const uint32_t** pixels, int32_t* width, int32_t* height) =
      host_unavailable<int, int, const uint32_t**, int32_t*, int32_t*>;

  // Renderer settings and counters (keys above).
  int32_t (*renderer_setting)(int32_t key, int32_t value) = nullptr;
  uint64_t (*renderer_counter)(int32_t key) = nullptr;
  // Bloom: a strength in 0..2 and a threshold above 0 are taken, others leave the setting; then the state.
  void (*bloom)(float strength, float threshold, HostBloomDebug* out) = nullptr;
  void (*interpolation)(HostInterpolationDiag* out) = nullptr;
  // Frame performance of all frames (-1), 4:3 frames (0) or 16:9 frames (1): 18 doubles in the renderer's order,
  // and the sample count.
  int32_t (*perf_aggregate)(int32_t selector, double out[18]) = nullptr;
  // Textured primitives over all primitives (0 when none were counted).
  uint64_t (*perf_prim_split)(double* fraction) = nullptr;
  uint64_t (*batch_diag)(uint64_t out[9]) = nullptr;
  // A batch-site table (0 textured, 1 flat): up to `max` used slots, the number copied.
  int32_t (*batch_sites)(int32_t table, int32_t* sites, uint64_t* counts, int32_t max) = nullptr;
  // The GPU surface's dirty flag, the pending-rectangle summary (count, x0, y0, x1, y1) and the read-back
  // rectangle (valid, x0, y0, x1, y1).
  void (*surface_diag)(int32_t* gpu_dirty, int32_t pending[5], int32_t readback[5]) = nullptr;
  // VRAM words of the GPU surface; 0 when refused.
  int32_t (*fbo_peek)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) = nullptr;
  // The GPU surface against the CPU copy: mismatches, bounding box, up to 8 samples; 1 + samples, 0 when inactive.
  int32_t (*vram_diff)(uint32_t* mismatches, int32_t bbox[4], int32_t positions[16], uint16_t pairs[16]) = nullptr;

  // Host display controls. Scanlines: on/off and strength 0..1 (a negative `on` or strength keeps that part);
  // whether they are on, with the strength.
  int32_t (*scanlines)(int32_t on, float strength, float* strength_out) = nullptr;
  // A fixed aspect num:den or, with adaptive, the adaptive aspect; 1 when accepted.
  int32_t (*display_aspect)(int32_t num, int32_t den, int32_t adaptive) = nullptr;
  // Resizes the window; 1 when done (0 without a window or out of 64..16384).
  int32_t (*window_size)(int32_t w, int32_t h) = nullptr;
  // Native-wide presentation: set with a value >= 0, then whether it is on.
  int32_t (*native_wide)(int32_t on) = nullptr;
  // Queues a PNG of the next presented frame at `path`; 1 when queued (0 headless or refused).
  int32_t (*present_shot_request)(const char* path) = nullptr;
  void (*video_info)(HostVideoInfo* out) = nullptr;
  // Dynamic resolution: the controller's report as one object (the length written), a forced level
  // (0 releases; -1 when dynamic resolution is off), the highest level (1 or less: no runtime steps), the
  // current level and a step to a level (1 when taken).
  size_t (*dynres_report_json)(char* buffer, size_t size) = nullptr;
  int32_t (*dynres_force_level)(int32_t level) = nullptr;
  int32_t (*dynres_ceiling)() = nullptr;
  int32_t (*dynres_level)() = nullptr;
  int32_t (*dynres_step_to)(int32_t level) = nullptr;
  // Movie auto-skip: whether it is on, the skip table's total, the movie id and the no-XA hold; the game
  // configuration's path (null when none).
  const char* (*fmv_skip_state)(int32_t* auto_skip, uint32_t* table_total, uint32_t* movie_id,
                                int32_t* no_xa_hold) = nullptr;
  // Turbo loading: 0 or 1 sets it (other values leave it), then whether it is on, with the frames run in turbo
  // while loading.
  int32_t (*turbo_loads)(int32_t on, uint64_t* turbo_frames) = nullptr;
  // Sound discarded while loading in turbo: 0 or 1 sets it, then whether it is on, with whether sound is being
  // discarded now and the SPU output frames discarded so far.
  int32_t (*turbo_audio_sink)(int32_t on, int32_t* active, uint64_t* discarded) = nullptr;
  // The loading transitions: how many were ever recorded, and record `index` while it is kept.
  uint64_t (*load_transition_count)() = nullptr;
  bool (*load_transition_get)(uint64_t index, HostLoadTransition* out) = nullptr;
};

// The record in force, a plain global.
extern DebugPortHost debug_port_host;
