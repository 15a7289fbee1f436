/*
 * Holds the drawing state and wide-surface cache shared by the software rasteriser, and derives
 * drawing targets from them. The target functions return a snapshot of pointer, size, scale and
 * inclusive clip edges, so one must be taken again after the scale, drawing area or binding
 * changes. The backdrop stretch and fixed-point rounding helpers also live here.
 */
#include "gpu/soft/raster_state.h"

#include <cstdlib>

#include "gpu/backdrop_stretch.h"
#include "gpu/soft/wide_cache.h"
#include "gpu/widescreen/ws_tags.h"

SoftwareRasterState sw_state = {
    nullptr, 0, 0, 1023, 511, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 0, 0, 0, {nullptr, 1, 1024, 512},
    0,       0, 0, {0, 0, 0}, {0, 0, 0}, {0.0f, 0.0f, 0.0f}, 0, {0, 255, 0, 255}};

WideBufferCache sw_wide = {nullptr, 0, 0, 0, {0, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, {-1, -1, -1, -1}};

RasterTarget sw_native_target() {
  return RasterTarget{sw_state.vram, kVramWidth,      kVramHeight,     1,
                      sw_state.draw_x0, sw_state.draw_y0, sw_state.draw_x1, sw_state.draw_y1};
}

RasterTarget sw_hires_target() {
  const int32_t s = sw_state.hires.scale;
  // The last native column covers its whole block, hence the added s - 1: draw_x1 319 at scale 2
  // ends at 639.
  return RasterTarget{sw_state.hires.pixels,
                      sw_state.hires.hires_width,
                      sw_state.hires.hires_height,
                      s,
                      sw_state.draw_x0 * s,
                      sw_state.draw_y0 * s,
                      sw_state.draw_x1 * s + s - 1,
                      sw_state.draw_y1 * s + s - 1};
}

RasterTarget sw_wide_target() {
  const int32_t s = sw_state.hires.scale;
  // Horizontally the view's insets set the clip, not the drawing area; rows still follow draw_y0
  // and draw_y1.
  return RasterTarget{sw_wide.current,
                      sw_wide.wide_width * s,
                      kVramHeight * s,
                      s,
                      sw_wide.view.left_inset * s,
                      sw_state.draw_y0 * s,
                      (sw_wide.wide_width - sw_wide.view.right_inset) * s - 1,
                      sw_state.draw_y1 * s + s - 1};
}

int32_t sw_scale_precise(int32_t p, int32_t scale) {
  int64_t product = static_cast<int64_t>(scale) * p;
  // Rounds a 16.16 product to the nearest integer, halves away from zero. Negatives are rounded as
  // positives and negated to stay symmetric: at scale 1, 0x18000 gives 2 and -0x18000 gives -2.
  if (product >= 0) return static_cast<int32_t>((product + 0x8000) >> 16);
  return static_cast<int32_t>(-((0x8000 - product) >> 16));
}

WideStretch sw_wide_stretch() {
  WideStretch stretch{false, 1.0f, 0.0f};
  if (!backdrop_stretch_enabled || sw_wide.wide_width <= 0) return stretch;
  if (ws_draw_class() == 0) return stretch;
  int32_t display = sw_wide.wide_width - 2 * sw_wide.margin;
  if (display <= 0) return stretch;
  stretch.eligible = true;
  // Without a set percentage the display width is stretched to fill the surface: width 426 with
  // margin 53 leaves 320, a factor of 1.33125.
  stretch.factor = backdrop_stretch_percent > 0 ? static_cast<float>(backdrop_stretch_percent) / 100.0f
                                                : static_cast<float>(sw_wide.wide_width) / static_cast<float>(display);
  stretch.centre = static_cast<float>(sw_wide.current_key) + static_cast<float>(display) * 0.5f;
  return stretch;
}

int32_t sw_stretch_x(const WideStretch& stretch, int32_t x) {
  // Scales about the centre; the signed half makes the truncating cast round to nearest. With
  // centre 160 and factor 1.25, x 0 moves to -40. The ineligible default, factor 1 and centre 0,
  // leaves x in place.
  float value = (static_cast<float>(x) - stretch.centre) * stretch.factor + stretch.centre;
  float half = value < 0.0f ? -0.5f : 0.5f;
  return static_cast<int32_t>(value + half);
}

void sw_bind_vram(Vram* vram) { sw_state.vram = vram ? vram->pixels : nullptr; }



int sw_set_scale(int scale) {
  // The old picture is discarded, not rescaled, even when the scale is unchanged. Wide targets
  // take their size from the same scale, so their cache is cleared before it changes.
  std::free(sw_state.hires.pixels);
  sw_state.hires.pixels = nullptr;
  sw_wide_free_all();
  if (scale < 2) scale = 1;
  if (scale > 4) scale = 4;
  sw_state.hires.scale = scale;
  sw_state.hires.hires_width = kVramWidth * scale;
  sw_state.hires.hires_height = kVramHeight * scale;
  if (scale >= 2) {
    size_t count = static_cast<size_t>(sw_state.hires.hires_width) * static_cast<size_t>(sw_state.hires.hires_height);
    sw_state.hires.pixels = static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t)));
    // On a failed allocation the state returns to scale 1 with no high-resolution surface, so
    // callers must use the returned scale, not the one they asked for.
    if (!sw_state.hires.pixels) {
      sw_state.hires.scale = 1;
      sw_state.hires.hires_width = kVramWidth;
      sw_state.hires.hires_height = kVramHeight;
    }
  }
  return sw_state.hires.scale;
}

int sw_get_scale() { return sw_state.hires.scale; }
