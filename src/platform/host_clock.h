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
