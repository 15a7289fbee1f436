// The rectangle draw operations: native pass, high-resolution pass and wide pass (widened to the whole wide
// surface when a flat rectangle spans the display, stretched about its centre for backdrop classes).
#include "gpu/soft/pixel_pipeline.h"
#include "gpu/soft/rect_raster.h"

namespace {

// Sizes beyond this magnitude would overflow once scaled; such rectangles are not drawn.
constexpr int32_t kMaxExtent = 1 << 24;

// Bounding the position on both sides and the size from above keeps the later products with the
// surface scale inside 32 bits: 2^24 - 1 times 4, for instance, is about 67 million. A size of
// zero passes here and draws nothing, because the fillers return on w <= 0 or h <= 0.
bool in_range(int32_t x, int32_t y, int32_t w, int32_t h) {
  return x > -kMaxExtent && x < kMaxExtent && y > -kMaxExtent && y < kMaxExtent && w < kMaxExtent && h < kMaxExtent;
}

// Must run before the passes of the same draw, since the filtered fillers sample while they draw.
// One box serves all three surfaces because u and v stay in native texels whatever the scale. With
// the filter off the old box is left in place.
void note_uv_box(int32_t u0, int32_t u1, int32_t v0, int32_t v1) {
  if (!sw_state.texture_filter) return;
  sw_rect_uv_axis(u0, u1, &sw_state.uv_box.umin, &sw_state.uv_box.umax);
  sw_rect_uv_axis(v0, v1, &sw_state.uv_box.vmin, &sw_state.uv_box.vmax);
}

}  // namespace

// Only the low 16 bits of colour are used. The three passes are independent, and a surface that is
// not there is skipped.
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (!in_range(x, y, w, h)) return;
  const uint16_t c = static_cast<uint16_t>(colour);
  const int32_t s = sw_state.hires.scale;
  if (sw_state.vram) sw_raster_flat_rect(sw_native_target(), x, y, w, h, c);
  if (sw_state.hires.pixels) sw_raster_flat_rect(sw_hires_target(), x * s, y * s, w * s, h * s, c);
  if (sw_wide.current) {
    const WideStretch stretch = sw_wide_stretch();
    const int32_t shift = sw_wide_shift();
    const int32_t display = sw_wide.wide_width - 2 * sw_wide.margin;
    const RasterTarget target = sw_wide_target();
    const int32_t key = sw_wide.current_key;
    // The key is the native x at which the display starts on the wide surface, so this asks
    // whether the rectangle covers every display column. With a wide width of 426, a margin of 53
    // and key 0, display is 320: x = 0 with w = 320 passes and is filled from 0 to 426, margins
    // included, while w = 319 does not.
    if (display > 0 && x <= key && x + w - key >= display) {
      sw_raster_flat_rect(target, 0, y * s, sw_wide.wide_width * s, h * s, c);
    } else if (stretch.eligible) {
      // Both edges are stretched and the width is taken from their difference. Two rectangles that
      // share an edge therefore still share it afterwards, where a separately scaled width could
      // leave a gap or an overlap from rounding.
      const int32_t left = sw_stretch_x(stretch, x), right = sw_stretch_x(stretch, x + w);
      sw_raster_flat_rect(target, (left + shift) * s, y * s, (right - left) * s, h * s, c);
    } else {
      sw_raster_flat_rect(target, (x + shift) * s, y * s, w * s, h * s, c);
    }
  }
}

void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, uint32_t texpage) {
  if (!in_range(x, y, w, h)) return;
  note_uv_box(u, u + w, v, v + h);
  const int32_t s = sw_state.hires.scale;
  if (sw_state.vram) sw_raster_sprite(sw_native_target(), x, y, w, h, u, v, clut_x, clut_y, texpage);
  if (sw_state.hires.pixels)
    sw_raster_sprite(sw_hires_target(), x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
  if (sw_wide.current) {
    const WideStretch stretch = sw_wide_stretch();
    const int32_t shift = sw_wide_shift();
    const RasterTarget target = sw_wide_target();
    // A stretched sprite no longer has one texel per native pixel, which sw_raster_sprite assumes,
    // so it goes through the scaled filler with u + w and v + h as the exclusive texture ends.
    if (stretch.eligible) {
      const int32_t left = sw_stretch_x(stretch, x), right = sw_stretch_x(stretch, x + w);
      sw_raster_scaled_sprite(target, (left + shift) * s, y * s, (right - left) * s, h * s, u, v, u + w, v + h,
                              clut_x, clut_y, texpage);
    } else {
      sw_raster_sprite(target, (x + shift) * s, y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
    }
  }
}

void sw_draw_scaled_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start, int32_t v_start,
                                  int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y, uint32_t texpage) {
  // Empty sizes are rejected before note_uv_box, so they leave the filter's box unchanged.
  if (w <= 0 || h <= 0 || !in_range(x, y, w, h)) return;
  note_uv_box(u_start, u_end, v_start, v_end);
  const int32_t s = sw_state.hires.scale;
  if (sw_state.vram)
    sw_raster_scaled_sprite(sw_native_target(), x, y, w, h, u_start, v_start, u_end, v_end, clut_x, clut_y, texpage);
  if (sw_state.hires.pixels)
    sw_raster_scaled_sprite(sw_hires_target(), x * s, y * s, w * s, h * s, u_start, v_start, u_end, v_end, clut_x,
                            clut_y, texpage);
  if (sw_wide.current) {
    const WideStretch stretch = sw_wide_stretch();
    const int32_t shift = sw_wide_shift();
    // Without stretching the edges stay at x and x + w, so right - left is w again and one call
    // serves both cases.
    const int32_t left = stretch.eligible ? sw_stretch_x(stretch, x) : x;
    const int32_t right = stretch.eligible ? sw_stretch_x(stretch, x + w) : x + w;
    sw_raster_scaled_sprite(sw_wide_target(), (left + shift) * s, y * s, (right - left) * s, h * s, u_start, v_start,
                            u_end, v_end, clut_x, clut_y, texpage);
  }
}
