// The native overlay slots before overlay's start-up fills them: no candidate, nothing served, no shadow run.
#include "core/native_overlay.h"

namespace {

int serve_none(CpuContext*, uint32_t) { return 0; }
bool no_entry(uint32_t) { return false; }
// Clears the caller's kind as well, since overlay_native_last_crc comes here without testing
// overlay_native_active and the caller may read kind afterwards.
uint32_t no_crc(uint32_t, uint8_t* kind) {
  if (kind != nullptr) *kind = 0;
  return 0;
}
void nothing() {}
int no_native_call(uint32_t, uint32_t) { return 0; }
void no_unwind(uint64_t) {}
bool no_escape() { return false; }
// Leaves the array as the caller had it; no_record, its counterpart, ignores the contents.
void no_capture(const CpuContext*, uint32_t[34]) {}
uint32_t no_record(uint32_t, const uint32_t[34], const CpuContext*, bool) { return 0; }
uint32_t none_running() { return 0; }
void no_call_state(int* depth, uint32_t* address) {
  if (depth != nullptr) *depth = 0;
  if (address != nullptr) *address = 0;
}
void ignore_call_state(int, uint32_t) {}

}  // namespace

// The inline wrappers call these slots with no null test, so each one needs a function from the
// start; several, such as note_code_write, are reached even while overlay_native_active is false.
OverlayNativeHooks overlay_native_hooks = {
    .dispatch = serve_none,
    .try_indirect = serve_none,
    .has_entry = no_entry,
    .last_crc = no_crc,
    .note_code_write = nothing,
    .blacklist_self_modify = no_native_call,
    .candidates_force_recheck = nothing,
    .shadow_on_dispatch = nothing,
    .shadow_on_unwind = no_unwind,
    .shadow_request_escape = no_escape,
    .fp_capture_regs = no_capture,
    .fp_log_record = no_record,
    .running_entry = none_running,
    .get_call_state = no_call_state,
    .set_call_state = ignore_call_state,
};
