// Running the guest's exception handler for an admitted interrupt check, the ways out of it, and the thread
// switches a handler makes.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/trace_ring.h"
#include "core/bios_backend_dispatch.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "core/dma.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/interrupts/irq_delivery_internal.h"
#include "core/lockstep.h"
#include "core/mod_hooks.h"
#include "core/native_overlay.h"
#include "core/rollback_hooks.h"
#include "core/timing.h"
#include "core/title_profile.h"
#include "core/trace_rings.h"
#include "platform/env_switch.h"

namespace {

// The landing point of the innermost delivery. irq_run_handler copies it to its own frame before
// arming it and puts it back after the handler, so a nested delivery leaves the outer one its way
// out.
std::jmp_buf g_escape;
TraceRing<IrqCtxRecord, IRQ_CTX_RING> g_ring;
uint64_t g_unwind_count = 0;  // deliveries begun; overlay dispatch matches its depth against it

int g_policy = -2;  // "PSX_SAME_THREAD_RESTORE"; -2 not yet read
int g_defer = -1;   // "PSX_DEFER_SWITCH"

bool defer_enabled() {
  if (g_defer < 0) {
    g_defer = env_on_unless_zero("PSX_DEFER_SWITCH") ? 1 : 0;
  }
  return g_defer != 0;
}

// The current TCB as delivery sees it: through the bus, so a missing kernel reads as 0.
uint32_t current_tcb_bus() {
  const uint32_t pcb = bus_read32(0x108);
  return pcb != 0 ? bus_read32(pcb & 0x1FFFFFFFu) : 0;
}

// A usable EPC is nonzero, word-aligned and, with the segment bits dropped, inside RAM or the 512
// KB from 0x1FC00000, where guest_ra_valid must agree as well.
bool epc_acceptable(uint32_t a) {
  if (a == 0 || (a & 3u) != 0) return false;
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p < bus_ram_size()) return true;
  return (p & 0x1FF80000u) == 0x1FC00000u && guest_ra_valid(a);
}

// With SR bit 22 (BEV) set the vector is the fixed ROM one. Otherwise the two words at 0x80000080
// are decoded, not run, as an LUI/ADDIU pair.
uint32_t handler_address(CpuContext* ctx, uint32_t sr_before) {
  if (sr_before & (1u << 22)) return 0xBFC00180u;
  const uint32_t w0 = ctx->read32(0x80000080u), w1 = ctx->read32(0x80000084u);
  // ADDIU sign-extends its half: 0x3C1A8001 with 0x275A8F00 gives 0x80010000 + 0xFFFF8F00 =
  // 0x80008F00, with register 26 as rt.
  const uint32_t address = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1)));
  const uint32_t rt = (w1 >> 16) & 31u;
  if (rt != 0) ctx->gpr[rt] = address;  // as the vector's LUI/ADDIU pair leaves it
  return address;
}

// What an unwind out of the handler must put back before anything else runs.
struct UnwindRestore {
  ModContext mod;
  int32_t host_call_depth;
  int32_t code_depth;
};

// Frames cut off by the jump never ran their own decrements, so the depth counters go back to the
// values taken when the delivery began.
void after_unwind(const UnwindRestore& r) {
  mod_context_restore(&r.mod);
  irq_host_call_depth = r.host_call_depth;
  timing_flush_pending();
  cycle_clock.code_depth = r.code_depth;
}

// Runs the handler under the escape point; returns the number of handler exits taken. Kept apart so that
// nothing here lives across the jump but the volatile count and the caller's const record.
uint32_t run_under_escape(CpuContext* ctx, uint32_t handler, const UnwindRestore& restore) {
  volatile uint32_t exits = 0;
  int v = _setjmp(g_escape);
  if (v == 0) {
    bios_backend_dispatch(ctx, handler);
    return exits;
  }
  // Value 2 resumes the guest at ctx->pc under a fresh landing point; any other value ends the
  // run. Jumps with 2, 2 and 1 therefore dispatch three times and return 2.
  for (;;) {
    after_unwind(restore);
    if (v != 2) {
      if (v == 1) bios_dispatch_depth = 0;
      return exits;
    }
    exits = exits + 1;
    bios_dispatch_depth = 0;
    v = _setjmp(g_escape);
    if (v == 0) {
      bios_backend_dispatch(ctx, ctx->pc);
      return exits;
    }
  }
}

[[noreturn]] void unwind_to_delivery(int value) {
  overlay_shadow_on_unwind(g_unwind_count);
  _longjmp(g_escape, value);
}

// Leaves the handler: from another fiber first switch back to the one it was entered on, which finishes
// the unwind when it runs again (irq_resume_pending_unwind).
void leave_handler(uint32_t reason, int value) {
  IrqDelivery& d = irq_delivery;
  if (!d.escape_armed) return;
  dbg_trace_exception_unwind();
  const PsxFiber here = psx_fiber_current();
  // A _longjmp must land on the stack that called _setjmp, so another fiber may only note its
  // reason and switch; the return below is reached if this one is resumed later.
  if (d.delivering_fiber != nullptr && here != nullptr && here != d.delivering_fiber) {
    d.switch_reason = reason;
    psx_fiber_switch(d.delivering_fiber);
    return;
  }
  unwind_to_delivery(value);
}

// Compares the thread the handler was entered on with the one it left current. A change is either
// deferred, with the old thread put back for irq_carry_deferred_switch to replace later, or
// carried out at once.
void detect_thread_switch(CpuContext* ctx, uint32_t tcb_entry, uint32_t tcb_now, uint32_t sr_entry,
                          const uint32_t* gpr, uint32_t hi, uint32_t lo) {
  IrqDelivery& d = irq_delivery;
  if (tcb_entry == 0 || tcb_now == 0 || tcb_entry == tcb_now) return;
  if (ctx->read32(tcb_now) != TCB_IN_USE) return;
  if (overlay_shadow_request_escape()) return;
  const uint32_t pc = d.delivery_pc;
  const bool nested = bios_dispatch_depth != 0 || overlay_native_unit_depth() != 0;
  // A nested dispatch still has host frames of the old thread below it, which an immediate unwind
  // would drop. The pc must also lie past the first 64 KB: 0x80010000 passes, 0x8000FFFC does not.
  if (defer_enabled() && (pc & 0x1FFF0000u) != 0 && nested && (pc & 3u) == 0 && guest_ra_valid(pc)) {
    std::memcpy(ctx->gpr, gpr, sizeof ctx->gpr);
    ctx->hi = hi;
    ctx->lo = lo;
    ctx->cop0[COP0_SR] = sr_entry;
    ctx->pc = pc;
    sched_set_current_tcb(ctx, tcb_entry);
    d.deferred_old_tcb = tcb_entry;
    d.deferred_new_tcb = tcb_now;
    d.deferred_switch = 1;
    d.resume_hint = 0;
    return;
  }
  d.resume_hint = 0;
  dispatch_in_dispatch = 0;
  sched_switch_unwind(tcb_now, 0);
}

}  // namespace

// Accepts a whole decimal from -1 to 3; text such as 3x or 7 gives -1, which leaves the choice to
// irq_run_handler.
int irq_same_thread_policy_env() {
  if (g_policy == -2) {
    const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
    char* end = nullptr;
    const long n = (v != nullptr && v[0] != 0) ? std::strtol(v, &end, 10) : -1;
    g_policy = (v != nullptr && v[0] != 0 && end != nullptr && *end == 0 && n >= -1 && n <= 3)
                   ? static_cast<int>(n)
                   : -1;
  }
  return g_policy;
}

void irq_delivery_reread_env() {
  g_policy = -2;
  g_defer = -1;
}

const IrqCtxRecord* irq_ctx_ring(uint64_t* total) {
  if (total) *total = g_ring.total();
  return g_ring.data();
}

// Enters the exception as the CPU would, runs the guest handler as a nested host call, then
// decides whether the interrupted registers come back, sets the holdoff and looks for a thread
// switch.
void irq_run_handler(CpuContext* ctx, uint32_t hint) {
  IrqDelivery& d = irq_delivery;
  const uint32_t istat_entry = irq_ctl.i_stat;
  const uint32_t active = irq_ctl.i_stat & irq_ctl.i_mask;
  d.refusal_state = IRQ_DELIVERED;
  devtrace_record(1, hint);
  ++d.deliveries;
  if (active & 1u) ++d.vblank_deliveries;
  if (active & 4u) ++d.cdrom_deliveries;

  uint32_t& sr = ctx->cop0[COP0_SR];
  const uint32_t sr_entry = sr;
  const uint64_t seq = g_ring.total();
  IrqCtxRecord& rec = g_ring.push();
  rec = IrqCtxRecord{};
  rec.sequence = seq;
  rec.entry_cycle = timing_now();
  rec.frame = static_cast<uint32_t>(dbg_frame_counter);
  rec.function = current_function;
  rec.i_stat = istat_entry;
  rec.i_mask = irq_ctl.i_mask;
  rec.sr = sr_entry;
  rec.watch_word = ctx->read32(0x80000000u | kCoreTitleProfile.watched_ram_word);
  rec.cdrom_dma = dma_cdrom_active() ? 1 : 0;
  rec.vblank = active & 1u;
  rec.device_store_depth = static_cast<uint32_t>(bus_store_ctx.device_store_depth);
  // A recorded stretch with a handler inside it cannot be replayed as one piece.
  lockstep_note_irq();

  const uint8_t was_running = d.in_exception;
  ++d.handler_nesting;
  irq_in_exception_set(d, 1);
  ++d.handlers_entered;
  ctx->cop0[COP0_CAUSE] &= ~0x7Cu;
  irq_refresh_cause();
  // Pushes the SR mode stack, leaving IEc and KUc clear: low bits 0x01 become 0x04, so the handler
  // starts with interrupts off.
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  d.rfe_seen = false;

  uint32_t epc = hint;
  if (epc == 0 && sched_restore_pending()) epc = ctx->pc;
  if (epc_acceptable(epc)) {
    d.exit_state = 0;
  } else {
    // No usable address: EPC becomes the sentinel, and state 3 forces the register restore at the
    // end unless irq_return_to_host turns it into 1.
    epc = GUEST_EXCEPTION_RETURN;
    bus_host_write32(GUEST_EXCEPTION_RETURN, 0);
    d.exit_state = 3;
  }
  ctx->cop0[COP0_EPC] = epc;
  d.delivery_pc = epc;
  rec.offered = hint;
  rec.epc = epc;
  rec.r29 = ctx->gpr[29];
  rec.site_kind = dispatch_site;

  uint32_t gpr[32];
  // Copied before handler_address, which may write the vector's scratch register, so a restore
  // brings back the interrupted value.
  std::memcpy(gpr, ctx->gpr, sizeof gpr);
  const uint32_t hi = ctx->hi, lo = ctx->lo;
  const uint32_t tcb_entry = current_tcb_bus();
  const uint32_t handler = handler_address(ctx, sr_entry);

  const PsxFiber fiber_saved = d.delivering_fiber;
  const uint32_t reason_saved = d.switch_reason;
  const bool armed_saved = d.escape_armed;
  d.delivering_fiber = psx_fiber_current();
  d.switch_reason = 0;
  if (overlay_escape_flag) {
    overlay_escape_flag = false;
    ++d.escape_requests_dropped;
  }
  const uint32_t in_dispatch_saved = dispatch_in_dispatch;
  const uint32_t mode_saved = dispatch_exec_mode;
  const int32_t bios_depth_saved = bios_dispatch_depth;
  dispatch_in_dispatch = 0;
  dispatch_exec_mode = 3;
  bios_dispatch_depth = 0;
  std::jmp_buf escape_saved;
  std::memcpy(&escape_saved, &g_escape, sizeof(std::jmp_buf));
  UnwindRestore restore{};
  mod_context_save(&restore.mod);
  restore.host_call_depth = irq_host_call_depth;
  restore.code_depth = cycle_clock.code_depth;
  ++g_unwind_count;
  d.escape_armed = true;

  const uint32_t exits = run_under_escape(ctx, handler, restore);

  std::memcpy(&g_escape, &escape_saved, sizeof(std::jmp_buf));
  d.escape_armed = armed_saved;
  d.delivering_fiber = fiber_saved;
  d.switch_reason = reason_saved;
  dispatch_in_dispatch = in_dispatch_saved;
  dispatch_exec_mode = mode_saved;
  bios_dispatch_depth = bios_depth_saved;

  int policy = irq_same_thread_policy_env();
  // Policy 1 needs only a return to EPC, 2 also an unchanged nonzero TCB, 3 a recorded exit with
  // an unchanged TCB wherever the pc is; 0 leaves the decision to the sentinel case below.
  if (policy < 0) policy = rbcheck_enabled() ? 3 : 1;
  const uint32_t tcb_now = current_tcb_bus();
  const bool exited = d.exit_state == 1 || d.exit_state == 2;
  // Segment bits are ignored, so 0x00012340 counts as a return to 0x80012340.
  const bool at_epc = d.exit_state != 3 && d.delivery_pc != 0 && ((ctx->pc ^ d.delivery_pc) & 0x1FFFFFFFu) == 0;
  bool same = false;
  if (policy == 3) same = exited && tcb_entry != 0 && tcb_entry == tcb_now;
  if (policy == 2) same = at_epc && tcb_entry != 0 && tcb_entry == tcb_now;
  if (policy == 1) same = at_epc;
  // The sentinel is no place to resume, so after a same-thread exit a nonzero hint replaces the pc
  // while a restore is pending, and 0 does otherwise.
  if (d.delivery_pc == GUEST_EXCEPTION_RETURN && tcb_entry != 0 && tcb_entry == tcb_now && exited) {
    if (sched_restore_pending()) {
      const uint32_t h = d.resume_hint != 0 ? d.resume_hint : d.last_hint;
      if (h != 0) ctx->pc = h;
    } else {
      ctx->pc = 0;
    }
    same = true;
  }
  const bool restored = same || d.exit_state == 3;
  rec.r2_exit = ctx->gpr[2];
  rec.r3_exit = ctx->gpr[3];
  rec.r31_exit = ctx->gpr[31];
  if (restored) {
    std::memcpy(ctx->gpr, gpr, sizeof gpr);
    ctx->hi = hi;
    ctx->lo = lo;
  }
  const uint64_t now = timing_now();
  rec.exit_pc = ctx->pc;
  rec.exit_state = d.exit_state;
  rec.same_thread = same ? 1 : 0;
  rec.restored = restored ? 1 : 0;
  rec.r2_saved = gpr[2];
  rec.r3_saved = gpr[3];
  rec.r31_saved = gpr[31];
  rec.handler_exits = exits;
  rec.exit_cycle = now;
  const uint64_t spent = now - rec.entry_cycle;
  d.handler_cycles += spent;
  d.handler_exits += exits;
  const uint32_t sources = active & 0x7FFu;
  // Each active source is charged the full time: with active 0x5 and 300 cycles, sources 0 and 2
  // get 300 each while handler_cycles grows by 300. Slot 11 takes runs with no source.
  for (uint32_t s = 0; s < 11; ++s) {
    if (sources & (1u << s)) {
      ++d.source_handlers[s];
      d.source_cycles[s] += spent;
    }
  }
  if (sources == 0) {
    ++d.source_handlers[11];
    d.source_cycles[11] += spent;
  }

  d.rfe_seen = false;
  d.exit_state = 0;
  // IEc still clear is taken to mean that the mode stack was not popped, so it is done here: 0x04
  // becomes 0x01 again.
  if ((sr & 1u) == 0) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  irq_in_exception_set(d, was_running);
  if (d.handler_nesting > 0) --d.handler_nesting;

  const bool still_pending = (irq_ctl.i_stat & irq_ctl.i_mask) != 0;
  const bool port = ((irq_ctl.i_stat & irq_ctl.i_mask) & 0x80u) || ((istat_entry & ~irq_ctl.i_stat) & 0x80u);
  // Tested before the port case, so even bit 7 waits the long holdoff when the handler changed
  // nothing; without it the same pending bits could re-enter the handler at once.
  if (still_pending && irq_ctl.i_stat == istat_entry) {
    d.holdoff_until = now + IRQ_HOLDOFF_UNACKED;
  } else if (port) {
    d.holdoff_until = 0;
  } else {
    d.holdoff_until = now + IRQ_HOLDOFF_ACKED;
  }
  if (d.irq_check_depth > 0) --d.irq_check_depth;

  // Left to the outermost delivery, and put last because the switch may unwind past this frame.
  if (!was_running && sched_hle_enabled()) detect_thread_switch(ctx, tcb_entry, tcb_now, sr_entry, gpr, hi, lo);
}

// True lets the check go on, false ends it. The path that switches leaves through
// sched_switch_unwind instead of returning, so the delivery fields are settled before that call.
bool irq_carry_deferred_switch(CpuContext* ctx, uint32_t hint) {
  IrqDelivery& d = irq_delivery;
  const uint32_t current = sched_current_tcb(ctx);
  if (current != d.deferred_old_tcb || d.deferred_old_tcb == 0 || d.deferred_new_tcb == 0) {
    d.deferred_switch = 0;
    d.deferred_old_tcb = d.deferred_new_tcb = 0;
    return true;
  }
  // The hint becomes the old thread's saved resume address, so without a valid one, or at a
  // dispatch site, the switch stays pending.
  if (dispatch_site != 0 || hint == 0 || (hint & 3u) != 0 || !guest_ra_valid(hint)) return true;
  if (overlay_shadow_request_escape()) return false;
  const uint32_t target = d.deferred_new_tcb;
  d.deferred_switch = 0;
  d.deferred_old_tcb = d.deferred_new_tcb = 0;
  save_context_to_tcb(ctx, current, hint);
  sched_set_current_tcb(ctx, target);
  dispatch_in_dispatch = 0;
  d.resume_hint = 0;
  if (d.irq_check_depth > 0) --d.irq_check_depth;
  sched_switch_unwind(target, 0);
}

void irq_delivery_abandon() {
  IrqDelivery& d = irq_delivery;
  irq_in_exception_set(d, 0);
  d.handler_nesting = 0;
  d.rfe_seen = false;
  d.exit_state = 0;
  d.switch_reason = 0;
  d.escape_armed = false;
  d.delivering_fiber = nullptr;
  d.irq_check_depth = 0;
}

void irq_return_to_host(CpuContext* ctx) {
  IrqDelivery& d = irq_delivery;
  if (!d.rfe_seen || !d.in_exception || !d.escape_armed || ctx->pc == GUEST_EXCEPTION_RETURN) return;
  if (psx_fiber_current() != d.delivering_fiber) return;
  d.rfe_seen = false;
  if (d.exit_state == 3) d.exit_state = 1;
  unwind_to_delivery(1);
}

void irq_escape(CpuContext*) { leave_handler(1, 1); }

void irq_handler_exit() {
  if (!irq_delivery.in_exception) return;
  leave_handler(2, 2);
}

void irq_resume_pending_unwind() {
  IrqDelivery& d = irq_delivery;
  if (d.switch_reason == 0 || !d.escape_armed || psx_fiber_current() != d.delivering_fiber) return;
  const int value = d.switch_reason == 2 ? 2 : 1;
  d.switch_reason = 0;
  unwind_to_delivery(value);
}

// Site 0 needs only that no mod callback or host call is in progress. Another site also needs no
// running handler or native unit, at most one BIOS dispatch, and an aligned pc matching the site's
// own.
bool snapshot_safe_at(uint32_t pc) {
  if (mod_in_callback() || irq_host_call_depth != 0) return false;
  if (dispatch_site == 0) return true;
  if (irq_delivery.in_exception || overlay_native_unit_depth() != 0 || bios_dispatch_depth > 1) return false;
  if (pc == 0 || (pc & 3u) != 0) return false;
  static constexpr bool kSafe[7] = {false, true, true, true, true, false, true};
  if (dispatch_site_pc != 0 && ((dispatch_site_pc ^ pc) & 0x1FFFFFFFu) == 0 && dispatch_site >= 1 &&
      dispatch_site <= 6) {
    return kSafe[dispatch_site];
  }
  return false;
}

bool snapshot_safe_now() { return snapshot_safe_at(dispatch_site_pc); }

// Walks from the newest record back and prints only the first with VBlank active: with a total of
// 10 it looks at 9, then 8, and so on.
void irq_ctx_ring_dump(const char* label) {
  const uint64_t total = g_ring.total();
  for (uint64_t i = 0; i < g_ring.held(); ++i) {
    const IrqCtxRecord& r = g_ring.slot(total - 1 - i);
    if (!r.vblank) continue;
    std::fprintf(stderr,
                 "corvaline: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label ? label : "?", static_cast<unsigned long long>(r.sequence),
                 static_cast<unsigned long long>(r.entry_cycle), r.restored, r.same_thread, r.exit_state, r.exit_pc,
                 r.epc, r.r2_exit, r.r2_saved, r.r3_exit, r.r3_saved);
    return;
  }
}
