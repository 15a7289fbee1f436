// The CPU context handed to the top-level dispatch, and the BIOS services armed with it.
#pragma once

struct CpuContext;
struct StartupState;

// Zero-filled context with its six bus callbacks, the BIOS kernel-call policy, pc 0xBFC00000 and status
// 0x00400000, bound to the bus, the interrupt controller and diagnostics; prints the two start lines and arms
// the requested traces.
void startup_cpu_context(CpuContext* ctx, const StartupState& s);
