// What the GTE asks of the widescreen engine, which lives in the GPU above it: whether the current frame counts
// as a 2D screen, by how much it is widened, and the count of perspective projections that the engine's
// 2D-screen detector reads. The precise-NCLIP switch is data here, so an NCLIP outside a widened game tests one
// word before it asks anything; the engine writes it and fills the slots at start-up (gpu_install_faces).
// Unfilled, no frame is a 2D screen, none is widened and no projection is counted.
#pragma once

#include <cstdint>

struct FrameWidening {
  // Precise NCLIP as start-up switched it (0 or 1): the exact winding is worked out only in a widened frame.
  int32_t precise_nclip;
  // Non-zero when the current frame counts as a 2D screen (no widening).
  int (*frame_is_2d)();
  // Pixels by which the current frame is widened on each side (0 when not widened).
  int (*extra_per_side)();
  // Adds n perspective projections to the current frame's count.
  void (*count_projections)(uint32_t n);
};
extern FrameWidening frame_widening;

inline int gte_frame_is_2d() { return frame_widening.frame_is_2d(); }
// Non-zero when precise NCLIP is on and the current frame is widened.
inline int gte_precise_nclip_active() {
  return frame_widening.precise_nclip != 0 && frame_widening.extra_per_side() > 0 ? 1 : 0;
}
inline void gte_count_projections(uint32_t n) { frame_widening.count_projections(n); }
