// Which rows of the video memory changed: one bit per row, for the save-state writer's partial copies.
// Tracking starts off; while it is off every row counts as changed.
#pragma once

#include <cstdint>

#include "gpu/gpu_ports.h"

struct VramDirtyRows {
  uint64_t bits[8];       // row r is bit (r % 64) of word (r / 64)
  int32_t tracking;       // tracking on
  uint8_t baseline_valid; // the bits count changes since a complete baseline
};

extern VramDirtyRows vram_dirty_rows;

void vram_dirty_set_row(uint32_t row);
void vram_dirty_set_rows(uint32_t first, uint32_t count);
void vram_dirty_set_all();
void vram_dirty_set_rect(int32_t x, int32_t y, int32_t width, int32_t height);
bool vram_dirty_any();
// The queries (tracking, count, bitmap, clear, verify) are the GPU's ports (gpu/gpu_ports.h).

// Sets a row's bit when tracking is on (the per-pixel writers' form).
inline void vram_dirty_note_row(int32_t row) {
  if (vram_dirty_rows.tracking) vram_dirty_set_row(static_cast<uint32_t>(row));
}
