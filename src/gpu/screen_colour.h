// Screen-colour models: what a generic CRT, a composite-video CRT or a Trinitron tube would have shown for each
// of the console's 32768 colours, as a lookup table built once. The GPU reads displayed pixels through it.
#pragma once

#include <cstdint>

struct ScreenColourParams {
  int32_t model;         // 0 raw, 1 crt, 2 composite, 3 trinitron
  double strength;       // negative: the model's default
  int32_t output_gamut;  // 1 wide gamut, anything else sRGB
};

struct ScreenColourTable {
  uint8_t rgb[32768][3];  // indexed by the 15-bit colour (red bits 0-4, green 5-9, blue 10-14)
  uint8_t identity;       // 1 only for the raw table
};
// The name the GPU's display readers use for a table.
using ScreenColourLut = ScreenColourTable;

// True and the model for "raw", "crt", "composite" or "trinitron" (exact case); false otherwise, `out` unchanged.
bool screen_colour_parse(const char* name, int32_t* out);
// A new table, or null when it cannot be allocated. Null params or model 0 give the raw table.
ScreenColourTable* screen_colour_build_lut(const ScreenColourParams* params);
// The identity flag (0 for a null table); the GPU discards an identity table and expands colours itself.
int screen_colour_lut_identity(const ScreenColourTable* table);
// The same flag, under the name the GPU's colour read-out uses.
int screen_colour_lut_valid(const ScreenColourTable* table);
void screen_colour_lookup(const ScreenColourTable* table, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
void screen_colour_free_lut(ScreenColourTable* table);
