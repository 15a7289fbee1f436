// The engines a run has open, so that an exit a signal asked for can still write their pending dumps.
#include <algorithm>
#include <mutex>
#include <vector>

#include "hdtex/keyed/keyed_state.h"
#include "platform/host_clock.h"

namespace {

// Held through the whole of both exit waits, so keyed_unregister_engine blocks until they return
// and an engine can't leave g_open while its worker is being waited on.
std::mutex g_open_lock;
std::vector<KeyedEngine*> g_open;

uint64_t deadline_after(uint32_t ms) { return host_clock_now_ns() + uint64_t{ms} * 1000000ull; }

}  // namespace

void keyed_register_engine(KeyedEngine* engine) {
  std::lock_guard<std::mutex> hold(g_open_lock);
  g_open.push_back(engine);
}

void keyed_unregister_engine(KeyedEngine* engine) {
  std::lock_guard<std::mutex> hold(g_open_lock);
  g_open.erase(std::remove(g_open.begin(), g_open.end(), engine), g_open.end());
}

// One deadline, fixed before the lock is taken, covers all open engines together. The result is
// the lowest engine code, or 1 when none is open.
int keyed_exit_finish_dumps(uint32_t timeout_ms) {
  const uint64_t deadline = deadline_after(timeout_ms);
  std::lock_guard<std::mutex> hold(g_open_lock);
  int result = 1;
  for (KeyedEngine* e : g_open) {
    const int r = keyed_finish_dumps_until(e, deadline, nullptr, 0);
    if (r < result) result = r;
  }
  return result;
}

int keyed_exit_drain_dumps(uint32_t timeout_ms) {
  const uint64_t deadline = deadline_after(timeout_ms);
  std::lock_guard<std::mutex> hold(g_open_lock);
  int result = 1;
  for (KeyedEngine* e : g_open) {
    KeyedWorker& w = e->worker;
    std::unique_lock<std::mutex> worker(w.lock);
    while (!w.dump_jobs.empty() || w.writer_busy) {
      // A timeout returns 0 at once and leaves the remaining engines unchecked.
      if (host_clock_now_ns() >= deadline) return 0;
      // The wait releases the worker lock, and its 10 ms cap gets the deadline checked again even
      // if no wake arrives.
      w.wake.wait_for(worker, std::chrono::milliseconds(10));
    }
    if (!w.writer_error.empty()) result = -1;
  }
  return result;
}
