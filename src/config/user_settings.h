// "settings.toml": the choices a user makes for this port (renderer and picture, window, rewind and hotkeys,
// sound rate, BIOS and disc paths, memory cards, controllers, language, the title's timing profile). A
// separate launcher writes it; the runtime reads it leniently at start-up, after "game.toml", and its values
// override the game's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/renderer_kind.h"

// A value with the flag that says the file gave it (1) rather than the default (0).
template <class T>
struct SetValue {
  uint8_t set = 0;
  T value{};
};

constexpr int SETTINGS_PLAYERS = 5;

struct UserSettings {
  uint8_t parse_failed = 0;  // the file existed but could not be opened or parsed
  std::string parse_message;  // why, naming the file, when parse_failed

  // [video]
  SetValue<RendererKind> renderer{0, RendererKind::opengl};
  SetValue<int32_t> supersampling{0, 1};
  SetValue<int32_t> internal_resolution{0, 0};  // lines; 1 native, -1 the display's
  SetValue<bool> dynamic_resolution{0, false};
  SetValue<int32_t> dynamic_resolution_min{0, 720};
  SetValue<int32_t> window_width{0, 1280};
  SetValue<bool> antialiasing{0, true};
  SetValue<int32_t> texture_filtering{0, 0};  // 0 nearest, 1 bilinear, 3 xBR
  SetValue<int32_t> fmv_filter{0, 0};         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  SetValue<bool> geometry_correction{0, false};
  SetValue<bool> perspective_texturing{0, false};
  SetValue<int32_t> crt_filter{0, 0};  // 0 raw, 1 crt, 2 composite, 3 trinitron
  SetValue<bool> scanlines{0, false};
  SetValue<double> scanline_strength{0, 0.5};
  SetValue<double> fov_scale{0, 1.0};
  SetValue<bool> auto_skip_fmv{0, false};
  SetValue<bool> turbo_loads{0, false};  // retired; only reported
  SetValue<bool> fast_boot{0, false};
  SetValue<bool> bios_hle{0, false};
  SetValue<int32_t> fullscreen{0, 0};  // 0 windowed, 1 borderless desktop, 2 exclusive
  SetValue<bool> low_latency_input{0, true};
  SetValue<bool> render_thread{0, false};
  SetValue<bool> present_thread{0, false};
  SetValue<bool> frame_generation{0, false};
  SetValue<int32_t> vsync{0, 1};  // 0 off, 1 on, 2 variable refresh, -1 adaptive
  SetValue<bool> frame_interpolation{0, false};
  SetValue<int32_t> frame_interpolation_fps{0, 0};
  // [launcher], [netplay]
  SetValue<bool> skip_launcher{0, false};
  SetValue<std::string> player_name{};
  SetValue<std::string> lobby_url{};
  // [video] aspect_ratio: one flag for both numbers
  uint8_t aspect_ratio_set = 0;
  int32_t aspect_width = 4;
  int32_t aspect_height = 3;
  SetValue<bool> adaptive_view{0, false};
  SetValue<bool> rewind{0, false};
  SetValue<int32_t> rewind_depth{0, 50};     // 50, 100, 150 or 200
  SetValue<int32_t> rewind_interval{0, 15};  // 1, 4, 8, 12 or 15
  // [hotkeys]: pad chord codes
  SetValue<int32_t> rewind_pad{0, 1272};
  SetValue<int32_t> save_state_menu_pad{0, 2040};
  SetValue<int32_t> fast_forward_pad{0, 1528};
  SetValue<int32_t> fast_forward_toggle_pad{0, 0};
  // [audio]
  SetValue<bool> spu_hq{0, false};
  SetValue<int32_t> frequency{0, 44100};
  // [bios], [disc], [memcard]
  SetValue<std::filesystem::path> bios_path{};
  SetValue<std::filesystem::path> disc_path{};
  SetValue<int32_t> disc_selected{0, 1};
  SetValue<std::filesystem::path> memcard_dir{};
  SetValue<std::filesystem::path> memcard_card1{};
  SetValue<std::filesystem::path> memcard_card2{};
  SetValue<bool> memcard_enable1{0, true};
  SetValue<bool> memcard_enable2{0, true};
  // [controller]: five flags, then five values, per item
  std::array<uint8_t, SETTINGS_PLAYERS> player_device_set{};
  std::array<std::string, SETTINGS_PLAYERS> player_device{"keyboard", "none", "none", "none", "none"};
  std::array<uint8_t, SETTINGS_PLAYERS> player_mode_set{};
  std::array<int32_t, SETTINGS_PLAYERS> player_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital
  std::array<uint8_t, SETTINGS_PLAYERS> player_deadzone_set{};
  std::array<int32_t, SETTINGS_PLAYERS> player_deadzone{3277, 3277, 3277, 3277, 3277};
  SetValue<int32_t> deadzone{0, 3277};
  SetValue<bool> multitap{0, true};
  SetValue<bool> multitap_analog{0, true};
  // [localization], [tamboro_timing]
  SetValue<std::string> language{0, "en"};
  SetValue<std::string> tamboro_mode{0, "stock"};
  SetValue<int32_t> extra_early{0, 0};
  SetValue<int32_t> extra_late{0, 0};
};

// Plain line counts that internal_resolution and dynamic_resolution_min accept besides the resolution names.
constexpr int32_t RESOLUTION_LINES_MIN = 2;
constexpr int32_t RESOLUTION_LINES_MAX = 8640;

// Largest pad chord code the reader accepts: 1000 plus a 21-bit button mask.
constexpr int64_t PAD_CHORD_CODE_MAX = 2098151;

// Reads the settings file. A missing file (or empty path, or unreadable status) gives the defaults; a file
// that exists but cannot be opened or is not valid TOML gives the defaults with `parse_failed` 1. Keys of the
// wrong type or outside their accepted values are skipped, as is a section bound to something not a table.
// Never throws.
UserSettings user_settings_load(const std::filesystem::path& path);

// How many set-aside copies of a broken settings file are kept.
constexpr int kSettingsBadKept = 10;
// Moves a broken settings file aside without touching earlier ones: to "<name>.bad", or one above the highest
// copy present ("<name>.bad.2", ".bad.3" and so on); then, beyond kSettingsBadKept copies, the oldest (lowest
// numbered) are removed. True with `kept` naming the file written; false with the reason, the file left in place.
bool user_settings_set_aside(const std::filesystem::path& path, std::filesystem::path& kept, std::string& error);

// Pad mode of a controller mode word, in any letter case: "digital" 2, "analog" or "hybrid" 1, else `fallback`.
int32_t settings_pad_mode_from_name(const std::string& text, int32_t fallback);
