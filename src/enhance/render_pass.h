// Render passes re-run guest frame code from a checkpoint. Nothing in this build starts one; the bus and the I/O
// map still route a pass's device reads and stores through core's guard (core/render_pass_guard.h), whose slots
// enhance_install_faces points at the runner's rules here and at the store sandbox (enhance/pass_planning.h).
#pragma once

#include <cstdint>

#include "core/render_pass_guard.h"

// Refuses device reads that would fail the pass; with no pass registered every read may go on.
bool pass_runner_device_read(uint32_t address, uint32_t width);

// Drops every registered pass and its checkpoint; none can exist yet.
inline void pass_system_reset() {}
