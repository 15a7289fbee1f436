// The hand-over between the debug port's IO thread and the emulation thread: one request line at a time.
// State 0 idle, 1 posted (IO thread), 2 reply ready (emulation thread), back to 0 once the IO thread has sent
// the reply. The IO thread never holds the mutex while it waits or sends, so `dbg_poll` never waits for the
// network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

inline constexpr size_t kDbgLineMax = 8191;

struct DbgRequestSlot {
  std::mutex mutex;
  uint32_t state = 0;
  uint64_t seq = 0;  // number of the posted line; a newer post replaces an older one still waiting
  char line[kDbgLineMax + 1] = {};
};

DbgRequestSlot& dbg_request_slot();

// Emulation thread, after a dispatch of request `seq`: when that request is still the posted one, it becomes
// ready and the IO thread is woken.
void dbg_request_ready(uint64_t seq);
// Wakes the IO thread (a reply is ready, or the server stops).
void dbg_io_wake();

// Limits of the server; tests lower them.
struct DbgPortLimits {
  uint32_t line_deadline_ms = 5000;    // a request line must be complete this long after accept
  uint32_t reply_wait_ms = 30000;      // then "emu busy or frozen"
  uint32_t requests_per_second = 200;  // connections past this in one second close unanswered
};
void dbg_port_set_limits(const DbgPortLimits& limits);
DbgPortLimits dbg_port_limits();

// Writes a reply to a client socket: blocking sends of at most 1 MiB with a 2 s send timeout each, stopping at
// the first failed send or after 15 s. Returns the milliseconds it took (added to dbg_tcp_ms()).
uint64_t dbg_send_all(int socket, const char* data, size_t length);

// Whether the connected peer's socket belongs to this process's user (looked up in /proc/net/tcp and tcp6);
// false when it cannot be found.
bool dbg_peer_is_own_user(int socket);
