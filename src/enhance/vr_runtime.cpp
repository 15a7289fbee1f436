// The null VR runtime: nothing is compiled in, so every enable is refused and no frame begins; the records still
// behave as a real runtime's would (sizes set, sequences growing, the hand snapshot always without an age), so
// the debug port and the renderer's hooks read consistent values.
#include "enhance/vr_runtime.h"

namespace {

// Builds a table of runtime operations around one static record that is created on first use.
// Enabling, disabling, shutting down and polling rewrite both the input and the hand records,
// while recentring touches only the hands. Each hand reset takes the next value of a tracking
// counter kept outside the hands record, so clearing that record cannot rewind it. Callers reach
// the operations through the replaceable table xr_runtime, which starts as a copy of the null one.
struct NullRuntime {
  XrStatus status;
  XrInputState input;
  XrHandsState hands;
  uint64_t tracking_sequence;
};

// The initialiser runs once, on the first call, so the size fields and the age of -1 are in place
// before an operation can read them.
NullRuntime& null_state() {
  static NullRuntime state = [] {
    NullRuntime s{};
    s.input.struct_size = XR_INPUT_STATE_SIZE;
    s.hands.struct_size = XR_HANDS_STATE_SIZE;
    s.hands.age_ms = -1;
    return s;
  }();
  return state;
}

void reset_hands(NullRuntime& s) {
  s.hands = XrHandsState{};
  s.hands.struct_size = XR_HANDS_STATE_SIZE;
  // Incremented before use: the first reset publishes 1, and shutdown and recentre then return the
  // same number the record holds.
  s.hands.sequence = ++s.tracking_sequence;
  s.hands.age_ms = -1;
}

// Carries the sequence across the wipe, so a reader comparing sequences never sees it fall back
// after an enable or a shutdown.
void reset_input(NullRuntime& s) {
  const uint64_t sequence = s.input.sequence;
  s.input = XrInputState{};
  s.input.struct_size = XR_INPUT_STATE_SIZE;
  s.input.sequence = sequence;
}

int32_t null_set_enabled(int32_t on) {
  NullRuntime& s = null_state();
  reset_input(s);
  reset_hands(s);
  s.status = XrStatus{};
  s.status.stage = "not_compiled";
  return on != 0 ? 0 : 1;
}

uint64_t null_shutdown() {
  NullRuntime& s = null_state();
  // Only this flag changes; a stage text left by an earlier enable call stays in the status.
  s.status.enabled = 0;
  reset_input(s);
  reset_hands(s);
  return s.tracking_sequence;
}

uint64_t null_recenter_space() {
  NullRuntime& s = null_state();
  reset_hands(s);
  return s.tracking_sequence;
}

int32_t null_session_running() {
  const XrStatus& st = null_state().status;
  return xr_flags_all_set(st.compiled, st.enabled, st.initialized, st.running);
}

void null_get_status(XrStatus* out) {
  if (out != nullptr) *out = null_state().status;
}

int32_t null_poll_input(XrInputState* out) {
  // The caller fills in struct_size beforehand. A mismatch returns before any state changes, so no
  // sequence number is used up.
  if (out == nullptr || out->struct_size != XR_INPUT_STATE_SIZE) return 0;
  NullRuntime& s = null_state();
  const uint64_t sequence = s.input.sequence + 1;
  s.input = XrInputState{};
  s.input.struct_size = XR_INPUT_STATE_SIZE;
  s.input.sequence = sequence;
  // A poll therefore advances the tracking sequence as well as the input sequence.
  reset_hands(s);
  *out = s.input;
  return 1;
}

void null_input_snapshot(XrInputState* out) {
  if (out != nullptr) *out = null_state().input;
}

int32_t null_get_hands(XrHandsState* out) {
  if (out == nullptr || out->struct_size != XR_HANDS_STATE_SIZE) return 0;
  *out = null_state().hands;
  out->struct_size = XR_HANDS_STATE_SIZE;
  out->age_ms = -1;
  return 1;
}

int32_t null_locate_views() { return 0; }
int32_t null_begin_frame(uint32_t, uint32_t, double) { return 0; }
int32_t null_acquire_quad() { return 0; }
int32_t null_end_frame(const void*, XrEyeBlit) { return 0; }
void null_submit_native_frame(uint64_t, uint64_t) {}
void null_set_quad_frame(uint64_t) {}

constexpr XrRuntimeOps kNullRuntime = {
    .set_enabled = null_set_enabled,
    .shutdown = null_shutdown,
    .recenter_space = null_recenter_space,
    .session_running = null_session_running,
    .get_status = null_get_status,
    .poll_input = null_poll_input,
    .input_snapshot = null_input_snapshot,
    .get_hands = null_get_hands,
    .locate_views = null_locate_views,
    .begin_frame = null_begin_frame,
    .acquire_quad = null_acquire_quad,
    .end_frame = null_end_frame,
    .submit_native_frame = null_submit_native_frame,
    .set_quad_frame = null_set_quad_frame,
};

}  // namespace

// Being a copy, it can have entries replaced while the constant table stays intact for restoring
// them.
XrRuntimeOps xr_runtime = kNullRuntime;

const XrRuntimeOps& xr_null_runtime() { return kNullRuntime; }

int32_t xr_flags_all_set(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a != 0 && b != 0 && c != 0 && d != 0 ? 1 : 0;
}
