// Multiply, divide and GTE interlocks: the multiply/divide unit and the GTE run beside the CPU, and an
// instruction that needs their result early stalls until the ready cycle kept in the CpuContext.
#pragma once

#include <cstdint>

struct CpuContext;

// Latency of MULT/MULTU by the magnitude of rs.
uint32_t timing_mult_cycles(int32_t rs);
uint32_t timing_multu_cycles(uint32_t rs);
// DIV and DIVU always take this long.
constexpr uint32_t TIMING_DIV_CYCLES = 37;

// After MULT, MULTU, DIV, DIVU: HI/LO become ready `cycles` (scaled) from now.
void timing_hilo_busy(CpuContext* ctx, uint32_t cycles);
// Before MFHI/MFLO: stall until HI/LO are ready.
void timing_hilo_wait(CpuContext* ctx);

// Cycle cost of a GTE command, by the low 6 bits of the instruction word (0 for codes the GTE does not run).
uint32_t timing_gte_cycles(uint32_t instruction);
// Waits for a GTE command still in progress, then marks the GTE busy for `cycles`; returns the cycle at
// which the new command completes.
uint64_t timing_gte_busy(CpuContext* ctx, uint32_t cycles);
// Before GTE commands and register moves into the GTE: wait for the command in progress.
void timing_gte_wait(CpuContext* ctx);
// MFC2/CFC2: the wait becomes the moved value's load delay into `destination_register`.
void timing_gte_read_wait(CpuContext* ctx, uint32_t destination_register);
