/*
 * Carries out the guest's SYSCALL instruction and moves guest thread contexts between the CPU and
 * their TCBs in guest memory. cpu_syscall handles the critical-section calls and ChangeThread
 * itself and sends other functions to the guest's exception vector. ChangeThread takes one of two
 * strategies, chosen once and cached: the HLE path saves the current thread, leaves its request in
 * sched_state and unwinds the host stack, while the other path switches host fibers. Both use the
 * same TCB layout, and a request that cannot be met reloads the current thread instead.
 */
#include "core/guest_threads.h"

#include <cstdio>
#include <cstdlib>

#include "base/trace_ring.h"
#include "core/bios_backend_dispatch.h"
#include "core/cpu_context.h"
#include "core/data_shard_tracing.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/native_overlay.h"
#include "core/trace_rings.h"
#include "platform/env_switch.h"

uint32_t syscall_outcome = 0;

namespace {

int g_hle = -1;  // cached strategy: -1 not yet asked
bool g_hle_default = true;
TraceRing<ContextIoRecord, CONTEXT_IO_RING> g_io_ring;

// Shifts the three two-bit mode and interrupt-enable pairs in SR's low six bits up by one pair, as
// exception entry does: 0x401 becomes 0x404, with interrupts now off.
inline uint32_t push_sr(uint32_t v) { return (v & ~0x3Fu) | ((v << 2) & 0x3Fu); }
// Undoes push_sr, so 0x404 gives 0x401 again. Bits 4 and 5 come out zero, because the oldest pair
// was lost in the push.
inline uint32_t pop_sr(uint32_t v) { return (v & ~0x3Fu) | ((v >> 2) & 0xFu); }

void io_note(const CpuContext* ctx, uint32_t kind, uint32_t tcb, uint32_t resume) {
  const uint64_t seq = g_io_ring.total();
  g_io_ring.push() = ContextIoRecord{static_cast<uint32_t>(seq), static_cast<uint32_t>(dbg_frame_counter), kind, tcb,
                                     resume, ctx->gpr[29], ctx->gpr[31], ctx->cop0[COP0_SR], ctx->cop0[COP0_EPC]};
}

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* site) {
  char text[128];
  std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                GUEST_EXCEPTION_RETURN, tcb, site);
  crash_note_and_halt(text);
}

// Return from the exception the SYSCALL stands in, or reload the current thread whole.
int reload_current_thread(CpuContext* ctx) {
  const uint32_t tcb = sched_current_tcb(ctx);
  uint32_t& sr = ctx->cop0[COP0_SR];
  if (tcb == 0) {
    // Unlike pop_sr, this leaves bits 4 and 5 as they are, as the RFE instruction does.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    ctx->pc = ctx->cop0[COP0_EPC];
    return 1;
  }
  // Register n lies at tcb + 8 + 4n, so register 31 is at 0x84, just below the resume PC at 0x88.
  // Register 26 is loaded too, which restore_context_from_tcb does not do.
  for (uint32_t n = 1; n < 32; ++n) ctx->gpr[n] = ctx->read32(tcb + 8 + 4 * n);
  ctx->hi = ctx->read32(tcb + 0x8C);
  ctx->lo = ctx->read32(tcb + 0x90);
  sr = pop_sr(ctx->read32(tcb + 0x94));
  ctx->pc = ctx->read32(tcb + 0x88);
  if (irq_in_exception()) irq_escape(ctx);
  return 1;
}

int change_thread_hle(CpuContext* ctx, uint32_t current, uint32_t target) {
  if (!sched_valid_tcb(ctx, current) || !sched_valid_tcb(ctx, target)) return reload_current_thread(ctx);
  if (current == target) {
    ctx->pc = 0;
    return 0;
  }
  if (tcb_status(ctx, target) != TCB_IN_USE) return reload_current_thread(ctx);
  if (overlay_shadow_request_escape()) return 1;
  // The previous thread resumes at its return address when it runs again.
  if (parity_trace_live) parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], target, parity_trace_peek, nullptr);
  // Must come before the current TCB changes hands and the registers are lost. A thread whose TCB
  // is no longer in use is not saved.
  if (tcb_status(ctx, current) == TCB_IN_USE) save_context_to_tcb(ctx, current, ctx->gpr[31]);
  sched_set_current_tcb(ctx, target);
  thread_switch_ring_append(current, target, ctx);
  sched_state.restore_pc = 0;
  // Control must not come back from this call: the function has no return value after it.
  sched_switch_unwind(0, current);
}

}  // namespace

// Needs a run loop on the host stack to unwind to. A zero new_tcb leaves restore_pc alone, which
// is why change_thread_hle clears it first.
void sched_switch_unwind(uint32_t new_tcb, uint32_t return_to) {
  if (!sched_state.in_run_loop) crash_note_and_halt("thread switch with no top-level dispatch running");
  if (new_tcb != 0) sched_state.restore_pc = new_tcb;
  sched_state.return_to_tcb = return_to;
  sched_state.escape_code = SCHED_ESCAPE_THREAD_SWITCH;
  sched_unwind();
}

bool sched_hle_enabled() {
  if (g_hle < 0) {
    g_hle = env_given("PSX_HLE_SCHEDULER") ? env_set_not_zero("PSX_HLE_SCHEDULER") : g_hle_default;
  }
  return g_hle != 0;
}

// Has no effect once the strategy is cached, until sched_reread_env drops the cached answer; the
// environment variable, if given, still wins.
void sched_set_hle_default(bool hle) { g_hle_default = hle; }
const char* sched_strategy_name() { return sched_hle_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)"; }
void sched_reread_env() { g_hle = -1; }

void sched_set_current_tcb(CpuContext* ctx, uint32_t tcb) {
  // The word at 0x108 points to the process control block, whose first word is the current TCB's
  // address.
  const uint32_t pcb = ctx->read32(0x108);
  if (pcb != 0) ctx->write32(pcb, tcb);
}

uint32_t tcb_status(const CpuContext* ctx, uint32_t tcb) {
  return sched_valid_tcb(ctx, tcb) ? ctx->read32(tcb) : 0;
}

const ContextIoRecord* context_io_ring(uint64_t* total) {
  if (total) *total = g_io_ring.total();
  return g_io_ring.data();
}

void save_context_to_tcb(CpuContext* ctx, uint32_t tcb, uint32_t resume) {
  // Checked before the first write, so a sentinel never reaches the TCB as a resume PC.
  if (resume == GUEST_EXCEPTION_RETURN) sentinel_fatal(tcb, "save_context_to_tcb");
  for (uint32_t n = 1; n < 32; ++n) {
    if (n != 26) ctx->write32(tcb + 8 + 4 * n, ctx->gpr[n]);
  }
  ctx->write32(tcb + 0x88, resume);
  ctx->write32(tcb + 0x8C, ctx->hi);
  ctx->write32(tcb + 0x90, ctx->lo);
  // Stored in pushed form because both reload paths pop it; saving SR as it stands would shift the
  // pairs once too often on reload.
  ctx->write32(tcb + 0x94, push_sr(ctx->cop0[COP0_SR]));
  ctx->write32(tcb + 0x98, ctx->cop0[COP0_CAUSE]);
  io_note(ctx, 0, tcb, resume);
}

uint32_t restore_context_from_tcb(CpuContext* ctx, uint32_t tcb) {
  for (uint32_t n = 1; n < 32; ++n) {
    if (n != 26) ctx->gpr[n] = ctx->read32(tcb + 8 + 4 * n);
  }
  ctx->hi = ctx->read32(tcb + 0x8C);
  ctx->lo = ctx->read32(tcb + 0x90);
  ctx->cop0[COP0_SR] = pop_sr(ctx->read32(tcb + 0x94));
  ctx->cop0[COP0_CAUSE] = ctx->read32(tcb + 0x98);
  // The CAUSE just loaded dates from when the thread was saved, so it is refreshed at once.
  irq_refresh_cause();
  const uint32_t resume = ctx->read32(tcb + 0x88);
  // Register 26 ends up holding the resume PC, not a saved value; the loop above skips it for that
  // reason.
  ctx->gpr[26] = resume;
  if (resume == GUEST_EXCEPTION_RETURN) sentinel_fatal(tcb, "restore_context_from_tcb");
  io_note(ctx, 1, tcb, resume);
  return resume;
}

int cpu_syscall(CpuContext* ctx) {
  const uint32_t fn = ctx->gpr[4];
  uint32_t& sr = ctx->cop0[COP0_SR];
  switch (fn) {
    case 1:
      // The caller gets the previous interrupt-enable bit in register 2, so it can tell whether
      // interrupts were on.
      ctx->gpr[2] = sr & 1u;
      sr &= ~1u;
      syscall_outcome = 3;
      ctx->pc = 0;
      return 0;
    case 2:
      // Sets the current interrupt enable (bit 0) and the mask bit for the hardware interrupt line
      // (bit 10).
      sr |= 0x401u;
      syscall_outcome = 3;
      ctx->pc = 0;
      return 0;
    case 3: {
      const uint32_t current = sched_current_tcb(ctx);
      const uint32_t target = ctx->gpr[5];
      if (irq_in_exception()) return reload_current_thread(ctx);
      if (sched_hle_enabled()) return change_thread_hle(ctx, current, target);
      if (!sched_valid_tcb(ctx, current) || !sched_valid_tcb(ctx, target)) return reload_current_thread(ctx);
      if (current != target && tcb_status(ctx, target) != TCB_IN_USE) return reload_current_thread(ctx);
      // A data-shard recording cannot follow the guest onto another thread.
      if (datashard_tracing_active()) datashard_poison_thread();
      return sched_fiber_change_thread(ctx, current, target);
    }
    default: {
      const uint32_t at = ctx->pc;
      // A zero first word at the RAM vector means that no handler is installed there.
      if (ctx->read32(0x80000080u) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", fn, at);
        crash_note_and_halt(text);
      }
      ctx->cop0[COP0_EPC] = at;
      // Clears the exception code field and puts in code 8, a system call: 8 << 2 is 0x20.
      ctx->cop0[COP0_CAUSE] = (ctx->cop0[COP0_CAUSE] & ~0x7Cu) | 0x20u;
      sr = push_sr(sr);
      // Bit 22 of SR selects the boot ROM's vector instead of the one in RAM.
      bios_backend_dispatch(ctx, (sr & 0x400000u) ? 0xBFC00180u : 0x80000080u);
      return 1;
    }
  }
}
