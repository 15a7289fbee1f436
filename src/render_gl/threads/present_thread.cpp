// The present thread's slot scheduler. One lock guards every field; one condition variable carries every
// wake-up (start handshake, queued slot, freed slot, stop) and every change wakes all waiters.
#include "render_gl/threads/present_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "render_gl/threads/render_ring.h"

namespace {

// Slot 0 starts as kCurrent. Submit takes the current slot to kQueued and a kFree one to kCurrent;
// the present thread takes a queued slot through kPresenting back to kFree.
enum SlotState : int32_t { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };

struct Scheduler {
  std::mutex lock;
  std::condition_variable cv;
  std::thread thread;
  PresentThreadConfig config;
  int32_t active = 0;  // submitter side
  int32_t stop = 0, init_done = 0, init_result = 0;
  // The queue is a ring of slot numbers, oldest at head. A slot leaves kCurrent when it is queued,
  // so it cannot be in the queue twice and four entries are enough.
  int32_t state[4] = {}, queue[4] = {};
  // A value travels with its queued slot to the present callback; the result that comes back stays
  // here until the slot is picked again or the thread ends.
  uint64_t value[4] = {}, result[4] = {};
  int32_t head = 0, count = 0, current = 0;
  PresentThreadStats stats{};
};

Scheduler g_s;

void present_main() {
  Scheduler& s = g_s;
  // Above-normal priority for the thread that swaps; refused without the privilege, which is harmless.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -1);
  const int32_t ok = s.config.init(s.config.context, 1);
  std::unique_lock<std::mutex> g(s.lock);
  s.init_done = 1;
  s.init_result = ok;
  s.cv.notify_all();
  // A failed init gets no matching init(context, 0) call; present_thread_start sees init_result 0
  // and joins.
  if (ok == 0) return;
  for (;;) {
    while (s.count == 0 && s.stop == 0) s.cv.wait(g);
    if (s.count == 0) break;  // stop requested and nothing queued
    const int32_t slot = s.queue[s.head];
    s.head = (s.head + 1) % 4;
    --s.count;
    s.state[slot] = kPresenting;
    const uint64_t value = s.value[slot];
    s.value[slot] = 0;
    // The swap can block for long, so it runs without the lock and the submitter can go on
    // meanwhile. kPresenting keeps the slot from being picked until the result is stored.
    g.unlock();
    const uint64_t t0 = render_thread_now_ns();
    const uint64_t result = s.config.present(s.config.context, slot, value);
    const uint64_t elapsed = render_thread_now_ns() - t0;
    g.lock();
    ++s.stats.presents;
    s.stats.swap_ns_total += elapsed;
    if (elapsed > s.stats.swap_ns_max) s.stats.swap_ns_max = elapsed;
    s.result[slot] = result;
    s.state[slot] = kFree;
    s.cv.notify_all();
  }
  // Results that no later submit collected are released here, before init(context, 0) tears down
  // what they may depend on.
  for (uint64_t& r : s.result) {
    if (r != 0 && s.config.release != nullptr) s.config.release(s.config.context, r);
    r = 0;
  }
  g.unlock();
  s.config.init(s.config.context, 0);
}

}  // namespace

// Returns only after the init callback has run on the new thread, so a 1 means the thread is ready
// for slots. On failure, active stays 0 and a later start may try again.
int32_t present_thread_start(const PresentThreadConfig* config) {
  Scheduler& s = g_s;
  if (config == nullptr || s.active != 0 || config->init == nullptr || config->present == nullptr ||
      config->slots < 2 || config->slots > 4) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.config = *config;
    s.head = s.count = s.current = 0;
    s.stop = s.init_done = s.init_result = 0;
    for (int i = 0; i < 4; ++i) {
      s.state[i] = i == 0 ? kCurrent : kFree;
      s.value[i] = s.result[i] = 0;
    }
    s.stats = PresentThreadStats{};
    s.stats.slots = config->slots;
  }
  try {
    s.thread = std::thread(present_main);
  } catch (const std::system_error&) {
    return 0;
  }
  std::unique_lock<std::mutex> g(s.lock);
  while (s.init_done == 0) s.cv.wait(g);
  if (s.init_result != 0) {
    s.active = 1;
    return 1;
  }
  g.unlock();
  s.thread.join();
  return 0;
}

void present_thread_stop() {
  Scheduler& s = g_s;
  if (s.active == 0) return;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stop = 1;
    s.cv.notify_all();
  }
  // The loop leaves only with an empty queue, so this join also waits for the slots still queued
  // to be presented.
  s.thread.join();
  s.active = 0;
}

int32_t present_thread_active() { return g_s.active; }

int32_t present_thread_current_slot() {
  if (g_s.active == 0) return -1;
  std::lock_guard<std::mutex> g(g_s.lock);
  return g_s.current;
}

int32_t present_thread_submit(uint64_t value, uint64_t* prev_result, uint64_t* wait_ns) {
  Scheduler& s = g_s;
  if (prev_result != nullptr) *prev_result = 0;
  if (wait_ns != nullptr) *wait_ns = 0;
  if (s.active == 0) return -1;
  std::unique_lock<std::mutex> g(s.lock);
  const int32_t slots = s.config.slots;
  s.value[s.current] = value;
  s.state[s.current] = kQueued;
  // The tail wraps: with head 3 and count 2 the slot goes to entry (3 + 2) % 4 = 1.
  s.queue[(s.head + s.count) % 4] = s.current;
  if (s.count >= s.stats.queued_high) s.stats.queued_high = s.count + 1;
  ++s.count;
  ++s.stats.submits;
  s.cv.notify_all();
  int32_t next = -1;
  uint64_t t0 = 0;
  bool waited = false;
  for (;;) {
    // The search starts after the current slot and ends on it: with 3 slots and current 2 it tries
    // 0, 1, 2. The slot just queued can thus come back once it has been presented.
    for (int32_t i = 1; i <= slots && next < 0; ++i) {
      const int32_t c = (s.current + i) % slots;
      if (s.state[c] == kFree) next = c;
    }
    if (next >= 0) break;
    // One submit counts as one wait and is timed from the first block, however many wake-ups it
    // takes to find a free slot.
    if (!waited) {
      waited = true;
      ++s.stats.waits;
      t0 = render_thread_now_ns();
    }
    s.cv.wait(g);
  }
  if (waited) {
    const uint64_t elapsed = render_thread_now_ns() - t0;
    s.stats.wait_ns += elapsed;
    if (wait_ns != nullptr) *wait_ns = elapsed;
  }
  s.current = next;
  s.state[next] = kCurrent;
  const uint64_t previous = s.result[next];
  // Clearing the result passes its ownership on; left here, it would be released a second time
  // when the thread ends.
  s.result[next] = 0;
  if (prev_result != nullptr) *prev_result = previous;
  else if (previous != 0 && s.config.release != nullptr) s.config.release(s.config.context, previous);
  return next;
}

void present_thread_wait_idle() {
  Scheduler& s = g_s;
  if (s.active == 0) return;
  std::unique_lock<std::mutex> g(s.lock);
  // The current slot does not count as busy, as it has not been submitted yet.
  const auto busy = [&] {
    for (int i = 0; i < 4; ++i) {
      if (s.state[i] == kQueued || s.state[i] == kPresenting) return true;
    }
    return false;
  };
  while (busy()) s.cv.wait(g);
}

void present_thread_stats(PresentThreadStats* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> g(g_s.lock);
  *out = g_s.stats;
}
