// Waiting in a test for what another thread or process does: the condition is polled until it holds. The only
// bound is a guard against a hang, far beyond what the slowest machine takes (a sanitizer build on a loaded
// machine) and well inside ctest's own limit, so that a slow host makes a test slower, never failing.
#pragma once

#include <chrono>
#include <thread>

namespace cvtest {

inline constexpr std::chrono::minutes kHangGuard{5};

// When a wait that starts now gives up.
inline std::chrono::steady_clock::time_point hang_guard_end() { return std::chrono::steady_clock::now() + kHangGuard; }

// Polls `holds` every `step` until it is true (true) or the hang guard has passed (false).
template <class Condition>
bool wait_until(Condition holds, std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto end = hang_guard_end();
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= end) return holds();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace cvtest
