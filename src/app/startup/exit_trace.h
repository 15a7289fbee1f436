// How a run ended: "psx_cps_exit_trace.json" in the working directory, the closing lines, and the shutdown
// of the host services.
#pragma once

#include <string>

struct CpuContext;

// The exit trace text: final pc, ra and sp, the last (up to 128) function-trace records, and 40 stack words
// around sp read through the context's read32 callback.
std::string exit_trace_text(const CpuContext* ctx);
// Writes it to "psx_cps_exit_trace.json" in the working directory, replacing the file safely. Nothing is
// reported when it cannot be written.
void exit_trace_write(const CpuContext* ctx);

// The closing lines on standard output: "execution completed" and the precise-slice counters.
void exit_print_closing_lines(const CpuContext* ctx);

// Shuts the host services down in their fixed order; safe to run twice.
void runtime_shutdown();
