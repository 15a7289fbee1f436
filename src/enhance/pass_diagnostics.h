// What render passes, stereo pairs and the VR layer report to the debug port, and the switches it sets. Nothing
// in this build starts the pass runner or a VR session, so every pass and stereo record reads zero but the counts
// of stores the bus refused (no failure, no text), the availability codes are 0 (unavailable), the VR runtime
// (enhance/vr_runtime.h) is not compiled in and refuses to be enabled, and the dump requests are only kept.
#pragma once

#include <cstdint>

#include "enhance/vr_runtime.h"

// The pass runner's statistics; dropped device work by kind: SPU, CD-ROM, timer, DMA, GPU, other.
struct RenderPassStats {
  uint64_t plans, planned, wanted, refused, passes, aborted, discarded, watchdog, vram_leaks, nesting_repairs;
  uint64_t device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t verify_checks, verify_mismatch, dropped[6];
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled;
  uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused, spans, span_failures;
  uint64_t local_views, local_attempts;
  const char* abort_detail;  // null: none
};

// The last refused or failed pass, its OpenGL side included (reason null: none recorded).
struct RenderPassFailure {
  const char* reason;
  uint64_t attempt, plan, guest_cycle;
  uint32_t status, alpha_q16, struct_size;
  uint16_t x, y, w, h;
  const char* gl_reason;
  const char* resource;
  uint32_t gl_status, fbo_status, gl_error_before, gl_error;
  int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide, requested_w,
      requested_h, capture_w, capture_h, gen_x, gen_y, gen_w, gen_h;
};

// The presentation of pass images.
struct PassDiag {
  uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us, frame_images,
      late_presents, cost_rewarms;
};

// The admission of passes against the frame's time budget.
struct PassCostStats {
  uint64_t plans, frame, zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted, planned;
};

// The last guest range a pass executed.
struct PassRangeResult {
  uint32_t reason, pc, start, stop, ra, after;
  uint64_t insns;
};

void render_pass_stats_copy(RenderPassStats* out);
void render_pass_last_failure(RenderPassFailure* out);
void pass_diag(PassDiag* out);
void pass_cost_stats(PassCostStats* out);
void pass_range_result(PassRangeResult* out);
uint64_t pass_journaled();
// The image textures of the three pools and their bytes (count x width x height x 4 each).
uint32_t pass_image_textures(uint64_t* bytes);
uint64_t pass_backups_reused();
uint32_t render_pass_status();
uint32_t local_view_status();
// Nonzero: every pass plan is refused.
void pass_force_refuse(int32_t on);
// Dumps of the next `count` pass images to `path`; a count of 0 or less, or an empty path, disarms.
void pass_dump_arm(const char* path, int32_t count);

struct StereoCaptureRecord {
  uint64_t pair_id, guest_cycle;
  uint32_t width, height;
  int32_t view_offset[2][3];
};
struct StereoStats {
  uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle, eye_cycles[2], eye_hashes[2];
  int32_t eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye;
  const char* last_failure;
  uint64_t last_failed_attempt, retained_pair_id;
  int32_t last_failed_eye;
  const char* last_failed_reason;
};
// The pair published for presentation.
struct StereoDiag {
  uint32_t valid;
  uint64_t pair_id, guest_cycle;
  uint32_t width, height, staged_mask, mode;
  uint64_t presents;
};
// Up to `capacity` capture records; the number copied.
int32_t stereo_capture_records(StereoCaptureRecord* out, int32_t capacity);
void stereo_stats_snapshot(StereoStats* out);
void stereo_diag(StereoDiag* out);
uint32_t stereo_status();
// Dumps of the next `count` stereo pairs to `path`; clears the capture records.
void stereo_dump_arm(const char* path, int32_t count);

