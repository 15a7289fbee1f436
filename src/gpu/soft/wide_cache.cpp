/*
 * Finds, allocates, clears and converts wide surfaces, each holding wide_width * scale pixels per
 * row and 512 * scale rows. Drawing-side calls go through sw_wide_buffer_lookup, which allocates a
 * missing surface, while the two conversion calls only look for an existing one. Row length is
 * recomputed from the present width and scale at every use, so surfaces must be freed before
 * either changes. sw_set_wide_size does this for the width; a scale change needs its own
 * sw_wide_free_all.
 */
#include "gpu/soft/wide_cache.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The buffer of key if one exists, without allocating.
uint16_t* find_buffer(int32_t key) {
  if (sw_wide.wide_width <= 0) return nullptr;
  for (int i = 0; i < kWideBufferSlots; ++i)
    if (sw_wide.buffers[i] && sw_wide.keys[i] == key) return sw_wide.buffers[i];
  return nullptr;
}

struct RowSpan {
  int32_t first, last;  // [first, last)
};
// Scales a native row range and clips it to the surface without wrapping. At scale 2, y = -10 and
// h = 30 give [0, 40); a range wholly outside comes back empty, never reversed.
RowSpan wide_rows(int32_t y, int32_t h) {
  const int64_t s = sw_state.hires.scale;
  const int64_t first = std::max<int64_t>(int64_t{y} * s, 0);
  const int64_t last = std::min<int64_t>((int64_t{y} + h) * s, int64_t{kVramHeight} * s);
  return {static_cast<int32_t>(first), static_cast<int32_t>(std::max(last, first))};
}

}  // namespace

void sw_wide_free_all() {
  for (int i = 0; i < kWideBufferSlots; ++i) {
    std::free(sw_wide.buffers[i]);
    sw_wide.buffers[i] = nullptr;
    sw_wide.keys[i] = -1;
  }
  // Cleared as well because it may point into a surface just freed.
  sw_wide.current = nullptr;
}

void sw_set_wide_size(int32_t width, int32_t margin) {
  if (width <= 0) {
    sw_wide_free_all();
    sw_wide.wide_width = 0;
    sw_wide.margin = 0;
    return;
  }
  // An unchanged width keeps the surfaces and their contents, since the margin does not affect
  // their size.
  if (width == sw_wide.wide_width) {
    sw_wide.margin = margin;
    return;
  }
  sw_wide_free_all();
  sw_wide.wide_width = width;
  sw_wide.margin = margin;
}

int sw_set_wide_view(int enabled, int32_t x_shift, int32_t left_inset, int32_t right_inset) {
  if (!enabled) x_shift = left_inset = right_inset = 0;
  sw_wide.view = WideView{enabled, x_shift, left_inset, right_inset};
  return enabled;
}

// The returned pointer is valid until sw_wide_free_all. A new surface starts zeroed, and a failed
// allocation leaves its slot empty for a later attempt.
uint16_t* sw_wide_buffer_lookup(int32_t key) {
  if (sw_wide.wide_width <= 0) return nullptr;
  if (uint16_t* found = find_buffer(key)) return found;
  for (int i = 0; i < kWideBufferSlots; ++i) {
    if (sw_wide.buffers[i]) continue;
    const size_t s = static_cast<size_t>(sw_state.hires.scale);
    const size_t count = static_cast<size_t>(sw_wide.wide_width) * s * kVramHeight * s;
    sw_wide.buffers[i] = static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t)));
    if (!sw_wide.buffers[i]) return nullptr;
    sw_wide.keys[i] = key;
    return sw_wide.buffers[i];
  }
  return nullptr;  // all four slots taken: no eviction
}

// The key is stored even when no surface could be had, so current may be null beside a new
// current_key.
void* sw_select_wide_buffer(int32_t key) {
  sw_wide.current = sw_wide_buffer_lookup(key);
  sw_wide.current_key = key;
  return sw_wide.current;
}

// Only deselects: the surface keeps its slot, key and pixels.
void sw_release_wide_buffer() { sw_wide.current = nullptr; }

// Returns the number of high-resolution rows cleared, 0 if there is no surface or the range is
// clipped away.
int sw_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour) {
  uint16_t* buffer = sw_wide_buffer_lookup(key);
  if (!buffer) return 0;
  const int64_t width = int64_t{sw_wide.wide_width} * sw_state.hires.scale;
  const RowSpan rows = wide_rows(y, h);
  for (int32_t r = rows.first; r < rows.last; ++r)
    std::fill(buffer + r * width, buffer + (r + 1) * width, static_cast<uint16_t>(colour));
  return rows.last - rows.first;
}

void sw_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides) {
  uint16_t* buffer = sw_wide_buffer_lookup(key);
  if (!buffer) return;
  const int64_t s = sw_state.hires.scale;
  const int64_t m = int64_t{sw_wide.margin} * s, width = int64_t{sw_wide.wide_width} * s;
  // Margins that would meet or overlap are not filled: a width of 400 with a margin of 200 returns
  // here.
  if (m <= 0 || 2 * m >= width) return;
  const RowSpan rows = wide_rows(y, h);
  const uint16_t value = static_cast<uint16_t>(colour);
  for (int32_t r = rows.first; r < rows.last; ++r) {
    uint16_t* row = buffer + r * width;
    // Bit 0 of sides selects the left margin and bit 1 the right.
    if (sides & 1) std::fill(row, row + m, value);
    if (sides & 2) std::fill(row + width - m, row + width, value);
  }
}

int sw_render_wide_display(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h) {
  const uint16_t* buffer = find_buffer(key);
  if (!buffer || !out || sw_wide.wide_width <= 0 || h <= 0) return 0;
  const int32_t s = sw_state.hires.scale;
  const int64_t width = int64_t{sw_wide.wide_width} * s;
  const int64_t rows = int64_t{kVramHeight} * s;
  for (int64_t i = 0; i < int64_t{h} * s; ++i) {
    // Rows outside the surface repeat its nearest edge row: at scale 1, y = 500 with h = 20 shows
    // row 511 for the last nine rows.
    const int64_t src_row = std::clamp<int64_t>(int64_t{y} * s + i, 0, rows - 1);
    const uint16_t* src = buffer + src_row * width;
    // The pitch counts bytes, not pixels.
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + i * pitch);
    for (int64_t j = 0; j < width; ++j) dst[j] = sw_pixel_to_rgb32(src[j]);
  }
  return static_cast<int>(width * s * h);
}

int sw_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width_out, int32_t* height_out, int32_t key) {
  const uint16_t* buffer = find_buffer(key);
  if (!buffer || !out || sw_wide.wide_width <= 0) return 0;
  const int64_t s = sw_state.hires.scale;
  const int64_t width = int64_t{sw_wide.wide_width} * s, height = int64_t{kVramHeight} * s;
  // Capacity counts pixels. On this return neither the pixels nor the two size outputs are
  // written.
  if (capacity < width * height) return 0;
  for (int64_t i = 0; i < width * height; ++i) out[i] = sw_pixel_to_rgb32(buffer[i]);
  if (width_out) *width_out = static_cast<int32_t>(width);
  if (height_out) *height_out = static_cast<int32_t>(height);
  return static_cast<int>(width * height);
}

int32_t sw_wide_width() { return sw_wide.wide_width; }
