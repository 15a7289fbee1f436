// The interrupt check: cheap paths, the admitted check and the admission rule.
#include <cstdlib>

#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "core/device_notices.h"
#include "core/guest_dispatch.h"
#include "core/idle_skip.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/interrupts/idle_skip_internal.h"
#include "core/interrupts/irq_delivery_internal.h"
#include "core/rollback_hooks.h"
#include "core/savestate_requests.h"
#include "core/sio_byte_seq.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/vblank.h"

IrqDelivery irq_delivery = [] {
  IrqDelivery d{};
  d.last_check_cycle = ~0ull;
  d.refusal_state = IRQ_REFUSAL_INITIAL;
  return d;
}();
int32_t irq_host_call_depth = 0;
bool irq_idle_switch_read = false;
uint32_t dispatch_site = 0;
uint32_t dispatch_site_pc = 0;

namespace {


inline bool hw_pending() { return (irq_ctl.i_stat & irq_ctl.i_mask) != 0; }
inline bool sw_pending(const CpuContext* ctx) {
  return (ctx->cop0[COP0_CAUSE] & ctx->cop0[COP0_SR] & 0x300u) != 0;
}

// Every check lowers the depth once at its end, however it ends.
inline void end_check() {
  if (irq_delivery.irq_check_depth > 0) --irq_delivery.irq_check_depth;
}

// A check past the flush: counted at once, as one that is no quiet check until it turns out to be one.
inline void passed_flush(IrqDelivery& d) { ++d.flush_only; }
// True when the check's boundary services were due and ran. Inline: the quiet checks of idle skipping come
// through here at every loop pass. `pending`: an interrupt is pending, masked by SR.
__attribute__((always_inline)) inline bool masked_check(CpuContext* ctx, bool pending) {
  IrqDelivery& d = irq_delivery;
  if (pending) ++d.masked_pending;
  --d.flush_only;  // a quiet check after all: masked_checks counts it
  if ((++d.masked_checks & IRQ_SERVICE_CADENCE) != 0) return false;
  irq_boundary_services(ctx, d.resume_hint);
  dbg_poll();
  return true;
}

void set_refusal(uint16_t state, uint32_t detail) {
  IrqDelivery& d = irq_delivery;
  if (d.refusal_state != state) event_ring_note(2, detail);
  d.refusal_state = state;
}

// Decides whether a check that passed the early filters runs the handler (true) or ends here.
bool admit(const CpuContext* ctx) {
  IrqDelivery& d = irq_delivery;
  ++d.reached_admission;
  const bool hw = hw_pending(), sw = sw_pending(ctx);
  if (!hw && !sw) {
    d.refusal_state = IRQ_NOTHING_PENDING;
    return false;
  }
  if (d.in_exception && (d.handler_nesting >= 2 || d.rfe_seen || d.exit_state != 0)) {
    ++d.admit_nested;
    set_refusal(IRQ_REFUSED_NESTED, 1);
    return false;
  }
  if (d.holdoff_until != 0) {
    if (timing_now() < d.holdoff_until) {
      ++d.admit_held_off;
      set_refusal(IRQ_REFUSED_HOLDOFF, 2);
      return false;
    }
    d.holdoff_until = 0;
  }
  const uint32_t sr = ctx->cop0[COP0_SR];
  if ((sr & 1u) == 0) {
    ++d.admit_sr_disabled;
    set_refusal(IRQ_REFUSED_SR_IEC, 3);
    return false;
  }
  if (((sr & 0x400u) && hw) || sw) {
    ++d.admit_admitted;
    return true;
  }
  set_refusal(IRQ_REFUSED_SR_IM, 4);
  return false;
}

}  // namespace

void irq_boundary_services(CpuContext* ctx, uint32_t address) {
  savestate_execute_pending(ctx, address);
  rbcheck_boundary(ctx, address);
}

namespace {

// The check past its quiet cases: counted, with the boundary services, the pacer, the admission of what is
// pending and the handler.
bool deliver_counted(CpuContext* ctx, uint32_t hint) {
  IrqDelivery& d = irq_delivery;
  const bool handler = d.in_exception != 0;
  const bool hw = hw_pending();
  d.last_hint = hint;
  d.last_check_cycle = timing_now();
  ++d.irq_check_depth;
  const uint64_t n = ++d.total_checks;
  if (!handler && hw && !d.deferred_switch) {
    if ((n & IRQ_SERVICE_CADENCE) == 0) {
      irq_boundary_services(ctx, hint);
      dbg_poll();
    }
  } else {
    if ((n & IRQ_SERVICE_CADENCE) == 0) dbg_poll();
    vblank_pace();
    if (!hw_pending() && !sw_pending(ctx)) idle_skip_check(ctx, d.last_hint);
    if (!d.in_exception) {
      irq_boundary_services(ctx, d.last_hint);
      if (d.deferred_switch) {
        if (!irq_carry_deferred_switch(ctx, d.last_hint)) {
          end_check();
          return false;
        }
      } else {
        ++d.pending_checks;
      }
    }
    if (irq_ctl.i_stat != d.last_istat_seen) {
      d.last_istat_seen = irq_ctl.i_stat;
      event_ring_note(4, irq_ctl.i_stat);
    }
  }
  if (!admit(ctx)) {
    end_check();
    return false;
  }
  irq_run_handler(ctx, hint);
  return false;
}

}  // namespace

namespace {

// The conditions of irq_check's idle-skipping case: nothing batched or pending, no handler, no deferred switch,
// no boundary service due, idle skipping on.
inline bool idle_case(const CpuContext* ctx) {
  const IrqDelivery& d = irq_delivery;
  const CycleClock& c = cycle_clock;
  return !c.budget_active && c.batch == 0 && c.batch_threshold == 0 && c.external_accumulator == nullptr &&
         d.in_exception == 0 && d.deferred_switch == 0 && irq_idle_switch_read && !hw_pending() && !sw_pending(ctx) &&
         ((d.masked_checks + 1) & IRQ_SERVICE_CADENCE) != 0 && idle_skip_enabled();
}

// The idle case's bookkeeping around the detector's look.
inline void idle_case_begin(uint32_t resume_address) {
  IrqDelivery& d = irq_delivery;
  passed_flush(d);
  d.last_hint = resume_address;
  d.last_check_cycle = cycle_clock.cycle;
}
inline void idle_case_quiet() {
  IrqDelivery& d = irq_delivery;
  --d.flush_only;
  ++d.masked_checks;
  end_check();
}

}  // namespace

bool irq_check(CpuContext* ctx, uint32_t resume_address) {
  IrqDelivery& d = irq_delivery;
  const uint32_t previous = d.resume_hint;
  d.resume_hint = resume_address;
  bool kept;
  if (idle_case(ctx)) {
    // With idle skipping on, most checks that come here are the idle detector's: nothing batched or pending, no
    // handler, no boundary service due. irq_deliver's steps for them, in its order, without its other cases.
    idle_case_begin(resume_address);
    const bool skipped = idle_skip_check_quick(ctx, resume_address);
    if (!hw_pending()) {
      idle_case_quiet();
      kept = !skipped;
    } else {
      kept = deliver_counted(ctx, resume_address);
    }
  } else {
    kept = irq_deliver(ctx);
  }
  d.resume_hint = previous;
  return kept;
}

uint32_t irq_check_idle_moves_on(CpuContext* ctx, uint32_t resume_address) {
  if (!idle_case(ctx) || !idle_skip_moves_on(resume_address)) return 0;
  idle_case_begin(resume_address);
  const bool lowers = irq_delivery.irq_check_depth > 0;
  idle_case_quiet();
  return lowers ? IRQ_QUIET : IRQ_QUIET_IDLE;
}

bool irq_check_idle_repeat(CpuContext*, uint32_t resume_address) {
  if (((irq_delivery.masked_checks + 1) & IRQ_SERVICE_CADENCE) == 0 || !idle_skip_moves_on(resume_address)) {
    return false;
  }
  idle_case_begin(resume_address);
  idle_case_quiet();
  return true;
}

void irq_check_once(CpuContext* ctx, uint32_t resume_address) {
  if (irq_checked_here(resume_address)) return;
  irq_check(ctx, resume_address);
}

bool irq_checked_here(uint32_t address) {
  const IrqDelivery& d = irq_delivery;
  return d.last_check_cycle == timing_now() && ((d.last_hint ^ address) & 0x1FFFFFFFu) == 0;
}

bool irq_deliver(CpuContext* ctx) {
  IrqDelivery& d = irq_delivery;
  const CycleClock& c = cycle_clock;
  if (c.budget_active) return false;
  // Only a check that found nothing batched can tell that it ran no host code: the flush may run events.
  const bool folded =
      c.batch == 0 && c.batch_threshold == 0 && (c.external_accumulator == nullptr || *c.external_accumulator == 0);
  if (!folded) timing_flush_pending();
  passed_flush(d);
  // The dispatcher's resume latch is never set in this build, so the hint is the check's own address.
  const uint32_t hint = d.resume_hint;
  const uint32_t sr = ctx->cop0[COP0_SR];
  bool hw = hw_pending();
  const bool handler = d.in_exception != 0;
  if (!handler && !d.deferred_switch && hw && irq_sr_refuses(sr, ctx->cop0[COP0_CAUSE])) {
    const bool serviced = masked_check(ctx, true);
    end_check();
    return folded && !serviced;
  }
  if (!irq_idle_switch_read) {
    idle_skip_enabled();
    irq_idle_switch_read = true;
  }
  if (handler && (sr & 1u) == 0) {
    end_check();
    return folded;
  }
  if (!handler && !hw && !d.deferred_switch && !sw_pending(ctx)) {
    bool skipped = false;
    if (idle_skip_enabled()) {
      d.last_hint = hint;
      d.last_check_cycle = timing_now();
      skipped = idle_skip_check_quick(ctx, hint);
      hw = hw_pending();
    }
    if (!hw) {
      const bool serviced = masked_check(ctx, false);
      end_check();
      return folded && !skipped && !serviced;
    }
  }
  return deliver_counted(ctx, hint);
}

bool irq_admissible(const CpuContext* ctx) {
  IrqDelivery& d = irq_delivery;
  if (cycle_clock.budget_active) return false;
  if (d.deferred_switch) {
    ++d.admit_deferred;
    return true;
  }
  const uint32_t sr = ctx->cop0[COP0_SR];
  if (!hw_pending() && !sw_pending(ctx)) {
    ++d.admit_not_pending;
    return false;
  }
  if (irq_sr_refuses(sr, ctx->cop0[COP0_CAUSE])) {
    ++d.admit_sr_disabled;
    return false;
  }
  if (d.holdoff_until != 0 && timing_now() < d.holdoff_until) {
    ++d.admit_held_off;
    return false;
  }
  if (d.in_exception && (d.handler_nesting >= 2 || d.rfe_seen || d.exit_state != 0)) {
    ++d.admit_nested;
    return false;
  }
  ++d.admit_admitted;
  return true;
}

void irq_note_rfe() {
  IrqDelivery& d = irq_delivery;
  if (!d.in_exception) return;
  d.rfe_seen = true;
  if (d.exit_state != 3) d.exit_state = 1;
}

void irq_hint_set(uint32_t address) {
  if (address == 0 || (address & 3u) != 0) return;
  irq_delivery.resume_hint = address;
  irq_delivery.last_hint = address;
}

void irq_hint_clear() {
  irq_delivery.resume_hint = 0;
  irq_delivery.last_hint = 0;
  irq_delivery.last_check_cycle = ~0ull;
}

void irq_reset_delivery() {
  IrqDelivery& d = irq_delivery;
  d.holdoff_until = 0;
  d.pending_checks = 0;
  irq_in_exception_set(d, 0);
  d.handler_nesting = 0;
  d.deferred_switch = 0;
  d.deferred_old_tcb = d.deferred_new_tcb = 0;
  d.delivery_pc = 0;
  d.exit_state = 0;
  d.rfe_seen = false;
  d.switch_reason = 0;
  d.resume_hint = d.last_hint = 0;
  d.last_check_cycle = ~0ull;
  d.masked_before += d.masked_checks;
  d.masked_checks = 0;
  d.total_checks = 0;
  d.irq_check_depth = 0;
  dispatch_site_pc = 0;
  irq_idle_switch_read = false;
  // The pacer watches the controller port from the restored moment on, not from before the load.
  vblank_pacer.last_sio_seq = sio_byte_seq();
  vblank_pacer.last_sio_change_cycle = timing_now();
  notice_delivery_reset();
}

void irq_reset_delivery_power_on() {
  irq_reset_delivery();
  IrqDelivery& d = irq_delivery;
  d.handlers_entered = 0;
  d.admit_nested = 0;
  d.refusal_state = IRQ_REFUSAL_INITIAL;
  bios_dispatch_depth = 0;
}

IrqStats irq_stats() {
  const IrqDelivery& d = irq_delivery;
  const uint64_t now = timing_now();
  return IrqStats{d.total_checks,     d.pending_checks, d.in_exception != 0,
                  d.holdoff_until > now ? d.holdoff_until - now : 0, d.handlers_entered, d.admit_nested};
}

void irq_admission_counts(uint64_t out[6]) {
  const IrqDelivery& d = irq_delivery;
  const uint64_t v[6] = {d.admit_deferred,    d.admit_admitted, d.admit_not_pending,
                         d.admit_sr_disabled, d.admit_held_off, d.admit_nested};
  for (int i = 0; i < 6; ++i) out[i] = v[i];
}

void irq_delivery_counts(uint64_t out[6]) {
  const IrqDelivery& d = irq_delivery;
  const uint64_t v[6] = {irq_passed_flush(), d.masked_checks, irq_quiet_checks(),
                         d.total_checks, d.reached_admission, d.deliveries};
  for (int i = 0; i < 6; ++i) out[i] = v[i];
}

int32_t host_call_enter() { return ++irq_host_call_depth; }
int32_t host_call_leave() {
  if (irq_host_call_depth > 0) --irq_host_call_depth;
  return irq_host_call_depth;
}
int32_t host_call_depth() { return irq_host_call_depth; }
void host_call_depth_set(int32_t depth) { irq_host_call_depth = depth; }
void host_call_depth_clear() { irq_host_call_depth = 0; }
