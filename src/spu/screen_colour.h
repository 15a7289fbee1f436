// Screen-colour models (raw, crt, composite, trinitron) as the GPU's display readers use them. The models are
// not built yet: no name is accepted and no table is made, so pixels keep their plain expansion.
#pragma once

#include <cstdint>

struct ScreenColourParams {
  int32_t model;
  double strength;  // negative: the model's default
  int32_t extra;
};
struct ScreenColourLut;

// name -> model ("raw" 0, "crt" 1, "composite" 2, "trinitron" 3); false for anything else.
inline bool screen_colour_parse(const char* /*name*/, int32_t* /*model*/) { return false; }
inline ScreenColourLut* screen_colour_build_lut(const ScreenColourParams* /*params*/) { return nullptr; }
inline void screen_colour_free_lut(ScreenColourLut* /*lut*/) {}
inline void screen_colour_lookup(const ScreenColourLut* /*lut*/, uint32_t /*c15*/, uint8_t* r, uint8_t* g,
                                 uint8_t* b) {
  *r = *g = *b = 0;
}
// The table's raw-identity flag (0 for null).
inline int screen_colour_lut_valid(const ScreenColourLut* /*lut*/) { return 0; }
