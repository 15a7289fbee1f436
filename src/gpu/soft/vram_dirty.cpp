/*
 * Records which rows were written and answers whether anything changed since the last
 * vram_dirty_clear. Switching tracking on sets every bit and drops the baseline, so vram_dirty_any
 * returns true and vram_dirty_count returns 512 until vram_dirty_clear starts a new baseline.
 * Writers then add bits, and a change of 512 or more rows drops the baseline again.
 */
#include "gpu/soft/vram_dirty.h"

#include <cstdlib>
#include <cstring>

#include "platform/env_switch.h"

VramDirtyRows vram_dirty_rows = {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0};

namespace {
void fill_bits(uint64_t value) {
  for (uint64_t& word : vram_dirty_rows.bits) word = value;
}
}  // namespace

bool vram_dirty_enable(bool on) {
  fill_bits(on ? ~0ull : 0ull);
  vram_dirty_rows.tracking = on ? 1 : 0;
  vram_dirty_rows.baseline_valid = on ? 0 : 1;
  return on;
}

bool vram_dirty_tracking() { return vram_dirty_rows.tracking != 0; }

// Does not test tracking, so callers do that first. Rows wrap at 512: 513 becomes row 1, which is
// bit 1 of word 0.
void vram_dirty_set_row(uint32_t row) {
  row &= 511u;
  vram_dirty_rows.bits[row >> 6] |= 1ull << (row & 63u);
}

void vram_dirty_set_rows(uint32_t first, uint32_t count) {
  if (count == 0 || !vram_dirty_rows.tracking) return;
  if (count >= 512) {
    fill_bits(~0ull);
    vram_dirty_rows.baseline_valid = 0;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) vram_dirty_set_row(first + i);
}

void vram_dirty_set_all() {
  if (!vram_dirty_rows.tracking) return;
  fill_bits(~0ull);
  vram_dirty_rows.baseline_valid = 0;
}

// Width only rules out empty rectangles. A negative y wraps through the cast and the row mask, so
// -1 marks row 511.
void vram_dirty_set_rect(int32_t /*x*/, int32_t y, int32_t width, int32_t height) {
  if (height <= 0 || width <= 0 || !vram_dirty_rows.tracking) return;
  if (height >= 512) {
    fill_bits(~0ull);
    vram_dirty_rows.baseline_valid = 0;
    return;
  }
  for (int32_t i = 0; i < height; ++i) vram_dirty_set_row(static_cast<uint32_t>(y + i));
}

void vram_dirty_clear() {
  if (!vram_dirty_rows.tracking) return;
  fill_bits(0);
  vram_dirty_rows.baseline_valid = 1;
}

bool vram_dirty_any() {
  if (!vram_dirty_rows.tracking) return true;
  if (!vram_dirty_rows.baseline_valid) return true;
  for (uint64_t word : vram_dirty_rows.bits)
    if (word) return true;
  return false;
}

int vram_dirty_count() {
  if (!vram_dirty_rows.tracking || !vram_dirty_rows.baseline_valid) return 512;
  int n = 0;
  for (uint64_t word : vram_dirty_rows.bits) n += __builtin_popcountll(word);
  return n;
}

const uint64_t* vram_dirty_bitmap() { return vram_dirty_rows.bits; }

bool vram_dirty_verify_enabled() {
  // Read once, at the first call; later changes to the environment are not seen.
  static const bool on = env_set_not_zero("PSX_NET_VRAM_DIRTY_VERIFY");
  return on;
}
