// The VR runtime the renderer reaches for head-mounted presentation, its records (fixed little-endian layouts the
// debug port and a real runtime share) and the conversion of an eye pose into a GTE camera. This build carries the
// null runtime: not compiled in, it refuses to enable and never begins a frame, while its input, hand and status
// records stay consistent. The runtime is a table of operations, so a test can stand in for a real one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gte/gte.h"

constexpr uint32_t XR_INPUT_STATE_SIZE = 96;
constexpr uint32_t XR_HANDS_STATE_SIZE = 240;
constexpr uint32_t XR_STATUS_SIZE = 616;

// Index 0 the left hand, 1 the right one.
struct XrInputState {
  uint32_t struct_size;
  uint32_t focused;
  uint32_t active[2];
  uint32_t synthetic;  // synthesised, not read from devices
  float stick[2][2];
  uint32_t padding0;
  uint64_t sequence;  // grows with every poll
  float trigger[2];
  float squeeze[2];
  uint32_t trigger_active[2];
  uint32_t squeeze_active[2];
  uint32_t buttons[2];
  uint32_t buttons_active[2];
};
static_assert(sizeof(XrInputState) == XR_INPUT_STATE_SIZE);
static_assert(offsetof(XrInputState, sequence) == 40 && offsetof(XrInputState, buttons_active) == 88);

struct XrPose {
  uint32_t active, flags;
  float position_m[3];
  float orientation_xyzw[4];
};
static_assert(sizeof(XrPose) == 36);

struct XrHandsState {
  uint32_t struct_size;
  uint32_t focused;
  uint32_t synthetic;
  uint32_t origin_valid;
  uint64_t sequence;  // the shared tracking sequence
  uint64_t predicted_time;
  int32_t age_ms;  // -1: no snapshot
  uint32_t padding0;
  double origin_position_m[3];
  double origin_orientation_xyzw[4];
  XrPose pose[2][2];  // hand, pose
};
static_assert(sizeof(XrHandsState) == XR_HANDS_STATE_SIZE);
static_assert(offsetof(XrHandsState, age_ms) == 32 && offsetof(XrHandsState, pose) == 96);

struct XrEyePose {
  float position_m[3];
  float orientation_xyzw[4];
};

struct XrStatus {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result;
  int32_t last_failure_result;
  uint32_t padding0;
  const char* last_failure;  // null: none
  uint64_t view_flags;
  const char* stage;  // null: off
  uint64_t waits, submitted, empty, failures, predicted_time;
  float ipd_m;
  uint32_t padding1;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  char runtime[128];
  XrEyePose eye_pose[2];
  float fov_lrud[2][4];  // tangent angles left, right, up, down per eye
  GteCameraOverride eye_camera[2];
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  uint32_t submitted_layer;
  uint32_t padding2;
  uint64_t quad_submitted;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint32_t submitted_source;
  uint32_t padding3;
  uint64_t native_submitted, submitted_native_frame, losses;
};
static_assert(sizeof(XrStatus) == XR_STATUS_SIZE);
static_assert(offsetof(XrStatus, runtime) == 152 && offsetof(XrStatus, eye_pose) == 280 &&
              offsetof(XrStatus, fov_lrud) == 336 && offsetof(XrStatus, eye_camera) == 368 &&
              offsetof(XrStatus, submitted_pair_id) == 520 && offsetof(XrStatus, quad_submitted) == 552 &&
              offsetof(XrStatus, submitted_source) == 584 && offsetof(XrStatus, losses) == 608);

// Copies one eye image into the runtime's swapchain image; 1 when done.
using XrEyeBlit = int32_t (*)(uint32_t eye, uint32_t target_texture, int32_t width, int32_t height);

// The runtime's operations, all on the emulation thread.
struct XrRuntimeOps {
  int32_t (*set_enabled)(int32_t on);
  uint64_t (*shutdown)();
  uint64_t (*recenter_space)();
  int32_t (*session_running)();
  void (*get_status)(XrStatus* out);
  int32_t (*poll_input)(XrInputState* out);
  void (*input_snapshot)(XrInputState* out);
  int32_t (*get_hands)(XrHandsState* out);
  int32_t (*locate_views)();
  int32_t (*begin_frame)(uint32_t width, uint32_t height, double units_per_meter);
  int32_t (*acquire_quad)();
  int32_t (*end_frame)(const void* layer_data, XrEyeBlit blit);
  void (*submit_native_frame)(uint64_t pair_id, uint64_t guest_cycle);
  void (*set_quad_frame)(uint64_t host_frame);
};

// The null runtime's table, and the table in use (the null one unless a test replaces it).
const XrRuntimeOps& xr_null_runtime();
extern XrRuntimeOps xr_runtime;

// Enabling is refused (0); a disable answers 1. Either resets input and hands and leaves the stage "not_compiled".
inline int32_t xr_set_enabled(int32_t on) { return xr_runtime.set_enabled(on); }
// Returns the new tracking sequence.
inline uint64_t xr_shutdown() { return xr_runtime.shutdown(); }
inline uint64_t xr_recenter_space() { return xr_runtime.recenter_space(); }
inline int32_t xr_session_running() { return xr_runtime.session_running(); }
inline void xr_get_status(XrStatus* out) { xr_runtime.get_status(out); }
// 0 unless out's struct_size is 96.
inline int32_t xr_poll_input(XrInputState* out) { return xr_runtime.poll_input(out); }
inline void xr_input_snapshot(XrInputState* out) { xr_runtime.input_snapshot(out); }
// 0 unless out's struct_size is 240.
inline int32_t xr_get_hands(XrHandsState* out) { return xr_runtime.get_hands(out); }
inline int32_t xr_locate_views() { return xr_runtime.locate_views(); }
inline int32_t xr_begin_frame(uint32_t width, uint32_t height, double units_per_meter) {
  return xr_runtime.begin_frame(width, height, units_per_meter);
}
inline int32_t xr_acquire_quad() { return xr_runtime.acquire_quad(); }
inline int32_t xr_end_frame(const void* layer_data, XrEyeBlit blit) { return xr_runtime.end_frame(layer_data, blit); }
inline void xr_submit_native_frame(uint64_t pair_id, uint64_t guest_cycle) {
  xr_runtime.submit_native_frame(pair_id, guest_cycle);
}
inline void xr_set_quad_frame(uint64_t host_frame) { xr_runtime.set_quad_frame(host_frame); }

// 1 when all four words are nonzero (compiled, enabled, initialized, running: a session runs).
int32_t xr_flags_all_set(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The rotation of a quaternion, row-major; false for a component that is not finite or a squared length outside
// 0.5..1.5.
bool xr_quat_to_matrix(double x, double y, double z, double w, double out[3][3]);
// The GTE camera that draws the game from one eye: orientations as x, y, z, w; field-of-view angles left, right,
// up, down in radians; the target in pixels (1..1024 x 1..512). False, with out untouched, for bad input or a
// camera the GTE cannot hold.
bool xr_eye_camera(const double eye_orientation[4], const double eye_position[3], const double origin_orientation[4],
                   const double origin_position[3], const double fov_lrud[4], double units_per_meter, int32_t width,
                   int32_t height, GteCameraOverride* out);
// The eye's pose relative to the origin, in GTE axes and units.
bool xr_eye_pose_relative(const double eye_orientation[4], const double eye_position[3],
                          const double origin_orientation[4], const double origin_position[3], double units_per_meter,
                          double rotation[3][3], double translation[3]);
