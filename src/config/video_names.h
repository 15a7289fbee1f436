// The words of the [video] options and the codes they stand for. "game.toml"'s [video] reader, the
// "settings.toml" reader and the settings writer all name these values; they share one table per option so a
// word read by one side and written by the other can never drift apart.
//
// Words match case-sensitively. Where several words share a code, the first row holding a code is the word
// the writer prints for it (vsync 0 is written "immediate", 1 "on").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct VideoWord {
  std::string_view text;
  int32_t code;
};

inline constexpr VideoWord VIDEO_RENDERER_WORDS[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
// Code 2 is not produced by any word.
inline constexpr VideoWord VIDEO_TEXTURE_FILTERING_WORDS[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
inline constexpr VideoWord VIDEO_FMV_FILTER_WORDS[] = {
    {"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
inline constexpr VideoWord VIDEO_CRT_FILTER_WORDS[] = {
    {"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
inline constexpr VideoWord VIDEO_VSYNC_WORDS[] = {
    {"immediate", 0}, {"off", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}};
inline constexpr VideoWord VIDEO_ANTIALIASING_MODE_WORDS[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
inline constexpr VideoWord VIDEO_TEXTURE_LOD_WORDS[] = {{"off", 0}, {"mipmap", 1}};
inline constexpr VideoWord VIDEO_DITHERING_WORDS[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
inline constexpr VideoWord VIDEO_PGXP_SEAM_WORDS[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
inline constexpr VideoWord VIDEO_FRAME_GENERATION_METHOD_WORDS[] = {{"redraw", 0}, {"reprojection", 1}};

// Resolution presets: internal_resolution and dynamic_resolution_min are numbers of output lines, with 1 for
// native and -1 for the display's own resolution. The key is the word written to files (any letter case
// reads back); the label is for menus.
struct ResolutionPreset {
  std::string_view key;
  std::string_view label;
  int32_t value;
};

inline constexpr ResolutionPreset RESOLUTION_PRESETS[] = {
    {"native", "Native", 1}, {"720p", "720p", 720},   {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},      {"5k", "5K", 2880},      {"8k", "8K", 4320},       {"display", "Match display", -1},
};

// Plain line counts outside the presets must lie in this range.
inline constexpr int32_t RESOLUTION_LINES_MIN = 2;
inline constexpr int32_t RESOLUTION_LINES_MAX = 8640;

// Code of `text` in `table`; false when no row holds it.
template <size_t N>
constexpr bool video_word_code(const VideoWord (&table)[N], std::string_view text, int32_t& code) {
  for (const VideoWord& w : table) {
    if (w.text == text) {
      code = w.code;
      return true;
    }
  }
  return false;
}

// First word of `table` for `code`, or `fallback` when no row holds it.
template <size_t N>
constexpr std::string_view video_word_text(const VideoWord (&table)[N], int32_t code, std::string_view fallback) {
  for (const VideoWord& w : table) {
    if (w.code == code) return w.text;
  }
  return fallback;
}

// Preset key for a resolution value, or empty when the value is no preset.
constexpr std::string_view resolution_preset_key(int32_t value) {
  for (const ResolutionPreset& p : RESOLUTION_PRESETS) {
    if (p.value == value) return p.key;
  }
  return {};
}

// The two [video] parsers shared by the "game.toml" reader and the "settings.toml" reader.

// A resolution word (a preset key in any letter case) or a plain decimal line count, digits only, in
// RESOLUTION_LINES_MIN..RESOLUTION_LINES_MAX. False for anything else (empty text, a sign, other characters).
bool resolution_from_name(const char* text, int32_t* lines);

// "W:H" with both sides decimal numbers converted whole, each in 1..99, and the ratio between 4:3 and 32:9
// inclusive. On failure nothing is stored.
bool aspect_ratio_parse(const char* text, int32_t* width, int32_t* height);
