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
  if (due.tv_nsec >= 1000000000L) {
    due.tv_nsec -= 1000000000L;
    due.tv_sec += 1;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

void host_sleep_ms(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  host_sleep_us(std::min<uint32_t>(milliseconds, 1000000u) * 1000u);
}

uint64_t host_time_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
