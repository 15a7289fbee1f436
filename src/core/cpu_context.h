// The guest MIPS R3000 processor: the one record that every translated function, the interpreter, the
// dispatcher and the exception code work on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_record.h"

// COP0 register numbers the runtime uses.
enum : uint32_t { COP0_BADVADDR = 8, COP0_SR = 12, COP0_CAUSE = 13, COP0_EPC = 14, COP0_PRID = 15 };

constexpr uint32_t CPU_RESET_VECTOR = 0xBFC00000u;
constexpr size_t CPU_RECORD_BYTES = 524;          // gpr .. gte_ctrl
constexpr size_t CPU_TIMING_RECORD_BYTES = 48;    // the timing tail as the save-state layer stores it

static_assert(offsetof(CpuContext, gte_ctrl) + sizeof(uint32_t) * 32 == CPU_RECORD_BYTES,
              "the architectural words must be contiguous");

// One-shot flag: a state load restored the timing tail, so the next timing reset keeps it.
extern bool timing_tail_restored;

// Builds the record as start-up does before binding it: zero everything, no pending load, an empty
// instruction cache, the six bus callbacks, the reset vector and SR with only BEV set.
void cpu_context_init(CpuContext* ctx);

// Start-up's bindings once BIOS, disc and devices are set up: SR to the bus, CAUSE to the interrupt
// controller, the record to diagnostics.
void cpu_context_bind(CpuContext* ctx);
