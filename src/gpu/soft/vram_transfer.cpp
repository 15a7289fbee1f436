/*
 * Writes and reads rectangles of the bound video memory, keeping two other records in step with
 * it. Each writer also marks the rows it touched in the dirty bitmap and, when a high-resolution
 * copy exists, updates the matching scale x scale blocks there. Only sw_copy_rect applies the mask
 * settings; fills, pokes and uploads store their values unchanged. Reads come from the native
 * pixels alone. Without bound memory, writers do nothing and sw_vram_read returns 0.
 */
#include "gpu/soft/vram_transfer.h"

#include <algorithm>
#include <cstring>

#include "gpu/soft/raster_state.h"
#include "gpu/soft/vram_dirty.h"

namespace {

// Sets the s x s block of native pixel (x, y) (already wrapped) in the high-resolution copy.
void hires_block_set(int32_t x, int32_t y, uint16_t value) {
  // At scale 2, native pixel (3, 5) covers columns 6 and 7 of rows 10 and 11.
  const HiresVram& h = sw_state.hires;
  for (int32_t k = 0; k < h.scale; ++k) {
    uint16_t* row = h.pixels + static_cast<int64_t>((y * h.scale + k) % h.hires_height) * h.hires_width;
    for (int32_t l = 0; l < h.scale; ++l) row[(x * h.scale + l) % h.hires_width] = value;
  }
}

// One source row of a copy, and its high-resolution rows, read before anything of the row is written.
uint16_t copy_stage[kVramWidth];
// Holds scale rows of w * scale pixels, which fits a full 1024-pixel row up to scale 4; a larger
// scale needs a larger array.
uint16_t copy_hires_stage[kVramWidth * 4 * 4];

}  // namespace

void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  uint16_t* vram = sw_state.vram;
  if (!vram || w <= 0 || h <= 0) return;
  const uint16_t value = static_cast<uint16_t>(colour);
  // Wider or taller fills only write the same pixels again.
  const int32_t cw = std::min(w, kVramWidth), ch = std::min(h, kVramHeight);
  const int32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
  for (int32_t i = 0; i < ch; ++i) {
    uint16_t* row = vram + (((y0 + i) & 0x1FF) << 10);
    // A span crossing the right edge is filled in two parts: x0 = 1000 with cw = 100 fills columns
    // 1000 to 1023, then 0 to 75 of the same row.
    if (x0 + cw <= kVramWidth) {
      std::fill(row + x0, row + x0 + cw, value);
    } else {
      std::fill(row + x0, row + kVramWidth, value);
      std::fill(row, row + (x0 + cw - kVramWidth), value);
    }
  }
  // Passes the unclamped h, so a height of 512 or more takes the path that marks everything and
  // drops the baseline.
  vram_dirty_set_rect(x0, y0, w, h);
  const HiresVram& hv = sw_state.hires;
  if (hv.pixels) {
    const int32_t s = hv.scale;
    const int32_t hw = std::min(cw * s, hv.hires_width), hh = std::min(ch * s, hv.hires_height);
    for (int32_t i = 0; i < hh; ++i) {
      uint16_t* row = hv.pixels + static_cast<int64_t>((y0 * s + i) % hv.hires_height) * hv.hires_width;
      const int32_t c0 = x0 * s;
      if (c0 + hw <= hv.hires_width) {
        std::fill(row + c0, row + c0 + hw, value);
      } else {
        std::fill(row + c0, row + hv.hires_width, value);
        std::fill(row, row + (c0 + hw - hv.hires_width), value);
      }
    }
  }
}

// Works row by row from the top, staging each source row before writing it. Horizontal overlap is
// therefore harmless, but vertical overlap is visible: copying from row 0 to row 1 with h = 2 puts
// row 0 into row 1, then that new row 1 into row 2. Height is not clamped, so rows past 512 wrap
// and are copied again.
void sw_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  uint16_t* vram = sw_state.vram;
  if (!vram || w <= 0 || h <= 0) return;
  w = std::min(w, kVramWidth);  // one staged row holds at most 1024 pixels
  const HiresVram& hv = sw_state.hires;
  const int32_t s = hv.scale;
  const bool hires = hv.pixels != nullptr;
  const uint16_t mask_or = sw_state.set_mask ? 0x8000 : 0;
  const bool check = sw_state.check_mask != 0;
  for (int32_t i = 0; i < h; ++i) {
    const int32_t src_row = (src_y + i) & 0x1FF, dst_row = (dst_y + i) & 0x1FF;
    const uint16_t* src = vram + (src_row << 10);
    for (int32_t j = 0; j < w; ++j) copy_stage[j] = src[(src_x + j) & 0x3FF];
    // The high-resolution pixels are staged too, so the copy keeps their finer detail instead of
    // enlarging native pixels.
    if (hires) {
      for (int32_t k = 0; k < s; ++k) {
        const uint16_t* hrow = hv.pixels + static_cast<int64_t>((src_row * s + k) % hv.hires_height) * hv.hires_width;
        uint16_t* stage = copy_hires_stage + static_cast<int64_t>(k) * w * s;
        for (int32_t j = 0; j < w; ++j)
          for (int32_t l = 0; l < s; ++l) stage[j * s + l] = hrow[(((src_x + j) & 0x3FF) * s + l) % hv.hires_width];
      }
    }
    uint16_t* dst = vram + (dst_row << 10);
    for (int32_t j = 0; j < w; ++j) {
      const int32_t c = (dst_x + j) & 0x3FF;
      // The native destination pixel decides for its whole high-resolution block. As w is at most
      // 1024, a row visits no column twice, so a mask bit set here cannot block a later pixel of
      // the same row.
      if (check && (dst[c] & 0x8000)) continue;
      dst[c] = static_cast<uint16_t>(copy_stage[j] | mask_or);
      if (hires) {
        for (int32_t k = 0; k < s; ++k) {
          uint16_t* hrow = hv.pixels + static_cast<int64_t>((dst_row * s + k) % hv.hires_height) * hv.hires_width;
          const uint16_t* stage = copy_hires_stage + static_cast<int64_t>(k) * w * s + j * s;
          for (int32_t l = 0; l < s; ++l) hrow[(c * s + l) % hv.hires_width] = static_cast<uint16_t>(stage[l] | mask_or);
        }
      }
    }
    // Marked even if the mask check skipped every pixel of the row.
    vram_dirty_note_row(dst_row);
  }
}

void sw_poke(int32_t x, int32_t y, uint16_t value) {
  if (!sw_state.vram) return;
  x &= 0x3FF;
  y &= 0x1FF;
  sw_state.vram[(y << 10) + x] = value;
  vram_dirty_note_row(y);
  if (sw_state.hires.pixels) hires_block_set(x, y, value);
}

uint16_t sw_vram_read(int32_t x, int32_t y) {
  if (!sw_state.vram) return 0;
  return sw_state.vram[((y & 0x1FF) << 10) + (x & 0x3FF)];
}

// Takes tightly packed source rows, w pixels apart. There are three paths: a whole-memory copy, a
// row-wise copy when nothing wraps and no high-resolution copy exists, and otherwise a pixel loop
// that wraps both coordinates.
void sw_vram_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
  uint16_t* vram = sw_state.vram;
  if (h <= 0 || w <= 0 || !pixels || !vram) return;
  const HiresVram& hv = sw_state.hires;
  if (x == 0 && y == 0 && w == kVramWidth && h == kVramHeight) {
    std::memcpy(vram, pixels, sizeof(uint16_t) * kVramWidth * kVramHeight);
    vram_dirty_set_all();
    if (hv.pixels) {
      const int32_t s = hv.scale;
      for (int32_t r = 0; r < hv.hires_height; ++r) {
        // Each native row feeds s consecutive high-resolution rows: at s = 2, rows 4 and 5 both
        // come from native row 2.
        const uint16_t* src = vram + ((r / s) << 10);
        uint16_t* dst = hv.pixels + static_cast<int64_t>(r) * hv.hires_width;
        for (int32_t c = 0; c < kVramWidth; ++c)
          for (int32_t l = 0; l < s; ++l) dst[c * s + l] = src[c];
      }
    }
    return;
  }
  const int32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
  // The row copy does not update the high-resolution pixels, so it is taken only when there are
  // none.
  if (y0 + h <= kVramHeight && x0 + w <= kVramWidth && !hv.pixels) {
    for (int32_t j = 0; j < h; ++j)
      std::memcpy(vram + ((y0 + j) << 10) + x0, pixels + static_cast<int64_t>(j) * w, sizeof(uint16_t) * w);
    vram_dirty_set_rect(x0, y0, w, h);
    return;
  }
  for (int32_t j = 0; j < h; ++j) {
    const int32_t row = (y + j) & 0x1FF;
    const uint16_t* src = pixels + static_cast<int64_t>(j) * w;
    for (int32_t k = 0; k < w; ++k) {
      const int32_t col = (x + k) & 0x3FF;
      vram[(row << 10) + col] = src[k];
      if (hv.pixels) hires_block_set(col, row, src[k]);
    }
    vram_dirty_note_row(row);
  }
}

// The caller's buffer must hold w * h pixels, packed without gaps. The last loop handles
// rectangles that wrap; the two earlier paths give the same layout with block copies.
void sw_vram_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  const uint16_t* vram = sw_state.vram;
  if (h <= 0 || w <= 0 || !out || !vram) return;
  if (x == 0 && y == 0 && w == kVramWidth && h == kVramHeight) {
    std::memcpy(out, vram, sizeof(uint16_t) * kVramWidth * kVramHeight);
    return;
  }
  const int32_t x0 = x & 0x3FF, y0 = y & 0x1FF;
  if (y0 + h <= kVramHeight && x0 + w <= kVramWidth) {
    for (int32_t j = 0; j < h; ++j)
      std::memcpy(out + static_cast<int64_t>(j) * w, vram + ((y0 + j) << 10) + x0, sizeof(uint16_t) * w);
    return;
  }
  for (int32_t j = 0; j < h; ++j)
    for (int32_t k = 0; k < w; ++k)
      out[static_cast<int64_t>(j) * w + k] = vram[(((y + j) & 0x1FF) << 10) + ((x + k) & 0x3FF)];
}
