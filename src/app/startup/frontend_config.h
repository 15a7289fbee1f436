// FrontendConfig: the front end's effective options, layered at start-up from "game.toml", then
// "settings.toml" (present values only), then the clamps of mod-owned features, then the environment; the
// host frame and presentation read it afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "base/renderer_kind.h"

struct GameConfig;
struct UserSettings;

struct FrontendConfig {
  RendererKind renderer = RendererKind::opengl;
  int32_t supersampling = 1;
  int32_t depth24_margin = 0;
  int32_t internal_resolution = 0;
  int32_t resolution_reference_lines = 0;
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 0;
  int32_t window_width = 0;
  bool antialiasing = false;
  int32_t antialiasing_mode = 0;
  float bloom = 0.0f;
  std::string post_shader;
  int32_t supersample = 1000;
  int32_t texture_filtering = 0;
  int32_t fmv_filter = 0;
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  bool fmv_chroma_smoothing = false;
  double pgxp_tolerance = 0.0;
  bool pgxp_tolerance_given = false;
  bool pgxp_position_fallback = false;
  bool pgxp_position_fallback_given = false;
  bool pgxp_mod_only = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;
  double pgxp_depth_threshold = 0.0;
  int32_t texture_lod = 0;
  int32_t anisotropic_filtering = 0;
  bool accurate_blending = false;
  int32_t dithering = 0;
  int32_t crt_filter = 0;
  bool scanlines = false;
  double scanline_strength = 0.5;
  int32_t aspect_width = 4;
  int32_t aspect_height = 3;
  bool aspect_adaptive = false;  // the aspect follows the game's view up to the bound below
  int32_t aspect_adaptive_max_width = 0;
  int32_t aspect_adaptive_max_height = 0;
  double fov_scale = 0.0;
  bool low_latency_input = false;
  bool render_thread = false;
  bool present_thread = false;
  bool frame_generation = false;
  int32_t frame_generation_method = 0;
  int32_t vsync = 1;
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool smooth_60fps = false;
  bool auto_skip_fmv = false;
  bool load_acceleration = false;
  int32_t fullscreen = 0;
  int32_t audio_frequency = 44100;
  int32_t buffer_ms = 0;
  bool spu_hq = false;
  bool rewind = false;
  int32_t rewind_depth = 0;
  int32_t rewind_interval = 0;
  int32_t pad_codes[4] = {1272, 2040, 1528, 0};  // rewind, save-state menu, fast forward, its toggle
  int32_t players = 2;
  std::string title;
  std::string window_title = "Scrapyard Run 4 (USA)";
  std::string language;
  // The game's widescreen values the display-aspect step reads (the engine holds the rest).
  bool native_wide = true;
  uint32_t sprite_anchor_addr = 0;
  bool hud_sprt_squash = false;
  int32_t auto_ui_size = 0;
  bool backdrop = false;  // the automatic backdrop
  // The netplay player name ("settings.toml" [netplay] player_name, when not empty).
  std::string netplay_player_name;
};

// The one record of the process.
FrontendConfig& frontend_config();
// Back to the initial values (a new launch).
void frontend_config_reset();

// The layers, in the order start-up applies them.
void frontend_config_from_game(FrontendConfig& fc, const GameConfig& game);
void frontend_config_apply_settings(FrontendConfig& fc, const UserSettings& settings, const GameConfig& game);
void frontend_config_mod_clamps(FrontendConfig& fc);
void frontend_config_env_overrides(FrontendConfig& fc);

// A settings pad shortcut code, or the action's default when it is not an accepted code.
int32_t pad_shortcut_code_validate(int32_t code, int action);

// The game's values pushed into the other subsystems, in the order of start-up: the local view, the mod
// start-up flag, translations, load notes, idle skip and vsync sites, renderer values, the cycle scale, the
// widescreen hand-over, controller values, the CPU-present switch, the scheduler default, the overlay region
// and the overlay cache settings. `game_path` is the game file's path.
void startup_push_core(const GameConfig& game, const std::string& game_path);

// The field-of-view scale: the settings value when valid, then "PSX_GTE_FOV_SCALE" when valid (each
// rejection prints its line); then the GTE's projection ratio 1000 : round(1000 x scale).
void frontend_config_fov_scale(FrontendConfig& fc, const UserSettings& settings);
// Whether a "PSX_GTE_FOV_SCALE" text is a whole number > 0 and <= 8 (trailing white space allowed).
bool fov_scale_env_parse(const char* text, double* out);
