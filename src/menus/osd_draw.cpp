// Software drawing for the on-screen display's pictures.
#include "menus/osd_draw.h"

namespace {

// Draws shapes and text by plain overwriting, with no blending, into a row-by-row pixel array. The
// shapes, glyphs and icons end in this one function, whose bounds test does the clipping, so
// callers may pass positions partly or wholly outside the picture.
inline void put(uint32_t* image, int32_t x, int32_t y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= OSD_MENU_WIDTH || y >= OSD_MENU_HEIGHT) return;
  image[y * OSD_MENU_WIDTH + x] = colour;
}

}  // namespace

void osd_fill_rect(uint32_t* image, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
  for (int32_t r = y; r < y + height; ++r)
    for (int32_t c = x; c < x + width; ++c) put(image, c, r, colour);
}

void osd_draw_text(uint32_t* image, int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale) {
  if (!text) return;
  const int32_t s = scale == 2 ? 2 : 1;
  for (int32_t pen = x; *text; ++text, pen += 8 * s) {
    const uint8_t* glyph = osd_font_glyph(*text);
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t k = 0; k < 8; ++k) {
        // Bit 0 is the leftmost column: a row value of 3 sets columns 0 and 1.
        if ((glyph[r] >> k & 1) == 0) continue;
        for (int32_t dy = 0; dy < s; ++dy)
          for (int32_t dx = 0; dx < s; ++dx) put(image, pen + s * k + dx, y + s * r + dy, colour);
      }
    }
  }
}

void osd_draw_rect_outline(uint32_t* image, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
  // Without this test a height of 0 would still draw a row at y and another at y - 1.
  if (width <= 0 || height <= 0) return;
  for (int32_t c = x; c < x + width; ++c) {
    put(image, c, y, colour);
    put(image, c, y + height - 1, colour);
  }
  for (int32_t r = y; r < y + height; ++r) {
    put(image, x, r, colour);
    put(image, x + width - 1, r, colour);
  }
}

void osd_draw_button_icon(uint32_t* image, int32_t x, int kind) {
  using namespace osd_colour;
  switch (kind) {
    case kOsdIconCross:
      for (int32_t r = 0; r < 12; ++r) {
        for (int32_t c = 0; c < 12; ++c) {
          // d1 is 0 on the falling diagonal and d2 on the rising one; allowing 1 either way makes
          // the strokes three pixels wide. Row 0 sets columns 0, 1, 10 and 11.
          const int32_t d1 = c - r, d2 = c + r - 11;
          if ((d1 >= -1 && d1 <= 1) || (d2 >= -1 && d2 <= 1)) put(image, x + 3 + c, 427 + r, kCross);
        }
      }
      break;
    case kOsdIconSquare:
      osd_draw_rect_outline(image, x + 3, 427, 13, 13, kSquare);
      osd_draw_rect_outline(image, x + 4, 428, 11, 11, kSquare);
      break;
    case kOsdIconCircle:
      for (int32_t dy = -8; dy <= 8; ++dy) {
        for (int32_t dx = -8; dx <= 8; ++dx) {
          // Squared distance from the centre: up to 25 (radius 5) is the hole in the band colour,
          // up to 64 (radius 8) the ring. An offset of (3, 4) gives 25 and belongs to the hole.
          const int32_t d = dx * dx + dy * dy;
          if (d <= 25) put(image, x + 9 + dx, 433 + dy, kBand);
          else if (d <= 64) put(image, x + 9 + dx, 433 + dy, kCircle);
        }
      }
      break;
    default:
      // Two 5 x 15 bars cross at (x + 9, 433), the same centre as the circle. Unknown kinds land
      // here too.
      osd_fill_rect(image, x + 7, 426, 5, 15, kDpad);
      osd_fill_rect(image, x + 2, 431, 15, 5, kDpad);
      break;
  }
}
