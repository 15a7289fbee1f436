// RuntimeOptions: the runtime sections of "game.toml" ([localization], [runtime], [tamboro_timing],
// [timing], [video], [audio], [controller]) with their defaults. A *_given flag tells start-up that the file
// set the value, so it overrides start-up's own default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/renderer_kind.h"

// Plain records that carry parsed settings from the section readers to start-up. A fresh
// RuntimeOptions already holds a usable initial state, and the readers overwrite only the members
// whose keys are present, so an absent key leaves its default standing. Smaller records nest
// inside it as lists, and each defines its own equality so that comparing two option sets reaches
// into them. The records check no ranges themselves, so code that fills one by hand must keep the
// readers' limits.
struct LanguageOption {
  std::string code;
  std::string label;
  bool operator==(const LanguageOption&) const = default;
};

// The per-frame cap here belongs to one route and starts at 32; the member of the same name in
// RuntimeOptions starts at 0 and has its own flag, so changing one default does not change the
// other. Equality respects the order of lbas: {5, 9} and {9, 5} are different routes.
struct WarmCdRoute {
  uint32_t arm_lba = 0;
  std::vector<uint32_t> lbas;
  uint32_t instant_max_per_frame = 32;
  bool operator==(const WarmCdRoute&) const = default;
};

// The reader demands addr and value but lets size and mask be left out, so these defaults describe
// a full 32-bit word with no bit masked off. It also holds addr to a multiple of size, which code
// building a condition directly has to ensure itself.
struct CycleScaleCondition {
  uint32_t addr = 0;
  uint32_t size = 4;
  uint32_t mask = 0xFFFFFFFFu;
  uint32_t value = 0;
  bool operator==(const CycleScaleCondition&) const = default;
};

struct RuntimeOptions {
  bool debug_port_given = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool window_title_given = false;
  std::string window_title;
  bool controller_given = false;
  std::string controller;
  bool memcard_dir_given = false;
  std::filesystem::path memcard_dir;
  bool disc_speed_given = false;
  std::string disc_speed;
  bool instant_max_per_frame_given = false;
  uint32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  // An absent key and an explicit false both leave turbo_loads false; only this flag tells them
  // apart, so whoever stores the value must raise the flag with it.
  bool turbo_loads_given = false;
  bool offer_turbo_loads = false;
  bool offer_turbo_loads_given = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool overlay_autocompile_cmd_given = false;
  std::string overlay_autocompile_cmd;
  bool overlay_autocompile_cmd_tcc_given = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool overlay_region_floor_given = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  bool tamboro_timing_given = false;
  std::string tamboro_mode = "stock";
  int32_t extra_early = 0;
  int32_t extra_late = 0;
  int32_t supersampling = 1;
  int32_t depth24_trailing_margin = 8;
  int32_t internal_resolution = 0;  // lines; 1 native, -1 display, 0 not set
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  int32_t resolution_reference_lines = 240;
  int32_t window_width = 0;
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;
  float bloom = 0.0f;
  std::filesystem::path post_shader;
  // Held as an integer: 1000 is a factor of 1.0 and 1500 would be 1.5. It is a separate member
  // from supersampling, which counts from 1.
  int32_t supersample = 1000;  // thousandths
  int32_t texture_filtering = 0;
  int32_t fmv_filter = 0;
  RendererKind renderer = RendererKind::opengl;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool pgxp_tolerance_given = false;
  bool pgxp_position_fallback = true;
  bool pgxp_position_fallback_given = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  int32_t texture_lod = 0;
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  int32_t dithering = 1;
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  int32_t frame_generation_method = 0;
  int32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  // The [timing] reader appends here and never clears, so reading twice into one record would keep
  // the old conditions ahead of the new ones. Start from a defaulted record.
  std::vector<CycleScaleCondition> guest_cycle_scale_gate;
  bool present_thread = false;
  bool low_latency_input = true;
  // In the coding of the settings writer's vsync_word, 1 is "on", 0 "immediate", 2 "vrr" and a
  // negative number "adaptive".
  int32_t vsync = 1;
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;
  int32_t crt_filter = 0;
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  int32_t fmv_skip_total_table = 0;
  int32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;
  // Width and height form one ratio and change together. 4:3 is also the narrowest shape
  // aspect_ratio_parse accepts, so "5:4" (1.25) is refused.
  int32_t aspect_width = 4;
  int32_t aspect_height = 3;
  int32_t buffer_ms = 180;
  bool spu_hq = false;
  // One flag covers both players' modes, so it cannot tell which of the two was named; the devices
  // below have a flag each.
  bool pad_modes_given = false;
  int32_t p1_mode = 1;  // 1 analog, 2 digital
  int32_t p2_mode = 1;
  bool p1_device_given = false;
  bool p2_device_given = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool deadzone_given = false;
  int32_t deadzone = 0;
  bool multitap_port_given = false;
  int32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool multitap_analog_given = false;
  bool multitap_analog = true;
  bool multitap_given = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool anti_deadzone_given = false;
  int32_t anti_deadzone = 0;

  // Compares every member, the *_given flags included: two records with equal values differ if
  // only one was set by the file. A new member joins the comparison by itself. Paths compare by
  // their elements, so "cards" and "./cards" are unequal, and a NaN in a floating-point member
  // makes a record unequal even to itself.
  bool operator==(const RuntimeOptions&) const = default;
};

// Resolution names and numbers (1 native, -1 display, else 2..8640 lines); shared with the settings reader.
bool resolution_from_name(const char* text, int32_t& lines);
// The preset label for these target lines, or nullptr when no preset has them.
const char* resolution_preset_label(int32_t lines);

// "W:H", 1..99 each, no narrower than 4:3 and no wider than 32:9. Nothing is stored on failure.
bool aspect_ratio_parse(const std::string& text, int32_t& width, int32_t& height);

// Pad mode names of [controller]: "digital" 2, "analog" 1, "hybrid" refused, anything else `fallback`.
int32_t pad_mode_from_name(const std::string& text, int32_t fallback);

// The inverse name of a pad mode: "digital" for 2, "analog" otherwise.
const char* pad_mode_name(int32_t mode);
