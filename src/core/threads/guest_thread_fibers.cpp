// The legacy guest thread scheduler: each guest thread runs on its own host fiber of the main thread, and
// ChangeThread is a fiber switch. Slots are taken on demand and stay with their TCB for the run.
#include <cstdio>
#include <cstdlib>

#include "core/bios_backend_dispatch.h"
#include "core/cpu_context.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/irq_delivery.h"
#include "core/native_overlay.h"
#include "platform/fibers.h"

namespace {

// Ties a TCB to the host fiber that runs it. A new fiber receives the address of its slot as its
// parameter, so a slot must stay where it is in the table while its fiber lives.
struct FiberSlot {
  uint32_t tcb;
  PsxFiber fiber;
  PsxFiber parent;
  uint32_t parent_tcb;
  CpuContext* ctx;
  uint32_t in_use;
  // Zero while the slot holds the main fiber, which keeps sched_fiber_change_thread from deleting
  // it.
  uint32_t owns;
  uint32_t finished;
};

constexpr uint32_t kSlots = 32;
FiberSlot g_slots[kSlots];
PsxFiber g_main = nullptr;

size_t stack_bytes() {
  static size_t bytes = 0;
  if (bytes == 0) {
    const char* v = std::getenv("PSX_FIBER_STACK_KB");
    long kb = (v != nullptr && v[0] != 0) ? std::strtol(v, nullptr, 10) : 1024;
    // Text that is no number parses as 0 and so ends up at the 256 KB floor, like a request that
    // is too small.
    if (kb < 257) kb = 256;
    if (kb > 65536) kb = 65536;  // a request beyond 64 MB is a typo, not a stack
    bytes = static_cast<size_t>(kb) * 1024;
  }
  return bytes;
}

// Finds the slot of a TCB or claims the first free one. Nothing here clears in_use, so the 33rd
// distinct TCB halts.
FiberSlot* slot_for(uint32_t tcb) {
  FiberSlot* free_slot = nullptr;
  for (FiberSlot& s : g_slots) {
    if (s.in_use && s.tcb == tcb) return &s;
    if (!s.in_use && free_slot == nullptr) free_slot = &s;
  }
  if (free_slot == nullptr) crash_note_and_halt("BIOS thread fiber table full");
  *free_slot = FiberSlot{};
  free_slot->tcb = tcb;
  free_slot->in_use = 1;
  return free_slot;
}

void thread_fiber_entry(void* parameter) {
  FiberSlot* s = static_cast<FiberSlot*>(parameter);
  CpuContext* ctx = s->ctx;
  sched_set_current_tcb(ctx, s->tcb);
  // The switching side has loaded these registers already; this second load supplies the resume PC
  // for the dispatch.
  const uint32_t resume = restore_context_from_tcb(ctx, s->tcb);
  syscall_outcome = 0;
  if (resume != 0) bios_backend_dispatch(ctx, resume);
  s->finished = 1;
  if (s->parent != nullptr) {
    // Guest registers live in the context, not on the fiber, so the parent's must be loaded before
    // its host stack continues.
    if (sched_valid_tcb(ctx, s->parent_tcb)) {
      sched_set_current_tcb(ctx, s->parent_tcb);
      restore_context_from_tcb(ctx, s->parent_tcb);
    }
    psx_fiber_switch(s->parent);
  }
  crash_note_and_halt("BIOS thread fiber returned with no scheduler target");
}

}  // namespace

uint32_t sched_fiber_slots_in_use() {
  uint32_t n = 0;
  for (const FiberSlot& s : g_slots) n += s.in_use;
  return n;
}

int sched_fiber_change_thread(CpuContext* ctx, uint32_t current, uint32_t target) {
  if (current == target) {
    syscall_outcome = 1;
    ctx->pc = 0;
    return 0;
  }
  if (overlay_shadow_request_escape()) return 1;
  if (g_main == nullptr) {
    g_main = psx_fiber_convert_thread();
    if (g_main == nullptr) crash_note_and_halt("psx_fiber_convert_thread failed");
  }
  const PsxFiber running = psx_fiber_current();
  FiberSlot* cur = slot_for(current);
  cur->fiber = running;
  cur->ctx = ctx;
  cur->owns = running != g_main ? 1 : 0;
  cur->finished = 0;
  bool saved = false;
  const uint32_t status = tcb_status(ctx, current);
  if (status == TCB_IN_USE) {
    save_context_to_tcb(ctx, current, ctx->gpr[31]);
    saved = true;
  } else if (status == TCB_FREE) {
    // A current thread whose TCB is already free is not saved. Marking it finished makes a later
    // switch to this TCB start a fresh fiber instead of continuing the old stack.
    cur->finished = 1;
  }
  FiberSlot* next = slot_for(target);
  if (next->fiber == nullptr || next->finished) {
    // Deleting the fiber that is executing would take away the stack under this call.
    if (next->finished && next->fiber != nullptr && next->owns && next->fiber != running) {
      psx_fiber_delete(next->fiber);
    }
    *next = FiberSlot{target, nullptr, nullptr, 0, ctx, 1, 1, 0};
    next->fiber = psx_fiber_create(stack_bytes(), thread_fiber_entry, next);
    if (next->fiber == nullptr) crash_note_and_halt("psx_fiber_create failed for BIOS thread");
  }
  // Written on every switch, so a thread that ends goes back to whichever thread last switched to
  // it.
  next->parent = running;
  next->parent_tcb = current;
  sched_set_current_tcb(ctx, target);
  restore_context_from_tcb(ctx, target);
  psx_fiber_switch(next->fiber);

  // This thread runs again.
  if (saved && sched_valid_tcb(ctx, current)) {
    sched_set_current_tcb(ctx, current);
    restore_context_from_tcb(ctx, current);
  }
  irq_resume_pending_unwind();
  syscall_outcome = 2;
  ctx->pc = 0;
  return 0;
}
