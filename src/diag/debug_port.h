// The debug port: a local TCP server (127.0.0.1 only, peers of this user only) through which a tool sends one
// JSON command line per connection and reads one reply. The IO thread "psx-dbg-io" accepts and frames the
// requests and answers "ping" itself; the emulation thread runs each other request at its polling points
// (`dbg_poll`), which never block on the network. Nothing in start-up starts the server; tests and tools call
// `dbg_port_init`. The polling point, the trace hooks and the registered context that the core and the devices
// call are the core's (core/debug_poll.h).
#pragma once

#include <cstdint>

#include "core/debug_poll.h"

// Runs the waiting request, if any (emulation thread): what the core's dbg_poll calls through its slot.
void dbg_poll_request();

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
// The hash the video commands compare VRAM by: FNV-1a 64 over every VRAM pixel as the GPU reads it (rows top to
// bottom, each pixel its low byte then its high byte), after the renderer's picture is brought back to the CPU
// side. Emulation thread.
uint64_t dbg_vram_hash();
// The debug port's send-time total in milliseconds.
uint64_t dbg_tcp_ms();
// Closes a dispatch that will never return (a handler reaching the fatal halt's endless loop): the capture
// ends and what the handler wrote is handed to the IO thread, so later polls run new requests.
void dbg_dispatch_close();
