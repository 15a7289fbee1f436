// The decoded-image cache and its loader thread. A draw never waits for a PNG: the first one queues it (at most
// 32 wait, so a burst of new textures cannot flood the loader) and draws the game's texels; later draws find the
// image ready. Ready images are held within a byte budget, the least recently requested evicted first.
#include <stb_image.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "base/file_read.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace {

// Evicts ready images, least recently used first, until `needed` more bytes fit the budget. Under the lock.
void evict(HashListEngine& e, uint64_t needed) {
  while (e.budget < needed + e.bytes_held) {
    auto victim = e.cache.end();
    for (auto it = e.cache.begin(); it != e.cache.end(); ++it) {
      if (it->second.state != HASHLIST_READY) continue;
      if (victim == e.cache.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == e.cache.end()) return;
    e.bytes_held -= victim->second.bytes;
    e.cache.erase(victim);
  }
}

// Reads and decodes one PNG; null when the file is missing, empty, too large or undecodable, or when its
// decoded size would not fit `budget`. The size is read from the header first, so that a small file that
// inflates to gigabytes is refused before any pixel memory is committed.
DecodedImageRef decode(const std::string& path, uint64_t budget) {
  std::vector<uint8_t> bytes;
  if (!file_read_capped(path, HASHLIST_MAX_PNG_BYTES, bytes).ok || bytes.empty()) return nullptr;
  int w = 0, h = 0, channels = 0;
  const int length = static_cast<int>(bytes.size());  // within the 64 MiB cap
  if (stbi_info_from_memory(bytes.data(), length, &w, &h, &channels) == 0 || w <= 0 || h <= 0) return nullptr;
  const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
  if (need > budget) return nullptr;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
  if (pixels == nullptr) return nullptr;
  DecodedImageRef out;
  if (w > 0 && h > 0 && uint64_t(w) * uint64_t(h) * 4 == need) {
    auto image = std::make_shared<DecodedImage>();
    image->width = uint32_t(w);
    image->height = uint32_t(h);
    image->pixels.assign(pixels, pixels + need);
    out = std::move(image);
  }
  stbi_image_free(pixels);
  return out;
}

}  // namespace

void hashlist_loader_main(HashListEngine* engine) {
  HashListEngine& e = *engine;
  // Decoding must never compete with emulation.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  for (;;) {
    uint64_t key = 0, budget = 0;
    std::string path;
    {
      std::unique_lock<std::mutex> hold(e.lock);
      e.wake.wait(hold, [&] { return e.stop || !e.queue.empty(); });
      if (e.stop) return;
      key = e.queue.front();
      e.queue.pop_front();
      const auto found = e.cache.find(key);
      if (found == e.cache.end()) continue;
      found->second.state = HASHLIST_LOADING;
      path = found->second.path;
      budget = e.budget;
    }
    DecodedImageRef image;
    try {
      image = decode(path, budget);
    } catch (const std::exception&) {
      image.reset();
    }
    std::lock_guard<std::mutex> hold(e.lock);
    const auto found = e.cache.find(key);
    if (found == e.cache.end()) continue;
    ImageCacheEntry& entry = found->second;
    const uint64_t bytes = image ? image->pixels.size() : 0;
    if (image && e.budget >= bytes) {
      evict(e, bytes);
      if (e.budget >= bytes + e.bytes_held) {
        entry.image = std::move(image);
        entry.bytes = bytes;
        entry.last_use = ++e.use_counter;
        entry.state = HASHLIST_READY;
        e.bytes_held += bytes;
        continue;
      }
    }
    entry.state = HASHLIST_FAILED;
  }
}

int hashlist_request_image(HashListEngine* e, uint32_t first, uint32_t second) {
  if (e == nullptr) return -1;
  const uint64_t key = hashlist_key(first, second);
  const auto entry = e->entries.find(key);
  if (entry == e->entries.end() || entry->second.ambiguous) return -1;
  try {
    std::lock_guard<std::mutex> hold(e->lock);
    const auto found = e->cache.find(key);
    if (found != e->cache.end()) {
      if (found->second.state == HASHLIST_FAILED) return -1;
      if (found->second.state != HASHLIST_READY) return 0;
      found->second.last_use = ++e->use_counter;
      return 1;
    }
    if (e->budget == 0) return -1;
    if (e->queue.size() >= HASHLIST_MAX_QUEUE) return 0;
    if (!e->started) {
      try {
        e->loader = std::thread(hashlist_loader_main, e);
      } catch (const std::system_error&) {
        return -1;
      }
      e->started = true;
    }
    ImageCacheEntry fresh;
    fresh.path = entry->second.path;
    e->cache.emplace(key, std::move(fresh));
    e->queue.push_back(key);
    e->wake.notify_one();
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int hashlist_get_image(HashListEngine* e, uint32_t first, uint32_t second, ReplacementImageRef* out) {
  if (out == nullptr) return -1;
  *out = ReplacementImageRef{};
  if (e == nullptr) return -1;
  std::lock_guard<std::mutex> hold(e->lock);
  const auto found = e->cache.find(hashlist_key(first, second));
  if (found == e->cache.end()) return 0;
  ImageCacheEntry& entry = found->second;
  if (entry.state == HASHLIST_FAILED) return -1;
  if (entry.state != HASHLIST_READY || !entry.image) return 0;
  if (!replacement_image_hold(entry.image, out)) return -1;
  entry.last_use = ++e->use_counter;
  return 1;
}

void hashlist_release_image(ReplacementImageRef* ref) { replacement_image_release(ref); }

void hashlist_set_cache_budget(HashListEngine* e, uint64_t bytes) {
  if (e == nullptr) return;
  std::lock_guard<std::mutex> hold(e->lock);
  e->budget = bytes;
  evict(*e, 0);
}
