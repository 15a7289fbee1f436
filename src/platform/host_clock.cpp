/*
 * Reads the monotonic clock in several units and sleeps against it. Millisecond sleeps and the
 * renderer's default sleep both end in the microsecond one. The renderer's clock is two plain
 * function pointers without a lock, so they must not be swapped while another thread reads them.
 */
#include "platform/host_clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

uint64_t host_time_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    // CLOCK_MONOTONIC cannot fail on Linux; keep a sane answer anyway.
    clock_gettime(CLOCK_REALTIME, &ts);
  }
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void host_sleep_us(uint32_t microseconds) {
  if (microseconds == 0) return;
  // An absolute deadline makes a sleep interrupted by a signal resume without drifting.
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  due.tv_sec += microseconds / 1000000u;
  due.tv_nsec += static_cast<long>(microseconds % 1000000u) * 1000L;
  // One carry is enough, as both parts are under a second: 0.7 s + 0.5 s leaves 0.2 s and carries
  // 1.
  if (due.tv_nsec >= 1000000000L) {
    due.tv_nsec -= 1000000000L;
    due.tv_sec += 1;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

void host_sleep_ms(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  // The cap keeps the product within 32 bits: at most 1,000,000,000 us.
  host_sleep_us(std::min<uint32_t>(milliseconds, 1000000u) * 1000u);
}

uint64_t host_time_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t host_time_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

namespace {

void system_sleep_ns(uint64_t nanoseconds) {
  // Rounds down, so 999 ns does not sleep; one call is capped at 1000 s.
  host_sleep_us(static_cast<uint32_t>(std::min<uint64_t>(nanoseconds / 1000u, 1000000000u)));
}

uint64_t (*g_now_ns)() = host_time_ns;
void (*g_sleep_ns)(uint64_t) = system_sleep_ns;

}  // namespace

uint64_t host_clock_now_ns() { return g_now_ns(); }

void host_clock_sleep_ns(uint64_t nanoseconds) { g_sleep_ns(nanoseconds); }

void host_clock_set(uint64_t (*now_ns)(), void (*sleep_ns)(uint64_t)) {
  // Half a pair counts as none, so now and sleep stay on one clock.
  const bool own = now_ns != nullptr && sleep_ns != nullptr;
  g_now_ns = own ? now_ns : host_time_ns;
  g_sleep_ns = own ? sleep_ns : system_sleep_ns;
}
