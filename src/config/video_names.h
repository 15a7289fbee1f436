// Word tables of the [video] keys that name a choice: the text written in a configuration file and the
// code stored for it. Shared by the readers of "game.toml" and "settings.toml"; matched case-sensitively.
#pragma once

#include <cstdint>

#include "base/renderer_kind.h"

struct VideoName {
  const char* text;
  int code;
};

constexpr VideoName antialiasing_mode_names[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// Code 2 is not produced.
constexpr VideoName texture_filtering_names[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
constexpr VideoName fmv_filter_names[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr VideoName renderer_names[] = {{"software", static_cast<int>(RendererKind::software)},
                                        {"opengl", static_cast<int>(RendererKind::opengl)},
                                        {"vulkan", static_cast<int>(RendererKind::vulkan)}};
constexpr VideoName texture_lod_names[] = {{"off", 0}, {"mipmap", 1}};
constexpr VideoName dithering_names[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
constexpr VideoName pgxp_seam_names[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
constexpr VideoName crt_filter_names[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
constexpr VideoName frame_generation_method_names[] = {{"redraw", 0}, {"reprojection", 1}};
constexpr VideoName vsync_names[] = {{"off", 0},   {"immediate", 0}, {"on", 1},
                                     {"vsync", 1}, {"adaptive", -1}, {"vrr", 2}};

// The internal-resolution presets: the word a file or the environment gives (matched in any letter case; every
// word reads back as the same line count), the label menus and messages show, and the target lines (1 native,
// -1 the display's height).
struct ResolutionPreset {
  const char* word;
  const char* label;
  int32_t lines;
};
constexpr ResolutionPreset RESOLUTION_PRESETS[] = {
    {"native", "Native", 1}, {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},      {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};
