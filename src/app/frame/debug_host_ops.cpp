#include "app/frame/debug_host_ops.h"

#include "app/frame/audio_handoff.h"
#include "app/frame/dynres_host.h"
#include "app/frame/frame_diagnostics.h"
#include "app/frame/host_control.h"
#include "app/frame/menu_host.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_session.h"
#include "app/startup/launch_timing.h"
#include "diag/debug_port_host.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_widescreen.h"
#include "savestate/slots.h"

namespace {

int32_t flag(int32_t value) { return value != 0 ? 1 : 0; }

// Each setting's setter and getter, with the value mapped to the setting's range first.
int32_t renderer_setting(int32_t key, int32_t value) {
  const bool set = value >= 0;
  switch (key) {
    case HOST_RENDER_POST_AA:
      if (set) post_aa(value);
      return get_post_aa();
    case HOST_RENDER_FMV_CHROMA:
      if (set) fmv_chroma(flag(value));
      return get_fmv_chroma();
    case HOST_RENDER_TEXTURE_LOD:
      if (set) texture_lod(flag(value), get_anisotropy());
      return get_texture_lod();
    case HOST_RENDER_ANISOTROPY:
      if (set) texture_lod(get_texture_lod(), value < 1 ? 1 : value > 16 ? 16 : value);
      return get_anisotropy();
    case HOST_RENDER_ACCURATE_BLENDING:
      if (set) accurate_blending(flag(value));
      return get_accurate_blending();
    case HOST_RENDER_DITHERING:
      if (set) dithering(value == 1 || value == 2 ? value : 0);
      return get_dithering();
    case HOST_RENDER_WS_ABLATE:
      if (set) set_ws_ablate(static_cast<uint32_t>(value));
      return get_ws_ablate();
    case HOST_RENDER_WIDE_FAST:
      if (set) set_wide_fast(flag(value));
      return get_wide_fast();
    case HOST_RENDER_TEXWIN_BATCH:
      if (set) set_texture_window_batching(value);
      return get_texture_window_batching();
    case HOST_RENDER_PGXP_DEPTH:
      if (set) set_pgxp_depth(value);
      return get_pgxp_depth();
    default: return 0;
  }
}

// The counters the renderer keeps. Those the render thread counts are read through the renderer's own readers,
// which take the context first (the thread drained), so what it has queued is counted and nothing is read while
// it writes.
uint64_t renderer_counter(int32_t key) {
  const GlStretchFrameStats stretch = gl_stretch_latched();
  uint64_t depth[3] = {};
  uint64_t clears[5] = {};
  if (key >= HOST_RENDER_PGXP_DEPTH_TRIANGLES && key <= HOST_RENDER_PGXP_SEAM_TRIANGLES) {
    pgxp_render_stats(&depth[0], &depth[1], &depth[2]);
  }
  if (key >= HOST_RENDER_DEPTH_CLEAR_CONFIG && key <= HOST_RENDER_DEPTH_CLEAR_PRESENT) pgxp_depth_clear_reasons(clears);
  switch (key) {
    case HOST_RENDER_POST_AA_PASSES: return post_aa_stats();
    case HOST_RENDER_CHROMA_FRAMES: return fmv_chroma_stats();
    case HOST_RENDER_WIDE_TRIANGLE_RECOVERIES: return wide_triangle_recovery_count();
    case HOST_RENDER_PGXP_DEPTH_TRIANGLES:
    case HOST_RENDER_PGXP_DEPTH_CLEARS:
    case HOST_RENDER_PGXP_SEAM_TRIANGLES: return depth[key - HOST_RENDER_PGXP_DEPTH_TRIANGLES];
    case HOST_RENDER_DEPTH_CLEAR_CONFIG:
    case HOST_RENDER_DEPTH_CLEAR_AREA:
    case HOST_RENDER_DEPTH_CLEAR_FILL:
    case HOST_RENDER_DEPTH_CLEAR_THRESHOLD:
    case HOST_RENDER_DEPTH_CLEAR_PRESENT: return clears[key - HOST_RENDER_DEPTH_CLEAR_CONFIG];
    case HOST_RENDER_STRETCH_APPLIED: return stretch.stretches;
    case HOST_RENDER_STRETCH_PRIMITIVES: return stretch.primitives;
    case HOST_RENDER_STRETCH_WIDE_SURFACE: return static_cast<uint32_t>(stretch.wide_surface);
    case HOST_RENDER_STRETCH_BASE: return static_cast<uint32_t>(stretch.base);
    case HOST_RENDER_STRETCH_WIDE_WIDTH: return static_cast<uint32_t>(stretch.wide_width);
    case HOST_RENDER_STRETCH_WIDE_OFFSET: return static_cast<uint32_t>(stretch.wide_offset);
    default: return 0;
  }
}

// The renderer's bloom: strength, threshold and its runs (its passes are not timed).
void bloom(float strength, float threshold, HostBloomDebug* out) {
  bloom_debug(strength, threshold, -1, out);
}

// Temporal blending's settings, history and blended presents, and its source with the flip period.
void interpolation(HostInterpolationDiag* out) {
  uint32_t enabled = 0, suspended = 0;
  HostInterpolationDiag d{};
  interpolation_diag(&enabled, &suspended, &d.history, &d.host_hz, &d.target_hz, &d.swaps);
  int32_t period = 0;
  interpolation_source_diag(&d.source, &period, &d.captures, &d.duplicates);
  d.enabled = static_cast<int32_t>(enabled);
  d.suspended = static_cast<int32_t>(suspended);
  d.flip_period = static_cast<uint32_t>(period);
  *out = d;
}

int32_t scanlines(int32_t on, float strength, float* strength_out) {
  float current = 0.0f;
  const bool now = scanlines_option(&current);
  if (on >= 0 || strength >= 0.0f) {
    set_scanlines_option(on >= 0 ? on != 0 : now, strength >= 0.0f ? strength : current);
  }
  const bool result = scanlines_option(strength_out);
  return result ? 1 : 0;
}

void video_info(HostVideoInfo* out) {
  HostVideoInfo v{};
  dynres_video_info(&v.dynamic, &v.level, &v.floor, &v.alloc_scale);
  host_video_info(&v.preset, &v.reference_lines, &v.requested_scale, &v.hidpi_window, &v.window_w, &v.window_h,
                  &v.drawable_w, &v.drawable_h);
  ScaleInfo scale{};
  v.gl = scale_info(&scale);
  if (v.gl != 0) v.alloc_scale = scale.surface_width / 1024;
  v.gl_max_dim = scale.max_dimension;
  v.gl_max_scale = scale.max_scale;
  v.gl_swap_interval = get_swap_interval();
  v.gl_clamp_reason = scale.clamp_reasons;
  v.gl_alloc_retries = scale.alloc_retries;
  v.gl_budget_mib = scale.budget_mib;
  v.fbo_w = v.gl != 0 ? 1024 * scale.surface_scale : 0;
  v.fbo_h = v.gl != 0 ? 512 * scale.surface_scale : 0;
  v.hr_scale = gl_internal_scale();
  v.windowed = scale.hires_window;
  v.hires_window_x = scale.window_x0;
  v.hires_window_w = scale.window_columns;
  v.hires_fbo_w = scale.window_pixels_wide;
  v.hires_fbo_h = scale.window_pixels_high;
  v.hires_window_grows = scale.window_allocations;
  v.hires_window_tiles = scale.window_count;
  v.hires_window_mib = scale.window_mib;
  *out = v;
}

// The current dynamic-resolution level (0 when off).
int32_t dynres_level() {
  int32_t on = 0, level = 0, floor = 0, alloc = 0;
  dynres_video_info(&on, &level, &floor, &alloc);
  return level;
}

// The loading detector's settings: turbo loading, and the silent boost (turbo mode 2 and up) as the audio sink.
// Neither the turbo frames nor the discarded sound are counted in this build.
int32_t turbo_loads(int32_t on, uint64_t* turbo_frames) {
  if (on == 0 || on == 1) {
    FrameHandoffSettings s = frame_handoff_settings();
    s.turbo_loads = on == 1;
    frame_handoff_configure(s);
  }
  *turbo_frames = 0;
  return frame_handoff_settings().turbo_loads ? 1 : 0;
}

int32_t turbo_audio_sink(int32_t on, int32_t* active, uint64_t* discarded) {
  if (on == 0 || on == 1) {
    FrameHandoffSettings s = frame_handoff_settings();
    s.turbo_mode = on == 1 ? 2 : 1;
    frame_handoff_configure(s);
  }
  *active = audio_handoff_output_mode() == 2 ? 1 : 0;
  *discarded = 0;
  return frame_handoff_settings().turbo_mode >= 2 ? 1 : 0;
}

// Movie auto-skip: the skip switch, the movie index table's address as its total and the no-XA hold of the
// movie-only mode; the skip keeps no movie id and no configuration path.
const char* fmv_skip_state(int32_t* auto_skip, uint32_t* table_total, uint32_t* movie_id, int32_t* no_xa_hold) {
  const FrameHandoffSettings& s = frame_handoff_settings();
  *auto_skip = s.skip_fmvs ? 1 : 0;
  *table_total = s.index_address;
  *movie_id = 0;
  *no_xa_hold = s.mdec_only ? 1 : 0;
  return nullptr;
}

bool load_transition(uint64_t index, HostLoadTransition* out) {
  LoadTransition t{};
  if (!load_transition_get(index, &t)) return false;
  *out = HostLoadTransition{t.host_frame, t.ms, t.loading_frames, t.data_read_active, t.loading, t.fast_loading};
  return true;
}

}  // namespace

void debug_port_host_fill() {
  debug_port_host = DebugPortHost{
      .debug_key = debug_key_unavailable,
      .present_shot_count = present_shot_count,
      .present_shot_last_ok = present_shot_last_ok,
      .exit_with_reason = runtime_exit_with_reason,
      .launch_timings_copy = launch_timings_copy,
      .present_ring_count = present_ring_count,
      .present_ring_get = present_ring_get,
      .netplay_active = [] { return netplay_active() ? 1 : 0; },
      .netplay_is_host = [] { return netplay_is_host() ? 1 : 0; },
      .netplay_save_state = netplay_save_state,
      .netplay_load_state = netplay_load_state,
      .savestate_request_save = [](int slot) { return savestate_request_save(slot) ? 1 : 0; },
      .savestate_request_load = [](int slot) { return savestate_request_load(slot) ? 1 : 0; },
      .savestate_status_json =
          [](char* buffer, int size) { savestate_status_json(buffer, size > 0 ? static_cast<size_t>(size) : 0); },
      .rewind_title_blocked = [] { return rewind_title_blocked() ? 1 : 0; },
      .osd_layer_image = menu_host_layer_image,
      .renderer_setting = renderer_setting,
      .renderer_counter = renderer_counter,
      .bloom = bloom,
      .interpolation = interpolation,
      .perf_aggregate = [](int32_t selector, double out[18]) { return perf_aggregate(selector, out); },
      .perf_prim_split = perf_prim_split,
      .batch_diag = batch_diag,
      .batch_sites = batch_sites,
      .surface_diag = diag,
      .fbo_peek = fbo_peek,
      .vram_diff = vram_diff,
      .scanlines = scanlines,
      .display_aspect =
          [](int32_t num, int32_t den, int32_t adaptive) {
            return set_fixed_display_aspect(static_cast<uint32_t>(num), static_cast<uint32_t>(den), adaptive != 0) !=
                           0
                       ? 1
                       : 0;
          },
      .window_size = [](int32_t w, int32_t h) { return set_window_size(w, h) != 0 ? 1 : 0; },
      .native_wide =
          [](int32_t on) {
            if (on >= 0) set_native_wide(on != 0 ? 1 : 0);
            return native_wide_enabled() ? 1 : 0;
          },
      .present_shot_request = [](const char* path) { return present_shot_request(path) != 0 ? 1 : 0; },
      .video_info = video_info,
      .dynres_report_json = dynres_report_json,
      .dynres_force_level = dynres_force_level,
      .dynres_ceiling = [] { return dynres_ceiling(); },
      .dynres_level = dynres_level,
      // Through the step, which queues it while the render thread holds the context.
      .dynres_step_to = [](int32_t level) { return dynres_step_to(level); },
      .fmv_skip_state = fmv_skip_state,
      .turbo_loads = turbo_loads,
      .turbo_audio_sink = turbo_audio_sink,
      .load_transition_count = load_transition_count,
      .load_transition_get = load_transition,
  };
}
