// What the debug port asks of the host beyond the host operations: the host's display controls and the OpenGL
// renderer's settings and diagnostics, which the layers below the application cannot reach themselves. Start-up
// fills the record; until then (and in programs that fill nothing, such as most tests) every entry is null and
// the debug port answers as the software renderer without a window would: settings and counters read 0, the
// renderer's read-backs and the window controls refuse.
#pragma once

#include <cstddef>
#include <cstdint>

// The renderer's switches, read (and with a value >= 0 first set; a value outside a setting's range stores 0,
// a flag stores 0 or 1 and the anisotropy is clamped to 1..16) through HostDebugOps::renderer_setting.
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

// The renderer's counters, read through HostDebugOps::renderer_counter.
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

struct HostDebugOps {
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

const HostDebugOps& host_debug_ops();
// Replaces the record; HostDebugOps{} restores the start state.
void host_debug_ops_set(const HostDebugOps& ops);
