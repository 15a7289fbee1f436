// Guest interrupt delivery. Translated code cannot be interrupted inside a block, so the console's interrupt
// is taken at block boundaries: every block end, the interpreter's transfers and the dispatchers call
// irq_check with the address where execution resumes. When an enabled interrupt is pending and the guest
// accepts it, the guest's exception handler runs as a nested host call under an escape point, the way the
// R3000 would enter it (CAUSE, SR stack, EPC), and the interrupted code continues afterwards.
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/guest_exceptions.h"
#include "core/idle_skip.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"
#include "core/rollback_hooks.h"
#include "core/timing.h"
#include "platform/fibers.h"

constexpr uint32_t IRQ_HOLDOFF_UNACKED = 0x2000u;   // handler acknowledged nothing
constexpr uint32_t IRQ_HOLDOFF_ACKED = 0x80u;

// Admission outcomes kept in refusal_state.
enum : uint16_t {
  IRQ_REFUSAL_INITIAL = 0xFFFF,
  IRQ_NOTHING_PENDING = 0,
  IRQ_DELIVERED = 0x100,
  IRQ_REFUSED_NESTED = 0x201,
  IRQ_REFUSED_HOLDOFF = 0x202,
  IRQ_REFUSED_SR_IEC = 0x203,
  IRQ_REFUSED_SR_IM = 0x204,
};

struct IrqDelivery {
  uint8_t in_exception;
  int32_t handler_nesting;
  bool rfe_seen;
  uint32_t exit_state;  // 0 normal, 1 RFE executed, 3 EPC had to be the sentinel
  uint32_t delivery_pc;
  uint64_t holdoff_until;
  uint32_t resume_hint;
  uint32_t last_hint;
  uint64_t last_check_cycle;
  int32_t irq_check_depth;
  PsxFiber delivering_fiber;
  uint32_t switch_reason;
  bool escape_armed;  // an escape point of a delivery is set
  uint8_t deferred_switch;
  uint32_t deferred_old_tcb;
  uint32_t deferred_new_tcb;
  uint16_t refusal_state;
  uint32_t last_istat_seen;
  // Counters.
  uint64_t deliveries, vblank_deliveries, cdrom_deliveries;
  uint64_t total_checks, masked_checks, pending_checks;
  // The checks past the flush and the quiet ones (irq_passed_flush, irq_quiet_checks) are counted through
  // masked_checks, which every quiet check moves: what it does not count is kept apart, so that a repeated quiet
  // check with nothing pending makes one count. masked_before: masked_checks summed at each reset (the cadence
  // starts again from 0 after a load); flush_only: checks past the flush that were no quiet check;
  // masked_pending: quiet checks that found an interrupt pending but masked.
  uint64_t masked_before, flush_only, masked_pending;
  uint64_t reached_admission;
  uint64_t admit_deferred, admit_admitted, admit_not_pending, admit_sr_disabled, admit_held_off, admit_nested;
  uint64_t handlers_entered, handler_exits, handler_cycles;
  uint64_t source_handlers[12], source_cycles[12];  // sources 0 to 10, then "none"
  uint64_t escape_requests_dropped;
};
extern IrqDelivery irq_delivery;

// One record of the interrupt-context ring, one per delivery.
struct IrqCtxRecord {
  uint64_t sequence;
  uint64_t entry_cycle;
  uint32_t frame;  // the diagnostics frame counter at the delivery
  uint32_t function;
  uint32_t i_stat, i_mask, sr;
  uint32_t watch_word;
  uint32_t cdrom_dma;
  uint32_t vblank;
  uint32_t device_store_depth;
  uint32_t offered, epc, exit_pc, exit_state, same_thread, restored;
  uint32_t r2_exit, r2_saved, r3_exit, r3_saved, r31_exit, r31_saved;
  uint32_t handler_exits;
  uint32_t r29;
  uint32_t site_kind;
  uint64_t exit_cycle;
};
constexpr uint32_t IRQ_CTX_RING = 4096;
const IrqCtxRecord* irq_ctx_ring(uint64_t* total);

inline bool irq_in_exception() { return irq_delivery.in_exception != 0; }
// The flag as another thread samples it (the debug port's profiler): written and read as a relaxed atomic byte.
inline void irq_in_exception_set(IrqDelivery& d, uint8_t value) {
  __atomic_store_n(&d.in_exception, value, __ATOMIC_RELAXED);
}
inline bool irq_in_exception_sampled() { return __atomic_load_n(&irq_delivery.in_exception, __ATOMIC_RELAXED) != 0; }

// The interrupt check at a block end, with the address at which execution resumes. True when it ran no host
// code beyond its own counters and the idle detector's record (nothing batched to fold, no handler, no skip, no
// boundary service): what generated code knows of the machine's modes still holds.
bool irq_check(CpuContext* ctx, uint32_t resume_address);
// irq_check's commonest case with idle skipping on, made whole when it is the one: nothing batched or pending, no
// handler or boundary service, and the idle detector's record only moves on (another loop head, or something
// written or read from a device since). Its kind when the check was that and ran no host code (IRQ_QUIET_IDLE, or
// IRQ_QUIET when it lowered a check depth), 0 with nothing changed otherwise.
uint32_t irq_check_idle_moves_on(CpuContext* ctx, uint32_t resume_address);
// The same check again, when nothing it read but the service cadence and the detector's record can have changed
// since (as irq_check_repeat): true when it was that case again, false with nothing changed.
bool irq_check_idle_repeat(CpuContext* ctx, uint32_t resume_address);

// Checks between two boundary services (masked and quiet checks count towards the next one).
constexpr uint64_t IRQ_SERVICE_CADENCE = 0x3FFF;
// Set once a quiet check has settled the idle-skip switch (cleared by irq_reset_delivery).
extern bool irq_idle_switch_read;

// irq_check's commonest outcomes inline, with the same counts: outside a handler, with nothing to flush, no
// deferred switch and no boundary service due, a check where nothing is pending (idle skipping off), or where
// the pending interrupt is masked by SR, changes nothing but its counters. True when the check was one of
// those; false leaves everything to irq_check.
//
// In two parts for callers that know the machine's side already: what holds until host code runs (no budget
// or external accumulator) ...
inline bool irq_check_modes_plain() {
  const CycleClock& c = cycle_clock;
  return !c.budget_active && c.external_accumulator == nullptr;
}
// ... and the rest, with the batch folded; `idle_plain` says the idle-skip switch is read and off (with idle
// skipping on, a check with nothing pending is the idle detector's and goes out of line).
inline bool irq_idle_plain() { return irq_idle_switch_read && idle_skip_switch == 0; }
// What a quiet check found, for a caller that may repeat it (irq_check_repeat): 0 not quiet; IRQ_QUIET
// quiet, not to be repeated (it lowered a check depth, which the repeat does not); IRQ_QUIET_MASKED an
// interrupt pending but masked by SR; IRQ_QUIET_NONE nothing pending.
constexpr uint32_t IRQ_QUIET = 1u, IRQ_QUIET_MASKED = 4u, IRQ_QUIET_NONE = 8u;
// And with idle skipping on (irq_check_idle_moves_on): IRQ_QUIET_IDLE nothing pending and the idle detector's
// record only moved on, to be repeated through irq_check_idle_repeat.
constexpr uint32_t IRQ_QUIET_IDLE = 16u;
// With something pending, true when SR takes none of it: IEc clear, or neither the controller's line (IM2) nor
// a software request (CAUSE AND SR in IP0/IP1) enabled. A line masked by IM2 hides no software interrupt.
inline bool irq_sr_refuses(uint32_t sr, uint32_t cause) {
  return (sr & 1u) == 0 || (sr & (cause | 0x400u) & 0x700u) == 0;
}
inline uint32_t irq_check_quiet_kind(const CpuContext* ctx, bool idle_plain) {
  IrqDelivery& d = irq_delivery;
  if (d.in_exception != 0 || d.deferred_switch != 0 || ((d.masked_checks + 1) & IRQ_SERVICE_CADENCE) == 0) return 0;
  const uint32_t sr = ctx->cop0[COP0_SR];
  const bool hw = (irq_ctl.i_stat & irq_ctl.i_mask) != 0;
  uint32_t kind = IRQ_QUIET_NONE;
  if (hw) {
    if (!irq_sr_refuses(sr, ctx->cop0[COP0_CAUSE])) return 0;
    ++d.masked_pending;
    kind = IRQ_QUIET_MASKED;
  } else if ((ctx->cop0[COP0_CAUSE] & sr & 0x300u) != 0 || !idle_plain) {
    return 0;
  }
  ++d.masked_checks;
  if (d.irq_check_depth > 0) {
    --d.irq_check_depth;
    return IRQ_QUIET;
  }
  return kind;
}
inline bool irq_check_quiet(const CpuContext* ctx, bool idle_plain) { return irq_check_quiet_kind(ctx, idle_plain) != 0; }
// A check that repeats a quiet one of kind `kind` (IRQ_QUIET_MASKED or IRQ_QUIET_NONE) with the batch folded,
// when nothing its outcome reads can have changed since: no host code ran (so no device, handler, deferred
// switch or idle-skip switch moved) and the guest wrote neither SR nor CAUSE. It ends the same way and counts
// the same, unless the boundary services are due (false: the whole check then runs).
inline bool irq_check_repeat(uint32_t kind) {
  IrqDelivery& d = irq_delivery;
  const uint64_t n = d.masked_checks + 1;
  if ((n & IRQ_SERVICE_CADENCE) == 0) return false;
  d.masked_checks = n;
  if ((kind & IRQ_QUIET_NONE) == 0) ++d.masked_pending;
  return true;
}
// The guards of the idle detector's inline check that only host code changes (no handler or deferred switch,
// idle skipping read and on, no determinism check, no suppression, overlay escape, precise slice or lockstep
// recording). Translated code reads them with its modes, which it reads again wherever host code may have run.
inline bool irq_idle_quick_held() {
  const IrqDelivery& d = irq_delivery;
  return (d.in_exception | d.deferred_switch) == 0 && irq_idle_switch_read && idle_skip_switch == 1 &&
         !rbcheck_enabled() && idle_tracker.suppress == 0 && !overlay_escape_flag && !precise_slice_running() &&
         !lockstep_record_active();
}
// Whether a check at `pc` finds the detector's record only moving on: another loop head, or something written
// or read from a device since the record was last moved (the detector's own look at a quiet head otherwise).
__attribute__((always_inline)) inline bool irq_idle_record_moves(uint32_t pc, uint64_t stores, uint64_t io) {
  const IdleTracker& t = idle_tracker;
  return pc != t.last_pc || stores != t.stores || io != t.io;
}
// The record moved on to `pc` at the quiet check numbered `n` (the service cadence's count), with the counts of
// irq_check_idle_moves_on.
__attribute__((always_inline)) inline void irq_idle_moved_on(uint32_t pc, uint64_t n, uint64_t stores, uint64_t io) {
  IrqDelivery& d = irq_delivery;
  IdleTracker& t = idle_tracker;
  t.last_pc = pc;
  t.valid = false;
  t.stores = stores;
  t.io = io;
  d.last_hint = pc;
  d.last_check_cycle = cycle_clock.cycle;
  d.masked_checks = n;
}
// irq_check_idle_moves_on (and irq_check_idle_repeat) inline, for a loop end whose modes are fast, with the batch
// folded (no budget, external accumulator, lockstep replay or scaled charge is then in force) and the guards of
// irq_idle_quick_held holding. A busy-wait loop that reads a device or writes memory each pass ends here pass after
// pass: with nothing pending and no boundary service due, the detector's record only moves on to this loop head (or
// sees the same head with something written or read since). The same kind as irq_check_idle_moves_on, with the
// same counts; 0 with nothing changed where the whole check must run (the detector's own look at a quiet head
// included).
__attribute__((always_inline)) inline uint32_t irq_check_idle_pass(const CpuContext* ctx, uint32_t pc) {
  IrqDelivery& d = irq_delivery;
  const uint64_t n = d.masked_checks + 1;
  const uint64_t stores = bus_counters.core_stores, io = bus_counters.io_accesses;
  if ((n & IRQ_SERVICE_CADENCE) == 0 || (irq_ctl.i_stat & irq_ctl.i_mask) != 0 ||
      (ctx->cop0[COP0_CAUSE] & ctx->cop0[COP0_SR] & 0x300u) != 0 || pc == 0 || !irq_idle_record_moves(pc, stores, io)) {
    return 0;
  }
  irq_idle_moved_on(pc, n, stores, io);
  if (d.irq_check_depth > 0) {
    --d.irq_check_depth;
    return IRQ_QUIET;
  }
  return IRQ_QUIET_IDLE;
}
// The same check again at a loop end that repeats one of kind IRQ_QUIET_IDLE (irq_check_idle_pass's), the guards
// of irq_idle_quick_held read with the modes since, when nothing but guest code that wrote neither SR nor CAUSE
// and quiet device reads has run since (no line, software request, handler, deferred switch or check depth can
// have moved: the last check found none): only the service cadence and the record can make it differ. `now`: the
// clock as the caller's fold of the batch will leave it (the fold reaching no deadline; the caller makes it when
// this is true). False with nothing changed where the whole check must run. The last check left the record not
// valid.
__attribute__((always_inline)) inline bool irq_check_idle_again(uint32_t pc, uint64_t now) {
  IrqDelivery& d = irq_delivery;
  IdleTracker& t = idle_tracker;
  const uint64_t n = d.masked_checks + 1;
  // Scalar loads: the pass's device read has just written its count, which a wider load would wait for.
  const uint64_t io = __atomic_load_n(&bus_counters.io_accesses, __ATOMIC_RELAXED);
  const uint64_t stores = __atomic_load_n(&bus_counters.core_stores, __ATOMIC_RELAXED);
  if ((n & IRQ_SERVICE_CADENCE) == 0 || pc == 0) return false;
  if (pc != t.last_pc) {
    t.last_pc = pc;
    d.last_hint = pc;
  } else if (io == t.io && stores == t.stores) {
    return false;  // the detector's own look at a quiet head
  }
  // (At the same head the last check left the hint there too.)
  t.io = io;
  t.stores = stores;
  d.last_check_cycle = now;
  d.masked_checks = n;
  return true;
}
// Two checks of irq_check_idle_again's case in a row, for a caller that made sure of both beforehand: that the
// record's head is not at the first check's address (so that check moves it on there) and that neither check is
// a service check (irq_idle_pair_moves). The second, at `pc` (not 0, nor the first's address), moves the record
// on again over all the first wrote, so only its own writes stand, with both checks' counts. `now`: the clock as
// the caller's fold leaves it.
__attribute__((always_inline)) inline bool irq_idle_pair_moves(uint32_t first) {
  return idle_tracker.last_pc != first && (irq_delivery.masked_checks & IRQ_SERVICE_CADENCE) < IRQ_SERVICE_CADENCE - 1;
}
__attribute__((always_inline)) inline void irq_check_idle_twice(uint32_t pc, uint64_t now) {
  IrqDelivery& d = irq_delivery;
  IdleTracker& t = idle_tracker;
  t.last_pc = pc;
  d.last_hint = pc;
  t.io = __atomic_load_n(&bus_counters.io_accesses, __ATOMIC_RELAXED);
  t.stores = __atomic_load_n(&bus_counters.core_stores, __ATOMIC_RELAXED);
  d.last_check_cycle = now;
  d.masked_checks += 2;
}
// Both, for a caller that has not read the guards with its modes.
__attribute__((always_inline)) inline uint32_t irq_check_idle_quick(const CpuContext* ctx, uint32_t pc) {
  return irq_idle_quick_held() ? irq_check_idle_pass(ctx, pc) : 0;
}
inline bool irq_check_inline(const CpuContext* ctx) {
  const CycleClock& c = cycle_clock;
  if (c.budget_active || c.batch != 0 || c.batch_threshold != 0 || c.external_accumulator != nullptr) return false;
  return irq_check_quiet(ctx, irq_idle_plain());
}
// The same check unless one already ran at this address at the current time.
void irq_check_once(CpuContext* ctx, uint32_t resume_address);
// True when the last check ran at this address at the current time (29-bit compare).
bool irq_checked_here(uint32_t address);
// The whole check with the current resume hint; true as irq_check says.
bool irq_deliver(CpuContext* ctx);
// The admission rule alone, counting its reason (mod callbacks ask it).
bool irq_admissible(const CpuContext* ctx);
// RFE seen: inside a handler the handler counts as returned.
void irq_note_rfe();
// Generated kernel code: the handler's exit path continues elsewhere than the interrupted code.
void irq_handler_exit();
// Dispatchers call this before each dispatch: resumes the delivering host frame once the handler executed
// RFE and left the sentinel.
void irq_return_to_host(CpuContext* ctx);
// Abandons the running handler (unconditional).
void irq_escape(CpuContext* ctx);
// Legacy fibers: a fiber that runs again after a switch finishes an unwind of the delivery that started on
// it, when one waits.
void irq_resume_pending_unwind();
void irq_hint_set(uint32_t address);
void irq_hint_clear();
// The top-level loop landed from an unwind: every handler frame is gone.
void irq_delivery_abandon();
// After a state load: the delivery state back to idle.
void irq_reset_delivery();
// Power-on: the same, and the counters a fresh machine starts from.
void irq_reset_delivery_power_on();
// Cleared by each VBlank: interrupt checks still pending since the last frame.
inline void irq_clear_pending_checks() { irq_delivery.pending_checks = 0; }

inline uint64_t irq_delivery_count() { return irq_delivery.deliveries; }
inline uint32_t irq_last_hint() { return irq_delivery.last_hint; }
inline uint32_t irq_resume_hint() { return irq_delivery.resume_hint; }
inline uint64_t irq_last_check_cycle() { return irq_delivery.last_check_cycle; }
inline uint64_t irq_total_checks() { return irq_delivery.total_checks; }
inline uint64_t irq_masked_checks() { return irq_delivery.masked_checks; }
// Checks past the flush, and the quiet ones with nothing pending (a pending interrupt that SR masks makes a
// quiet check too, counted by masked_checks alone), since power-on; of a record kept aside, or of the live one.
inline uint64_t irq_passed_flush(const IrqDelivery& d) { return d.masked_checks + d.masked_before + d.flush_only; }
inline uint64_t irq_quiet_checks(const IrqDelivery& d) { return d.masked_checks + d.masked_before - d.masked_pending; }
inline uint64_t irq_passed_flush() { return irq_passed_flush(irq_delivery); }
inline uint64_t irq_quiet_checks() { return irq_quiet_checks(irq_delivery); }

struct IrqStats {
  uint64_t admitted, pending_since_vblank;
  bool in_exception;
  uint64_t holdoff_left, handlers_entered, nested_refusals;
};
IrqStats irq_stats();
// Admissions with a deferred switch pending, admitted, not pending, SR disabled, held off, nested.
void irq_admission_counts(uint64_t out[6]);
// Checks past the flush, masked, quiet, admitted, reaching admission, deliveries.
void irq_delivery_counts(uint64_t out[6]);

// Host calls into guest code made by mod services; saved around a delivery, zeroed by the top-level loop.
extern int32_t irq_host_call_depth;
int32_t host_call_enter();
int32_t host_call_leave();
int32_t host_call_depth();
void host_call_depth_set(int32_t depth);
void host_call_depth_clear();

// The dispatch site that a dispatcher's own check runs on behalf of (kind 0: none).
extern uint32_t dispatch_site;
extern uint32_t dispatch_site_pc;

bool snapshot_safe_at(uint32_t pc);
bool snapshot_safe_now();
void irq_ctx_ring_dump(const char* label);

// Settings read once from the environment; tests re-read them.
void irq_delivery_reread_env();
