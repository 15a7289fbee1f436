#include "gpu/soft/line_raster.h"

#include "gpu/soft/pixel_pipeline.h"

namespace {

// Longer lines than this would take minutes to walk; they are not drawn.
constexpr int32_t kMaxCoordinate = 1 << 24;

bool in_range(int32_t v) { return v > -kMaxCoordinate && v < kMaxCoordinate; }

// The untextured write of one block whose top-left is (bx, by), clipped to the target.
void plot_block(const RasterTarget& t, int64_t bx, int64_t by, uint16_t colour) {
  const PixelRules rules = sw_pixel_rules(t);
  for (int32_t k = 0; k < t.scale; ++k) {
    const int64_t r = by + k;
    if (r >= t.height || r < 0 || r < t.clip_y0 || r > t.clip_y1) continue;
    uint16_t* row = t.pixels + r * t.width;
    for (int32_t l = 0; l < t.scale; ++l) {
      const int64_t c = bx + l;
      if (c < 0 || c >= t.width || c < t.clip_x0 || c > t.clip_x1) continue;
      sw_write_untextured(row + c, colour, rules);
    }
  }
}

void plot_point(int32_t x, int32_t y, uint16_t colour) {
  const SoftwareRasterState& st = sw_state;
  if (st.vram && x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= st.draw_x0 && x <= st.draw_x1 &&
      y >= st.draw_y0 && y <= st.draw_y1) {
    const RasterTarget native = sw_native_target();
    const PixelRules rules = sw_pixel_rules(native);
    if (sw_write_untextured(st.vram + (y << 10) + x, colour, rules) && rules.dirty)
      vram_dirty_set_row(static_cast<uint32_t>(y));
  }
  if (st.hires.pixels) sw_hires_plot_block(x, y, colour);
  if (sw_wide.current) sw_wide_plot_block(x, y, colour);
}

template <typename ColourAt>
void walk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, ColourAt colour_at) {
  if (!in_range(x0) || !in_range(y0) || !in_range(x1) || !in_range(y1)) return;
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx - dy;
  int32_t x = x0, y = y0;
  int64_t k = 0;
  for (;;) {
    const bool last = x == x1 && y == y1;
    plot_point(x, y, colour_at(k, last));
    if (last) break;
    const int64_t e2 = 2 * err;
    if (dx >= e2) y += sy;
    if (e2 >= -dy) x += sx;
    if (e2 <= dx) err += dx;
    if (e2 >= -dy) err -= dy;
    ++k;
  }
}

}  // namespace

void sw_hires_plot_block(int32_t x, int32_t y, uint16_t colour) {
  if (!sw_state.hires.pixels) return;
  const RasterTarget t = sw_hires_target();
  plot_block(t, int64_t{x} * t.scale, int64_t{y} * t.scale, colour);
}

void sw_wide_plot_block(int32_t x, int32_t y, uint16_t colour) {
  if (!sw_wide.current) return;
  const RasterTarget t = sw_wide_target();
  plot_block(t, (int64_t{x} + sw_wide_shift()) * t.scale, int64_t{y} * t.scale, colour);
}

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  const uint16_t c = static_cast<uint16_t>(colour);
  walk_line(x0, y0, x1, y1, [c](int64_t, bool) { return c; });
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, uint32_t colour0, int32_t x1, int32_t y1, uint32_t colour1) {
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  int64_t n = dx > dy ? dx : dy;
  if (n == 0) n = 1;
  const int64_t c0[3] = {colour0 & 31, (colour0 >> 5) & 31, (colour0 >> 10) & 31};
  const int64_t d[3] = {int64_t(colour1 & 31) - c0[0], int64_t((colour1 >> 5) & 31) - c0[1],
                        int64_t((colour1 >> 10) & 31) - c0[2]};
  const uint16_t last_colour = static_cast<uint16_t>(colour1 & 0x7FFF);
  walk_line(x0, y0, x1, y1, [&](int64_t k, bool last) -> uint16_t {
    if (last && k > 0) return last_colour;
    int64_t ch[3];
    for (int i = 0; i < 3; ++i) ch[i] = c0[i] + (k * d[i]) / n;
    return static_cast<uint16_t>(ch[0] | (ch[1] << 5) | (ch[2] << 10));
  });
}
