// Where the displayed picture lies in VRAM, the readers that show it as RGB, and the 24-bit upload edge.
#include <algorithm>
#include <cstdlib>

#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/screen_colour.h"

namespace {

// Turns the display registers into picture geometry and VRAM words into RGB. gpu_display_info
// fills a DisplayInfo from gpu_state, and the pixel and row readers take that struct back, so
// fetch it again after the registers change. 15-bit pixels go through the shared colour table when
// there is one and through expand5 otherwise; 24-bit pixels are read as raw bytes. The FMV
// functions work on two further fields of gpu_state, the right edge reached by wide uploads and a
// countdown that holds that edge back.
struct DotClock {
  int32_t divisor, width;
};
constexpr DotClock kDotClock[4] = {{10, 256}, {8, 320}, {5, 512}, {4, 640}};

struct ColourState {
  uint32_t model;
  bool ready;
  ScreenColourLut* table;
};
ColourState g_colour{0, false, nullptr};

// A five-bit channel as eight bits, the one expansion used everywhere a 15-bit colour is shown.
inline uint8_t expand5(uint32_t c) { return static_cast<uint8_t>(((c & 0x1Fu) << 3) | ((c & 0x1Fu) >> 2)); }

void rebuild_table() {
  screen_colour_free_lut(g_colour.table);
  g_colour.table = nullptr;
  // Set before the early return, so model 0, which leaves the table null, is not worked out again
  // for every pixel.
  g_colour.ready = true;
  int32_t model = static_cast<int32_t>(g_colour.model);
  // A value that parses overrides the model set by gpu_set_screen_colour_model, on every rebuild;
  // one that does not parse leaves that model in force.
  if (const char* env = std::getenv("PSX_SCREEN")) {
    int32_t parsed = 0;
    if (screen_colour_parse(env, &parsed)) model = parsed;
  }
  if (model == 0) return;
  const ScreenColourParams params{model, -1.0, 0};
  ScreenColourLut* t = screen_colour_build_lut(&params);
  if (t && screen_colour_lut_valid(t)) {
    screen_colour_free_lut(t);
    t = nullptr;
  }
  g_colour.table = t;
}

void pixel_rgb(const uint16_t* vram, const DisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
               uint8_t* b) {
  const uint32_t row = static_cast<uint32_t>(y + info->display_y) & 0x1FFu;
  if (info->depth24) {
    // display_x counts 16-bit columns and x counts three-byte pixels: x 10 at display_x 320 starts
    // at byte 30 + 640 = 670.
    const int32_t c = 3 * x + 2 * (info->display_x & 0x3FF);
    // A row holds 2048 bytes, so 2045 is the last start with three bytes left. Later pixels are
    // black instead of running into the next row; the 15-bit path below wraps at column 1024
    // instead.
    if (c < 0 || c > 2045) {
      *r = *g = *b = 0;
      return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram + row * kVramWidth);
    *r = bytes[c];
    *g = bytes[c + 1];
    *b = bytes[c + 2];
    return;
  }
  const uint16_t p = vram[row * kVramWidth + (static_cast<uint32_t>(x + info->display_x) & 0x3FFu)];
  if (!g_colour.ready) rebuild_table();
  if (g_colour.table) {
    screen_colour_lookup(g_colour.table, p & 0x7FFFu, r, g, b);
    return;
  }
  *r = expand5(p);
  *g = expand5(p >> 5);
  *b = expand5(p >> 10);
}

}  // namespace

void gpu_display_info(DisplayInfo* out) {
  const GpuState& s = gpu_state;
  DisplayInfo d{};
  d.display_x = static_cast<int32_t>(s.display_area_x);
  d.display_y = static_cast<int32_t>(s.display_area_y);
  d.depth24 = static_cast<int32_t>(s.display_depth & 1u);
  d.disabled = static_cast<int32_t>(s.display_disabled);

  const DotClock dc = s.hres2 ? DotClock{7, 368} : kDotClock[s.hres1 & 3u];
  int32_t width = dc.width;
  if (s.h_display_x2 > s.h_display_x1 && dc.divisor != 0) {
    // Rounds to a multiple of four: a range of 2560 with divisor 7 gives 365, then 367, then 364.
    // An empty or reversed range keeps the nominal width.
    width = ((static_cast<int32_t>(s.h_display_x2 - s.h_display_x1) / dc.divisor) + 2) & ~3;
    if (width == 0) width = 4;
  }
  d.width = std::min(width, 640);

  const bool pal = s.video_mode & 1u;
  const int32_t first = pal ? 20 : 16, last = pal ? 308 : 256, frame = pal ? 288 : 240;
  int32_t visible = 0, frame_height = frame, top = 0, skipped = 0, offset = 0;
  if (s.v_display_y2 <= s.v_display_y1) {
    visible = 240;
    frame_height = 240;
  } else {
    const int32_t y1 = static_cast<int32_t>(s.v_display_y1), y2 = static_cast<int32_t>(s.v_display_y2);
    // The range is clipped to the lines from first up to, not including, last. With 16 to 240
    // outside PAL, visible is 224, top is 0 and the offset is (256 - 272) / 2 = -8.
    const int32_t start = std::max(y1, first);
    const int32_t end = std::min(std::max(y2, first), last);
    if (end > start) {
      visible = end - start;
      top = start - first;
      skipped = y1 < first ? first - y1 : 0;
      const auto sum = static_cast<int16_t>(start + end - (pal ? 326 : 272));
      offset = static_cast<int16_t>(sum / 2);
    }
  }
  // Everything so far counts single scanlines, so all five values double together.
  if (s.vres & 1u) {
    visible *= 2;
    frame_height *= 2;
    top *= 2;
    skipped *= 2;
    offset *= 2;
  }
  // A 15-bit picture is its own frame, at most the 512 lines of VRAM; a 24-bit one keeps its place
  // inside the full frame.
  if (!d.depth24) {
    d.height = std::min(visible, 512);
    d.frame_height = d.height;
    d.top = 0;
    d.skipped_lines = 0;
  } else {
    d.top = std::min(top, frame_height);
    d.height = d.top < frame_height ? std::min(visible, frame_height - d.top) : 0;
    d.frame_height = frame_height;
    d.skipped_lines = skipped;
  }
  d.screen_offset_y = offset;
  *out = d;
}

int gpu_display_is_24bit() { return static_cast<int>(gpu_state.display_depth & 1u); }

void gpu_display_ranges(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2) {
  const GpuState& s = gpu_state;
  if (x1) *x1 = s.h_display_x1;
  if (x2) *x2 = s.h_display_x2;
  if (y1) *y1 = s.v_display_y1;
  if (y2) *y2 = s.v_display_y2;
  if (hres1) *hres1 = s.hres1;
  if (hres2) *hres2 = s.hres2;
}

// Converts the edge from 16-bit columns to 24-bit pixels: edge 240 with display_x 0 gives 480
// bytes, so 160 pixels, capped at width. In 15-bit mode width comes back unchanged.
int32_t gpu_fmv_visible_width(int32_t display_x, int32_t width) {
  const GpuState& s = gpu_state;
  if (width == 0 || !(s.display_depth & 1u)) return width;
  if (s.fmv_upload_edge == 0) return 0;
  const uint32_t x = static_cast<uint32_t>(display_x) & 0x3FFu;
  if (s.fmv_upload_edge <= x) return 0;
  const int32_t d = 2 * static_cast<int32_t>(s.fmv_upload_edge - x);
  if (d < 3) return 0;
  return std::min(d / 3, width);
}

void gpu_reset_fmv_edge() { gpu_state.fmv_upload_edge = 0; }

int gpu_take_fmv_hold() {
  if (gpu_state.fmv_edge_hold > 0) {
    --gpu_state.fmv_edge_hold;
    return 1;
  }
  return 0;
}

void gpu_clear_fmv_hold() { gpu_state.fmv_edge_hold = 0; }

// The old table stays allocated until the next 15-bit pixel read triggers rebuild_table, which
// frees it.
void gpu_set_screen_colour_model(uint32_t model) {
  if (model >= 4) model = 0;
  if (model == g_colour.model) return;
  g_colour.model = model;
  g_colour.ready = false;
}

void gpu_vram_pixel_rgb(const uint16_t* vram, const DisplayInfo* info, int32_t x, int32_t y, uint8_t* r,
                        uint8_t* g, uint8_t* b) {
  pixel_rgb(vram, info, x, y, r, g, b);
}

void gpu_display_pixel_rgb(const DisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
  pixel_rgb(gpu_vram_store.pixels, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const DisplayInfo* info, int32_t x, int32_t y) {
  uint8_t r, g, b;
  pixel_rgb(gpu_vram_store.pixels, info, x, y, &r, &g, &b);
  return 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
}

// Decodes as 24-bit without looking at depth24, so the caller has to check the depth first.
void gpu_display_row_argb(const DisplayInfo* info, int32_t row, uint32_t* out, int32_t count) {
  if (!out || count <= 0) return;
  const int32_t start = (2 * info->display_x) & 0x7FE;
  const auto* bytes = reinterpret_cast<const uint8_t*>(
      gpu_vram_store.pixels + (static_cast<uint32_t>(row + info->display_y) & 0x1FFu) * kVramWidth);
  int32_t n = 0;
  // Start 0 gives 2045 / 3 + 1 = 682 whole pixels. Start 2046 has room for none, but the division
  // truncates towards zero and would yield one, hence the test.
  if (start != 2046) {
    n = std::min((2045 - start) / 3 + 1, count);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* p = bytes + start + 3 * i;
      out[i] = 0xFF000000u | (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
  }
  for (int32_t i = n; i < count; ++i) out[i] = 0xFF000000u;
}
