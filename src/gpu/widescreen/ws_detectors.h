// Scene detectors of the GP0 command stream: the sprite coverage grid, the off-screen polygon counter and the
// split-screen detector. They only record; the 2D-screen detector and the local viewport decide.
#pragma once

#include <cstdint>

struct SpriteCoverageGrid {
  uint8_t active, armed;
  uint32_t frame;
  int32_t view_width, height, extra;
  int32_t x0, columns, band_height, bands;
  int32_t rect_count, min_left, max_right;
  uint32_t masks[1024];
};
extern SpriteCoverageGrid ws_grid;

struct WsCoverageResult {
  int32_t frame, rect_count, min_left, max_right, extra;
  int32_t covered, margins_open, coverage_pct, left_pct, right_pct;
  int32_t latch_seen, latched, last_qualifying, latch_frame;
  uint64_t evaluations, qualifying;
};
extern WsCoverageResult ws_coverage;

struct WsOffscreenCounter {
  uint32_t frame, count, prev_count, last_flagged, confirmed;
};
extern WsOffscreenCounter ws_offscreen;

// The coverage step for one drawing command (native-wide, e > 0) and its two operations.
void ws_coverage_step(uint32_t opcode);
void ws_coverage_add(int32_t left, int32_t top, int32_t right, int32_t bottom);
void ws_coverage_evaluate();
// The off-screen step for one untagged polygon.
void ws_offscreen_step(uint32_t opcode);
// The drawing-area command's split-screen detection (left or right half of the display).
void gpu_split_half_detect();
// Grid, coverage result and off-screen counter back to their start (frames as the trackers hold them).
void ws_detectors_reset(uint32_t frame);
