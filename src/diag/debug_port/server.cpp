// The debug port's server: start, the IO thread that accepts and frames requests, reply delivery, shutdown.
//
// The IO thread runs one poll loop over the listen socket, a wake-up descriptor and the connections whose line
// is still arriving, so a client that trickles its line holds only its own connection (cut 5 s after accept)
// while others are served. A finished line that holds "ping" is answered here; any other waits its turn for
// the one request slot that the emulation thread serves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diag/crash_handlers.h"
#include "diag/debug_port.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/profiler.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port/request_slot.h"
#include "platform/host_clock.h"

namespace {

constexpr int kDefaultPort = 4370;
constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
// Connections whose line is still arriving; more wait in the listen backlog.
constexpr size_t kMaxReading = 32;

struct Connection {
  int fd = -1;
  uint64_t deadline_ms = 0;
  size_t length = 0;
  char line[kDbgLineMax + 1] = {};
};

struct DbgServer {
  std::atomic<int> listen_fd{-1};
  int wake_fd = -1;
  std::atomic<int> port{kDefaultPort};
  std::atomic<int> last_error{0};
  std::atomic<uint32_t> running{0};
  std::thread io;
  std::atomic<uint64_t> send_ms{0};
  std::atomic<uint32_t> line_deadline_ms{5000};
  std::atomic<uint32_t> reply_wait_ms{30000};
  std::atomic<uint32_t> requests_per_second{200};
  std::mutex start_mutex;  // dbg_port_init against dbg_server_shutdown
};

// Never destroyed: a process may end (exit, a fatal halt) while the IO thread still runs, and a joinable thread
// must not meet its destructor.
DbgServer& g_server = *new DbgServer;
DbgRequestSlot& g_slot = *new DbgRequestSlot;

void close_connection(std::unique_ptr<Connection>& c) {
  if (c && c->fd >= 0) ::close(c->fd);
  c.reset();
}

// Ends the line at its first newline (dropping a carriage return before it); a full buffer without one is the
// line as it stands. False while the line is still arriving.
bool line_complete(Connection& c) {
  char* newline = static_cast<char*>(std::memchr(c.line, '\n', c.length));
  if (newline == nullptr && c.length < kDbgLineMax) return false;
  size_t n = newline != nullptr ? static_cast<size_t>(newline - c.line) : c.length;
  if (n > 0 && c.line[n - 1] == '\r') --n;
  c.line[n] = '\0';
  c.length = n;
  return true;
}

// Reads what has arrived; false when the peer closed or the receive failed (the connection is dropped).
bool receive_some(Connection& c) {
  const ssize_t n = ::recv(c.fd, c.line + c.length, kDbgLineMax - c.length, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) return false;
  c.length += static_cast<size_t>(n);
  c.line[c.length] = '\0';
  return true;
}

// Counts one connection against the per-second bound; false past it.
bool within_rate(uint64_t now_ms, uint64_t& window_start, uint32_t& window_count) {
  if (now_ms - window_start >= 1000) {
    window_start = now_ms;
    window_count = 0;
  }
  return ++window_count <= g_server.requests_per_second.load(std::memory_order_relaxed);
}

void accept_connections(std::vector<std::unique_ptr<Connection>>& reading, uint64_t now_ms, uint64_t& window_start,
                        uint32_t& window_count) {
  while (reading.size() < kMaxReading) {
    const int fd = ::accept4(g_server.listen_fd.load(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
          g_server.running.load() != 0) {
        host_sleep_ms(5);
      }
      return;
    }
    // Past the rate bound, or from another user's socket: closed unanswered.
    if (!within_rate(now_ms, window_start, window_count) || !dbg_peer_is_own_user(fd)) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->deadline_ms = now_ms + g_server.line_deadline_ms.load(std::memory_order_relaxed);
    reading.push_back(std::move(c));
  }
}

// Posts a finished line to the emulation thread; returns its request number.
uint64_t post_request(const Connection& c) {
  std::lock_guard<std::mutex> hold(g_slot.mutex);
  std::memcpy(g_slot.line, c.line, c.length + 1);
  g_slot.state = 1;
  ++g_slot.seq;
  dbg_request_waiting.store(1, std::memory_order_relaxed);
  return g_slot.seq;
}

// Sends the ready reply of request `seq`, or nothing when it is not ready; true when the request is finished.
bool deliver_if_ready(int fd, uint64_t seq) {
  const char* data = nullptr;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> hold(g_slot.mutex);
    if (g_slot.state != 2 || g_slot.seq != seq) return false;
    const DbgReplyBuffer& reply = dbg_reply_buffer();
    data = reply.data;
    length = reply.length;
  }
  // State 2 keeps the emulation thread away from the reply buffer until it has been sent.
  if (length > 0) dbg_send_all(fd, data, length);
  std::lock_guard<std::mutex> hold(g_slot.mutex);
  if (g_slot.seq == seq) g_slot.state = 0;
  return true;
}

void io_thread_body() {
  crashdiag_thread_begin();
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  std::vector<std::unique_ptr<Connection>> reading;
  std::deque<std::unique_ptr<Connection>> queued;
  std::unique_ptr<Connection> inflight;
  uint64_t inflight_seq = 0;
  uint64_t inflight_deadline = 0;
  uint64_t window_start = 0;
  uint32_t window_count = 0;
  std::vector<pollfd> fds;
  while (g_server.running.load() != 0) {
    uint64_t now = host_time_ms();
    uint64_t wake_at = now + 1000;
    for (const auto& c : reading) wake_at = c->deadline_ms < wake_at ? c->deadline_ms : wake_at;
    if (inflight && inflight_deadline < wake_at) wake_at = inflight_deadline;
    fds.clear();
    fds.push_back(pollfd{g_server.wake_fd, POLLIN, 0});
    fds.push_back(pollfd{reading.size() < kMaxReading ? g_server.listen_fd.load() : -1, POLLIN, 0});
    for (const auto& c : reading) fds.push_back(pollfd{c->fd, POLLIN, 0});
    const int timeout = wake_at > now ? static_cast<int>(wake_at - now) : 0;
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) host_sleep_ms(5);
    if (g_server.running.load() == 0) break;
    now = host_time_ms();
    if (fds[0].revents != 0) {
      uint64_t drained = 0;
      (void)!::read(g_server.wake_fd, &drained, sizeof drained);
    }
    // Lines arriving: finished ones are answered (ping) or queued; a peer that closes first, a failed receive
    // and a line past its deadline end the connection unanswered.
    for (size_t i = 0; i < reading.size(); ++i) {
      std::unique_ptr<Connection>& c = reading[i];
      const short events = fds[i + 2].revents;
      bool keep = true;
      if (events != 0) keep = receive_some(*c);
      if (keep && line_complete(*c)) {
        if (std::strstr(c->line, "\"ping\"") != nullptr) {
          dbg_send_all(c->fd, kPong, sizeof kPong - 1);
          close_connection(c);
        } else {
          queued.push_back(std::move(c));
        }
      } else if (!keep || now >= c->deadline_ms) {
        close_connection(c);
      }
    }
    std::erase_if(reading, [](const std::unique_ptr<Connection>& c) { return !c; });
    if (fds[1].revents != 0) accept_connections(reading, now, window_start, window_count);
    if (inflight) {
      if (deliver_if_ready(inflight->fd, inflight_seq)) {
        close_connection(inflight);
      } else if (now >= inflight_deadline) {
        // The request stays posted: the emulation thread runs it when it next polls, unless a newer one
        // replaces it first.
        dbg_send_all(inflight->fd, kBusy, sizeof kBusy - 1);
        close_connection(inflight);
      }
    }
    if (!inflight && !queued.empty()) {
      inflight = std::move(queued.front());
      queued.pop_front();
      inflight_seq = post_request(*inflight);
      inflight_deadline = now + g_server.reply_wait_ms.load(std::memory_order_relaxed);
    }
  }
  // Stopping: whoever waits for an answer is told the emulation did not give one.
  if (inflight) {
    if (!deliver_if_ready(inflight->fd, inflight_seq)) dbg_send_all(inflight->fd, kBusy, sizeof kBusy - 1);
    close_connection(inflight);
  }
  for (auto& c : queued) {
    dbg_send_all(c->fd, kBusy, sizeof kBusy - 1);
    close_connection(c);
  }
  for (auto& c : reading) close_connection(c);
  crashdiag_thread_end();
}

// True when the server listens and its IO thread runs (or already did).
bool server_start(int bind_port) {
  std::lock_guard<std::mutex> hold(g_server.start_mutex);
  if (g_server.listen_fd.load() >= 0) return false;
  // Files the commands write land beneath the folder the server started in.
  std::string root_error;
  if (!dbg_confined_root_take(&root_error)) std::fprintf(stderr, "corvaline: debug server: %s\n", root_error.c_str());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    g_server.last_error.store(errno);
    std::printf("corvaline: debug server socket() FAILED\n");
    std::fflush(stdout);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(bind_port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    g_server.last_error.store(errno);
    std::printf("corvaline: debug server bind(%d) FAILED\n", bind_port);
    std::fflush(stdout);
    ::close(fd);
    return false;
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  if (::listen(fd, 16) != 0) {
    g_server.last_error.store(errno);
    ::close(fd);
    return false;
  }
  // The profiler samples from now on, for the rest of the process.
  profiler_thread_start();
  // The IO thread's loop polls it, so accepting never blocks.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  g_server.last_error.store(0);
  g_server.port.store(port);
  std::printf("corvaline: debug server LISTENING on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  if (g_server.wake_fd < 0) g_server.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_server.wake_fd < 0 || !dbg_reply_buffer_reserve()) {
    ::close(fd);
    return false;
  }
  g_server.listen_fd.store(fd);
  g_server.running.store(1);
  try {
    g_server.io = std::thread(io_thread_body);
  } catch (const std::system_error&) {
    g_server.running.store(0);
  }
  return true;
}

}  // namespace

DbgRequestSlot& dbg_request_slot() { return g_slot; }

void dbg_io_wake() {
  if (g_server.wake_fd < 0) return;
  const uint64_t one = 1;
  (void)!::write(g_server.wake_fd, &one, sizeof one);
}

void dbg_request_ready(uint64_t seq) {
  std::lock_guard<std::mutex> hold(g_slot.mutex);
  if (g_slot.state == 1 && g_slot.seq == seq) {
    g_slot.state = 2;
    dbg_io_wake();
  }
}

void dbg_port_set_limits(const DbgPortLimits& limits) {
  g_server.line_deadline_ms.store(limits.line_deadline_ms);
  g_server.reply_wait_ms.store(limits.reply_wait_ms);
  g_server.requests_per_second.store(limits.requests_per_second);
}

DbgPortLimits dbg_port_limits() {
  return DbgPortLimits{g_server.line_deadline_ms.load(), g_server.reply_wait_ms.load(),
                       g_server.requests_per_second.load()};
}

namespace {

// The probes are armed from the environment before the socket exists, so they hold even when the server fails
// to start; the rings are mapped only once it listens.
void port_init(int bind_port) {
  dbg_probes_arm_from_env();
  if (server_start(bind_port)) dbg_probes_start();
}

}  // namespace

void dbg_port_init(int port) { port_init(port > 0 ? port : kDefaultPort); }

void dbg_port_init_ephemeral() { port_init(0); }

void dbg_server_shutdown() {
  std::lock_guard<std::mutex> hold(g_server.start_mutex);
  g_server.running.store(0);
  const int fd = g_server.listen_fd.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  dbg_io_wake();
  if (g_server.io.joinable()) g_server.io.join();
  if (fd >= 0) {
    ::close(fd);
    g_server.listen_fd.store(-1);
  }
}

void dbg_server_status(int* listening, int* port, int* last_error) {
  if (listening != nullptr) *listening = g_server.listen_fd.load() >= 0 ? 1 : 0;
  if (port != nullptr) *port = g_server.port.load();
  if (last_error != nullptr) *last_error = g_server.last_error.load();
}

uint64_t dbg_tcp_ms() { return g_server.send_ms.load(std::memory_order_relaxed); }

uint64_t dbg_send_all(int socket, const char* data, size_t length) {
  const uint64_t start = host_time_ms();
  const int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  const timeval timeout{2, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  size_t sent = 0;
  while (sent < length && host_time_ms() - start <= 15000) {
    const size_t chunk = length - sent < 1048576 ? length - sent : 1048576;
    const ssize_t n = ::send(socket, data + sent, chunk, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::fcntl(socket, F_SETFL, flags);
  const uint64_t elapsed = host_time_ms() - start;
  g_server.send_ms.fetch_add(elapsed, std::memory_order_relaxed);
  return elapsed;
}
