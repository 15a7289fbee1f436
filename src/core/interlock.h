// Multiply, divide and GTE interlocks: the cycle charge of a GTE command and the wait for the previous one.
#pragma once

#include <cstdint>

struct CpuContext;

// Cycle cost of a GTE command, by the low 6 bits of the instruction word (0 for codes the GTE does not run).
uint32_t timing_gte_cycles(uint32_t instruction);

// Waits for a GTE command still in progress, then marks the GTE busy for `cycles`; returns the cycle at
// which the new command completes.
uint64_t timing_gte_busy(CpuContext* ctx, uint32_t cycles);
