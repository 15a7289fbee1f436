// The freeze watchdog's pause: a modal menu that holds the guest sets it, so the watchdog (diag/watchdog.h),
// whose thread reads it at every pass, does not take the held guest for a frozen one. A flag and nothing more:
// with no watchdog running nobody reads it.
#pragma once

#include <atomic>

inline std::atomic<int> watchdog_paused{0};
inline void watchdog_set_paused(int flag) { watchdog_paused.store(flag != 0 ? 1 : 0); }
