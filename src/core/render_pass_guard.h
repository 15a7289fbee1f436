// A render pass re-runs guest frame code from a checkpoint to draw a frame again; while one runs, the bus, DMA and
// the clock keep its stores and its device work out of live state. The running flag is the one test those paths
// make; what a pass does with a device read or a store goes through slots that the pass runner fills at start-up
// (enhance_install_faces). Unfilled, no pass exists: every device read may go on, and a store made while the flag
// stands (a budgeted clock run) reaches nothing.
#pragma once

#include <cstdint>

#include "core/timing.h"

// True only while the pass runner executes a pass (a budgeted clock run also sets it).
inline bool render_pass_active = false;
// Only the pass runner (and a test standing in for it) enters and leaves a pass.
inline void render_pass_set_active(bool on) {
  render_pass_active = on;
  timing_hold(TIMING_HOLD_PASS, on);
}

// Where a store made inside a pass may go: the RAM and scratchpad it would change, whether the cache is
// isolated, and the writer of device registers.
struct PassStoreRequest {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  bool isolated;
  void (*device_writer)(uint32_t address, uint32_t value, uint32_t width);
};

struct RenderPassSlots {
  // Whether a device read inside the pass may go on (a refusal fails the pass).
  bool (*device_read)(uint32_t address, uint32_t width);
  // Routes one store made inside the pass: a store kind (>= 0), or a negative value when nothing was stored.
  int32_t (*guest_store)(const PassStoreRequest& request, uint32_t address, uint32_t value, uint32_t width);
};

inline bool render_pass_allow_read(uint32_t, uint32_t) { return true; }
inline int32_t render_pass_drop_store(const PassStoreRequest&, uint32_t, uint32_t, uint32_t) { return -1; }
inline RenderPassSlots render_pass_slots = {
    .device_read = render_pass_allow_read,
    .guest_store = render_pass_drop_store,
};

// Asked only while a pass runs (the bus tests render_pass_active first); out of line, so that the test stays one
// flag load and the call behind it one direct call, off the path of every access outside a pass.
bool pass_guard_device_read(uint32_t address, uint32_t width);
int32_t pass_guest_store(const PassStoreRequest& request, uint32_t address, uint32_t value, uint32_t width);
