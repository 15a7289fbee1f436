/*
 * Flushes batched guest time at each check and remembers where and when the last one ran, so that
 * irq_check_once can skip a repeat at the same address and cycle.
 */
#include "core/irq_delivery.h"

#include "core/timing.h"

uint32_t irq_host_call_depth = 0;
uint32_t dispatch_site = 0;
uint32_t dispatch_site_pc = 0;

namespace {
uint32_t g_last_check_address = 0;
// All ones keeps address 0 from passing as already checked before the first check.
uint64_t g_last_check_cycle = ~0ull;
}  // namespace

void irq_check(CpuContext*, uint32_t resume_address) {
  timing_flush_pending();
  g_last_check_address = resume_address;
  g_last_check_cycle = cycle_clock.cycle;
}

void irq_check_once(CpuContext* ctx, uint32_t resume_address) {
  if (irq_checked_here(resume_address)) return;
  irq_check(ctx, resume_address);
}

bool irq_checked_here(uint32_t address) {
  return g_last_check_address == address && g_last_check_cycle == timing_now();
}

void irq_deliver(CpuContext*) { timing_flush_pending(); }
void irq_note_rfe() {}
void irq_handler_exit() {}
void irq_return_to_host(CpuContext*) {}
void irq_escape(CpuContext*) {}
void irq_hint_set(uint32_t) {}
