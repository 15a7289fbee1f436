/*
 * Builds the process-wide record of front-end options layer by layer and hands the game's values
 * to the engine subsystems. Later layers overwrite earlier ones: the game file assigns its fields,
 * the settings replace those marked as set, the clamps put mod-owned features back, and the
 * environment has the last word, even over a clamp. startup_push_core writes to the same record,
 * including the field-of-view scale, so it has to run before the settings layer or it would
 * overwrite the scale chosen there.
 */
#include "app/startup/frontend_config.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/host_services.h"
#include "app/startup/pad_shortcut.h"
#include "app/startup/startup_hooks.h"
#include "app/startup/startup_pushes.h"
#include "app/startup/startup_widescreen.h"
#include "app/netplay/netplay_local_view.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "core/cycle_scale.h"
#include "core/draw_clamp.h"
#include "core/guest_threads.h"
#include "core/idle_skip.h"
#include "core/precise_slice.h"
#include "core/vsync_hle.h"
#include "input/sio_port.h"
#include "enhance/translation.h"
#include "app/paths.h"
#include "gte/fov_scale_file.h"
#include "gte/gte.h"
#include "mods/mod_runtime.h"
#include "mods/title_netplay_profile.h"
#include "overlay/overlay_cache.h"
#include "platform/env_switch.h"
#include "render_gl/gl_backend.h"

namespace {

// Indexed by action in the same order as pad_codes, whose initial values in the header are these
// four numbers; change both together.
constexpr int32_t kPadDefaults[4] = {1272, 2040, 1528, 0};

const char* env(const char* name) { return std::getenv(name); }

}  // namespace

FrontendConfig& frontend_config() {
  static FrontendConfig fc;
  return fc;
}

// Assigns over the existing object, so references obtained earlier from frontend_config() stay
// valid and see the initial values.
void frontend_config_reset() { frontend_config() = FrontendConfig{}; }

// Copies without asking whether the game file gave a value, so it must be the first layer. Fields
// it doesn't touch, such as fullscreen, rewind and audio_frequency, keep what the record already
// held; that is why a new launch starts with a reset.
void frontend_config_from_game(FrontendConfig& fc, const GameConfig& g) {
  const RuntimeOptions& r = g.runtime;
  // Forces the count into 1 to 2: 0 becomes 1 and 5 becomes 2.
  fc.players = g.players < 1 ? 1 : (g.players > 2 ? 2 : g.players);
  fc.renderer = r.renderer;
  fc.supersampling = r.supersampling;
  fc.depth24_margin = r.depth24_trailing_margin;
  fc.internal_resolution = r.internal_resolution;
  fc.resolution_reference_lines = r.resolution_reference_lines;
  fc.dynamic_resolution = r.dynamic_resolution;
  fc.dynamic_resolution_min = r.dynamic_resolution_min;
  fc.window_width = r.window_width;
  fc.antialiasing = r.antialiasing;
  fc.antialiasing_mode = r.antialiasing_mode;
  fc.bloom = r.bloom;
  fc.post_shader = r.post_shader.string();
  fc.supersample = r.supersample;
  fc.texture_filtering = r.texture_filtering;
  fc.fmv_filter = r.fmv_filter;
  fc.geometry_correction = r.geometry_correction;
  fc.perspective_texturing = r.perspective_texturing;
  fc.pgxp_cpu_mode = r.pgxp_cpu_mode;
  fc.fmv_chroma_smoothing = r.fmv_chroma_smoothing;
  fc.pgxp_tolerance = r.pgxp_tolerance;
  fc.pgxp_tolerance_given = r.pgxp_tolerance_given;
  fc.pgxp_position_fallback = r.pgxp_position_fallback;
  fc.pgxp_position_fallback_given = r.pgxp_position_fallback_given;
  fc.pgxp_mod_only = r.pgxp_mod_only;
  fc.pgxp_preserve_projection = r.pgxp_preserve_projection;
  fc.pgxp_depth_buffer = r.pgxp_depth_buffer;
  fc.pgxp_color_correction = r.pgxp_color_correction;
  fc.pgxp_seam = r.pgxp_seam;
  fc.pgxp_depth_threshold = r.pgxp_depth_threshold;
  fc.texture_lod = r.texture_lod;
  fc.anisotropic_filtering = r.anisotropic_filtering;
  fc.accurate_blending = r.accurate_blending;
  fc.dithering = r.dithering;
  fc.crt_filter = r.crt_filter;
  fc.scanlines = r.scanlines;
  fc.scanline_strength = r.scanline_strength;
  fc.aspect_width = r.aspect_width;
  fc.aspect_height = r.aspect_height;
  fc.low_latency_input = r.low_latency_input;
  fc.render_thread = r.render_thread;
  fc.present_thread = r.present_thread;
  fc.frame_generation = r.frame_generation;
  fc.frame_generation_method = r.frame_generation_method;
  fc.vsync = r.vsync;
  fc.frame_interpolation = r.frame_interpolation;
  fc.frame_interpolation_fps = r.frame_interpolation_fps;
  fc.auto_skip_fmv = r.auto_skip_fmv;
  fc.buffer_ms = r.buffer_ms;
  fc.spu_hq = r.spu_hq;
  fc.language = r.language;
  // A game without a name leaves the title already in the record.
  if (!g.name.empty()) fc.title = g.name;
  if (r.window_title_given) fc.window_title = r.window_title;
  pad_shortcut_apply(fc, r.direct_shortcut.c_str(), r.direct_shortcut_button.c_str());
}

// Accepts 0, 1 to 26, 100 to 111 and anything above 1000. Code 50 for action 1 is outside these
// ranges and gives 2040. The action indexes the defaults unchecked, so it must be 0 to 3.
int32_t pad_shortcut_code_validate(int32_t code, int action) {
  const bool ok = code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000;
  return ok ? code : kPadDefaults[action];
}

// Replaces a field when its setting is present, so an absent key leaves the game's value standing.
// The game configuration is needed here just to decide whether Vulkan may be used.
void frontend_config_apply_settings(FrontendConfig& fc, const UserSettings& s, const GameConfig& g) {
  if (s.renderer.set) {
    fc.renderer = s.renderer.value;
    // Falls back to OpenGL when the settings name Vulkan and the game doesn't offer it. The test
    // sits inside the settings branch, so a renderer chosen by the game file itself passes through
    // unchanged.
    if (fc.renderer == RendererKind::vulkan && !g.runtime.offer_vulkan) {
      fc.renderer = RendererKind::opengl;
      std::printf(
          "corvaline: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
          "OpenGL.\n");
    }
  }
  // The netplay values: the player's name.
  if (s.player_name.set && !s.player_name.value.empty()) fc.netplay_player_name = s.player_name.value;
  // A user's supersampling cancels the game's internal resolution, which would otherwise still
  // drive the scale through internal_resolution_target(). The internal resolution setting must be
  // read after this: if both are set, the clearing is undone and the user's resolution stands.
  if (s.supersampling.set) {
    fc.supersampling = s.supersampling.value;
    fc.internal_resolution = 0;
  }
  if (s.internal_resolution.set) fc.internal_resolution = s.internal_resolution.value;
  if (s.dynamic_resolution.set) fc.dynamic_resolution = s.dynamic_resolution.value;
  if (s.dynamic_resolution_min.set) fc.dynamic_resolution_min = s.dynamic_resolution_min.value;
  if (s.window_width.set) fc.window_width = s.window_width.value;
  if (s.antialiasing.set) fc.antialiasing = s.antialiasing.value;
  if (s.texture_filtering.set) fc.texture_filtering = s.texture_filtering.value;
  if (s.fmv_filter.set) fc.fmv_filter = s.fmv_filter.value;
  if (s.geometry_correction.set) fc.geometry_correction = s.geometry_correction.value;
  if (s.perspective_texturing.set) fc.perspective_texturing = s.perspective_texturing.value;
  if (s.crt_filter.set) fc.crt_filter = s.crt_filter.value;
  if (s.scanlines.set) fc.scanlines = s.scanlines.value;
  if (s.scanline_strength.set) fc.scanline_strength = s.scanline_strength.value;
  // Called even when the settings hold no scale, because it also reads the environment variable
  // and sends the resulting ratio to the GTE.
  frontend_config_fov_scale(fc, s);
  if (s.auto_skip_fmv.set) fc.auto_skip_fmv = s.auto_skip_fmv.value;
  if (s.turbo_loads.set && s.turbo_loads.value) {
    std::printf(
        "corvaline: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
        "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
  }
  if (s.fullscreen.set) fc.fullscreen = s.fullscreen.value;
  // One flag covers both numbers, so width and height are replaced together and never mixed with
  // the game's.
  if (s.aspect_ratio_set) {
    fc.aspect_width = s.aspect_width;
    fc.aspect_height = s.aspect_height;
  }
  if (s.frequency.set) fc.audio_frequency = s.frequency.value;
  if (s.spu_hq.set) fc.spu_hq = s.spu_hq.value;
  if (s.rewind.set) fc.rewind = s.rewind.value;
  if (s.rewind_depth.set) fc.rewind_depth = s.rewind_depth.value;
  if (s.rewind_interval.set) fc.rewind_interval = s.rewind_interval.value;
  // The order must match pad_codes and kPadDefaults, since the index is also the action passed to
  // the validation.
  const SetValue<int32_t>* pads[4] = {&s.rewind_pad, &s.save_state_menu_pad, &s.fast_forward_pad,
                                      &s.fast_forward_toggle_pad};
  for (int i = 0; i < 4; ++i) {
    // An unaccepted code puts the action's default in the record, not the shortcut the game layer
    // left there.
    if (pads[i]->set) fc.pad_codes[i] = pad_shortcut_code_validate(pads[i]->value, i);
  }
  if (s.language.set) fc.language = s.language.value;
  if (s.low_latency_input.set) fc.low_latency_input = s.low_latency_input.value;
  if (s.present_thread.set) fc.present_thread = s.present_thread.value;
  if (s.frame_generation.set) fc.frame_generation = s.frame_generation.value;
  if (s.vsync.set) fc.vsync = s.vsync.value;
  if (s.frame_interpolation.set) fc.frame_interpolation = s.frame_interpolation.value;
  if (s.frame_interpolation_fps.set) fc.frame_interpolation_fps = s.frame_interpolation_fps.value;
}

// Has to run after the game and settings layers, whose values it takes back, and before the
// environment layer, which may set frame interpolation again. A line is printed just when
// something was actually changed.
void frontend_config_mod_clamps(FrontendConfig& fc) {
  if (fc.auto_skip_fmv) {
    fc.auto_skip_fmv = false;
    std::printf("corvaline: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
  }
  if (fc.load_acceleration) {
    fc.load_acceleration = false;
    std::printf("corvaline: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
  }
  // A leftover frame rate is enough to trigger this, even with interpolation itself off.
  if (fc.frame_interpolation || fc.frame_interpolation_fps != 0) {
    fc.frame_interpolation = false;
    fc.frame_interpolation_fps = 0;
    std::printf("corvaline: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
  }
  // Compares the two numbers, not their ratio, so 8:6 is also rewritten to 4:3. The message comes
  // first because it prints the values about to be replaced.
  if (fc.aspect_width != 4 || fc.aspect_height != 3) {
    std::printf("corvaline: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", fc.aspect_width,
                fc.aspect_height);
    fc.aspect_width = 4;
    fc.aspect_height = 3;
  }
}

// atoi yields 0 for text without a leading number, so "true" or "on" switches an option off here;
// use 1 to switch it on. An unset variable leaves the earlier layers alone.
void frontend_config_env_overrides(FrontendConfig& fc) {
  if (const char* v = env("PSX_LOW_LATENCY_INPUT")) fc.low_latency_input = std::atoi(v) != 0;
  if (const char* v = env("PSX_VSYNC")) fc.vsync = std::atoi(v);
  if (const char* v = env("PSX_SMOOTH_60FPS")) fc.smooth_60fps = std::atoi(v) != 0;
  if (const char* v = env("PSX_FRAME_INTERPOLATION")) fc.frame_interpolation = std::atoi(v) != 0;
  if (const char* v = env("PSX_FRAME_INTERPOLATION_FPS")) {
    const int fps = std::atoi(v);
    // Takes 0 or a rate of at least 90. A value such as 60 is dropped silently and the rate from
    // the earlier layers remains.
    if (fps == 0 || fps >= 90) fc.frame_interpolation_fps = fps;
  }
}

// Reads the game configuration directly for most pushes, so the user's settings don't affect them.
// The record is touched just for the field-of-view scale.
void startup_push_core(const GameConfig& g, const std::string& game_path) {
  const RuntimeOptions& r = g.runtime;
  FrontendConfig& fc = frontend_config();
  netplay_local_view_from_game(g);
  host_state_refresh();
  // The mod start-up flag: a registered title profile with a settings package takes mods into netplay.
  const TitleProfile* profile = title_profile();
  mod_set_startup_flag(profile != nullptr && profile->settings_package_id != nullptr);
  xlate_init(std::filesystem::path(g.config_path).parent_path().string(), r.language);
  startup_push_runtime_notes(g);
  // Idle skip: the variable, when set, decides alone.
  const char* idle = env("PSX_IDLE_SKIP");
  const bool idle_on = idle ? env_text_begins_with_one(idle) : r.idle_skip;
  idle_skip_set(idle_on);
  std::printf("corvaline: idle_skip %s%s\n", idle_on ? "enabled" : "disabled", idle ? " (environment override)" : "");
  precise_slice_configure();
  for (uint32_t site : g.event_horizon_sites) vsync_hle_add_site(site);
  for (uint32_t site : g.event_horizon_extra_sites) vsync_hle_add_extra_site(site);

  // The renderer values went into the record with the game layer; the renderer keeps its batching switch and
  // the GTE reads the game file's field-of-view scale.
  set_texture_window_batching(r.texture_window_batching ? 1 : 0);
  // This is the base value that frontend_config_fov_scale keeps when neither the settings nor the
  // environment supplies a valid one.
  fc.fov_scale = gte_read_fov_scale(game_path);

  // Guest cycle scale.
  cycle_scale_hold(r.guest_cycle_scale_gated);
  // Drops conditions from an earlier launch before adding this game's, so they can't pile up in
  // the same process.
  cycle_scale_clear_conditions();
  cycle_scale_set_probe(guest_ram_peek);
  for (const CycleScaleCondition& c : r.guest_cycle_scale_gate) cycle_scale_add_condition(c.addr, c.size, c.mask, c.value);
  cycle_scale_set(static_cast<uint32_t>(r.guest_cycle_scale));
  // Applied after the game's scale so that it wins. Zero, a negative number or text that isn't a
  // number leaves the game's scale in place.
  if (const char* v = env("PSX_GUEST_CYCLE_SCALE")) {
    const int n = std::atoi(v);
    if (n > 0) cycle_scale_set(static_cast<uint32_t>(n));
  }
  // Asks for the scale in force, which covers both the game's value and the override, and stays
  // quiet when it is 1.
  const uint32_t scale = cycle_scale_get();
  if (scale != 1) {
    std::fprintf(stderr,
                 "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                 "VBlank/timers/CD/SPU/DMA unchanged)\n",
                 scale, r.guest_cycle_scale_gate.empty() ? "" : ", RAM gate", r.guest_cycle_scale_gated ? ", mod gate" : "",
                 scale);
  }

  startup_push_widescreen(g);
  // 12-13 live in the game layer of the record (the pad shortcut) and below (controller values).
  // Controller values the pads and the serial port hold.
  if (r.multitap_port_given) sio_set_multitap_port(r.multitap_port == 2);
  if (r.multitap_analog_given) pad_set_multitap_analog(r.multitap_analog);
  pad_set_legacy_config(r.legacy_pad_config);
  const char* cpu_present = env("PSX_GL_FORCE_CPU_PRESENT");
  // Can switch the flag on but not off: an unset or empty variable, or text starting with 0,
  // changes nothing.
  if (cpu_present != nullptr && cpu_present[0] != '\0' && cpu_present[0] != '0') frontend_flags().cpu_present_forced = true;
  sched_set_hle_default(r.hle_scheduler);
  startup_push_overlay_region(g);
  // Games without the overlay cache skip this configuration entirely. The identity passed along is
  // the canonical form of the whole game configuration.
  if (r.overlay_cache) {
    OverlaySetupRequest o;
    o.config_identity = g.canonicalize();
    o.project_root = g.project_root.string();
    o.game_id = g.id;
    o.config_path = g.config_path;
    o.capture_history = r.overlay_capture_history;
    o.capture_persist_dir = r.overlay_capture_persist_dir;
    o.autocompile_cmd_given = r.overlay_autocompile_cmd_given;
    o.autocompile_cmd = r.overlay_autocompile_cmd;
    o.autocompile_cmd_tcc_given = r.overlay_autocompile_cmd_tcc_given;
    o.autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
    o.backend = r.overlay_backend;
    o.native_block = r.overlay_native_block;
    overlay_setup_configure(o);
  }
}

// Writes to out just on success, so the caller's value survives a rejected text.
bool fov_scale_env_parse(const char* text, double* out) {
  if (text == nullptr || text[0] == '\0') return false;
  // strtod sets errno on a range error but doesn't clear it, so an old ERANGE would make a good
  // number look bad.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // No progress means no number was found; ERANGE catches values a double can't hold, such as
  // 1e999.
  if (end == text || errno == ERANGE) return false;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Anything left after the white space rejects the text: "1.5 " passes and "1.5x" fails. strtod
  // also reads "nan" and "inf", hence the isfinite test.
  if (*end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 8.0) return false;
  *out = v;
  return true;
}

// A rejected value leaves the previous one in force: a bad setting keeps the game's scale, and a
// bad variable keeps whatever the settings left.
void frontend_config_fov_scale(FrontendConfig& fc, const UserSettings& s) {
  if (s.fov_scale.set) {
    const double v = s.fov_scale.value;
    if (std::isfinite(v) && v > 0.0 && v <= 8.0) {
      fc.fov_scale = v;
    } else {
      std::fprintf(stderr, "corvaline: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", v);
    }
  }
  if (const char* text = env("PSX_GTE_FOV_SCALE")) {
    double v = 0.0;
    if (fov_scale_env_parse(text, &v)) {
      fc.fov_scale = v;
    } else {
      // An empty variable also ends up here, because the parser refuses empty text.
      std::fprintf(stderr, "corvaline: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", text);
    }
  }
  const double scale = fc.fov_scale;
  if (scale > 0.0 && scale != 1.0) {
    // A scale of 1.25 gives the ratio 1000:1250. A tiny scale such as 0.0001 rounds to 0 and is
    // raised to 1, so the second term is never zero.
    const long b = std::lround(1000.0 * scale);
    gte_set_fov_ratio(1000, static_cast<int>(b < 1 ? 1 : b));
  } else {
    // A scale of 0, the record's initial value, means no scaling, as does 1. The ratio is still
    // sent, which undoes one left by an earlier call.
    gte_set_fov_ratio(1, 1);
  }
}
