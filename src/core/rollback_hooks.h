// What core and the pads call of the rollback determinism self-check (its body is savestate/rollback_check.h):
// the flag that interrupt delivery and idle skip read, the step at guest block boundaries and the pad record.
// The body fills the hooks at start-up through savestate_install_faces; until then the check is off and both
// steps do nothing.
#pragma once

#include <cstdint>

struct CpuContext;

// The check configured and not ended (its state not off). A flag the body keeps beside its state: the interrupt
// check's idle path asks at every quiet pass.
inline bool rbcheck_on = false;
inline bool rbcheck_enabled() { return rbcheck_on; }

struct RollbackCheckHooks {
  // Takes the window's snapshot or loads it again, when the window waits for one.
  void (*boundary)(CpuContext* ctx, uint32_t hint);
  // Keeps a pad's input for the frame being recorded.
  void (*record_pad)(int index, uint16_t buttons, const uint8_t* analog, uint8_t type);
};
inline RollbackCheckHooks rbcheck_hooks = {
    .boundary = [](CpuContext*, uint32_t) {},
    .record_pad = [](int, uint16_t, const uint8_t*, uint8_t) {},
};

// At a guest block boundary, right after savestate_execute_pending. The check does nothing at a boundary while
// it is off, so the flag alone answers then.
inline void rbcheck_boundary(CpuContext* ctx, uint32_t hint) {
  if (rbcheck_on) rbcheck_hooks.boundary(ctx, hint);
}
// A pad's input this frame (index 0..7, active-low buttons, four analog bytes, pad type); kept only while a
// window records, so nothing is asked of the check while it is off.
inline void rbcheck_record_pad(int index, uint16_t buttons, const uint8_t* analog, uint8_t type) {
  if (rbcheck_on) rbcheck_hooks.record_pad(index, buttons, analog, type);
}
