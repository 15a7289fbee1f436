// Shared between the check (admission) and the handler run of interrupt delivery.
#pragma once

#include <cstdint>

struct CpuContext;

// Enters the guest's exception handler for an admitted check with this hint.
void irq_run_handler(CpuContext* ctx, uint32_t hint);
// Carries out a thread switch that a handler deferred; returns false when the check must end.
bool irq_carry_deferred_switch(CpuContext* ctx, uint32_t hint);
// The boundary services (pending state saves, the self-check boundary).
void irq_boundary_services(CpuContext* ctx, uint32_t address);
int irq_same_thread_policy_env();
