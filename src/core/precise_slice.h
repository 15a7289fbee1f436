// Precise slices (block entries run instruction by instruction in the interpreter so interrupts land on
// the exact instruction) and the lockstep loads switch that generated code tests. Nothing arms either yet.
#pragma once

#include <cstdint>

struct CpuContext;

extern uint32_t precise_slice_armed;
extern uint32_t lockstep_slow_loads;

// Reads "PSX_PRECISE_SLICE" (armed only when its value begins with "1").
void precise_slice_configure();
// 0: run the translated block; 1: the slice consumed it and `pc` holds the continuation.
int precise_slice_run(CpuContext* ctx, uint32_t block_address, uint32_t instruction_count, uint32_t force);
