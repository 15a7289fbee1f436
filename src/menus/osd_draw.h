// Software drawing into the on-screen display's 640 x 480 ARGB pictures: the 8x8 font, filled and outlined
// rectangles and the footer's pad-button icons. Everything is clipped to the picture.
#pragma once

#include <cstdint>

#include "menus/osd.h"

constexpr int OSD_FONT_FIRST = 32;  // space
constexpr int OSD_FONT_LAST = 90;   // "Z"

// The 8 rows of a character's glyph: lower case draws as upper case, anything outside 32..90 as "?".
const uint8_t* osd_font_glyph(char c);

// Colours of the save-state menu (0xAARRGGBB).
namespace osd_colour {
constexpr uint32_t kBackground = 0xFF0F1118, kBand = 0xFF171B25, kAccent = 0xFFFFD24D, kHint = 0xFFB8BDC8;
constexpr uint32_t kRange = 0xFF7F8796, kTile = 0xFF191D27, kTileSelected = 0xFF2B2830, kTileOutline = 0xFF303746;
constexpr uint32_t kLabel = 0xFFE2E5EB, kEmptyFill = 0xFF242A35, kEmptyOutline = 0xFF3A4352, kEmptyText = 0xFF707887;
constexpr uint32_t kTime = 0xFFB2B8C2, kTimeSelected = 0xFFFFFFFF, kDpad = 0xFFD7DCE6, kCross = 0xFF5FA8FF;
constexpr uint32_t kSquare = 0xFFFF7EB6, kCircle = 0xFFFF6B6B;
}  // namespace osd_colour

enum OsdIcon : int { kOsdIconDpad = 0, kOsdIconCross = 1, kOsdIconSquare = 2, kOsdIconCircle = 3 };

// `image` is always OSD_MENU_WIDTH x OSD_MENU_HEIGHT.
void osd_fill_rect(uint32_t* image, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// Text at (x, y), scale 1 or 2; the pen advances 8 x scale per character.
void osd_draw_text(uint32_t* image, int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale);
void osd_draw_rect_outline(uint32_t* image, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// A footer icon whose box starts at column x (the footer rows are fixed).
void osd_draw_button_icon(uint32_t* image, int32_t x, int kind);
