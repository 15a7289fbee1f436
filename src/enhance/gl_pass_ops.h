// What the enhancements and the debug port reach of the OpenGL renderer's render-pass, stereo and VR services:
// one record of operations that the renderer fills when it starts (gl_renderer_init). Unfilled (no OpenGL
// renderer), every availability answer is 1 (the renderer cannot run passes), every open, publish and plan is
// refused, the diagnostics read zero, switching VR and recentring go to the VR runtime directly and every other
// VR operation refuses (0).
#pragma once

#include <cstdint>

#include "core/render_pass_guard.h"
#include "enhance/vr_runtime.h"

// Why the renderer refused or failed the last pass open (cleared at every open).
struct PassGlDiag {
  const char* reason;    // the step that refused (null: none)
  const char* resource;  // the GL object being made (null: none)
  int32_t status;        // availability code at the open
  uint32_t fbo_status, gl_error_before, gl_error;
  int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide, requested_w,
      requested_h, capture_w, capture_h;
  int32_t generation_rect[4];  // x, y, w, h of the slot's source
};
static_assert(sizeof(PassGlDiag) == 104);

// The presentation of pass images.
struct PassPresentStats {
  uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us, frame_images,
      late_presents, cost_rewarms;
};
static_assert(sizeof(PassPresentStats) == 80);

// The admission of the last plan against the frame's time budget.
struct PassCostStats {
  uint64_t plans, frame, zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted, planned;
};
static_assert(sizeof(PassCostStats) == 96);

// The stereo pair published for presentation (and the stage being filled).
struct StereoDiag {
  uint64_t pair_id, guest_cycle, presents;
  int32_t valid, staged_mask, mode, width, height;
};
static_assert(sizeof(StereoDiag) == 48);

// One dumped stereo pair.
struct StereoCaptureRecord {
  uint64_t pair_id, guest_cycle;
  int32_t width, height;
  int32_t view_offset[2][3];  // each eye's GTE camera translation
};
static_assert(sizeof(StereoCaptureRecord) == 48);

// Availability codes: 0 available, 1 the renderer cannot run passes now, 2 it refuses them, 6 not at this moment.
struct GlPassOps {
  // 0 until the renderer filled the record.
  int32_t filled;

  // Availability of an extra frame, a stereo eye and a local view; the refuse switch (returns it).
  int32_t (*pass_unavailable)();
  int32_t (*stereo_unavailable)();
  int32_t (*local_view_unavailable)();
  int32_t (*pass_force_refuse)(int32_t on);

  // Planning: the Q16 instants inside the next `frames` guest frames (starting `offset` vertical blanks on) at
  // which extra frames fit the time budget, at most `capacity`; `found` gets the host refreshes found.
  uint32_t (*pass_plan)(uint32_t frames, uint32_t offset, uint32_t* times, uint32_t capacity, uint32_t* found);
  // A finished extra-frame pass took `ticks` of the host clock.
  void (*pass_note_cost)(uint64_t ticks);
  void (*pass_cost_stats)(PassCostStats* out);

  // Opening and closing a pass over the VRAM rectangle (1x pixels). `open_gen` starts a new image generation
  // spanning `frames` vertical blanks; `reuse` keeps the backups of the last pass of the same rectangle.
  bool (*pass_begin)(int32_t x, int32_t y, int32_t w, int32_t h, bool open_gen, uint32_t frames, bool reuse);
  bool (*local_view_begin)(int32_t x, int32_t y, int32_t w, int32_t h);
  bool (*stereo_begin)(int32_t x, int32_t y, int32_t w, int32_t h, bool reuse);
  // Keeping with a nonzero Q16 instant adds the pass picture to the open generation; VRAM is always put back.
  void (*pass_end)(uint32_t alpha_q16, bool keep);
  bool (*local_view_end)(bool keep);
  bool (*stereo_end)(int32_t eye, bool keep);

  // Stereo stage and publishing.
  void (*stereo_stage_reset)();
  void (*stereo_reset)();
  bool (*stereo_set_presentation)(uint32_t mode);
  bool (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
  void (*stereo_diag)(StereoDiag* out);
  // Dumps of the next `count` pairs (at most 100) into `directory`; clears the capture records.
  void (*stereo_dump_arm)(const char* directory, int32_t count);
  int32_t (*stereo_capture_records)(StereoCaptureRecord* out, int32_t max);

  // Presenting pass images: the presents that fell due, and one present at a host-clock instant.
  void (*pass_service_presents)();
  bool (*pass_present_frame)(uint64_t time);

  // Diagnostics and switches.
  void (*pass_begin_diag)(PassGlDiag* out);
  void (*pass_diag)(PassPresentStats* out);
  uint64_t (*pass_leaks)();
  bool (*pass_verify_vram)();
  uint64_t (*pass_journaled)();
  uint64_t (*pass_backups_reused)();
  // The image textures of the three generation slots and their bytes (width x height x 4 each).
  uint32_t (*pass_image_textures)(uint64_t* bytes);
  int32_t (*pass_set_flip_shown)(int32_t on);
  // Dumps of the next `count` promoted generations into `directory`; returns the armed count.
  int32_t (*pass_dump_arm)(const char* directory, int32_t count);

  // The VR hooks: switching VR on and off, recentring, the flat quad, the native-surface quad mode, the stereo
  // frame loop (begin, views, input, hands, end with the published pair's submission).
  int32_t (*openxr_enable)(int32_t on);
  uint64_t (*openxr_recenter)();
  int32_t (*openxr_quad)();
  int32_t (*openxr_native_surface)(double distance_m, double width_m, double units_per_meter);
  int32_t (*openxr_begin)(uint32_t width, uint32_t height, double units_per_meter);
  int32_t (*openxr_view)();
  int32_t (*openxr_input)(XrInputState* out);
  int32_t (*openxr_hands)(XrHandsState* out);
  int32_t (*openxr_end)(int32_t submit);
};

// Without a renderer there is no context to take: refused while a pass runs or the runtime has a frame open.
inline int32_t gl_pass_direct_enable(int32_t on) {
  XrStatus status{};
  xr_get_status(&status);
  if (render_pass_active || status.frame_open != 0) return 0;
  return xr_set_enabled(on);
}
inline uint64_t gl_pass_direct_recenter() { return xr_recenter_space(); }
inline int32_t gl_pass_refuse() { return 0; }
inline int32_t gl_pass_cannot() { return 1; }
inline int32_t gl_pass_refuse_flag(int32_t on) { return on != 0 ? 1 : 0; }
inline uint32_t gl_pass_refuse_plan(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t* found) {
  if (found != nullptr) *found = 0;
  return 0;
}
inline void gl_pass_ignore_ticks(uint64_t) {}
inline void gl_pass_zero_cost(PassCostStats* out) { *out = PassCostStats{}; }
inline bool gl_pass_refuse_begin(int32_t, int32_t, int32_t, int32_t, bool, uint32_t, bool) { return false; }
inline bool gl_pass_refuse_local_begin(int32_t, int32_t, int32_t, int32_t) { return false; }
inline bool gl_pass_refuse_stereo_begin(int32_t, int32_t, int32_t, int32_t, bool) { return false; }
inline void gl_pass_ignore_end(uint32_t, bool) {}
// Nothing is open: a close answers the inverse of keep.
inline bool gl_pass_nothing_open(bool keep) { return !keep; }
inline bool gl_pass_nothing_open_eye(int32_t, bool keep) { return !keep; }
inline void gl_pass_nothing() {}
inline bool gl_pass_refuse_mode(uint32_t) { return false; }
inline bool gl_pass_refuse_publish(uint64_t, uint64_t, const int32_t[2][3]) { return false; }
inline void gl_pass_zero_stereo(StereoDiag* out) { *out = StereoDiag{}; }
inline void gl_pass_ignore_stereo_dump(const char*, int32_t) {}
inline int32_t gl_pass_no_records(StereoCaptureRecord*, int32_t) { return 0; }
inline bool gl_pass_refuse_present(uint64_t) { return false; }
inline void gl_pass_zero_begin_diag(PassGlDiag* out) { *out = PassGlDiag{}; }
inline void gl_pass_zero_present(PassPresentStats* out) { *out = PassPresentStats{}; }
inline uint64_t gl_pass_zero_count() { return 0; }
// No pass ran, so nothing can differ.
inline bool gl_pass_verified() { return true; }
inline uint32_t gl_pass_no_textures(uint64_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  return 0;
}
inline int32_t gl_pass_refuse_dump(const char*, int32_t) { return 0; }
inline int32_t gl_pass_refuse_surface(double, double, double) { return 0; }
inline int32_t gl_pass_refuse_xr_begin(uint32_t, uint32_t, double) { return 0; }
inline int32_t gl_pass_refuse_input(XrInputState*) { return 0; }
inline int32_t gl_pass_refuse_hands(XrHandsState*) { return 0; }
inline int32_t gl_pass_refuse_end(int32_t) { return 0; }

inline constexpr GlPassOps gl_pass_ops_unfilled = {
    .filled = 0,
    .pass_unavailable = gl_pass_cannot,
    .stereo_unavailable = gl_pass_cannot,
    .local_view_unavailable = gl_pass_cannot,
    .pass_force_refuse = gl_pass_refuse_flag,
    .pass_plan = gl_pass_refuse_plan,
    .pass_note_cost = gl_pass_ignore_ticks,
    .pass_cost_stats = gl_pass_zero_cost,
    .pass_begin = gl_pass_refuse_begin,
    .local_view_begin = gl_pass_refuse_local_begin,
    .stereo_begin = gl_pass_refuse_stereo_begin,
    .pass_end = gl_pass_ignore_end,
    .local_view_end = gl_pass_nothing_open,
    .stereo_end = gl_pass_nothing_open_eye,
    .stereo_stage_reset = gl_pass_nothing,
    .stereo_reset = gl_pass_nothing,
    .stereo_set_presentation = gl_pass_refuse_mode,
    .stereo_publish = gl_pass_refuse_publish,
    .stereo_diag = gl_pass_zero_stereo,
    .stereo_dump_arm = gl_pass_ignore_stereo_dump,
    .stereo_capture_records = gl_pass_no_records,
    .pass_service_presents = gl_pass_nothing,
    .pass_present_frame = gl_pass_refuse_present,
    .pass_begin_diag = gl_pass_zero_begin_diag,
    .pass_diag = gl_pass_zero_present,
    .pass_leaks = gl_pass_zero_count,
    .pass_verify_vram = gl_pass_verified,
    .pass_journaled = gl_pass_zero_count,
    .pass_backups_reused = gl_pass_zero_count,
    .pass_image_textures = gl_pass_no_textures,
    .pass_set_flip_shown = gl_pass_refuse_flag,
    .pass_dump_arm = gl_pass_refuse_dump,
    .openxr_enable = gl_pass_direct_enable,
    .openxr_recenter = gl_pass_direct_recenter,
    .openxr_quad = gl_pass_refuse,
    .openxr_native_surface = gl_pass_refuse_surface,
    .openxr_begin = gl_pass_refuse_xr_begin,
    .openxr_view = gl_pass_refuse,
    .openxr_input = gl_pass_refuse_input,
    .openxr_hands = gl_pass_refuse_hands,
    .openxr_end = gl_pass_refuse_end,
};

inline GlPassOps gl_pass_ops = gl_pass_ops_unfilled;
