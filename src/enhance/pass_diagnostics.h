// What the pass runner and its stereo pairs report to the debug port. Nothing in this build starts the pass
// runner, so its records read zero but the counts of stores the bus refused (no failure, no text) and the
// availability codes are 0. The renderer's side (pass images, admission, stereo stage, dumps, the refuse switch)
// is reached through enhance/gl_pass_ops.h.
#pragma once

#include <cstdint>

#include "enhance/gl_pass_ops.h"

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

// The last guest range a pass executed.
struct PassRangeResult {
  uint32_t reason, pc, start, stop, ra, after;
  uint64_t insns;
};

void render_pass_stats_copy(RenderPassStats* out);
void render_pass_last_failure(RenderPassFailure* out);
void pass_range_result(PassRangeResult* out);
uint32_t render_pass_status();
uint32_t local_view_status();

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
void stereo_stats_snapshot(StereoStats* out);
uint32_t stereo_status();

