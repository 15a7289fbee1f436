// The engine's worker thread: decodes replacement images into a budgeted cache and writes texture dumps, so the
// emulation thread only queues work and picks up results.
#include <sys/resource.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "base/file_read.h"
#include "hdtex/image_decode.h"
#include "hdtex/keyed/keyed_state.h"

namespace {

// A null image counts as zero bytes, so entries without decoded pixels can go through the same
// budget arithmetic as ready ones.
uint64_t image_bytes(const KeyedImageRef& image) { return image ? image->pixels.size() : 0; }

// Evicts the ready entry used least recently; false when none is ready. Under the lock.
bool evict_one_ready(KeyedWorker& w) {
  auto victim = w.table.end();
  for (auto it = w.table.begin(); it != w.table.end(); ++it) {
    // Queued and loading entries must stay: load_one drops its result when it no longer finds the
    // id in the table.
    if (it->second.state != KEYED_LOAD_READY) continue;
    if (victim == w.table.end() || it->second.last_use < victim->second.last_use) victim = it;
  }
  if (victim == w.table.end()) return false;
  w.decoded_bytes -= image_bytes(victim->second.image);
  w.table.erase(victim);
  ++w.decode_evictions;
  return true;
}

// Reads and decodes without the lock, so requests go on meanwhile, then takes the lock to publish.
// The entry is looked up again by id because the table may have changed in between. Any failure,
// including lack of memory, ends in KEYED_LOAD_FAILED rather than an exception leaving the thread.
void load_one(KeyedWorker& w, uint64_t id, const std::string& path) {
  uint64_t budget;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    budget = w.image_budget;
  }
  std::vector<uint8_t> bytes;
  DecodedTexture decoded;
  std::string message;
  bool ok = false;
  try {
    const FileReadResult read = file_read_capped(path, TEXTURE_IMAGE_MAX_ENCODED, bytes);
    ok = read.ok && !bytes.empty() && texture_image_decode(bytes.data(), bytes.size(), budget, decoded, message);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The swap gives the encoded bytes' memory back at once; clear() would keep the capacity.
  std::vector<uint8_t>().swap(bytes);
  std::shared_ptr<KeyedImage> image;
  if (ok) {
    try {
      image = std::make_shared<KeyedImage>();
      image->width = decoded.width;
      image->height = decoded.height;
      image->pixels = std::move(decoded.pixels);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  std::lock_guard<std::mutex> hold(w.lock);
  const auto found = w.table.find(id);
  if (found == w.table.end()) return;
  KeyedLoadEntry& entry = found->second;
  if (!ok) {
    entry.state = KEYED_LOAD_FAILED;
    return;
  }
  const uint64_t size = image->pixels.size();
  // Makes room before adding. With a budget of 100, 90 in use and a new image of 30, it evicts
  // until at most 70 remain. This entry is still loading, so it cannot be its own victim.
  while (w.decoded_bytes + size > w.image_budget && evict_one_ready(w)) {
  }
  // The budget is read afresh here, as it may have shrunk since the decode began.
  if (w.decoded_bytes + size > w.image_budget) {
    entry.state = KEYED_LOAD_FAILED;
    return;
  }
  w.decoded_bytes += size;
  entry.image = std::move(image);
  entry.state = KEYED_LOAD_READY;
  ++w.decoded_images;
  entry.last_use = ++w.use_counter;
}

}  // namespace

void keyed_worker_main(KeyedWorker* worker) {
  KeyedWorker& w = *worker;
  // Decoding and writing must never compete with emulation.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    // A pause holds back both dumps and loads, but a stop overrides it so that the thread can
    // finish.
    if (w.paused && !w.stop) {
      w.wake.wait(hold);
      continue;
    }
    // Dumps come before the stop test, so those already queued are written before the thread ends;
    // queued loads are dropped.
    if (!w.dump_jobs.empty()) {
      KeyedDumpJob job = std::move(w.dump_jobs.front());
      w.dump_jobs.pop_front();
      // The job has left the queue but is not written yet, so an empty dump_jobs means finished
      // only when writer_busy is 0 too.
      w.writer_busy = 1;
      w.wake.notify_all();
      hold.unlock();
      std::string failure;
      try {
        failure = keyed_write_dump(job);
      } catch (const std::bad_alloc&) {
        failure = "texture dump allocation failed";
      }
      // The size must be taken before the reset; afterwards it would be 0 and queued_dump_bytes
      // would never fall.
      const uint64_t bytes = image_bytes(job.image);
      job.image.reset();
      hold.lock();
      if (!failure.empty()) w.writer_error = failure;
      w.queued_dump_bytes -= bytes;
      w.writer_busy = 0;
      w.wake.notify_all();
      continue;
    }
    if (w.stop) break;
    if (!w.load_queue.empty()) {
      const uint64_t id = w.load_queue.front();
      w.load_queue.pop_front();
      const auto found = w.table.find(id);
      if (found == w.table.end()) continue;
      found->second.state = KEYED_LOAD_LOADING;
      // A copy, because the entry may be gone once the lock is released.
      const std::string path = found->second.path;
      hold.unlock();
      load_one(w, id, path);
      hold.lock();
      continue;
    }
    w.wake.wait(hold);
  }
}

void keyed_start_worker(KeyedEngine* e) {
  if (e->worker.thread.joinable()) return;
  try {
    e->worker.thread = std::thread(keyed_worker_main, &e->worker);
  } catch (const std::system_error&) {
    throw std::runtime_error("thread constructor failed");
  }
}

// The flag is set under the lock so the worker cannot miss it between its test and its wait. The
// lock is released before the join, since the worker needs it to finish.
void keyed_stop_worker(KeyedEngine* e) {
  {
    std::lock_guard<std::mutex> hold(e->worker.lock);
    e->worker.stop = 1;
    e->worker.wake.notify_all();
  }
  if (e->worker.thread.joinable()) e->worker.thread.join();
}

int keyed_request_image(KeyedEngine* e, uint64_t id) {
  // Entry ids start at 1: id 1 is entries[0], and 0 is invalid.
  if (e == nullptr || id == 0 || id > e->entries.size() || e->entries[id - 1].ambiguous) return -1;
  KeyedWorker& w = e->worker;
  try {
    std::lock_guard<std::mutex> hold(w.lock);
    const auto found = w.table.find(id);
    if (found != w.table.end()) {
      found->second.last_use = ++w.use_counter;
      return found->second.state == KEYED_LOAD_READY ? 1 : found->second.state == KEYED_LOAD_FAILED ? -1 : 0;
    }
    if (w.image_budget == 0) return -1;
    // Nothing is recorded for this id, so only a later request can queue it.
    if (w.load_queue.size() >= KEYED_MAX_LOAD_QUEUE) return 0;
    if (w.table.size() >= KEYED_MAX_LOAD_ENTRIES) {
      auto victim = w.table.end();
      for (auto it = w.table.begin(); it != w.table.end(); ++it) {
        const int32_t s = it->second.state;
        // Unlike evict_one_ready, this may also drop failed entries, which then can be tried
        // again. Queued and loading ones are left for the worker.
        if (s != KEYED_LOAD_READY && s != KEYED_LOAD_FAILED) continue;
        if (victim == w.table.end() || it->second.last_use < victim->second.last_use) victim = it;
      }
      if (victim == w.table.end()) return 0;
      w.decoded_bytes -= image_bytes(victim->second.image);
      w.table.erase(victim);
    }
    // Started before the entry is added, so a thread that cannot start leaves no entry waiting for
    // ever. The new thread waits for the lock held here.
    keyed_start_worker(e);
    KeyedLoadEntry entry;
    entry.path = e->entries[id - 1].path;
    entry.last_use = ++w.use_counter;
    w.table.emplace(id, std::move(entry));
    w.load_queue.push_back(id);
    w.wake.notify_one();
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int keyed_get_image(KeyedEngine* e, uint64_t id, ReplacementImageRef* out) {
  if (out != nullptr) *out = ReplacementImageRef{};
  if (e == nullptr || out == nullptr) return -1;
  KeyedWorker& w = e->worker;
  std::lock_guard<std::mutex> hold(w.lock);
  const auto found = w.table.find(id);
  if (found == w.table.end()) return 0;
  KeyedLoadEntry& entry = found->second;
  if (entry.state == KEYED_LOAD_FAILED) return -1;
  if (entry.state != KEYED_LOAD_READY) return 0;
  entry.last_use = ++w.use_counter;
  return replacement_image_hold(entry.image, out) ? 1 : -1;
}

void keyed_release_image(ReplacementImageRef* ref) { replacement_image_release(ref); }

// Lowering the budget evicts at once, oldest use first. With 0, keyed_request_image also refuses
// ids that are not in the table.
void keyed_set_image_budget(KeyedEngine* e, uint64_t bytes) {
  if (e == nullptr) return;
  std::lock_guard<std::mutex> hold(e->worker.lock);
  e->worker.image_budget = bytes;
  while (e->worker.decoded_bytes > bytes && evict_one_ready(e->worker)) {
  }
}
