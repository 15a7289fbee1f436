/*
 * Walks flat and shaded lines at native resolution and hands each point to plot_point, which
 * writes it to video memory and then to the high-resolution and wide surfaces when they exist. The
 * two block functions scale a native point up and clip it against their own target. Writes follow
 * the mask and blend rules held in sw_state.
 */
#include "gpu/soft/line_raster.h"

#include "gpu/line_walk.h"
#include "gpu/soft/pixel_pipeline.h"

namespace {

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
    // The row is marked only when the mask test let the pixel through.
    if (sw_write_untextured(st.vram + (y << 10) + x, colour, rules) && rules.dirty)
      vram_dirty_set_row(static_cast<uint32_t>(y));
  }
  // These copies sit outside the native clip test because they clip for themselves. The wide
  // target has its own horizontal limits, so a point left or right of the native drawing area may
  // still land there.
  if (st.hires.pixels) sw_hires_plot_block(x, y, colour);
  if (sw_wide.current) sw_wide_plot_block(x, y, colour);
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
  // The shift is in native pixels, so it is added before scaling: at scale 2 with a shift of 50, x
  // 10 starts at column 120.
  plot_block(t, (int64_t{x} + sw_wide_shift()) * t.scale, int64_t{y} * t.scale, colour);
}

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  const uint16_t c = static_cast<uint16_t>(colour);
  line_walk(x0, y0, x1, y1, [c](int32_t x, int32_t y, int64_t, bool) { plot_point(x, y, c); });
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, uint32_t colour0, int32_t x1, int32_t y1, uint32_t colour1) {
  const LineShade shade = line_shade(x0, y0, colour0, x1, y1, colour1);
  line_walk(x0, y0, x1, y1, [&shade](int32_t x, int32_t y, int64_t k, bool last) {
    plot_point(x, y, line_shade_at(shade, k, last));
  });
}
