// What the GTE asks of the GPU's widescreen engine.
#pragma once

#include <cstdint>

// Adds n perspective projections to the current frame's count.
void ws_count_gte_projections(uint32_t n);
// Non-zero when the current frame counts as a 2D screen (no widening).
int ws_frame_is_2d();
// Non-zero when precise NCLIP is on and the current frame is widened.
int ws_precise_nclip_active();
