// The save-state menu picture: three of the twelve slots with their thumbnails and save times, a header with
// the title and the menu key, and a footer of pad-button icons and key hints. Redrawn only when the visible
// flag, the selected slot or a slot file changed (an invalidation).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "host_input/hotkeys.h"
#include "menus/osd.h"
#include "menus/osd_draw.h"
#include "savestate/slots.h"

namespace {

// Keeps one cached picture of the menu and hands out a pointer to it. Setters only change g_menu
// and mark the cache stale; the drawing happens when osd_savestate_menu_image is next called with
// the menu visible, so several changes between two frames cost one redraw. A redraw reads the
// thumbnails of all slots into g_menu first, since draw_tile takes them from there, and then
// paints from the background up.
constexpr int32_t kThumbW = 128, kThumbH = 96;

struct OsdSaveStateMenu {
  int32_t visible = 0;
  int32_t selected_slot = 0;
  bool cache_valid = false;
  // Gets its full size in the first redraw and keeps it, so the pointer handed out stays good
  // across later redraws while the contents change.
  std::vector<uint32_t> image;
  bool thumb_valid[SAVESTATE_SLOTS] = {};
  std::vector<uint32_t> thumbs;
  uint64_t redraws = 0;
};
OsdSaveStateMenu g_menu;

// Enlarges 128 x 96 to 136 x 102 by picking the nearest earlier source pixel: row 101 reads row
// 95, column 135 reads column 127. It writes without clipping, so the caller must keep the whole
// area inside the picture; the lowest tile's thumbnail ends at row 390. The alpha bits are forced
// on, so the stored alpha has no effect.
void draw_thumbnail(uint32_t* image, const uint32_t* thumb, int32_t left, int32_t top) {
  for (int32_t y = 0; y < 102; ++y) {
    const uint32_t* row = thumb + (y * kThumbH / 102) * kThumbW;
    uint32_t* out = image + (top + y) * OSD_MENU_WIDTH + left;
    for (int32_t x = 0; x < 136; ++x) out[x] = row[x * kThumbW / 136] | 0xFF000000u;
  }
}

void draw_tile(uint32_t* image, int32_t k, int32_t slot, bool sel) {
  using namespace osd_colour;
  // Tiles start at rows 58, 172 and 286, with 6 rows between them; the last one ends at row 393,
  // above the footer at 410.
  const int32_t y = 58 + 114 * k;
  osd_fill_rect(image, 28, y, 584, 108, sel ? kTileSelected : kTile);
  osd_draw_rect_outline(image, 28, y, 584, 108, sel ? kAccent : kTileOutline);
  char text[32];
  std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
  osd_draw_text(image, 46, 76 + 114 * k, text, sel ? kAccent : kLabel, 1);
  if (g_menu.thumb_valid[slot]) {
    draw_thumbnail(image, g_menu.thumbs.data() + size_t(slot) * kThumbW * kThumbH, 146, 61 + 114 * k);
  } else {
    osd_fill_rect(image, 146, 61 + 114 * k, 136, 102, kEmptyFill);
    osd_draw_rect_outline(image, 146, 61 + 114 * k, 136, 102, kEmptyOutline);
    osd_draw_text(image, 197, 104 + 114 * k, "NEW", kEmptyText, 1);
  }
  int64_t seconds = 0;
  char when[64] = "NEW SLOT";
  if (savestate_slot_mtime(slot, &seconds)) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // After a result of 0 from strftime the buffer's contents are unspecified, so the default text
    // has to be written again.
    if (localtime_r(&t, &local) == nullptr || std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local) == 0) {
      std::snprintf(when, sizeof when, "NEW SLOT");
    }
  }
  osd_draw_text(image, 306, 100 + 114 * k, when, sel ? kTimeSelected : kTime, 1);
  if (sel) osd_draw_text(image, 524, 140 + 114 * k, "SELECT", kAccent, 1);
}

void redraw() {
  using namespace osd_colour;
  g_menu.image.resize(size_t(OSD_MENU_WIDTH) * OSD_MENU_HEIGHT);
  g_menu.thumbs.resize(size_t(SAVESTATE_SLOTS) * kThumbW * kThumbH);
  uint32_t* image = g_menu.image.data();
  std::fill(g_menu.image.begin(), g_menu.image.end(), kBackground);
  osd_fill_rect(image, 0, 0, OSD_MENU_WIDTH, 46, kBand);
  osd_draw_text(image, 24, 14, "SAVE STATES", kAccent, 2);
  char key[32];
  host_keymap_format(kHotkeySaveStateMenu, key, sizeof key);
  char hint[96];
  // An empty key name, as for a hotkey with no text to show, falls back to F7.
  std::snprintf(hint, sizeof hint, "%s MENU", key[0] ? key : "F7");
  osd_draw_text(image, 432, 18, hint, kHint, 1);
  // Read for all slots and not just the three shown; a failed read clears the flag, so old pixels
  // left in thumbs are not drawn.
  for (int32_t s = 0; s < SAVESTATE_SLOTS; ++s) {
    g_menu.thumb_valid[s] =
        savestate_read_thumbnail(s, g_menu.thumbs.data() + size_t(s) * kThumbW * kThumbH, kThumbW, kThumbH);
  }
  // Puts the selected slot in the middle tile where it can: slot 5 shows 4 to 6. At the ends the
  // window stops, so slot 0 shows 0 to 2 and slot 11 shows 9 to 11.
  const int32_t first = std::clamp(g_menu.selected_slot, 1, 10) - 1;
  char range[32];
  std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOTS);
  osd_draw_text(image, 24, 42, range, kRange, 1);
  for (int32_t k = 0; k < 3; ++k) draw_tile(image, k, first + k, first + k == g_menu.selected_slot);
  osd_fill_rect(image, 0, 410, OSD_MENU_WIDTH, 70, kBand);
  struct FooterItem {
    int32_t x;
    int kind;
    const char* label;
  };
  static constexpr FooterItem kFooter[] = {
      {32, kOsdIconDpad, "SLOT"}, {132, kOsdIconCross, "LOAD"}, {230, kOsdIconSquare, "SAVE"},
      {328, kOsdIconCircle, "BACK"}};
  for (const FooterItem& f : kFooter) {
    osd_draw_button_icon(image, f.x, f.kind);
    osd_draw_text(image, f.x + 24, 428, f.label, kLabel, 1);
  }
  osd_draw_text(image, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHint, 1);
  g_menu.cache_valid = true;
  ++g_menu.redraws;
}

}  // namespace

int32_t osd_savestate_menu_set(int32_t open, int32_t slot) {
  const int32_t visible = open != 0 ? 1 : 0;
  const int32_t clamped = std::clamp(slot, 0, SAVESTATE_SLOTS - 1);
  // Opening or closing also drops the cache, so a reopened menu reads thumbnails and save times
  // afresh. A call that changes nothing keeps the picture.
  if (visible != g_menu.visible || clamped != g_menu.selected_slot) g_menu.cache_valid = false;
  g_menu.visible = visible;
  g_menu.selected_slot = clamped;
  return clamped;
}

void osd_savestate_menu_invalidate() { g_menu.cache_valid = false; }

bool osd_savestate_menu_open() { return g_menu.visible != 0; }

// Each out pointer may be null. The pixels remain owned by g_menu.
bool osd_savestate_menu_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!g_menu.visible) return osd_no_layer(pixels, width, height);
  if (!g_menu.cache_valid) redraw();
  if (pixels) *pixels = g_menu.image.data();
  if (width) *width = OSD_MENU_WIDTH;
  if (height) *height = OSD_MENU_HEIGHT;
  return true;
}

bool osd_any_visible() { return rewind_overlay_visible() || osd_savestate_menu_open(); }

// Keeps the buffers and the redraw count; only the state that decides what is shown goes back.
void osd_savestate_menu_reset() {
  g_menu.visible = 0;
  g_menu.selected_slot = 0;
  g_menu.cache_valid = false;
}

uint64_t osd_savestate_menu_redraws() { return g_menu.redraws; }
