/*
 * Fills one process-wide table with the addresses of runtime services that native overlay code
 * calls, and implements those that exist just for such code. Interrupt checks pass irq_admit,
 * which applies the policy in g_irq and counts the outcome, and then reach the guest through
 * irq_deliver or irq_check. The pump after a dispatch shares the policy's budget but keeps its own
 * time stamp. overlay_irq_reset clears the policy and any latched decline together, so settings
 * have to be applied after it.
 */
#include "overlay/host_table.h"

#include "core/bios_backend_dispatch.h"
#include "core/boundary_probe.h"
#include "core/bus.h"
#include "core/game_lookups.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/icache.h"
#include "core/idle_skip.h"
#include "core/interlock.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/mod_hooks.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"
#include "core/precision_hooks.h"
#include "core/timing.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "gte/gte_screen_caches.h"
#include "guest/runtime_interface.h"
#include "overlay/native_internal.h"

namespace {

// Execution kinds of the core's indicator while native code runs and during a nested call made for it.
constexpr uint32_t kExecNested = 3;
constexpr uint32_t kCdromBit = 4;

OverlayHostTable g_table;

// Settings and statistics of the interrupt policy. rate matters only while suppress is set: 0 then
// blocks the check, n lets each nth one pass. A zero budget means no spacing limit.
struct IrqPolicy {
  uint32_t suppress, rate, calls;
  uint64_t suppressed;
  uint32_t budget;
  uint64_t last_admitted;  // all ones: none yet
  bool no_cdrom, defer_cdrom, post_pump;
  uint64_t outcome[6];
  uint64_t pump_last;  // all ones: none yet
};
IrqPolicy g_irq{0, 0, 0, 0, 0, ~0ull, false, false, false, {}, ~0ull};
// The order is the index into outcome and the order in which overlay_irq_check_counters hands out
// the six counts.
enum { kDeferred, kSuppressed, kNonePending, kMasked, kRefused, kDelivered };

struct Decline {
  uint32_t value, second;
  bool arrived;
  uint64_t count;
};
Decline g_decline{};
// Number of overlay_host_irq_poll_at calls now holding idle skipping off; only the change between
// 0 and 1 switches it.
int g_idle_suppress_depth = 0;

// The mod runtime's hooks behind core's face (one count test each while no hook is registered).
int mod_dispatch(CpuContext* ctx, uint32_t address) { return mod_hook_dispatch(ctx, address); }
void mod_site(CpuContext* ctx, uint32_t address, uint32_t word) { mod_hook_instruction_site(ctx, address, word); }

template <typename Fn> void put(int slot, Fn fn) { g_table.slot[slot] = reinterpret_cast<void*>(fn); }

// Steps 1 to 6 of a check: true when delivery may go ahead.
bool irq_admit(CpuContext* ctx) {
  // Tested first, so a check deferred inside a unit uses up neither the rate count nor the budget.
  if (overlay_native_unit_depth_value > 0) {
    ++g_irq.outcome[kDeferred];
    return false;
  }
  const uint32_t pending = irq_ctl.i_stat & irq_ctl.i_mask;
  bool suppress = overlay_shadow_active();
  // With rate 4, calls 1, 2 and 3 are suppressed and call 4 passes. A shadow run skips this test,
  // so the count stands still during it.
  if (!suppress && g_irq.suppress != 0) suppress = g_irq.rate == 0 || (++g_irq.calls % g_irq.rate) != 0;
  // Equality, not a bit test: pending 4 is held back, while 5 has another source waiting and goes
  // on.
  if (!suppress && g_irq.no_cdrom && pending == kCdromBit) suppress = true;
  if (!suppress && g_irq.budget != 0) {
    const uint64_t now = timing_now();
    // With a budget of 1000 and the last stamp at 5000, a check at 5999 is suppressed and one at
    // 6000 passes. The stamp comes before the pending test below, so a check that finds nothing
    // pending also opens a new interval.
    if (g_irq.last_admitted != ~0ull && now - g_irq.last_admitted < g_irq.budget) {
      suppress = true;
    } else {
      g_irq.last_admitted = now;
    }
  }
  if (suppress) {
    ++g_irq.outcome[kSuppressed];
    ++g_irq.suppressed;
    return false;
  }
  if (pending == 0) {
    ++g_irq.outcome[kNonePending];
    return false;
  }
  // SR bit 0 is the current interrupt enable and bit 10 the mask bit of the hardware interrupt
  // line; the CPU takes such an interrupt only with both set.
  if ((ctx->cop0[COP0_SR] & 1u) == 0 || (ctx->cop0[COP0_SR] & 0x400u) == 0) {
    ++g_irq.outcome[kMasked];
    return false;
  }
  if (!irq_admissible(ctx)) {
    ++g_irq.outcome[kRefused];
    return false;
  }
  ++g_irq.outcome[kDelivered];
  return true;
}

// Runs a delivery with the CD-ROM interrupt masked when deferral is on; I_MASK is as before afterwards.
template <typename Fn> void with_cdrom_deferral(Fn fn) {
  // A CD-ROM bit the guest has already masked takes the plain path, otherwise the restore would
  // unmask it.
  if (g_irq.defer_cdrom && (irq_ctl.i_mask & kCdromBit) != 0) {
    irq_ctl.i_mask &= ~kCdromBit;
    fn();
    // Sets the one bit again instead of writing back a saved copy, so changes the handler made to
    // other I_MASK bits survive.
    irq_ctl.i_mask |= kCdromBit;
  } else {
    fn();
  }
}

// True when execution goes on inside the native function now running or at the return address in
// register 31; with an empty native stack only the latter counts.
bool next_pc_inside(const CpuContext* ctx, uint32_t next_pc) {
  if (next_pc == ctx->gpr[31]) return true;
  const OverlayNativeState& s = overlay_native;
  if (s.depth <= 0) return false;
  // depth can exceed the entries the stack holds; the clamp then picks the last recorded one.
  // Depth 1 reads stack[0].
  const NativeCandidate& c = s.cand[s.stack[(s.depth > OVERLAY_CALL_STACK ? OVERLAY_CALL_STACK : s.depth) - 1]];
  // The top three bits pick the segment and the rest is the physical address: 0x80012340 splits
  // into 0x80000000 and 0x00012340. The same code seen through another segment is not a match.
  if (c.seg != (next_pc & 0xE0000000u)) return false;
  const uint32_t p = next_pc & 0x1FFFFFFFu;
  for (int i = 0; i < c.nranges; ++i) {
    if (p >= c.range_start[i] && p - c.range_start[i] < c.range_len[i]) return true;
  }
  return false;
}

}  // namespace

// Runs guest code on behalf of a native caller. The probe is told of the crossing before and
// after, and its second answer is what the caller gets back.
uint32_t overlay_host_call_guest(CpuContext* ctx, uint32_t target, uint32_t return_address) {
  xprobe_note_crossing(ctx, target, return_address, 0);
  const uint32_t saved = dispatch_exec_mode;
  dispatch_exec_mode = kExecNested;
  bios_backend_dispatch_until(ctx, target, return_address);
  dispatch_exec_mode = saved;
  return xprobe_note_crossing(ctx, target, return_address, 1);
}

void overlay_host_irq_poll(CpuContext* ctx) {
  if (!irq_admit(ctx)) return;
  with_cdrom_deferral([ctx] { irq_deliver(ctx); });
}

void overlay_host_irq_poll_at(CpuContext* ctx, uint32_t next_pc) {
  if (!irq_admit(ctx)) return;
  // Worked out once before the check, since guest code run by it may change register 31 and the
  // native stack, and the depth must go down exactly when it went up.
  const bool inside = next_pc_inside(ctx, next_pc);
  // A depth: the check may run native code that checks again.
  if (inside && g_idle_suppress_depth++ == 0) idle_skip_suppress(true);
  with_cdrom_deferral([ctx, next_pc] { irq_check(ctx, next_pc); });
  if (inside && --g_idle_suppress_depth == 0) idle_skip_suppress(false);
}

// The charge a compiled block makes at its end: the cycles through the batch (scaled as the clock says), then
// the batch folded into the clock, which runs the events that became due.
void overlay_host_flush_cycles(uint32_t cycles) {
  if (cycles != 0) timing_charge(cycles);
  timing_flush_pending();
}

// A second decline before the dispatcher looks overwrites the first one's values and yields a
// single true from overlay_host_decline_take, though count rises by two.
void overlay_host_decline(CpuContext*, uint32_t value, uint32_t second) {
  g_decline.value = value;
  g_decline.second = second;
  g_decline.arrived = true;
  ++g_decline.count;
}

OverlayDeclineInfo overlay_host_decline_info() { return {g_decline.value, g_decline.second, g_decline.count}; }

bool overlay_host_decline_take() {
  const bool d = g_decline.arrived;
  g_decline.arrived = false;
  return d;
}

uint32_t overlay_irq_configure(bool enabled, uint32_t rate) {
  g_irq.suppress = enabled ? 1 : 0;
  g_irq.rate = rate;
  g_irq.calls = 0;
  g_irq.suppressed = 0;
  return g_irq.suppress;
}

OverlayIrqSettings overlay_irq_settings() { return {g_irq.suppress, g_irq.rate, g_irq.suppressed}; }

void overlay_irq_set_budget(uint32_t cycles) {
  g_irq.budget = cycles;
  g_irq.last_admitted = ~0ull;
}

void overlay_irq_set_flags(bool no_cdrom, bool defer_cdrom, bool post_pump) {
  g_irq.no_cdrom = no_cdrom;
  g_irq.defer_cdrom = defer_cdrom;
  g_irq.post_pump = post_pump;
}

void overlay_irq_check_counters(uint64_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = g_irq.outcome[i];
}

// Does not go through irq_admit: the rate, the CD-ROM flags and the SR test are not consulted
// here, and an outcome is counted only when the budget holds the pump back.
void overlay_host_dispatch_return_pump(CpuContext* ctx) {
  if (!g_irq.post_pump || overlay_shadow_active()) return;
  if (g_irq.budget != 0) {
    const uint64_t now = timing_now();
    if (g_irq.pump_last != ~0ull && now - g_irq.pump_last < g_irq.budget) {
      ++g_irq.outcome[kSuppressed];
      ++g_irq.suppressed;
      return;
    }
    g_irq.pump_last = now;
  }
  if (ctx->pc == 0) {
    irq_deliver(ctx);
  } else {
    irq_check(ctx, ctx->pc);
  }
}

// Leaves rate and counts alone, so passing the returned value back later restores the earlier
// setting.
uint32_t overlay_irq_suppress_swap(uint32_t suppress) {
  const uint32_t old = g_irq.suppress;
  g_irq.suppress = suppress;
  return old;
}

void overlay_irq_reset() {
  // The initialiser is positional and mirrors the field order of IrqPolicy; the two all-ones
  // values land in last_admitted and pump_last.
  g_irq = IrqPolicy{0, 0, 0, 0, 0, ~0ull, false, false, false, {}, ~0ull};
  g_decline = Decline{};
}

// Each slot is assigned through its type in guest/overlay_abi.h: a service whose signature drifts from the
// table's no longer compiles here. Every slot but the null one holds its service.
const OverlayHostTable* overlay_host_table_init() {
  g_table = OverlayHostTable{};
  put(OVERLAY_SLOT_CALL_GUEST, static_cast<OverlayCallGuestFn>(&overlay_host_call_guest));
  put(OVERLAY_SLOT_IRQ_POLL, static_cast<OverlayIrqPollFn>(&overlay_host_irq_poll));
  put(OVERLAY_SLOT_IRQ_POLL_AT, static_cast<OverlayIrqPollAtFn>(&overlay_host_irq_poll_at));
  put(OVERLAY_SLOT_FLUSH_CYCLES, static_cast<OverlayFlushCyclesFn>(&overlay_host_flush_cycles));
  put(OVERLAY_SLOT_GTE_COMMAND, static_cast<OverlayGteCommandFn>(&gte_command));
  put(OVERLAY_SLOT_SYSCALL, static_cast<OverlaySyscallFn>(&cpu_syscall));
  put(OVERLAY_SLOT_UNKNOWN_DISPATCH, static_cast<OverlayUnknownDispatchFn>(&fail_fast_unknown_dispatch));
  put(OVERLAY_SLOT_HANDLER_EXIT, static_cast<OverlayVoidFn>(&irq_handler_exit));
  // This slot and the next two hold addresses of variables, not functions, so native code works on
  // the runtime's own copies; the casts pin their types.
  g_table.slot[OVERLAY_SLOT_UNWIND_FLAG] = static_cast<uint32_t*>(&bail_pending);
  g_table.slot[OVERLAY_SLOT_UNWINDS_STARTED] = static_cast<uint64_t*>(&bail_first_count);
  g_table.slot[OVERLAY_SLOT_UNWINDS_FINISHED] = static_cast<uint64_t*>(&bail_resolved_count);
  put(OVERLAY_SLOT_WS_MAP_SCREEN_X, static_cast<OverlayWideValueFn>(&ws_map_screen_x));
  put(OVERLAY_SLOT_WS_EXTRA_PER_SIDE, static_cast<OverlayIntFn>(&ws_extra_per_side));
  put(OVERLAY_SLOT_WS_SPRITE_TAG, static_cast<OverlayCtxFn>(&ws_sprite_tag_hook));
  put(OVERLAY_SLOT_WS_AUTO_BACKDROP_X, static_cast<OverlayBackdropFn>(&ws_auto_backdrop_x));
  put(OVERLAY_SLOT_DECLINE, static_cast<OverlayDeclineFn>(&overlay_host_decline));
  put(OVERLAY_SLOT_READ32, static_cast<OverlayReadDelayedFn>(&bus_read32_delayed));
  put(OVERLAY_SLOT_READ16, static_cast<OverlayReadDelayedFn>(&bus_read16_delayed));
  put(OVERLAY_SLOT_READ8, static_cast<OverlayReadDelayedFn>(&bus_read8_delayed));
  put(OVERLAY_SLOT_READ32_COP2, static_cast<OverlayReadCop2Fn>(&bus_read32_cop2));
  put(OVERLAY_SLOT_ICACHE_FETCH, static_cast<OverlayFetchFn>(&icache_fetch));
  put(OVERLAY_SLOT_HILO_BUSY, static_cast<OverlayHiloBusyFn>(&timing_hilo_busy));
  put(OVERLAY_SLOT_HILO_WAIT, static_cast<OverlayCtxFn>(&timing_hilo_wait));
  put(OVERLAY_SLOT_MULT_CYCLES, static_cast<OverlayMultCyclesFn>(&timing_mult_cycles));
  put(OVERLAY_SLOT_MULTU_CYCLES, static_cast<OverlayMultuCyclesFn>(&timing_multu_cycles));
  put(OVERLAY_SLOT_GTE_WAIT, static_cast<OverlayCtxFn>(&timing_gte_wait));
  put(OVERLAY_SLOT_GTE_READ_WAIT, static_cast<OverlayGteReadWaitFn>(&timing_gte_read_wait));
  put(OVERLAY_SLOT_PRECISE_SLICE, static_cast<OverlayPreciseSliceFn>(&precise_slice_run));
  put(OVERLAY_SLOT_GTE_READ_DATA, static_cast<OverlayGteReadFn>(&gte_read_data));
  put(OVERLAY_SLOT_GTE_READ_CTRL, static_cast<OverlayGteReadFn>(&gte_read_ctrl));
  put(OVERLAY_SLOT_GTE_WRITE_DATA, static_cast<OverlayGteWriteFn>(&gte_write_data));
  put(OVERLAY_SLOT_GTE_WRITE_CTRL, static_cast<OverlayGteWriteFn>(&gte_write_ctrl));
  put(OVERLAY_SLOT_NOTE_RFE, static_cast<OverlayVoidFn>(&irq_note_rfe));
  put(OVERLAY_SLOT_WS_SCALE_TO_WIDE, static_cast<OverlayWideValueFn>(&ws_scale_to_wide));
  put(OVERLAY_SLOT_GTE_SWC2, static_cast<OverlaySwc2Fn>(&gte_swc2_hook));
  put(OVERLAY_SLOT_WS_STRETCH_X, static_cast<OverlayWideValueFn>(&ws_stretch_x));
  put(OVERLAY_SLOT_WS_STRETCH_X_VIEWPORT, static_cast<OverlayWideValueFn>(&ws_stretch_x_viewport));
  put(OVERLAY_SLOT_WS_UNBOUNDED, static_cast<OverlayWideValueFn>(&ws_unbounded_when_wide));
  put(OVERLAY_SLOT_WS_KEEP_WHEN_WIDE, static_cast<OverlayWidePairFn>(&ws_keep_when_wide));
  put(OVERLAY_SLOT_WS_ASPECT_CONE, static_cast<OverlayCullSiteFn>(&ws_aspect_cone_decide));
  put(OVERLAY_SLOT_WS_CULL_ANGLE, static_cast<OverlayWideValueFn>(&ws_cull_angle_value));
  put(OVERLAY_SLOT_GAME_ENTRY_INTACT, static_cast<OverlayEntryIntactFn>(&game_entry_intact));
  put(OVERLAY_SLOT_WS_WIDEN_SIGNED_X, static_cast<OverlayWideValueFn>(&ws_widen_signed_x));
  put(OVERLAY_SLOT_MOD_DISPATCH, static_cast<OverlayModDispatchFn>(&mod_dispatch));
  g_table.slot[OVERLAY_SLOT_LAST_STORE_PC] = static_cast<uint32_t*>(&last_store_pc);
  put(OVERLAY_SLOT_WS_MASK_WHEN_WIDE, static_cast<OverlayWidePairFn>(&ws_mask_when_wide));
  put(OVERLAY_SLOT_WS_NCLIP_BRANCH, static_cast<OverlayNclipBranchFn>(&ws_nclip_branch_eval));
  put(OVERLAY_SLOT_WS_SCALE_BY_HALF_EXTENT, static_cast<OverlayWidePairFn>(&ws_scale_by_half_extent));
  put(OVERLAY_SLOT_MOD_INSTRUCTION_SITE, static_cast<OverlayModSiteFn>(&mod_site));
  // Static because the host table keeps its address after this call returns; the const_cast is
  // needed only to fit the slot's plain pointer.
  static const PgxpHookTable pgxp_hooks = {&pgxp_cpu_hooks_on, &pgxp_load_hook, &pgxp_store_hook, &pgxp_alu_hook,
                                           &pgxp_muldiv_hook, &pgxp_cop2_hook};
  g_table.slot[OVERLAY_SLOT_PGXP_HOOKS] = const_cast<PgxpHookTable*>(&pgxp_hooks);
  put(OVERLAY_SLOT_GTE_NCLIP_SIGN, static_cast<OverlayNclipSignFn>(&gte_nclip_sign_hook));
  return &g_table;
}

const OverlayHostTable* overlay_host_table() { return &g_table; }
