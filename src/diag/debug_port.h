// The debug port and the interpreter-facing debug hooks. The server is never started in this build; the
// registered context is kept because other diagnostics read guest registers through it.
#pragma once

#include <cstdint>

#include "diag/trace_rings.h"

struct CpuContext;

inline CpuContext* dbg_cpu_context = nullptr;
// Registers the context and installs the guest cycle profiler into the cycle clock.
inline void dbg_set_cpu_context(CpuContext* context) {
  dbg_cpu_context = context;
  gcp_install();
}
inline void dbg_poll() {}
// Trace hook of controller-port register writes.
inline void dbg_trace_sio_write(uint32_t /*address*/) {}
inline void dbg_trace_dispatch() {}
inline void dbg_trace_irq_delivery() {}
inline void dbg_trace_exception_unwind() {}
inline void dbg_trace_guest_call(uint32_t /*key*/) {}
inline uint32_t dbg_dispatch_tail_total() { return 0; }
inline uint32_t dbg_dispatch_tail_entry(uint32_t /*index*/) { return 0; }

// The server is never started, so there is nothing to shut down.
inline void dbg_server_shutdown() {}

// The debug port's send-time total in milliseconds; the server never runs, so nothing was sent.
inline uint64_t dbg_tcp_ms() { return 0; }
// Whether the server listens; with true, *port holds its port. It never listens in this build.
inline bool dbg_server_status(int* port) {
  if (port) *port = 0;
  return false;
}
