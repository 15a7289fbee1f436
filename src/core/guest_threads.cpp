/*
 * Answers guest SYSCALLs by the function number in r4 and reloads thread registers from a TCB in
 * guest RAM. Functions 1 and 2 edit SR in place and leave pc 0, so execution continues after the
 * SYSCALL; function 3 does that or reloads the current TCB, whose saved address becomes pc. Other
 * numbers enter the guest's own exception handler. Both TCB loads pop SR's mode stack, so a TCB
 * must hold SR as pushed.
 */
#include "core/guest_threads.h"

#include <cstdio>

#include "core/cpu_context.h"
#include "core/guest_exceptions.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "overlay/bios_backend_dispatch.h"

uint32_t syscall_outcome = 0;

namespace {

// Shifts the three two-bit mode pairs down by one and clears the oldest: low bits 0x14 become
// 0x05.
inline uint32_t pop_sr(uint32_t v) { return (v & ~0x3Fu) | ((v >> 2) & 0xFu); }

// Return from the exception the SYSCALL stands in, or reload the current thread's registers.
int reload_current_thread(CpuContext* ctx) {
  const uint32_t tcb = sched_current_tcb(ctx);
  if (tcb == 0) {
    uint32_t& sr = ctx->cop0[COP0_SR];
    // Unlike pop_sr, this keeps bits 4-5: low bits 0x3C become 0x3F, not 0x0F.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    ctx->pc = ctx->cop0[COP0_EPC];
    return 1;
  }
  for (uint32_t n = 1; n < 32; ++n) ctx->gpr[n] = ctx->read32(tcb + 8 + 4 * n);
  ctx->hi = ctx->read32(tcb + 0x8C);
  ctx->lo = ctx->read32(tcb + 0x90);
  ctx->cop0[COP0_SR] = pop_sr(ctx->read32(tcb + 0x94));
  ctx->pc = ctx->read32(tcb + 0x88);
  if (irq_in_exception()) irq_escape(ctx);
  return 1;
}

}  // namespace

uint32_t restore_context_from_tcb(CpuContext* ctx, uint32_t tcb) {
  for (uint32_t n = 1; n < 32; ++n) {
    // r26 is skipped because it receives the resume address below.
    if (n != 26) ctx->gpr[n] = ctx->read32(tcb + 8 + 4 * n);
  }
  ctx->hi = ctx->read32(tcb + 0x8C);
  ctx->lo = ctx->read32(tcb + 0x90);
  ctx->cop0[COP0_SR] = pop_sr(ctx->read32(tcb + 0x94));
  ctx->cop0[COP0_CAUSE] = ctx->read32(tcb + 0x98);
  irq_refresh_cause();
  const uint32_t resume = ctx->read32(tcb + 0x88);
  ctx->gpr[26] = resume;
  if (resume == GUEST_EXCEPTION_RETURN) {
    char text[112];
    std::snprintf(text, sizeof text, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, resume);
    crash_note_and_halt(text);
  }
  return resume;
}

int cpu_syscall(CpuContext* ctx) {
  const uint32_t fn = ctx->gpr[4];
  uint32_t& sr = ctx->cop0[COP0_SR];
  switch (fn) {
    case 1:
      // The caller gets the old interrupt-enable bit, so it must be read before the clear.
      ctx->gpr[2] = sr & 1u;
      sr &= ~1u;
      syscall_outcome = 3;
      ctx->pc = 0;
      return 0;
    case 2:
      sr |= 0x401u;
      syscall_outcome = 3;
      ctx->pc = 0;
      return 0;
    case 3: {
      const uint32_t current = sched_current_tcb(ctx);
      const uint32_t target = ctx->gpr[5];
      if (!irq_in_exception() && sched_valid_tcb(ctx, current) && sched_valid_tcb(ctx, target) &&
          current == target) {
        syscall_outcome = 1;
        ctx->pc = 0;
        return 0;
      }
      return reload_current_thread(ctx);
    }
    default: {
      const uint32_t at = ctx->pc;
      if (ctx->read32(0x80000080u) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", fn, at);
        crash_note_and_halt(text);
      }
      ctx->cop0[COP0_EPC] = at;
      // Exception code 8 (syscall) sits in bits 2-6, hence 0x20.
      ctx->cop0[COP0_CAUSE] = (ctx->cop0[COP0_CAUSE] & ~0x7Cu) | 0x20u;
      // Pushes the mode stack: low bits 0x01 become 0x04, so the handler starts with interrupts
      // off.
      sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
      const uint32_t vector = (sr & 0x400000u) ? 0xBFC00180u : 0x80000080u;
      bios_backend_dispatch(ctx, vector);
      return 1;
    }
  }
}
