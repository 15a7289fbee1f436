// The warm-load thread: a few seconds after start it maps the libraries of the main program's region into the
// process, so that their first real load (on the main thread) finds them mapped. It only calls the system
// loader and moves its own slots by compare-and-swap; the main thread claims a slot before it loads a library.
#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/native_internal.h"

namespace {

enum : int { kIdle = 0, kQueued = 1, kLoaded = 2, kClaimed = 3, kFailed = -1 };
constexpr uint32_t kMainRegion = 0x00010000u;
constexpr int kMaxEntries = 8;
constexpr auto kDelay = std::chrono::milliseconds(5000);

struct WarmSlot {
  std::string path;
  std::atomic<int> state{kIdle};
  std::atomic<void*> handle{nullptr};
};

struct WarmLoader {
  std::unique_ptr<WarmSlot[]> slots;
  size_t count = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  std::atomic<uint32_t> pending{0}, loaded{0};

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      cancelled = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    for (size_t i = 0; i < count; ++i) {
      if (void* h = slots[i].handle.exchange(nullptr)) dlclose(h);
    }
    slots.reset();
    count = 0;
    cancelled = false;
  }
  ~WarmLoader() { stop(); }
};
WarmLoader g_warm;

void warm_thread(std::chrono::steady_clock::time_point start) {
  setpriority(PRIO_PROCESS, 0, 10);  // below the emulation thread
  {
    std::unique_lock<std::mutex> lock(g_warm.mutex);
    if (g_warm.wake.wait_until(lock, start, [] { return g_warm.cancelled; })) {
      g_warm.pending = 0;
      return;
    }
  }
  for (size_t i = 0; i < g_warm.count; ++i) {
    WarmSlot& slot = g_warm.slots[i];
    if (slot.state.load() == kQueued) {
      void* h = dlopen(slot.path.c_str(), RTLD_NOW | RTLD_LOCAL);
      slot.handle.store(h);
      int expected = kQueued;
      if (slot.state.compare_exchange_strong(expected, h != nullptr ? kLoaded : kFailed)) {
        if (h != nullptr) ++g_warm.loaded;
      } else if (h != nullptr) {
        // Claimed by the main thread meanwhile: its own load maps the library.
        slot.handle.store(nullptr);
        dlclose(h);
        slot.state.store(kIdle);
      }
    }
    --g_warm.pending;
  }
}

}  // namespace

void overlay_warm_start() {
  g_warm.stop();
  const char* env = std::getenv("PSX_OVERLAY_IMAGE_WARM");
  if (env != nullptr && (env[0] == '0' || env[0] == 'n' || env[0] == 'N')) return;
  const OverlayNativeState& s = overlay_native;
  if (s.count > OVERLAY_CANDIDATE_CAP - 1) return;
  std::vector<std::string> paths;
  for (const OverlayLibraryEntry& e : s.index) {
    if (e.region == kMainRegion && e.suppressed == 0 && e.manifest_count >= 1 && e.manifest_count <= kMaxEntries) {
      paths.push_back(e.path);
    }
  }
  if (paths.empty()) return;
  g_warm.slots = std::make_unique<WarmSlot[]>(paths.size());
  g_warm.count = paths.size();
  for (size_t i = 0; i < paths.size(); ++i) {
    g_warm.slots[i].path = paths[i];
    g_warm.slots[i].state = kQueued;
  }
  g_warm.pending = static_cast<uint32_t>(paths.size());
  g_warm.loaded = 0;
  g_warm.thread = std::thread(warm_thread, std::chrono::steady_clock::now() + kDelay);
}

void overlay_warm_stop() { g_warm.stop(); }

void* overlay_warm_claim(const std::string& path) {
  for (size_t i = 0; i < g_warm.count; ++i) {
    WarmSlot& slot = g_warm.slots[i];
    if (slot.path != path) continue;
    int expected = kQueued;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) return nullptr;
    if (expected == kLoaded) {
      void* h = slot.handle.exchange(nullptr);
      slot.state.store(kIdle);
      return h;
    }
    return nullptr;
  }
  return nullptr;
}

void overlay_warm_counters(uint32_t* pending, uint32_t* loaded) {
  if (pending != nullptr) *pending = g_warm.pending.load();
  if (loaded != nullptr) *loaded = g_warm.loaded.load();
}
