// What the execution core, generated code and the devices call of the debug port: the registered CPU context
// that diagnostics read guest registers through, the polling point where a waiting debug request runs, and the
// trace hooks at dispatch, interrupt delivery, guest calls and controller-port writes. The port itself (its
// server and its commands) is diag's; it fills the poll's slot at start-up (diag_install_faces). Unfilled, no
// request can be waiting, and the poll is the one flag test it always is.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/trace_rings.h"

struct CpuContext;

inline CpuContext* dbg_cpu_context = nullptr;
// Registers the context and installs the guest cycle profiler into the cycle clock.
inline void dbg_set_cpu_context(CpuContext* context) {
  dbg_cpu_context = context;
  gcp_install();
}

// Non-zero while a request waits for the emulation thread; the polling points read only this word.
inline std::atomic<uint32_t> dbg_request_waiting{0};
inline void dbg_poll_nothing() {}
struct DebugPollSlots {
  // Runs the waiting request, if any (emulation thread).
  void (*run_request)();
};
inline DebugPollSlots debug_poll_slots = {.run_request = dbg_poll_nothing};
// Runs the slot (out of line, so a polling point stays one flag test and one direct call, as it was).
void dbg_poll_run();
// Called on the emulation thread where guest state is consistent; returns at once when nothing waits.
inline void dbg_poll() {
  if (dbg_request_waiting.load(std::memory_order_relaxed) != 0) dbg_poll_run();
}

// Trace hook of controller-port register writes.
inline void dbg_trace_sio_write(uint32_t /*address*/) {}
inline void dbg_trace_dispatch() {}
inline void dbg_trace_irq_delivery() {}
inline void dbg_trace_exception_unwind() {}
inline void dbg_trace_guest_call(uint32_t /*key*/) {}
// A hook that BIOS modules may call where diagnostics would stand; it does nothing.
inline void dbg_noop_hook() {}
inline uint32_t dbg_dispatch_tail_total() { return 0; }
inline uint32_t dbg_dispatch_tail_entry(uint32_t /*index*/) { return 0; }
