// The shadow diff: a selected candidate's guest function runs in the interpreter on the real context with its
// memory operations recorded, then natively on a copy of the entry state with those operations replayed, and
// the two end states are compared. The guest keeps the interpreter's result; a candidate that differs, or whose
// native run tried to leave the function, never runs natively again.
#include <cstring>

#include "core/bios_backend_dispatch.h"
#include "core/bus.h"
#include "core/guest_dispatch.h"
#include "core/icache.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "gte/gte_screen_caches.h"
#include "overlay/host_table.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

namespace {

// Checks a native candidate by running the same guest call twice and comparing the outcome. The
// caller asks overlay_shadow_select first and calls overlay_shadow_run on 1; that run records the
// interpreter, replays against the native function, then updates the candidate's pass count and
// the divergence records. All progress sits in the single static `g`, so only one shadow can be
// active at a time. Global switches changed for the run are saved there, because an unwinding may
// skip the end of overlay_shadow_run; overlay_shadow_abort then undoes whatever was still in
// force.
constexpr uint32_t kCleanPasses = 32;
constexpr int kRecordCap = 512;
// With at most 16 records for one address, a candidate that keeps failing cannot fill all 512
// places.
constexpr int kRecordsPerAddress = 16;
constexpr uint32_t kExecNative = 2, kExecNested = 3;
// Bounds the dispatches that may follow the native function's return, so that a run which never
// reaches its return address still ends.
constexpr int kContinuations = 8192;

// Values of global switches from before the run. restore_saved puts back three of them; `suppress`
// goes back separately through overlay_irq_suppress_swap.
struct Saved {
  uint32_t suppress;
  bool native_enabled;
  uint32_t bail, exec_kind;
};

// `under_test` is the candidate index during the native run and is set back to -1 after it, which
// is how an escape or abort tells the native run from the interpreted one. An `address` of 0 means
// automatic selection.
struct Shadow {
  bool on;
  uint32_t address;
  bool native_running;
  int32_t under_test;
  uint64_t delivery_at_start;
  bool escape;
  Saved saved;
  bool gte_suspended;
  OverlayShadowStats stats;
  bool captured;
  uint32_t captured_regs[2][34];
  OverlayDivergence records[kRecordCap];
  int record_count;
};
Shadow g{};

// A physical address outside RAM and the scratchpad: the recording touched a device.
bool device_touched() {
  const LockstepLogView v = lockstep_log_view();
  for (uint32_t i = 0; i < v.count; ++i) {
    // The mask drops the segment bits: 0x9F800010 becomes 0x1F800010, which is in the scratchpad,
    // while 0xBF801070 becomes 0x1F801070 and counts as a device.
    const uint32_t p = v.ops[i].address & 0x1FFFFFFFu;
    if (p >= 0x800000u && (p < 0x1F800000u || p >= 0x1F800400u)) return true;
  }
  return false;
}

// True when some code range of `c` shares a byte with a range of a candidate on the chain at `d`.
// Ranges are half-open, so one ending at 0x80 and one starting at 0x80 do not overlap.
bool overlaps_candidate_of(const NativeCandidate& c, uint32_t d) {
  const OverlayNativeState& s = overlay_native;
  for (int32_t i = overlay_hash_first(d); i >= 0; i = s.cand[i].next_same_addr) {
    const NativeCandidate& o = s.cand[i];
    for (int a = 0; a < c.nranges; ++a) {
      for (int b = 0; b < o.nranges; ++b) {
        if (c.range_start[a] < o.range_start[b] + o.range_len[b] &&
            o.range_start[b] < c.range_start[a] + c.range_len[a]) {
          return true;
        }
      }
    }
  }
  return false;
}

void restore_saved() {
  overlay_native.native_enabled = g.saved.native_enabled;
  bail_pending = g.saved.bail;
  dispatch_exec_mode = g.saved.exec_kind;
}

// The first difference of two end states, in the order of the kinds; 0 when equal.
int compare(const CpuContext& n, const CpuContext& i, uint64_t cycles_n, uint64_t cycles_i, int* index) {
  *index = 0;
  // Memory is not compared here: loads and stores were already matched by the replay. The index
  // stays 0 for kinds that are not arrays.
  if (n.pc != i.pc) return DIVERGE_PC;
  for (int r = 0; r < 32; ++r) {
    if (n.gpr[r] != i.gpr[r]) return *index = r, DIVERGE_GPR;
  }
  if (n.hi != i.hi) return DIVERGE_HI;
  if (n.lo != i.lo) return DIVERGE_LO;
  for (int r = 0; r < 32; ++r) {
    if (n.cop0[r] != i.cop0[r]) return *index = r, DIVERGE_COP0;
  }
  for (int r = 0; r < 32; ++r) {
    if (n.gte_data[r] != i.gte_data[r]) return *index = r, DIVERGE_GTE_DATA;
  }
  for (int r = 0; r < 32; ++r) {
    if (n.gte_ctrl[r] != i.gte_ctrl[r]) return *index = r, DIVERGE_GTE_CTRL;
  }
  // From here on the timing state is compared, since equal registers with different ready cycles
  // or pending loads would still make later code run differently.
  if (n.hilo_ready_cycle != i.hilo_ready_cycle) return DIVERGE_HILO_READY;
  if (n.gte_ready_cycle != i.gte_ready_cycle) return DIVERGE_GTE_READY;
  for (int b = 0; b < 33; ++b) {
    if (n.load_countdown[b] != i.load_countdown[b]) return *index = b, DIVERGE_COUNTDOWN;
  }
  if (n.tick_reg != i.tick_reg) return DIVERGE_TICK_REG;
  if (n.last_load_reg != i.last_load_reg) return DIVERGE_LAST_LOAD;
  if (n.pending_load_reg != i.pending_load_reg) return DIVERGE_PENDING_REG;
  if (n.pending_load_countdown != i.pending_load_countdown) return DIVERGE_PENDING_COUNTDOWN;
  if (cycles_n != cycles_i) return DIVERGE_CYCLES;
  return 0;
}

// Keeps the registers of the first divergence only, until overlay_shadow_reset. Row 0 is native
// and row 1 the interpreter; places 32 and 33 hold hi and lo.
void capture(const NativeCandidate& c, const CpuContext& n, const CpuContext& i) {
  if (g.captured) return;
  g.captured = true;
  g.stats.captured_address = c.addr;
  const CpuContext* both[2] = {&n, &i};
  for (int k = 0; k < 2; ++k) {
    std::memcpy(g.captured_regs[k], both[k]->gpr, 32 * 4);
    g.captured_regs[k][32] = both[k]->hi;
    g.captured_regs[k][33] = both[k]->lo;
  }
}

void record(const NativeCandidate& c, int kind, int index, const CpuContext& n, const CpuContext& i, uint64_t cycles_n,
            uint64_t cycles_i, const uint32_t trace[7]) {
  if (g.record_count >= kRecordCap) return;
  int same = 0;
  for (int k = 0; k < g.record_count; ++k) same += g.records[k].addr == c.addr ? 1 : 0;
  if (same >= kRecordsPerAddress) return;
  OverlayDivergence& d = g.records[g.record_count++];
  d = OverlayDivergence{};
  // The call counter has already been raised for this run, so the first shadow call has number 1.
  d.seq = g.stats.shadow_calls;
  d.addr = c.addr;
  d.kind = kind;
  d.index = index;
  d.reg = kind == DIVERGE_GPR ? index : -1;
  d.reg_native = kind == DIVERGE_GPR ? n.gpr[index] : 0;
  d.reg_interp = kind == DIVERGE_GPR ? i.gpr[index] : 0;
  d.hi = kind == DIVERGE_HI ? 1 : 0;
  d.lo = kind == DIVERGE_LO ? 1 : 0;
  d.ram_off = -1;
  d.cycle_native = cycles_n;
  d.cycle_interp = cycles_i;
  // The first trace entry is the number of operations recorded; the other six are what
  // lockstep_replay_end reported, in its argument order.
  d.trace_ops = trace[0];
  d.replay_ops = trace[1];
  d.trace_kind = trace[2];
  d.trace_pc = trace[3];
  d.trace_addr = trace[4];
  d.trace_expected = trace[5];
  d.trace_actual = trace[6];
}

}  // namespace

void overlay_diff_set_enabled(bool on) { g.on = on; }
void overlay_diff_set_address(uint32_t address) { g.address = address & 0x1FFFFFFFu; }
bool overlay_shadow_mode() { return g.on; }
// Both outputs are written even when the result is false; they are then zero.
bool overlay_shadow_captured(uint32_t* address, uint32_t regs[2][34]) {
  *address = g.stats.captured_address;
  std::memcpy(regs, g.captured_regs, sizeof g.captured_regs);
  return g.captured;
}
OverlayShadowStats overlay_shadow_stats() { return g.stats; }
int overlay_shadow_record_count() { return g.record_count; }
const OverlayDivergence* overlay_shadow_record(int index) {
  return index >= 0 && index < g.record_count ? &g.records[index] : nullptr;
}

// Also clears the enable switch and the chosen address, so these must be set after a reset. It
// does not put the saved global switches back; that is the work of overlay_shadow_abort.
void overlay_shadow_reset() {
  g = Shadow{};
  overlay_shadow_running = false;
  g.under_test = -1;
}

// Selection: 1 run the shadow, 0 call natively as usual, -1 not handled (an exception handler is running).
int overlay_shadow_select(int32_t index, uint32_t address) {
  if (!g.on) return 0;
  const NativeCandidate& c = overlay_native.cand[index];
  const uint32_t p = address & 0x1FFFFFFFu;
  bool selected;
  if (g.address != 0) {
    // With an address set, a candidate is taken if it starts there, overlaps a candidate that
    // does, or has the address in one of its ranges. The pass count is ignored, so it is shadowed
    // on every eligible call.
    selected = c.addr == g.address || overlaps_candidate_of(c, g.address);
    for (int r = 0; r < c.nranges && !selected; ++r) {
      selected = g.address >= c.range_start[r] && g.address - c.range_start[r] < c.range_len[r];
    }
  } else {
    // Without an address, a candidate is shadowed until it has 32 clean passes in a row.
    selected = p >= 0x10000u && c.diff_passes < kCleanPasses;
  }
  // A call made while a shadow is running is not shadowed itself, as `g` has room for one run
  // only.
  if (!selected || p < 0x10000u || overlay_shadow_running) return 0;
  if (irq_in_exception()) {
    ++g.stats.interior_gated;
    return -1;
  }
  return 1;
}

int overlay_shadow_run(CpuContext* ctx, int32_t index, uint32_t address) {
  OverlayNativeState& s = overlay_native;
  NativeCandidate& c = s.cand[index];
  overlay_shadow_running = true;
  g.delivery_at_start = irq_delivery_count();
  // The swap returns the old value while setting suppression to 1. The other three are read here
  // before anything below changes them.
  g.saved = {overlay_irq_suppress_swap(1), s.native_enabled, bail_pending, dispatch_exec_mode};
  s.native_enabled = false;
  g.escape = false;
  const CpuContext a = *ctx;
  // Both runs start from a folded clock, so that each one's cycles are its own.
  timing_flush_pending();
  const uint64_t start = timing_now();
  // The caller's return address marks the end of the call for both runs.
  const uint32_t ret = ctx->gpr[31];
  // The interpreted run, on the real context.
  const bool recording = icache_snapshot() && lockstep_record_begin();
  dispatch_guest_call(ctx, address, ret);
  uint32_t ops = 0;
  bool interrupted = false;
  // Recording is ended only if it began, and a recording that was interrupted is no basis for a
  // replay.
  const bool recorded = recording && lockstep_record_end(&ops, &interrupted) && !interrupted;
  ++g.stats.shadow_calls;
  const CpuContext b = *ctx;
  timing_flush_pending();
  const uint64_t end_interp = timing_now();
  // Without a full recording, or after a device access, there is no native run. The guest already
  // has the interpreter's result, and the candidate's pass count stays as it was.
  if (!recorded || device_touched()) {
    if (!recording) lockstep_abort();
    ++g.stats.skipped_device;
    icache_shadow_cancel();
    overlay_irq_suppress_swap(g.saved.suppress);
    restore_saved();
    overlay_shadow_running = false;
    return 1;
  }
  // The native run, on a copy of the entry state, against the recording.
  CpuContext n = a;
  bool ran = false;
  uint64_t end_native = start;
  const bool replaying = lockstep_replay_begin();
  icache_shadow_begin();
  // The shadow clock begins at the same cycle as the interpreted run, so both cycle counts are
  // differences from `start`.
  timing_shadow_begin(start);
  g.gte_suspended = gte_side_effects_suspend() != 0;
  if (replaying && g.gte_suspended) {
    g.under_test = index;
    g.native_running = true;
    // A flush still pending from an earlier native call is run before the slot is given to this
    // candidate's owner; the slot's value is put back after the run.
    if (s.pending_flush != nullptr) s.pending_flush();
    const OverlayLibraryFlushFn saved_flush = s.pending_flush;
    s.pending_flush = c.dll < OVERLAY_OWNER_SLOTS ? s.owners[c.dll] : nullptr;
    dispatch_exec_mode = kExecNative;
    n.pc = address;
    c.native_fn(&n);
    if (s.pending_flush != nullptr) s.pending_flush();
    s.pending_flush = saved_flush;
    dispatch_exec_mode = kExecNested;
    // The native function may return with the guest call unfinished. Dispatch goes on until the
    // program counter is 0 or the return address, a bail is pending, or the limit is reached.
    for (int k = 0; k < kContinuations && n.pc != 0 && n.pc != ret && bail_pending == 0; ++k) {
      bios_backend_dispatch_until(&n, n.pc, ret);
    }
    g.native_running = false;
    g.under_test = -1;
    dispatch_exec_mode = g.saved.exec_kind;
    ran = true;
  }
  if (g.gte_suspended) gte_side_effects_resume();
  g.gte_suspended = false;
  // The native run's cycles are the shadow clock's: what is still batched is counted, then dropped.
  end_native = timing_now();
  cycle_clock.batch = 0;
  cycle_clock.batch_threshold = 0;
  timing_shadow_end();
  icache_shadow_end();
  uint32_t trace[7] = {ops, 0, 0, 0, 0, 0, 0};
  const bool matched =
      replaying && lockstep_replay_end(&trace[1], &trace[2], &trace[3], &trace[4], &trace[5], &trace[6]);
  if (!replaying) lockstep_abort();
  icache_shadow_cancel();
  const bool escaped = g.escape;
  // This also takes back the bail that overlay_shadow_escape raised, so it does not reach the
  // guest's own run.
  restore_saved();
  int idx = 0;
  // With a start of 1000, an interpreter end of 1240 and a native end of 1236, the counts are 240
  // and 236, which compare reports as DIVERGE_CYCLES if all else is equal.
  const uint64_t cycles_n = end_native - start, cycles_i = end_interp - start;
  int kind = ran && matched ? compare(n, b, cycles_n, cycles_i, &idx) : DIVERGE_UNCOMPARABLE;
  // An escape becomes the reported kind only if nothing else differed, but it blacklists the
  // candidate below in either case.
  if (kind == 0 && escaped) kind = DIVERGE_ESCAPE;
  if (kind == 0) {
    if (c.diff_passes < kCleanPasses) ++c.diff_passes;
  } else {
    // One failure discards the earlier passes, so 32 new ones in a row would be needed.
    c.diff_passes = 0;
    c.device_touch = 1;
    ++g.stats.divergences;
    if (escaped && c.state != CANDIDATE_BLACKLISTED) {
      // Only a valid candidate is taken off the registered count, and the count is kept from going
      // below 0.
      if (c.state == CANDIDATE_VALID && s.c.registered > 0) --s.c.registered;
      c.state = CANDIDATE_BLACKLISTED;
      overlay_loader_message("blacklist shadow scheduler divergence 0x%08X", c.addr);
    }
    capture(c, n, b);
    record(c, kind, idx, n, b, cycles_n, cycles_i, trace);
  }
  overlay_irq_suppress_swap(g.saved.suppress);
  overlay_shadow_running = false;
  return 1;
}

// During the native run this notes the escape and raises a bail, which stops the continuation
// loop. During the interpreted run it returns false and changes nothing.
bool overlay_shadow_escape() {
  if (!overlay_shadow_running || g.under_test < 0) return false;
  g.escape = true;
  bail_pending = 1;
  return true;
}

// Undoes a run that overlay_shadow_run will not finish. It can come in either run, so the GTE and
// shadow-clock steps are taken only if they are in force, and the candidate loses its passes only
// if its native run was in progress.
void overlay_shadow_abort() {
  if (!overlay_shadow_running) return;
  OverlayNativeState& s = overlay_native;
  if (g.under_test >= 0) {
    s.cand[g.under_test].diff_passes = 0;
    s.cand[g.under_test].device_touch = 1;
  }
  if (g.gte_suspended) gte_side_effects_resume();
  g.gte_suspended = false;
  if (cycle_clock.shadow_active) timing_shadow_end();
  icache_shadow_cancel();
  lockstep_abort();
  ++g.stats.escapes;
  if (g.native_running) ++g.stats.escapes_native;
  overlay_irq_suppress_swap(g.saved.suppress);
  restore_saved();
  overlay_shadow_running = false;
  g.native_running = false;
  g.under_test = -1;
}

static void run_pending_flush() {
  OverlayNativeState& s = overlay_native;
  const OverlayLibraryFlushFn f = s.pending_flush;
  // The slot is emptied before the call, so a flush that comes back here does not run twice.
  s.pending_flush = nullptr;
  if (f != nullptr) f();
}

// The run loop calls it where it takes a dispatch up again after unwinding: no native function is on the host
// stack any more, so the call stack and the address in progress are forgotten too.
void overlay_shadow_dispatch_resumed() {
  run_pending_flush();
  overlay_shadow_abort();
  overlay_native.depth = 0;
  overlay_native.in_progress = 0;
}

void overlay_shadow_unwound(uint64_t delivery_count) {
  run_pending_flush();
  // Only a shadow that began no later than the given delivery count is aborted: with 7 at the
  // start, a count of 7 aborts it and 6 leaves it running.
  if (overlay_shadow_running && delivery_count >= g.delivery_at_start) overlay_shadow_abort();
}

// Reports only the first candidate on the address's chain. The outputs are left untouched when the
// result is false.
bool overlay_candidate_diff_state(uint32_t physical, uint32_t* diff_passes, uint32_t* device_touch, uint32_t* state) {
  const int32_t i = overlay_native_active ? overlay_hash_first(physical & 0x1FFFFFFFu) : -1;
  if (i < 0) return false;
  const NativeCandidate& c = overlay_native.cand[i];
  *diff_passes = c.diff_passes;
  *device_touch = c.device_touch;
  *state = c.state;
  return true;
}
