// When snapshots are taken: the periodic autocapture under interpreter pressure (main thread, one write at a
// time on the "ovl-capture" thread), preservation of executed pages a device load is about to overwrite (a
// bounded queue written by the "ovl-preserve" thread), and the noted device loads.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/hash.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/game_entry.h"
#include "core/guest_dispatch.h"
#include "overlay/capture.h"
#include "overlay/capture_store.h"
#include "overlay/native_dispatch.h"
#include "overlay/overlay_host.h"

// A private copy of RAM and the evidence bitmaps, owned by whoever holds it.
struct OverlayCaptureJob {
  // A full copy, so the writer threads see RAM as it was at the capture while the guest runs on.
  std::unique_ptr<uint8_t[]> ram;
  // The planes array holds three bitmaps back to back, copied in one piece from the first of them.
  std::unique_ptr<uint32_t[]> entries, planes, executed, map;
  uint32_t map_words = 0;
  // Zero means not written yet, or that the write failed; the retry logic depends on this.
  uint64_t hash = 0;
  // Taken when the snapshot is made, so a retried write keeps its place in the capture order.
  uint64_t sequence = 0;
  // The tick does not restart a failed write before this host frame.
  uint64_t retry_frame = 0;
  uint32_t attempts = 0;
  uint32_t preserve_attempts = 0;
  bool for_compiler = false;  // a preserved job whose code has entries no native code serves yet
};

namespace {

using JobPtr = std::unique_ptr<OverlayCaptureJob>;

constexpr size_t kPendingLimit = 4096;
// Each queued job owns a whole RAM copy, so this bound also limits memory use.
constexpr size_t kPreserveQueueLimit = 16;
constexpr const char* kDiscardMessage =
    "corvaline: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n";

struct PendingLoad {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

struct Autocapture {
  bool enabled = false;
  // The periodic job. The capture thread reads it through a plain pointer, so it must not be freed
  // before that thread is joined.
  JobPtr job;
  std::thread writer;
  // 0 is idle, 1 is writing, 2 is finished and waiting for the main thread to join.
  std::atomic<int> write_state{0};
  // The written snapshot still waiting for the compiler, or 0.
  uint64_t pending_hash = 0;
  uint64_t handover_frame = 0;
  uint32_t handover_attempts = 0;
  // Why the last tick stopped; an index into the names in overlay_autocapture_gate_name.
  int gate = 0;
  bool sampled = false;
  uint64_t sample_frame = 0, sample_ms = 0;
  uint64_t last_dispatches = 0, last_instructions = 0;
  uint64_t pressure = 0, insn_pressure = 0;
  uint64_t next_frame = 0, next_ms = 0;
  uint32_t triggers = 0, futile = 0, multiplier = 1;
  uint64_t started_hash = 0;
  int started_count = 0;
  uint64_t last_now = 0;
  const OverlayCompilerOps* ops = nullptr;
  std::vector<PendingLoad> pending;
  // The newest preserved snapshot's hash, set by the preservation writer and handed to the compiler by the tick.
  std::atomic<uint64_t> preserved_hash{0};
  // Preservations CPU stores may still take, and the host frame the next one comes back at.
  uint32_t store_tokens = OVERLAY_STORE_PRESERVE_BURST;
  uint64_t store_refill_frame = 0;
};

struct PreserveWriter {
  // Guards the queue and both flags, and the starting of the thread.
  std::mutex lock;
  std::condition_variable wake;
  std::deque<JobPtr> queue;
  bool stop = false;
  bool writing = false;  // a job taken from the queue is being written
  std::thread thread;
};

// Both live until the process ends (never destroyed), so an exit that skipped the shutdown steps does not
// destroy a running thread's record.
Autocapture& ac() {
  static Autocapture& a = *new Autocapture;
  return a;
}

PreserveWriter& pw() {
  static PreserveWriter& w = *new PreserveWriter;
  return w;
}

const OverlayCompilerOps* compiler() { return ac().ops != nullptr ? ac().ops : overlay_autocompile_ops(); }
bool compiler_busy() {
  const OverlayCompilerOps* ops = compiler();
  return ops != nullptr && ops->busy != nullptr && ops->busy();
}

template <typename T>
std::unique_ptr<T[]> make_copy(const T* source, size_t count) {
  // An allocation failure gives null instead of throwing, which job_new checks for all its buffers
  // at once.
  std::unique_ptr<T[]> copy(new (std::nothrow) T[count]);
  if (copy) std::memcpy(copy.get(), source, count * sizeof(T));
  return copy;
}

// A job over [start, end) (its page map widened by one page each side); null when memory runs out.
JobPtr job_new(uint32_t start, uint32_t end) {
  JobPtr job(new (std::nothrow) OverlayCaptureJob);
  if (!job) return nullptr;
  job->ram = make_copy(bus_ram_base(), bus_ram_size());
  job->entries = make_copy(code_exec_bits(CODE_EXEC_ENTRY), CODE_EXEC_WORD_BITS);
  job->planes = make_copy(code_exec_bits(CODE_EXEC_KUSEG), 3 * CODE_EXEC_WORD_BITS);
  job->executed = make_copy(code_exec_bits(CODE_EXEC_INTERP), CODE_EXEC_WORD_BITS);
  job->map_words = overlay_capture_map_words();
  job->map.reset(new (std::nothrow) uint32_t[job->map_words]);
  if (!job->ram || !job->entries || !job->planes || !job->executed || !job->map) return nullptr;
  // The page map is built from the copied bits, not the live ones, so the map and the saved
  // evidence agree.
  overlay_capture_page_map(job->map.get(), job->map_words, job->executed.get(), start, end, true);
  job->sequence = overlay_capture_next_sequence();
  return job;
}

uint64_t job_persist(const OverlayCaptureJob& job, const char* reason) {
  return overlay_capture_persist(job.map_words, job.map.get(), job.entries.get(), job.planes.get(),
                                 job.executed.get(), job.ram.get(), reason, job.sequence);
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Appends under the queue lock; past the bound the oldest job is dropped.
void queue_push(PreserveWriter& w, JobPtr job) {
  w.queue.push_back(std::move(job));
  while (w.queue.size() > kPreserveQueueLimit) {
    w.queue.pop_front();
    std::fputs(kDiscardMessage, stderr);
  }
}

void preserve_writer_main() {
  name_thread("ovl-preserve");
  PreserveWriter& w = pw();
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    // A stop request does not end the loop while jobs remain: it leaves once the queue is empty,
    // so shutdown drains it.
    w.wake.wait(hold, [&w] { return !w.queue.empty() || w.stop; });
    if (w.queue.empty()) break;
    JobPtr job = std::move(w.queue.front());
    w.queue.pop_front();
    // Set under the same lock as the removal, so a job being written is still seen by
    // overlay_preserve_in_flight.
    w.writing = true;
    // The write runs unlocked, so the main thread can queue more jobs meanwhile.
    hold.unlock();
    job->hash = job_persist(*job, "preserve-outgoing");
    hold.lock();
    w.writing = false;
    if (job->hash != 0) {
      // A newer hash replaces one the tick has not collected yet.
      if (job->for_compiler) ac().preserved_hash.store(job->hash);
      continue;
    }
    const uint32_t attempts = ++job->preserve_attempts;
    // Once stopping, a job is given up at its fifth failed attempt, so the shutdown join can
    // finish. Before that, retries go on until the job succeeds or the queue bound drops it.
    if (w.stop && attempts > 4) {
      std::fputs("corvaline: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n", stderr);
      continue;
    }
    // A failed job goes to the back, so the others get their turn first.
    queue_push(w, std::move(job));
    hold.unlock();
    // Waits 100, 200 and 300 ms after the first three failures and 1000 ms from the fourth on,
    // with the lock released.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempts >= 4 ? 1000 : attempts * 100));
    hold.lock();
  }
}

void capture_writer_main(OverlayCaptureJob* job) {
  name_thread("ovl-capture");
  job->hash = job_persist(*job, "autocap");
  // Stored last: the tick reads the hash only after it has seen 2 and joined the thread.
  ac().write_state.store(2);
}

bool start_writer_thread(Autocapture& a) {
  // Set before the thread starts; a quick writer could otherwise store 2 and have it overwritten
  // with 1.
  a.write_state.store(1);
  try {
    a.writer = std::thread(capture_writer_main, a.job.get());
  } catch (const std::system_error&) {
    a.write_state.store(0);
    return false;
  }
  return true;
}

void retry_schedule(Autocapture& a, uint64_t frame) {
  ++a.job->attempts;
  // The delay grows by 6 frames per failure (6, 12, 18) and stays at 60 from the tenth on.
  a.job->retry_frame = frame + std::min<uint64_t>(6ull * a.job->attempts, 60);
}

void request_compile(Autocapture& a, uint64_t frame, uint64_t now) {
  // While the compiler is busy or the delay runs, the hash stays pending and a later tick tries
  // again.
  if (a.pending_hash == 0 || frame < a.handover_frame || compiler_busy()) return;
  const int registered = overlay_native_registered_count();
  // The same snapshot with the same number of registered native entries as at the last start would
  // repeat that compile. It counts as futile and captures are spaced further apart.
  if (a.pending_hash == a.started_hash && registered == a.started_count) {
    ++a.futile;
    if (a.multiplier < 128) a.multiplier *= 2;  // 1, 2, 4 ... 128
    // The first futile run doubles the multiplier to 2, so the next capture waits 600 frames or 10
    // seconds.
    a.next_frame = frame + uint64_t{a.multiplier} * 300;
    a.next_ms = now + uint64_t{a.multiplier} * 5000;
    a.pending_hash = 0;
    return;
  }
  const OverlayCompilerOps* ops = compiler();
  if (ops == nullptr || ops->start == nullptr || !ops->start()) {
    // A refused start keeps the hash and retries after 6 more frames per refusal, up to 60.
    ++a.handover_attempts;
    a.handover_frame = frame + std::min<uint64_t>(6ull * a.handover_attempts, 60);
    return;
  }
  // A compile that did start ends the back-off, and its hash and count become the baseline for the
  // futile test.
  a.multiplier = 1;
  a.started_hash = a.pending_hash;
  a.started_count = registered;
  ++a.triggers;
  a.pending_hash = 0;
}

// Whether pages [first, last] hold a dispatched entry that would not run natively now.
bool unserved_entry(uint32_t first, uint32_t last) {
  const uint32_t* entries = code_exec_bits(CODE_EXEC_ENTRY);
  // One bitmap word covers 32 instructions, or 128 bytes, so a 4096-byte page takes 32 words: page
  // 2 is words 64 to 95.
  for (uint32_t w = first * 32; w < (last + 1) * 32; ++w) {
    for (uint32_t bits = entries[w]; bits != 0; bits &= bits - 1) {
      // Bit 5 of word 64 is the entry at (64 * 32 + 5) * 4 = 8212, inside page 2. One entry
      // without native code settles the answer.
      if (!overlay_native_serves((w * 32 + static_cast<uint32_t>(__builtin_ctz(bits))) * 4)) return true;
    }
  }
  return false;
}

uint64_t clock_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Ownership passes to the caller, who returns the job through overlay_capture_job_free. Null when
// memory ran out.
OverlayCaptureJob* overlay_capture_job_new(uint32_t start, uint32_t end) { return job_new(start, end).release(); }
void overlay_capture_job_free(OverlayCaptureJob* job) { delete job; }
uint64_t overlay_capture_job_persist(OverlayCaptureJob* job, const char* reason) { return job_persist(*job, reason); }

void overlay_autocapture_set_enabled(bool enabled) { ac().enabled = enabled; }
void overlay_autocapture_set_compiler(const OverlayCompilerOps* ops) { ac().ops = ops; }

void overlay_autocapture_tick() {
  const uint64_t frame = overlay_host.frame_count();
  overlay_autocapture_tick_at(frame, clock_ms());
}

void overlay_autocapture_tick_at(uint64_t frame, uint64_t now) {
  Autocapture& a = ac();
  a.last_now = now;
  // The writer has finished; the join happens here, on the main thread, before the job is read or
  // freed.
  if (a.write_state.load() == 2) {
    a.gate = 1;
    if (a.writer.joinable()) a.writer.join();
    a.write_state.store(0);
    if (!a.job) return;
    if (a.job->hash != 0) {
      // The hash is all the compiler step needs, so the job and its RAM copy are freed right after
      // the first request.
      a.pending_hash = a.job->hash;
      a.handover_frame = frame;
      a.handover_attempts = 0;
      request_compile(a, frame, now);
      a.job.reset();
      return;
    }
    // A failed write keeps the job, so the retry saves the same snapshot and not newer RAM.
    retry_schedule(a, frame);
    return;
  }
  if (a.job) {
    a.gate = 2;
    // Either the write is still running or its retry is not due. No new capture starts while a job
    // exists.
    if (a.write_state.load() != 0 || frame < a.job->retry_frame) return;
    a.job->hash = 0;
    if (!start_writer_thread(a)) retry_schedule(a, frame);
    return;
  }
  // Code a load pushed out ran and may come back: its snapshot goes to the compiler as an autocapture's would.
  if (a.pending_hash == 0 && a.enabled) {
    // The exchange reads and clears in one step, so a hash the writer stores at that moment is not
    // lost.
    if (const uint64_t preserved = a.preserved_hash.exchange(0); preserved != 0) {
      a.pending_hash = preserved;
      a.handover_frame = frame;
      a.handover_attempts = 0;
    }
  }
  // A pending hash holds back sampling until the compiler takes it or it is found futile.
  if (a.pending_hash != 0) {
    a.gate = 3;
    request_compile(a, frame, now);
    return;
  }
  if (!a.enabled || !overlay_capture_active()) {
    a.gate = 4;
    return;
  }
  if (a.write_state.load() != 0) {
    a.gate = 5;
    return;
  }
  // The next sample is due after 120 frames or 2 seconds, whichever comes first.
  if (a.sampled && frame < a.sample_frame + 120 && now < a.sample_ms + 2000) {
    a.gate = 6;
    return;
  }
  a.sampled = true;
  a.sample_frame = frame;
  a.sample_ms = now;
  a.gate = 0;
  const uint64_t dispatches = overlay_loader_counters().dispatch_interp_fallback;
  a.pressure = dispatches - a.last_dispatches;
  a.insn_pressure = interp_instruction_count - a.last_instructions;
  // A window spent loading from disc or compiling takes no capture; its counts stay for the next window rather
  // than being dropped with it.
  if (cdrom_data_loading_active() || compiler_busy()) return;
  // The counts are consumed here even if the thresholds below are missed, so small windows do not
  // add up to a capture.
  a.last_dispatches = dispatches;
  a.last_instructions = interp_instruction_count;
  // Either measure is enough: 128 fallback dispatches or 100000 interpreted instructions in the
  // window.
  if (a.pressure < 128 && a.insn_pressure < 100000) return;
  // The spacing ends when either the frame or the time limit is reached, and is renewed before the
  // capture is attempted.
  if (frame < a.next_frame && now < a.next_ms) return;
  a.next_frame = frame + 300;
  a.next_ms = now + 5000;
  a.job = job_new(0, bus_ram_size());
  if (!a.job) return;
  if (!start_writer_thread(a)) {
    // Without a thread the job is dropped, but the live evidence is left uncleared for a later
    // capture.
    a.job.reset();
    return;
  }
  // Cleared only once the writer holds its copy, so the next capture collects evidence from here
  // on.
  code_exec_clear_pages(0, 2047);
}

bool overlay_preserve_writer_start() {
  PreserveWriter& w = pw();
  std::lock_guard<std::mutex> hold(w.lock);
  // Repeated calls are harmless: a thread that has not been joined counts as started.
  if (w.thread.joinable()) return true;
  w.stop = false;
  try {
    w.thread = std::thread(preserve_writer_main);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void overlay_capture_keep_outgoing(uint32_t offset, uint32_t length) {
  if (length == 0 || !overlay_capture_enabled() || !overlay_capture_active()) return;
  const uint32_t size = bus_ram_size();
  // Folds mirrored addresses into RAM: with 2 MiB, 0x200010 becomes 0x10.
  offset &= (size - 1) & 0x7FFFFFu;
  if (offset >= size) return;
  const uint32_t first = offset / 4096;
  // The sum is 64-bit so it cannot wrap, and the range is cut at the end of RAM. Offset 4000 with
  // length 200 ends at byte 4199 and covers pages 0 and 1.
  const uint32_t last_byte = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{offset} + length, size) - 1);
  const uint32_t last = last_byte / 4096;
  const uint32_t* executed = code_exec_bits(CODE_EXEC_INTERP);
  uint32_t any = 0;
  for (uint32_t w = first * 32; w < (last + 1) * 32; ++w) any |= executed[w];
  // Pages without interpreted code have nothing to preserve, which avoids a full RAM copy for
  // plain data loads.
  if (any == 0) return;
  // The copy is made during this call, so it has to come before the new bytes reach RAM.
  JobPtr job = job_new(first * 4096, (last + 1) * 4096);
  // Reads the live entry bits, so it has to run before they are cleared below.
  if (job) job->for_compiler = unserved_entry(first, last);
  bool queued = false;
  if (job && overlay_preserve_writer_start()) {
    PreserveWriter& w = pw();
    std::lock_guard<std::mutex> hold(w.lock);
    queue_push(w, std::move(job));
    w.wake.notify_all();
    queued = true;
  }
  // Without memory or a thread for the queue, the range is written directly, and the caller waits
  // for it.
  if (!queued &&
      overlay_capture_write_range("preserve-sync-fallback", first * 4096, (last + 1) * 4096, true) == 0) {
    std::fputs(kDiscardMessage, stderr);
  }
  // Cleared even if preservation failed, because the old bits would otherwise be taken as evidence
  // about the incoming bytes.
  code_exec_clear_pages(first, last);
}

void overlay_capture_keep_stored(uint32_t ram_offset) {
  if (!overlay_capture_enabled() || !overlay_capture_active()) return;
  const uint32_t pages = bus_ram_size() / 4096;
  const uint32_t page = (ram_offset & (bus_ram_size() - 1)) / 4096;
  const uint32_t floor = overlay_region_floor / 4096;
  // Pages below the overlay region floor are left alone.
  if (page < floor || page >= pages) return;
  const uint64_t frame = overlay_host.frame_count();
  Autocapture& a = ac();
  // The refill clock starts when the first token leaves a full allowance; idle time before that
  // earns nothing.
  if (a.store_tokens == OVERLAY_STORE_PRESERVE_BURST) a.store_refill_frame = frame + OVERLAY_STORE_PRESERVE_REFILL;
  // Each elapsed refill interval returns one token, up to the burst size, so a long gap is
  // credited in one call.
  while (a.store_tokens < OVERLAY_STORE_PRESERVE_BURST && frame >= a.store_refill_frame) {
    ++a.store_tokens;
    a.store_refill_frame += OVERLAY_STORE_PRESERVE_REFILL;
  }
  if (a.store_tokens == 0) return;
  --a.store_tokens;
  const uint32_t* summary = code_exec_pages();
  auto executed = [summary](uint32_t p) { return (summary[p >> 5] >> (p & 31)) & 1u; };
  // The range grows over neighbouring executed pages: with 5, 6 and 7 executed, a store into 6
  // preserves all three as one snapshot.
  uint32_t first = page, last = page;
  while (first > floor && executed(first - 1)) --first;
  while (last + 1 < pages && executed(last + 1)) ++last;
  overlay_capture_keep_outgoing(first * 4096, (last - first + 1) * 4096);
}

void overlay_capture_keep_load(uint32_t offset, uint32_t length, const uint8_t* bytes) {
  if (length == 0 || !overlay_capture_enabled()) return;
  if (!overlay_capture_active()) {
    // Loads before the game's entry are ignored; the first one after it switches capturing on.
    if (!game_entry_reached()) return;
    overlay_capture_set_active(true);
  }
  std::vector<PendingLoad>& pending = ac().pending;
  // There is one entry per load offset, and a later load at that offset replaces its bytes.
  auto it = std::find_if(pending.begin(), pending.end(), [offset](const PendingLoad& p) { return p.offset == offset; });
  if (it != pending.end()) {
    // An identical reload changes nothing, so the load hook is not called again.
    if (it->bytes.size() == length && std::memcmp(it->bytes.data(), bytes, length) == 0) return;
    try {
      it->bytes.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
      // The entry is removed so that it does not go on describing the earlier load.
      pending.erase(it);
      return;
    }
  } else {
    if (pending.size() >= kPendingLimit) return;
    try {
      pending.push_back(PendingLoad{offset, std::vector<uint8_t>(bytes, bytes + length)});
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  overlay_capture_load_hook(offset, length, bytes);
}

uint32_t overlay_capture_pending_count() { return static_cast<uint32_t>(ac().pending.size()); }

uint32_t overlay_capture_pending_crc(uint32_t offset, uint32_t length) {
  std::vector<uint8_t> buffer(length, 0);
  for (const PendingLoad& p : ac().pending) {
    // Only loads that begin inside the range count; bytes no load covers stay zero in the
    // checksum.
    if (p.offset < offset || p.offset - offset >= length) continue;
    const size_t at = p.offset - offset;
    // A load running past the range is cut at its end. Where loads overlap, the one later in the
    // list wins.
    std::memcpy(buffer.data() + at, p.bytes.data(), std::min(p.bytes.size(), buffer.size() - at));
  }
  return crc32(buffer.data(), buffer.size());
}

OverlayAutocaptureStats overlay_autocapture_stats() { return {ac().enabled, ac().triggers, ac().pressure}; }
uint64_t overlay_autocapture_last_insns() { return ac().insn_pressure; }

void overlay_autocapture_backoff(uint32_t* multiplier, uint32_t* futile_runs) {
  *multiplier = ac().multiplier;
  *futile_runs = ac().futile;
}

const char* overlay_autocapture_gate_name() {
  // The order has to match the gate numbers set by the tick, 0 to 6.
  static const char* const kNames[] = {"none",          "write-join", "write-retry", "provider-pending",
                                       "disabled",      "write-busy", "interval"};
  const int g = ac().gate;
  return g >= 0 && g <= 6 ? kNames[g] : "none";
}

uint64_t overlay_autocapture_ms_since_sample() {
  return ac().sampled ? clock_ms() - std::min(clock_ms(), ac().sample_ms) : 0;
}

OverlayAutocaptureWriteState overlay_autocapture_write_state() {
  const Autocapture& a = ac();
  return {overlay_capture_active(),  a.write_state.load(),     static_cast<bool>(a.job),
          a.job ? a.job->attempts : 0, a.pending_hash != 0, a.handover_attempts};
}

void overlay_autocapture_next_allowed(uint64_t* frame, uint64_t* now_ms) {
  *frame = ac().next_frame;
  *now_ms = ac().next_ms;
}

uint32_t overlay_preserve_queue_length() {
  std::lock_guard<std::mutex> hold(pw().lock);
  return static_cast<uint32_t>(pw().queue.size());
}

bool overlay_preserve_in_flight() {
  std::lock_guard<std::mutex> hold(pw().lock);
  return pw().writing || !pw().queue.empty();
}

void overlay_autocapture_wait_write() {
  Autocapture& a = ac();
  if (a.write_state.load() == 0) return;
  // The join comes before the job is freed, because the thread reads from it. The finished hash is
  // not handed to the compiler.
  if (a.writer.joinable()) a.writer.join();
  a.job.reset();
  a.write_state.store(0);
}

void overlay_capture_writers_shutdown() {
  Autocapture& a = ac();
  if (a.writer.joinable()) a.writer.join();
  if (a.job) {
    // After the join the hash is final, and 0 means this snapshot is not on disk. The preservation
    // writer takes it over with its own limited retries.
    if (a.job->hash == 0) {
      bool queued = false;
      if (overlay_preserve_writer_start()) {
        std::lock_guard<std::mutex> hold(pw().lock);
        queue_push(pw(), std::move(a.job));
        pw().wake.notify_all();
        queued = true;
      }
      if (!queued) std::fputs("corvaline: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n", stderr);
    }
    // Frees a job that was written or could not be queued; a queued one has already moved away.
    a.job.reset();
    a.write_state.store(0);
  }
  PreserveWriter& w = pw();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (!w.thread.joinable()) return;
    // Set under the lock, so the writer cannot miss it between testing its condition and going to
    // sleep.
    w.stop = true;
  }
  w.wake.notify_all();
  // The writer empties its queue first, so this can wait through the remaining writes and retries.
  w.thread.join();
}

void overlay_autocapture_reset() {
  overlay_autocapture_wait_write();
  overlay_capture_writers_shutdown();
  Autocapture& a = ac();
  // The compiler hooks are kept across the reset; the enabled flag and the noted loads are not.
  const OverlayCompilerOps* ops = a.ops;
  // The writer is joined and the job freed above, so the record can be rebuilt in place.
  a.~Autocapture();
  new (&a) Autocapture();
  a.ops = ops;
  // The first window counts from here, not from what earlier launches in this process interpreted.
  a.last_dispatches = overlay_loader_counters().dispatch_interp_fallback;
  a.last_instructions = interp_instruction_count;
  std::lock_guard<std::mutex> hold(pw().lock);
  pw().queue.clear();
  // The writer can be started again later, and a stop flag left set would make it leave as soon as
  // its queue was empty.
  pw().stop = false;
}
