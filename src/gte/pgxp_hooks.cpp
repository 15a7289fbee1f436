// Precision hooks of the CPU side (ALU, loads, stores, multiply/divide, coprocessor moves). Precision
// tracking of CPU registers is not built: the hooks record nothing.
#include "gte/pgxp_hooks.h"

void pgxp_alu_hook(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_load_hook(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_store_hook(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_muldiv_hook(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_cop2_hook(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void gte_swc2_hook(uint32_t, uint8_t) {}
bool pgxp_cpu_hooks_on = false;
