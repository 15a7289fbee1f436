// Precision hooks that translated code and the interpreter call after CPU instructions of each class, and the
// one inline flag test in front of them. The hooks' bodies are the GTE's precision tracking.
#pragma once

#include <cstdint>

struct CpuContext;

void pgxp_alu_hook(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t operand1, uint32_t operand2);
void pgxp_load_hook(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_store_hook(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_muldiv_hook(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void pgxp_cop2_hook(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);
void gte_swc2_hook(uint32_t address, uint8_t reg);
// True exactly while precision tracking is active (enabled and not frozen): the generated code's one test.
extern bool pgxp_cpu_hooks_on;
inline bool pgxp_cpu_hooks_active() { return pgxp_cpu_hooks_on; }

// Drops the precision shadow of one guest word (the bus calls it before a device or host store to RAM or
// scratchpad; the argument is the physical address).
void pgxp_drop_word(uint32_t address);
inline void pgxp_invalidate_word(uint32_t address) {
  if (pgxp_cpu_hooks_on) pgxp_drop_word(address);
}
