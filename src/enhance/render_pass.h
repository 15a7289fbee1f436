// Render passes re-run guest frame code from a checkpoint. Nothing in this build starts one; the bus and the
// I/O map still route through these so that a pass cannot leak stores into live state.
#pragma once

#include <cstdint>

// True only while the pass runner executes a pass (a budgeted clock run also sets it).
inline bool render_pass_active = false;
// Only the pass runner (and a test standing in for it) enters and leaves a pass.
inline void render_pass_set_active(bool on) { render_pass_active = on; }

// Refuses device reads that would fail the pass; every read is allowed outside one.
inline bool pass_guard_device_read(uint32_t /*address*/, uint32_t /*width*/) { return true; }

struct PassStoreRequest {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  bool isolated;
  void (*device_writer)(uint32_t address, uint32_t value, uint32_t width);
};
// Routes one store made during a pass; a store kind (>= 0) or a negative value when nothing was stored.
inline int32_t pass_guest_store(const PassStoreRequest&, uint32_t, uint32_t, uint32_t) { return -1; }

// Drops every registered pass and its checkpoint; none can exist yet.
inline void pass_system_reset() {}
