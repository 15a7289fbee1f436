// The "software" renderer table: drawing state setters, display read-out and the slot list.
#include "gpu/software_raster.h"

#include <algorithm>

#include "gpu/soft/line_raster.h"
#include "gpu/soft/raster_state.h"
#include "gpu/soft/rect_raster.h"
#include "gpu/soft/triangle_raster.h"
#include "gpu/soft/vram_transfer.h"
#include "gpu/soft/wide_cache.h"

// Binds the memory first, then sets the drawing state to its defaults: the whole 1024 x 512 area,
// with inclusive corners, and no blending, masking, texture window or filter. It does not itself
// assign the plain mode or the vertex validity flags.
void sw_init(Vram* vram) {
  sw_bind_vram(vram);
  SoftwareRasterState& st = sw_state;
  st.draw_x0 = 0;
  st.draw_y0 = 0;
  st.draw_x1 = 1023;
  st.draw_y1 = 511;
  st.semi_transparency = 0;
  st.blend_mode = 0;
  st.set_mask = 0;
  st.check_mask = 0;
  st.window_mask_x = st.window_mask_y = st.window_offset_x = st.window_offset_y = 0;
  // Stored in the 5-bit form that sw_set_sprite_tint produces, where an 8-bit 128 becomes 16.
  st.tint_r = st.tint_g = st.tint_b = 16;
  st.raw_texture = 0;
  st.texture_filter = 0;
  st.texture_filter_requested = 0;
}

// The request is kept apart from the filter in force so that plain mode can suppress it and give
// it back later. The return value is the request, while sw_get_texture_filter reports what is in
// force: in plain mode, setting 1 returns 1 and the getter still gives 0.
int sw_set_texture_filter(int mode) {
  sw_state.texture_filter_requested = mode != 0;
  sw_state.texture_filter = sw_state.texture_filter_requested && !sw_state.plain_mode;
  return sw_state.texture_filter_requested;
}

int sw_get_texture_filter() { return sw_state.texture_filter; }

// The mask keeps the mode within 0 to 3, whatever the caller passes.
void sw_set_blend_mode(int semi_transparent, int mode) {
  sw_state.semi_transparency = semi_transparent;
  sw_state.blend_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
  sw_state.set_mask = set_mask;
  sw_state.check_mask = check_mask;
}

// Unpacks four 5-bit fields, from the lowest bits up: x mask, y mask, x offset, y offset. For
// example 0x823 gives 3, 1, 2 and 0. Bits from 20 upwards are ignored, and the fields are stored
// without scaling.
void sw_set_texture_window(uint32_t window) {
  sw_state.window_mask_x = static_cast<uint8_t>(window & 0x1F);
  sw_state.window_mask_y = static_cast<uint8_t>((window >> 5) & 0x1F);
  sw_state.window_offset_x = static_cast<uint8_t>((window >> 10) & 0x1F);
  sw_state.window_offset_y = static_cast<uint8_t>((window >> 15) & 0x1F);
}

// Each channel is cut to 8 bits and then to 5, so 255 becomes 31.
void sw_set_sprite_tint(int r, int g, int b, int raw) {
  sw_state.tint_r = static_cast<uint8_t>((r & 0xFF) >> 3);
  sw_state.tint_g = static_cast<uint8_t>((g & 0xFF) >> 3);
  sw_state.tint_b = static_cast<uint8_t>((b & 0xFF) >> 3);
  sw_state.raw_texture = raw;
}

// The coordinates are stored even when they are not valid; precise_valid alone tells whether they
// may be used, and plain mode holds it at 0.
void sw_set_precise_vertices(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  sw_state.precise_x[0] = x0;
  sw_state.precise_y[0] = y0;
  sw_state.precise_x[1] = x1;
  sw_state.precise_y[1] = y1;
  sw_state.precise_x[2] = x2;
  sw_state.precise_y[2] = y2;
  sw_state.precise_valid = valid && !sw_state.plain_mode;
}

// All three values must be above zero, a test that NaN also fails. The counter goes up for each
// usable triple even in plain mode, where depth_valid, and so the return value, is still 0.
int sw_set_vertex_depths(int valid, float q0, float q1, float q2) {
  sw_state.q[0] = q0;
  sw_state.q[1] = q1;
  sw_state.q[2] = q2;
  const bool usable = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  sw_state.depth_valid = usable && !sw_state.plain_mode;
  if (usable) sw_state.perspective_count += 1;
  return sw_state.depth_valid;
}

// Clamping keeps the inclusive corners inside the video memory. Corners given in reverse order are
// stored that way, not swapped.
void sw_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  sw_state.draw_x0 = std::clamp(x0, 0, 1023);
  sw_state.draw_y0 = std::clamp(y0, 0, 511);
  sw_state.draw_x1 = std::clamp(x1, 0, 1023);
  sw_state.draw_y1 = std::clamp(y1, 0, 511);
}

// A null pointer means that the caller does not want that value. The values returned are the
// clamped ones.
void sw_get_draw_area(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  if (x0) *x0 = sw_state.draw_x0;
  if (y0) *y0 = sw_state.draw_y0;
  if (x1) *x1 = sw_state.draw_x1;
  if (y1) *y1 = sw_state.draw_y1;
}

// The offset is ignored; the rectangle operations use their coordinates as given.
void sw_set_draw_offset(int32_t, int32_t) {}

// Leaving plain mode brings back the requested filter at once, but the precise positions and
// depths stay invalid until their setters are called again.
int sw_set_plain_mode(int on) {
  sw_state.plain_mode = on != 0;
  sw_state.texture_filter = on ? 0 : sw_state.texture_filter_requested;
  if (on) {
    sw_state.precise_valid = 0;
    sw_state.depth_valid = 0;
  }
  return sw_state.texture_filter;
}

int sw_plain_mode() { return sw_state.plain_mode; }

// Converts a native rectangle to 32-bit pixels and returns how many were written, or 0 when there
// is nothing to do. The pitch is in bytes, hence the byte pointer arithmetic.
int sw_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (h <= 0 || w <= 0 || !out || !sw_state.vram) return 0;
  for (int32_t i = 0; i < h; ++i) {
    // Rows wrap at 512 and columns at 1024, so a display that runs over the edge continues on the
    // other side: with x = 1000, j = 24 reads column 0. The shift by 10 multiplies by the
    // 1024-pixel row length.
    const uint16_t* src = sw_state.vram + (((y + i) & 0x1FF) << 10);
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t{i} * pitch);
    for (int32_t j = 0; j < w; ++j) dst[j] = sw_pixel_to_rgb32(src[(x + j) & 0x3FF]);
  }
  return w * h;
}

// Writes w * s by h * s pixels, so the output buffer must be sized for the scale. Without a
// high-resolution copy it falls back to the native read-out and its smaller size, and the returned
// pixel count tells the two apart.
int sw_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  const HiresVram& hv = sw_state.hires;
  if (!hv.pixels || hv.scale <= 1) return sw_render_display(out, pitch, x, y, w, h);
  const int32_t s = hv.scale;
  const int64_t ow = int64_t{w} * s, oh = int64_t{h} * s;
  if (oh <= 0 || ow <= 0 || !out) return 0;
  for (int64_t i = 0; i < oh; ++i) {
    const int64_t row = ((int64_t{y} * s + i) % hv.hires_height + hv.hires_height) % hv.hires_height;
    const uint16_t* src = hv.pixels + row * hv.hires_width;
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + i * pitch);
    for (int64_t j = 0; j < ow; ++j) {
      // The hires width is not assumed to be a power of two, and % keeps the sign of a negative
      // position, so the width is added and the remainder taken again: with a width of 4096, -4
      // becomes 4092. Rows are wrapped the same way.
      const int64_t col = ((int64_t{x} * s + j) % hv.hires_width + hv.hires_width) % hv.hires_width;
      dst[j] = sw_pixel_to_rgb32(src[col]);
    }
  }
  return static_cast<int>(oh * s * w);
}

namespace {

// The entries are matched to the fields of RendererBackend by position, so a change in that
// struct's order must be repeated here. A null entry marks an operation that this renderer does
// not supply.
const RendererBackend kSoftware = {
    "software",
    sw_init,
    sw_set_scale,
    sw_get_scale,
    sw_set_texture_filter,
    sw_get_texture_filter,
    sw_set_blend_mode,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_sprite_tint,
    sw_set_precise_vertices,
    sw_set_vertex_depths,
    nullptr,  // set_dither: this renderer does not dither
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_shaded_triangle,
    sw_draw_textured_triangle,
    sw_draw_textured_shaded_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_scaled_textured_rect,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_poke,
    sw_vram_read,
    sw_vram_write_rect,
    sw_vram_read_rect,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_set_wide_size,
    sw_set_wide_view,
    sw_select_wide_buffer,
    sw_release_wide_buffer,
    sw_clear_wide_rows,
    sw_fill_wide_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_perspective_depths
    nullptr,  // hd_vram_notify
    nullptr,  // hd_upload
};

}  // namespace

// The table is constant and lives as long as the program, so the caller may keep the pointer and
// must not free it.
const RendererBackend* sw_backend_ops() { return &kSoftware; }
