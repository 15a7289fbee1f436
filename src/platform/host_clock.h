// Monotonic millisecond clock and sub-millisecond sleeps for frame pacing and presentation.
#pragma once

#include <cstdint>

// Monotonic milliseconds since an arbitrary point; safe from any thread.
uint64_t host_time_ms();

// Sleeps the calling thread; 0 returns at once. Each call sleeps on its own (no shared timer between threads).
void host_sleep_us(uint32_t microseconds);

// 0 returns at once; longer requests are capped at 1,000,000 ms.
void host_sleep_ms(uint32_t milliseconds);

// Monotonic microseconds, for measuring short host-side spans.
uint64_t host_time_us();

// Monotonic nanoseconds from the system clock.
uint64_t host_time_ns();

// The clock the renderer's timings read: the system's unless a test installs its own now and sleep.
uint64_t host_clock_now_ns();
void host_clock_sleep_ns(uint64_t nanoseconds);
// Installs a clock; null for either restores the system's.
void host_clock_set(uint64_t (*now_ns)(), void (*sleep_ns)(uint64_t));
