// The guest-thread transition ring (the "parity" trace) and the device-event ring. Both are switched on by
// start-up from the environment (diag/trace_arming.h); their rings (25 MiB and 32 MiB) are zero pages in static
// storage that the system maps only as records are written, so a run that never traces pays nothing for them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/game_entry.h"
#include "core/trace_rings.h"

namespace {

// Records guest thread transitions and device events into two fixed rings that can be copied out
// later. A transition passes the thread filter, then takes a snapshot of the watched words along
// with the last store noted for each. Store notes thus reach a reader only through the next
// transition recorded. A transition whose target equals the trigger freezes the thread trace until
// a reset. The device ring has its own switch and ignores the freeze.
struct ParityState {
  bool enabled = false;
  bool frozen = false;
  uint64_t store_total = 0;  // the store ring has no producer: it stays unbound
  uint32_t tcb_filter = 0, trigger = 0, epc_offset = 0, state_offset = 0;
  uint32_t watch_count = 0;
  uint32_t watch[6] = {};
  // The ww_ arrays share the index of `watch`: slot i describes the latest noted store that
  // touched watch[i].
  uint32_t ww_pc[6] = {};
  uint64_t ww_cycle[6] = {};
  uint32_t ww_frame[6] = {};
  uint32_t ww_tcb[6] = {};
  uint32_t latest_tcb = 0;
};
ParityState g_parity;
TraceRing<ParityRecord, PARITY_RING_RECORDS> g_parity_ring;

bool g_dev_enabled = false;
TraceRing<DevtraceRecord, DEVTRACE_RING_RECORDS> g_dev_ring;

// Derives the flags other code tests from `enabled`, `frozen` and the watch list, so it must run
// after a change to one of them. A list holding only zeros leaves the store bit down, and the
// other bits of diag_store_watch are kept.
void parity_refresh_flags() {
  const ParityState& s = g_parity;
  parity_trace_live = (s.enabled && !s.frozen) ? 1 : 0;
  bool watching = false;
  for (uint32_t i = 0; i < s.watch_count; ++i) watching |= s.watch[i] != 0;
  if (parity_trace_live && watching) {
    diag_store_watch |= DIAG_STORE_PARITY;
  } else {
    diag_store_watch &= static_cast<uint8_t>(~DIAG_STORE_PARITY);
  }
}

void clear_last_stores() {
  ParityState& s = g_parity;
  std::memset(s.ww_pc, 0, sizeof s.ww_pc);
  std::memset(s.ww_cycle, 0, sizeof s.ww_cycle);
  std::memset(s.ww_frame, 0, sizeof s.ww_frame);
  std::memset(s.ww_tcb, 0, sizeof s.ww_tcb);
}

}  // namespace

// Rounds down to a word, so 0x107 reads the word at 0x104. A failed peek gives 0, just like a word
// that holds 0.
uint32_t parity_trace_peek(void* /*context*/, uint32_t address) {
  uint32_t v = 0;
  return bus_peek32(address & ~3u, &v) ? v : 0;
}

// Leaves `enabled`, `frozen` and the recorded ring as they are: arming a frozen trace does not
// resume it.
void parity_trace_arm(uint32_t tcb_filter, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                      const uint32_t* watch, uint32_t count) {
  ParityState& s = g_parity;
  s.tcb_filter = tcb_filter;
  s.trigger = trigger;
  s.epc_offset = epc_offset;
  s.state_offset = state_offset;
  s.watch_count = count > 6 ? 6 : count;
  // Zero marks an empty slot. A null list with a count of 3 gives three empty slots, which the
  // loops below skip.
  for (uint32_t i = 0; i < 6; ++i) s.watch[i] = (watch != nullptr && i < s.watch_count) ? watch[i] : 0;
  clear_last_stores();
  s.store_total = 0;
  parity_refresh_flags();
}

void parity_trace_enable(int on) {
  ParityState& s = g_parity;
  s.enabled = on != 0;
  parity_refresh_flags();
}

bool parity_trace_enabled() { return g_parity.enabled; }
bool parity_trace_frozen() { return g_parity.frozen; }
uint64_t parity_trace_total() { return g_parity_ring.total(); }

// The one place that lifts the freeze. The switch, filter, trigger and watch list survive, so an
// enabled trace resumes at once.
void parity_trace_reset() {
  ParityState& s = g_parity;
  g_parity_ring.reset();
  s.store_total = 0;
  s.frozen = false;
  clear_last_stores();
  s.latest_tcb = 0;
  parity_refresh_flags();
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn read,
                         void* context) {
  ParityState& s = g_parity;
  if (read == nullptr || !s.enabled || s.frozen) return;
  // Two steps: the word at 0x108 points to a word that holds the current TCB address. A null
  // pointer gives TCB 0.
  const uint32_t p = read(context, 0x108);
  const uint32_t cur_tcb = p != 0 ? read(context, p) : 0;
  // Set before the filter, so store notes name the running thread even when its transitions are
  // not recorded.
  s.latest_tcb = cur_tcb;
  if (s.tcb_filter != 0 && s.tcb_filter != cur_tcb) return;
  const uint64_t seq = g_parity_ring.total();
  ParityRecord& r = g_parity_ring.push();
  r.seq = seq;
  r.frame = trace_frame_number();
  r.kind = kind;
  r.cycle = trace_cycle_now();
  r.cur_tcb = cur_tcb;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  r.target = target;
  // Both fields are read relative to the filter's TCB; with no filter they are 0, though cur_tcb
  // is filled.
  r.epc = s.tcb_filter != 0 ? read(context, s.tcb_filter + s.epc_offset) : 0;
  r.state = s.tcb_filter != 0 ? read(context, s.tcb_filter + s.state_offset) : 0;
  r.pad = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    r.w[i] = (i < s.watch_count && s.watch[i] != 0) ? read(context, s.watch[i]) : 0;
    r.wwpc[i] = s.ww_pc[i];
    r.wwcy[i] = s.ww_cycle[i];
    r.wwf[i] = s.ww_frame[i];
    r.wwt[i] = s.ww_tcb[i];
  }
  // Tested after the filter, so another thread reaching the target does not freeze the trace. Kind
  // 6 replaces the caller's kind, and this record stays the newest until a reset.
  if (s.trigger != 0 && target == s.trigger) {
    r.kind = 6;
    s.frozen = true;
    parity_refresh_flags();
  }
}

void parity_trace_store_note(uint32_t address, uint32_t length, uint32_t pc) {
  ParityState& s = g_parity;
  if (!s.enabled || s.frozen) return;
  // Drops the top three address bits, so 0x80001000 and 0xA0001000 both match a watch on 0x1000.
  const uint32_t a = address & 0x1FFFFFFFu;
  const uint32_t len = length == 0 ? 1 : length;
  for (uint32_t i = 0; i < s.watch_count; ++i) {
    if (s.watch[i] == 0) continue;
    const uint32_t w = s.watch[i] & 0x1FFFFFFFu;
    // Overlap test on half-open ranges. For a watch at 0x1000, a one-byte store at 0x1003 hits,
    // while one at 0x1004 fails the first comparison.
    if (a < w + 4 && w < a + len) {
      s.ww_pc[i] = pc;
      s.ww_cycle[i] = trace_cycle_now();
      s.ww_frame[i] = trace_frame_number();
      // The thread seen at the last transition, not read afresh: a store made after a switch but
      // before the next transition call is credited to the earlier thread.
      s.ww_tcb[i] = s.latest_tcb;
    }
  }
}

uint32_t parity_trace_copy(ParityRecord* out, uint32_t count) {
  if (out == nullptr) return 0;
  return g_parity_ring.copy_newest(out, count);
}

const char* parity_kind_name(uint32_t kind) {
  // Indexed by kind, so the order is fixed; entry 6 must match the value the trigger writes.
  static const char* const kNames[7] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < 7 ? kNames[kind] : "?";
}

// The store ring has neither producer nor reader here, so it is never given a block: a record is dropped.
void parity_store_record(uint32_t /*address*/, uint32_t /*value*/, uint32_t /*pc*/) {}
uint64_t parity_store_total() { return g_parity.store_total; }
uint32_t parity_store_copy(ParityRecord* /*out*/, uint32_t /*count*/) { return 0; }

// Switching off keeps the records, which can still be copied until devtrace_reset.
void devtrace_enable(int on) {
  g_dev_enabled = on != 0;
  devtrace_live = g_dev_enabled ? 1 : 0;
}

bool devtrace_enabled() { return g_dev_enabled; }
uint64_t devtrace_total() { return g_dev_ring.total(); }
void devtrace_reset() { g_dev_ring.reset(); }

void devtrace_note(uint32_t source, uint32_t detail) {
  if (!g_dev_enabled) return;
  const uint64_t seq = g_dev_ring.total();
  g_dev_ring.push() = DevtraceRecord{seq, trace_cycle_now(), trace_frame_number(), source, detail, 0};
}

uint32_t devtrace_copy(DevtraceRecord* out, uint32_t count) {
  if (out == nullptr) return 0;
  return g_dev_ring.copy_newest(out, count);
}

const char* devtrace_source_name(uint32_t source) {
  static const char* const kNames[11] = {"vblank", "gpu", "cdrom", "dma", "timer0",
                                         "timer1", "timer2", "sio0", "sio1", "spu", "pio"};
  return source < 11 ? kNames[source] : "?";
}
