// The debug port: a local TCP server (127.0.0.1 only, peers of this user only) through which a tool sends one
// JSON command line per connection and reads one reply. The IO thread "psx-dbg-io" accepts and frames the
// requests and answers "ping" itself; the emulation thread runs each other request at its polling points
// (`dbg_poll`), which never block on the network. Nothing in start-up starts the server; tests and tools call
// `dbg_port_init`. Also here: the interpreter-facing debug hooks and the registered context, which other
// diagnostics read guest registers through.
#pragma once

#include <atomic>
#include <cstdint>

#include "diag/trace_rings.h"

struct CpuContext;

inline CpuContext* dbg_cpu_context = nullptr;
// Registers the context and installs the guest cycle profiler into the cycle clock.
inline void dbg_set_cpu_context(CpuContext* context) {
  dbg_cpu_context = context;
  gcp_install();
}

// Non-zero while a request waits for the emulation thread; the polling points read only this word.
inline std::atomic<uint32_t> dbg_request_waiting{0};
// Runs the waiting request, if any (emulation thread).
void dbg_poll_request();
// Called on the emulation thread where guest state is consistent; returns at once when nothing waits.
inline void dbg_poll() {
  if (dbg_request_waiting.load(std::memory_order_relaxed) != 0) dbg_poll_request();
}

// Starts the server on 127.0.0.1: `port` when above 0, else 4370. One server per process; a call while it
// runs does nothing. Start-up messages go to standard output.
void dbg_port_init(int port);
// For tests: the kernel picks a free port; dbg_server_status names it.
void dbg_port_init_ephemeral();
// Stops the server and joins its IO thread; a request in flight gets "emu busy or frozen".
void dbg_server_shutdown();
// Each output may be null: listening 1 while the listen socket is open, the port, and the errno of a failed
// socket() or bind() (0 otherwise).
void dbg_server_status(int* listening, int* port, int* last_error);
// The debug port's send-time total in milliseconds.
uint64_t dbg_tcp_ms();
// Closes a dispatch that will never return (a handler reaching the fatal halt's endless loop): the capture
// ends and what the handler wrote is handed to the IO thread, so later polls run new requests.
void dbg_dispatch_close();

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
