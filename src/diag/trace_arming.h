// Start-up's arming of the guest-thread and device-event traces (core/trace_rings.h) from the environment,
// with the title's defaults for what the guest-thread trace follows.
#pragma once

#include <cstdint>

// Arms from "PSX_PARITY_TRACE", "PSX_PARITY_TCB", "PSX_PARITY_TRIGGER", "PSX_PARITY_WATCH" and "PSX_DEVTRACE",
// with its two standard-output lines.
void trace_rings_arm_from_env();
// The watch list of "PSX_PARITY_WATCH" (at most six numbers; empty items skipped), or the title's defaults
// when it is unset or empty. Returns the count.
uint32_t parity_watch_list_parse(const char* text, uint32_t (&watch)[6]);
