// The render ring and the render thread's loop. One producer (the emulation thread) and one consumer (the render
// thread). Positions, frame counters and hand-off flags are atomics: a side that publishes and then tests whether
// the other sleeps, and a sleeper that sets its flag and then re-tests, both use sequentially consistent order, so
// a wake-up cannot fall between the two. The lock only orders those sleeps and wake-ups.
#include "render_gl/threads/render_ring.h"

#include "platform/host_clock.h"

#include <time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/trace_ring.h"

namespace {

// Positions are byte counts that only grow during a run; the mask turns them into buffer offsets,
// and write_pos - read_pos is the number of bytes not yet consumed. The producer alone advances
// write_pos and the render thread alone advances read_pos.
struct RenderRing {
  uint8_t* buffer = nullptr;
  uint64_t size = 0;
  uint64_t mask = 0;
  int32_t max_frames = 1;
  RenderThreadConfig config;
  // Zero means that no deadline is set.
  std::atomic<uint64_t> deadline_ns{0};
  // Each side's position on a cache line of its own: the other side only reads it.
  alignas(64) std::atomic<uint64_t> write_pos{0};
  alignas(64) std::atomic<uint64_t> read_pos{0};
  std::atomic<uint64_t> frames_consumed{0};
  alignas(64) std::atomic<uint64_t> frames_produced{0};
  std::atomic<int32_t> consumer_sleeping{0}, producer_waiting{0};
  int32_t running = 0;  // producer side only
  std::mutex lock;
  std::condition_variable consumer_cv, producer_cv;
  // The producer raises and withdraws park_request; the render thread answers with parked once it
  // has given up the context.
  std::atomic<int32_t> park_request{0}, stop_request{0}, parked{0};
  // The producer's last view of read_pos: refreshed when the ring looks full and every 64 publications, so
  // the producer does not read the consumer's cache line for every record.
  uint64_t read_seen = 0;
  // The record between alloc and commit. One reservation can be open at a time, and the consumer
  // cannot see it because write_pos has not moved yet.
  uint64_t pending_pos = 0, pending_size = 0;
  int32_t reservation_open = 0;
  uint64_t bytes_since_wake = 0, records_since_wake = 0;
  uint32_t sequence = 0;
  // 1 while the producer side has the context, from render_thread_acquire to render_thread_release
  // or the stop.
  std::atomic<int32_t> held{0};
  // Producer counters.
  uint64_t records = 0, bytes = 0, oversize = 0, ring_full_waits = 0, backpressure_waits = 0, high_water = 0,
           acquires = 0, releases = 0, acquire_ns = 0;
  // The time the producer waited: frame generation reads it on the render thread.
  std::atomic<uint64_t> ring_full_ns{0}, backpressure_ns{0};
  std::atomic<uint64_t> stalls{0};
  alignas(64) std::atomic<uint64_t> busy_ns{0}, idle_ns{0};
  TraceRing<AcquireHistoryEntry, kAcquireHistory> history;
  std::thread thread;
};

RenderRing g_ring;
thread_local int32_t t_on_render_thread = 0;

// A commit wakes a sleeping consumer only after 128 KiB or 256 records, whichever comes first,
// which spares a lock and a notify per record. Frame ends and producer waits wake it regardless.
constexpr uint64_t kWakeBytes = 0x20000;
constexpr uint64_t kWakeRecords = 256;
constexpr int kPollSpins = 4096;

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void wake_consumer_if_sleeping(RenderRing& r) {
  if (r.consumer_sleeping.load() != 0) {
    // The consumer sets its flag and tests the ring under this lock. Taking it here means the
    // notify cannot land between that test and the wait, where it would be lost.
    std::lock_guard<std::mutex> g(r.lock);
    r.consumer_cv.notify_all();
  }
}

// Sleeps on the producer condition while `blocked()` holds; the render thread is woken first.
template <typename Blocked> void producer_wait(RenderRing& r, Blocked blocked) {
  r.bytes_since_wake = 0;
  r.records_since_wake = 0;
  // Commits below the wake thresholds may have left the consumer asleep with records queued.
  // Without this wake both sides could sleep, each waiting for the other.
  wake_consumer_if_sleeping(r);
  std::unique_lock<std::mutex> g(r.lock);
  // The flag goes up before blocked() is tested. consume_one does the reverse, moving read_pos and
  // then testing the flag, so one of the two sides sees the other's change.
  r.producer_waiting.store(1);
  while (blocked()) r.producer_cv.wait(g);
  r.producer_waiting.store(0);
}

bool ring_empty(const RenderRing& r, uint64_t cursor) { return r.write_pos.load() == cursor; }

// Consumes the record at the cursor on the render thread; returns the new cursor.
uint64_t consume_one(RenderRing& r, uint64_t cursor) {
  const uint8_t* at = r.buffer + (cursor & r.mask);
  RenderRecordHeader h;
  std::memcpy(&h, at, sizeof h);
  // Op 0 marks a record without a command: a frame boundary if the flag is set, otherwise filler
  // up to the end of the buffer, which is just stepped over.
  if (h.op != 0) {
    r.config.exec(r.config.context, reinterpret_cast<const RenderRecordHeader*>(at), at + sizeof h);
  } else if ((h.flags & kRenderFrameBoundary) != 0) {
    r.frames_consumed.fetch_add(1);
  }
  cursor += h.size;
  // read_pos moves only after exec has returned. The producer may overwrite the bytes from then
  // on, and a drain that sees this position knows the record has run, not merely been fetched.
  r.read_pos.store(cursor);
  if (r.producer_waiting.load() != 0) {
    std::lock_guard<std::mutex> g(r.lock);
    r.producer_cv.notify_all();
  }
  return cursor;
}

// Each pass tests the deadline, then consumes one record; with none left it polls, then sleeps,
// parks or stops. It holds the context throughout except while parked.
void render_thread_main() {
  RenderRing& r = g_ring;
  t_on_render_thread = 1;
  bool owns_context = true;
  r.config.acquire(r.config.context, 1);
  uint64_t cursor = r.read_pos.load();
  bool stop = false;
  // Busy time is taken per run of records that follow one another, not per record.
  uint64_t run_start = 0;
  bool in_run = false;
  const auto end_run = [&] {
    if (!in_run) return;
    r.busy_ns.fetch_add(render_thread_now_ns() - run_start, std::memory_order_relaxed);
    in_run = false;
  };
  uint64_t known_write = cursor;
  while (!stop) {
    // a. The deadline, tested between any two records.
    const uint64_t due = r.deadline_ns.load();
    if (r.config.deadline != nullptr && due != 0) {
      const uint64_t now = render_thread_now_ns();
      if (now >= due) {
        end_run();
        // Cleared before the callback, so that a deadline set from inside it through
        // render_thread_set_deadline is kept.
        r.deadline_ns.store(0);
        const uint64_t next = r.config.deadline(r.config.context, now);
        const uint64_t set = r.deadline_ns.load();
        // The earlier of the two wins: if the callback returns 900 but set 700 while running, 700
        // stays.
        if (next != 0 && (set == 0 || next < set)) r.deadline_ns.store(next);
        r.busy_ns.fetch_add(render_thread_now_ns() - now);
      }
    }
    // b. One record per pass; write_pos is read again only when the records known to be there ran out.
    if (cursor != known_write || (known_write = r.write_pos.load()) != cursor) {
      if (!in_run) {
        run_start = render_thread_now_ns();
        in_run = true;
      }
      cursor = consume_one(r, cursor);
      continue;
    }
    end_run();
    // c. Poll before sleeping.
    bool fresh = false;
    // A short spin catches records that arrive soon, without the cost of a sleep and a wake-up.
    for (int i = 0; i < kPollSpins && !fresh; ++i) {
      cpu_pause();
      fresh = !ring_empty(r, cursor);
    }
    if (fresh) continue;
    // d. Idle.
    const uint64_t idle_start = render_thread_now_ns();
    std::unique_lock<std::mutex> g(r.lock);
    // Set before the ring is tested again. A producer that publishes after that test finds the
    // flag set and notifies.
    r.consumer_sleeping.store(1);
    while (ring_empty(r, cursor) && r.stop_request.load() == 0 && r.park_request.load() == 0) {
      const uint64_t deadline = r.config.deadline != nullptr ? r.deadline_ns.load() : 0;
      if (deadline != 0) {
        const uint64_t now = render_thread_now_ns();
        // A due deadline ends the sleep; the callback itself runs at the top of the outer loop,
        // without the lock.
        if (now >= deadline) break;
        // Rounds up to whole milliseconds: 1200000 ns left gives 2 ms. Rounding down would wake
        // the thread early and make it loop until the deadline came.
        const uint64_t ms = std::max<uint64_t>(1, (deadline - now + 999999) / 1000000);
        r.consumer_cv.wait_for(g, std::chrono::milliseconds(ms));
      } else {
        r.consumer_cv.wait(g);
      }
    }
    r.consumer_sleeping.store(0);
    // e. Park: the context goes to the emulation thread until the request is withdrawn.
    if (r.park_request.load() != 0 && ring_empty(r, cursor)) {
      // The callback runs without the lock, and parked is set only after it, so the producer
      // cannot take the context while this thread still has it.
      g.unlock();
      r.config.acquire(r.config.context, 0);
      g.lock();
      r.parked.store(1);
      r.producer_cv.notify_all();
      while (r.park_request.load() != 0 && r.stop_request.load() == 0) r.consumer_cv.wait(g);
      // Cleared in the same lock hold that saw the request withdrawn, so a new acquire finds
      // either a thread that is still parked or one that will park again.
      r.parked.store(0);
      if (r.stop_request.load() == 0) {
        g.unlock();
        r.config.acquire(r.config.context, 1);
        g.lock();
      } else {
        // Stopped while parked: the context is with the producer side, so the release after the
        // loop must be skipped.
        owns_context = false;
      }
    }
    // f. Stop once everything queued ran.
    if (r.stop_request.load() != 0 && ring_empty(r, cursor)) stop = true;
    g.unlock();
    // Covers sleeping and parking, including the context changes, but not the polling before them.
    r.idle_ns.fetch_add(render_thread_now_ns() - idle_start);
  }
  if (owns_context) r.config.acquire(r.config.context, 0);
  t_on_render_thread = 0;
}

// Positions are multiples of 16, the header's size, so a header is not split by the end of the
// buffer.
void write_header(RenderRing& r, uint64_t pos, uint32_t size, int16_t op, int16_t flags, uint32_t length,
                  uint32_t sequence) {
  const RenderRecordHeader h{size, op, flags, length, sequence};
  std::memcpy(r.buffer + (pos & r.mask), &h, sizeof h);
}

// Runs before the render thread is created, so nothing else uses the fields and no lock is needed.
void reset_fields(RenderRing& r) {
  r.deadline_ns = 0;
  r.write_pos = 0;
  r.read_pos = 0;
  r.frames_produced = 0;
  r.frames_consumed = 0;
  r.consumer_sleeping = 0;
  r.producer_waiting = 0;
  r.park_request = 0;
  r.stop_request = 0;
  r.parked = 0;
  r.read_seen = 0;
  r.pending_pos = r.pending_size = 0;
  r.reservation_open = 0;
  r.bytes_since_wake = r.records_since_wake = 0;
  r.sequence = 0;
  r.held = 0;
  r.records = r.bytes = r.oversize = r.ring_full_waits = r.ring_full_ns = r.backpressure_waits = 0;
  r.backpressure_ns = r.high_water = r.acquires = r.releases = r.acquire_ns = 0;
  r.stalls = 0;
  r.busy_ns = 0;
  r.idle_ns = 0;
  r.history.clear();
}

}  // namespace

// The renderer's one clock: deadlines, lateness, holds and cost samples follow a test's host clock.
uint64_t render_thread_now_ns() { return host_clock_now_ns(); }

int32_t render_ring_start(const RenderThreadConfig* config) {
  RenderRing& r = g_ring;
  if (config == nullptr || r.running != 0 || config->exec == nullptr || config->acquire == nullptr) return 0;
  const uint64_t size = config->ring_size;
  // The size must be a power of two, since size - 1 serves as the offset mask.
  if (size < kRenderRingMinSize || (size & (size - 1)) != 0) return 0;
  auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(64, size));
  if (buffer == nullptr) return 0;
  reset_fields(r);
  r.buffer = buffer;
  r.size = size;
  r.mask = size - 1;
  r.max_frames = config->max_frames < 2 ? 1 : config->max_frames;
  r.config = *config;
  // The caller gives up the context before the thread exists, because render_thread_main takes it
  // as its first step. If the thread cannot be created, the context is taken back below.
  r.config.acquire(r.config.context, 0);
  r.running = 1;
  try {
    r.thread = std::thread(render_thread_main);
  } catch (const std::system_error&) {
    r.running = 0;
    r.config.acquire(r.config.context, 1);
    std::free(r.buffer);
    r.buffer = nullptr;
    return 0;
  }
  return 1;
}

// Reserves room for one record and returns its payload, to be filled before render_ring_commit.
// Returns null for op 0, a stopped ring, a reservation still open or a record that is too large;
// may block while the ring is full.
uint8_t* render_ring_alloc(int16_t op, int16_t flags, uint32_t payload_length) {
  RenderRing& r = g_ring;
  if (op == 0 || r.running == 0 || r.reservation_open != 0) return nullptr;
  // Header plus payload, rounded up to 16: a 20-byte payload gives (20 + 31) & ~15 = 48, and an
  // empty one gives 16.
  const uint64_t size = (uint64_t{payload_length} + 31) & ~uint64_t{15};
  // Filler is always shorter than the record that needs it, so at half the ring or less both fit
  // together once the ring is empty. A larger record could wait forever.
  if (size > r.size / 2) {
    ++r.oversize;
    return nullptr;
  }
  const uint64_t write = r.write_pos.load(std::memory_order_relaxed);
  const uint64_t off = write & r.mask;
  // A record must lie in one piece for exec. In a ring of 1048576 bytes, a 48-byte record at
  // offset 1048544 gets 32 bytes of filler and starts at offset 0.
  const uint64_t filler = off + size > r.size ? r.size - off : 0;
  const uint64_t start = write + filler;
  const uint64_t end = start + size;
  // A stale read_seen is never ahead of the real position, so it can only understate the free
  // space. The shared position is read only when the cached one says the ring is full.
  if (end - r.read_seen > r.size) r.read_seen = r.read_pos.load();
  if (end - r.read_seen > r.size) {
    const uint64_t t0 = render_thread_now_ns();
    ++r.ring_full_waits;
    producer_wait(r, [&] { return end - r.read_pos.load() > r.size; });
    r.read_seen = r.read_pos.load();
    r.ring_full_ns += render_thread_now_ns() - t0;
    r.stalls.fetch_add(1);
  }
  // The filler becomes visible together with the record, when commit moves write_pos past both. It
  // takes no sequence number.
  if (filler > 0) write_header(r, write, static_cast<uint32_t>(filler), 0, 0, 0, 0);
  write_header(r, start, static_cast<uint32_t>(size), op, flags, payload_length, r.sequence++);
  r.pending_pos = start;
  r.pending_size = size;
  r.reservation_open = 1;
  return r.buffer + (start & r.mask) + sizeof(RenderRecordHeader);
}

void render_ring_commit() {
  RenderRing& r = g_ring;
  if (r.reservation_open == 0) return;
  r.reservation_open = 0;
  const uint64_t end = r.pending_pos + r.pending_size;
  // Publishes the header and payload written before it. Sequentially consistent order is needed
  // because the sleep flag may be tested next.
  r.write_pos.exchange(end);
  ++r.records;
  r.bytes += r.pending_size;
  // High water against the producer's view of read_pos (never below the true figure, at most 64 records above).
  if ((r.records & 63) == 0) r.read_seen = r.read_pos.load();
  r.high_water = std::max(r.high_water, end - r.read_seen);
  r.bytes_since_wake += r.pending_size;
  ++r.records_since_wake;
  if (r.bytes_since_wake >= kWakeBytes || r.records_since_wake >= kWakeRecords) {
    r.bytes_since_wake = r.records_since_wake = 0;
    wake_consumer_if_sleeping(r);
  }
}

void render_ring_frame_end() {
  RenderRing& r = g_ring;
  if (r.running == 0) return;
  r.frames_produced.fetch_add(1);
  // The render thread is parked while the context is held, so no boundary record is queued. The
  // frame counts as consumed at once; otherwise it would stay in flight and trip the frame limit
  // later.
  if (r.held.load() != 0) {
    r.frames_consumed.fetch_add(1);
    return;
  }
  const uint64_t write = r.write_pos.load(std::memory_order_relaxed);
  // A boundary needs no filler: positions are multiples of 16, so at least 16 bytes remain before
  // the end of the buffer.
  if (write + 16 - r.read_pos.load() > r.size) {
    producer_wait(r, [&] { return write + 16 - r.read_pos.load() > r.size; });
  }
  write_header(r, write, 16, 0, kRenderFrameBoundary, 0, r.sequence++);
  r.write_pos.exchange(write + 16);
  r.bytes_since_wake = r.records_since_wake = 0;
  // Wakes the consumer whatever the thresholds say, so a short frame is not left waiting for later
  // records.
  wake_consumer_if_sleeping(r);
  const auto too_many = [&] {
    // With max_frames 1, 5 produced and 3 consumed makes the producer wait; the fourth consumed
    // frame lets it go on.
    return static_cast<int64_t>(r.frames_produced.load() - r.frames_consumed.load()) > r.max_frames;
  };
  if (too_many()) {
    const uint64_t t0 = render_thread_now_ns();
    ++r.backpressure_waits;
    producer_wait(r, too_many);
    r.backpressure_ns += render_thread_now_ns() - t0;
    r.stalls.fetch_add(1);
  }
}

int64_t render_ring_frames_in_flight() {
  // One unfinished frame is left out: 7 produced and 4 consumed gives 2, while equal counts give
  // -1, returned as 0.
  const int64_t n = static_cast<int64_t>(g_ring.frames_produced.load() - g_ring.frames_consumed.load()) - 1;
  return n > 0 ? n : 0;
}

// Blocks until every committed record has run; an open reservation is not included. While the
// context is held the render thread consumes nothing, so waiting for it could not end.
void render_ring_drain() {
  RenderRing& r = g_ring;
  if (r.running == 0 || r.held.load() != 0) return;
  const uint64_t target = r.write_pos.load(std::memory_order_relaxed);
  if (r.read_pos.load() == target) return;
  producer_wait(r, [&] { return r.read_pos.load() != target; });
}

void render_ring_stop() {
  RenderRing& r = g_ring;
  if (r.running == 0) return;
  const bool was_held = r.held.load() != 0;
  if (!was_held) render_ring_drain();
  {
    std::lock_guard<std::mutex> g(r.lock);
    // Both flags change under one lock hold, so a parked thread wakes to see the stop and does not
    // take the context back.
    r.park_request.store(0);
    r.stop_request.store(1);
    r.consumer_cv.notify_all();
  }
  r.thread.join();
  r.running = 0;
  r.held.store(0);
  // If the context was held, this side already has it and must not acquire it twice.
  if (!was_held) r.config.acquire(r.config.context, 1);
  std::free(r.buffer);
  r.buffer = nullptr;
}

int32_t render_ring_running() { return g_ring.running; }

// Moves the context to the calling producer thread: drain the ring, ask the render thread to park,
// wait until it has let go, then take the context. Nested calls do not count; one release ends the
// hold.
void render_thread_acquire(const char* reason) {
  RenderRing& r = g_ring;
  if (r.running == 0 || r.held.load() != 0) return;
  const uint64_t t0 = render_thread_now_ns();
  render_ring_drain();
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.park_request.store(1);
    r.consumer_cv.notify_all();
  }
  // parked may still be 1 from an earlier hold if the render thread has not yet woken after the
  // release; it then simply stays parked.
  if (r.parked.load() == 0) producer_wait(r, [&] { return r.parked.load() == 0; });
  r.config.acquire(r.config.context, 1);
  r.held.store(1);
  const uint64_t elapsed = render_thread_now_ns() - t0;
  ++r.acquires;
  r.acquire_ns += elapsed;
  AcquireHistoryEntry& e = r.history.push();
  e.frame = r.frames_produced.load();
  e.wait_ns = elapsed;
  const char* text = reason != nullptr ? reason : "?";
  std::strncpy(e.reason, text, sizeof e.reason - 1);
  e.reason[sizeof e.reason - 1] = '\0';
}

void render_thread_release() {
  RenderRing& r = g_ring;
  if (r.running == 0 || r.held.load() == 0) return;
  // Given up before the request is withdrawn, because the render thread takes the context as soon
  // as it sees park_request at 0.
  r.config.acquire(r.config.context, 0);
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.park_request.store(0);
    r.consumer_cv.notify_all();
  }
  r.held.store(0);
  ++r.releases;
}

int32_t render_thread_held() { return g_ring.held.load(); }

int32_t on_render_thread() { return t_on_render_thread; }

// Works only on the render thread and can only bring the deadline forward; zero and later times
// are ignored.
void render_thread_set_deadline(uint64_t ns) {
  if (ns == 0 || t_on_render_thread == 0) return;
  const uint64_t now = g_ring.deadline_ns.load();
  if (now == 0 || ns < now) g_ring.deadline_ns.store(ns);
}

// Sums the timed waits for room in alloc and for the frame limit. Waits in drain and acquire, or
// for room for a frame boundary, are not part of it.
uint64_t render_ring_blocked_ns() {
  return g_ring.backpressure_ns.load(std::memory_order_relaxed) + g_ring.ring_full_ns.load(std::memory_order_relaxed);
}

// Values are read one after another without the lock, so they do not form a single snapshot while
// the render thread runs.
void render_thread_stats(RenderThreadStats* out) {
  if (out == nullptr) return;
  const RenderRing& r = g_ring;
  *out = RenderThreadStats{};
  out->records = r.records;
  out->bytes = r.bytes;
  out->frames_produced = r.frames_produced.load();
  out->frames_consumed = r.frames_consumed.load();
  out->acquires = r.acquires;
  out->releases = r.releases;
  out->oversize = r.oversize;
  out->backpressure_waits = r.backpressure_waits;
  out->ring_full_waits = r.ring_full_waits;
  out->backpressure_ns = r.backpressure_ns;
  out->ring_full_ns = r.ring_full_ns;
  out->acquire_ns = r.acquire_ns;
  out->busy_ns = r.busy_ns.load();
  out->idle_ns = r.idle_ns.load();
  out->high_water = r.high_water;
  out->max_frames = r.max_frames;
  out->running = r.running;
  out->held = r.held.load();
}

int32_t render_thread_history(AcquireHistoryEntry* out, int32_t count) {
  const RenderRing& r = g_ring;
  if (out == nullptr || count <= 0 || r.history.total() == 0) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), r.history.held());
  // Newest entry first: out[0] is the latest acquire.
  for (uint64_t i = 0; i < n; ++i) out[i] = *r.history.at(r.history.total() - 1 - i);
  return static_cast<int32_t>(n);
}

uint64_t render_ring_frames_consumed() { return g_ring.frames_consumed.load(); }

// Grows once for each wait that render_ring_blocked_ns times.
uint64_t render_ring_stall_count() { return g_ring.stalls.load(); }

uint64_t render_thread_idle_ns() { return g_ring.idle_ns.load(); }
