// The internal-resolution presets and the two texts the environment gives for them: a target height and a
// supersampling factor.
#pragma once

#include <cstdint>

struct ResolutionPreset {
  const char* word;   // as parsed
  const char* label;  // as shown
  int32_t lines;      // 1 native, -1 the display's height, else lines
};

constexpr int RESOLUTION_PRESET_COUNT = 8;
extern const ResolutionPreset RESOLUTION_PRESETS[RESOLUTION_PRESET_COUNT];

// A preset word (any letter case) or a plain decimal line count 2..8640; false leaves `out` alone.
bool parse_resolution_target(const char* text, int32_t& out);
// A factor 1.0..4.0 with at most three fraction digits counted and an optional trailing "x", in
// thousandths; 0 when the text is rejected.
int32_t parse_supersample(const char* text);
// The preset label for these target lines, or nullptr when no preset has them.
const char* resolution_preset_label(int32_t lines);
