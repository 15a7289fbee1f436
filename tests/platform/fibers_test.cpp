#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/fibers.h"
#include "platform/host_clock.h"

namespace {

struct PingPong {
  PsxFiber main = nullptr;
  PsxFiber worker = nullptr;
  uint64_t worker_turns = 0;
};

void worker_loop(void* p) {
  auto* s = static_cast<PingPong*>(p);
  for (;;) {
    ++s->worker_turns;
    psx_fiber_switch(s->main);
  }
}

TEST(Fibers, TwoFibersSwitchAMillionTimes) {
  PingPong s;
  s.main = psx_fiber_convert_thread();
  ASSERT_NE(s.main, nullptr);
  s.worker = psx_fiber_create(256 * 1024, worker_loop, &s);
  ASSERT_NE(s.worker, nullptr);
  for (int i = 0; i < 1000000; ++i) {
    psx_fiber_switch(s.worker);
    ASSERT_EQ(psx_fiber_current(), s.main);
  }
  EXPECT_EQ(s.worker_turns, 1000000u);
  psx_fiber_delete(s.worker);
}

TEST(Fibers, ConvertingTwiceReturnsTheSameFiber) {
  PsxFiber a = psx_fiber_convert_thread();
  PsxFiber b = psx_fiber_convert_thread();
  EXPECT_EQ(a, b);
  EXPECT_EQ(psx_fiber_current(), a);
}

TEST(Fibers, DeletingNullOrTheRunningFiberDoesNothing) {
  psx_fiber_delete(nullptr);
  PsxFiber self = psx_fiber_convert_thread();
  psx_fiber_delete(self);
  EXPECT_EQ(psx_fiber_current(), self);
}

TEST(Fibers, CreateRefusesNoRoutine) { EXPECT_EQ(psx_fiber_create(65536, nullptr, nullptr), nullptr); }

// Voluntary context switches of this thread: a sleep that blocks adds at least one; a return at once adds none,
// however loaded the machine is (a busy machine preempts, which counts as involuntary).
long voluntary_switches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

TEST(HostClock, ZeroSleepsReturnAtOnce) {
  const long before = voluntary_switches();
  for (int i = 0; i < 1000; ++i) {
    host_sleep_us(0);
    host_sleep_ms(0);
  }
  EXPECT_EQ(voluntary_switches() - before, 0);
  // The measure sees a real sleep.
  const long blocked = voluntary_switches();
  host_sleep_ms(1);
  EXPECT_GE(voluntary_switches() - blocked, 1);
}

TEST(HostClock, SleepsAtLeastTheRequest) {
  const uint64_t t0 = host_time_us();
  host_sleep_us(500);
  EXPECT_GE(host_time_us() - t0, 500u);
  const uint64_t m0 = host_time_ms();
  host_sleep_ms(2);
  EXPECT_GE(host_time_ms() - m0, 2u);
}

}  // namespace
