// The engine's own record and the operations its files share. Only src/hdtex/keyed and its tests see it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hdtex/keyed_engine.h"

constexpr size_t KEYED_VRAM_HALFWORDS = 1024 * 512;
constexpr size_t KEYED_MAX_ENTRIES = 262144;
constexpr size_t KEYED_MAX_SCAN_ENTRIES = 1048576;
constexpr size_t KEYED_MAX_REGIONS = 8192;
constexpr size_t KEYED_MAX_SNAPSHOTS = 8192;
constexpr size_t KEYED_MAX_USAGE_RECORDS = 8192;
constexpr size_t KEYED_MAX_HISTORY = 8192;
constexpr size_t KEYED_MAX_LOOKUP_CACHE = 256;
constexpr size_t KEYED_MAX_LOAD_ENTRIES = 512;
constexpr size_t KEYED_MAX_LOAD_QUEUE = 32;
constexpr size_t KEYED_MAX_DUMP_JOBS = 8;
constexpr uint64_t KEYED_MAX_DUMP_BYTES = 32ull << 20;
constexpr size_t KEYED_WARNINGS_TEXT_CAP = 2047;

struct KeyedEntry {
  TextureKey key;
  std::string path;
  uint8_t ambiguous = 0;
};

struct KeyedPageNode {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;
};

// What draws sampled from a snapshot: the union rectangle (relative to the snapshot), the palette as it was.
struct KeyedUsageRecord {
  uint32_t x, y, width, height;
  uint16_t palette[256];
  uint64_t palette_hash;
  uint16_t palette_count;
  uint16_t palette_x, palette_y;
  uint16_t page_x, page_y;
  uint8_t mode;
  uint8_t semi_transparent;
};

enum : uint8_t { KEYED_SNAPSHOT_UPLOAD = 0, KEYED_SNAPSHOT_PAGE = 1 };

struct KeyedSnapshot {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint64_t hash = 0;
  std::vector<uint16_t> pixels;
  std::vector<KeyedUsageRecord> records;
  KeyedEngine* owner = nullptr;
  uint8_t kind = KEYED_SNAPSHOT_UPLOAD;
  uint8_t sampled = 0;
  uint8_t needs_dump = 0;
};
using KeyedSnapshotRef = std::shared_ptr<KeyedSnapshot>;

struct KeyedRegion {
  KeyedSnapshotRef snapshot;
  uint32_t x, y, width, height;
  uint32_t splits;
};

struct KeyedPageSnapshotEntry {
  KeyedSnapshotRef snapshot;
  uint8_t mode;
  uint16_t palette_x, palette_y;
};

struct KeyedPendingCopy {
  uint32_t snap_x, snap_y, snap_w, snap_h;
  uint32_t x, y, width, height;
  uint32_t splits;
};

struct DumpHistory {
  std::unordered_set<std::string> names;
  std::deque<std::string> order;
};

struct KeyedHashCacheRecord {
  uint32_t x, y, w, h;
  uint64_t hash;
  const uint16_t* vram;
};
// The VRAM hash cache's index: one probe per page rectangle, however many records the cache holds.
struct KeyedHashCacheKey {
  uint64_t rect;  // x, y, w, h in 16 bits each
  const uint16_t* vram;
  bool operator==(const KeyedHashCacheKey&) const = default;
};
struct KeyedHashCacheKeyHash {
  size_t operator()(const KeyedHashCacheKey& k) const {
    return std::hash<uint64_t>()(k.rect * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(k.vram));
  }
};
inline KeyedHashCacheKey keyed_hash_cache_key(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* vram) {
  return KeyedHashCacheKey{uint64_t{x} << 48 | uint64_t{y} << 32 | uint64_t{w} << 16 | h, vram};
}

struct KeyedLookupCacheEntry {
  TextureDrawKey key;
  uint32_t semi_transparent;
  int32_t code;
  std::vector<KeyedCandidate> candidates;
};

using KeyedImage = DecodedImage;
using KeyedImageRef = DecodedImageRef;

enum : int32_t { KEYED_LOAD_QUEUED = 0, KEYED_LOAD_LOADING = 1, KEYED_LOAD_READY = 2, KEYED_LOAD_FAILED = 3 };

struct KeyedLoadEntry {
  int32_t state = KEYED_LOAD_QUEUED;
  std::string path;
  KeyedImageRef image;
  uint64_t last_use = 0;
};

struct KeyedDumpJob {
  std::string path;
  KeyedImageRef image;
};

struct KeyedWorker {
  std::mutex lock;
  std::condition_variable wake;
  std::unordered_map<uint64_t, KeyedLoadEntry> table;
  std::deque<uint64_t> load_queue;
  std::deque<KeyedDumpJob> dump_jobs;
  std::thread thread;
  uint64_t image_budget = 64ull << 20;
  uint64_t decoded_bytes = 0;
  uint64_t queued_dump_bytes = 0;
  uint64_t use_counter = 0;
  uint64_t decoded_images = 0;
  uint64_t decode_evictions = 0;
  uint8_t stop = 0;
  uint8_t writer_busy = 0;
  std::string writer_error;
  // Test seam: while set (and not stopping) the worker takes no job, so a test can fill the queues.
  uint8_t paused = 0;
};

struct KeyedEngine {
  std::string root;
  std::string warnings;
  std::string stats_text;
  std::string replacements_dir;
  std::string dumps_dir;

  std::vector<KeyedEntry> entries;
  std::unordered_map<uint64_t, std::vector<uint32_t>> upload_index[3];
  std::map<uint64_t, KeyedPageNode> page_index[3];
  std::unordered_map<std::string, uint32_t> name_index;

  std::vector<KeyedRegion> regions;
  std::vector<KeyedPageSnapshotEntry> page_entries;
  std::deque<KeyedSnapshotRef> snapshots;
  std::vector<KeyedPendingCopy> pending_copies;
  uint32_t copy_x = 0, copy_y = 0, copy_w = 0, copy_h = 0;
  uint8_t copy_pending = 0;

  std::deque<KeyedHashCacheRecord> hash_cache;
  std::unordered_map<KeyedHashCacheKey, uint64_t, KeyedHashCacheKeyHash> hash_cache_index;
  std::deque<KeyedLookupCacheEntry> lookup_cache;
  // A search's raw and kept candidates, reused so that a lookup allocates only for the answer it caches.
  std::vector<KeyedCandidate> scratch_raw, scratch_kept;

  std::shared_ptr<DumpHistory> history;
  KeyedSettings settings;

  uint64_t snapshot_bytes = 0;
  uint64_t usage_records = 0;
  uint64_t dumped_textures = 0;
  uint64_t snapshot_budget = 64ull << 20;
  uint64_t hash_cache_limit = 256;
  uint64_t generation = 1;
  std::string last_dump_error;
  uint64_t warning_count = 0;
  uint64_t ambiguous_count = 0;
  uint8_t budget_warned = 0;
  uint32_t dump_requests = 0;
  int64_t next_checkpoint_ns = 0;
  // While an exit finishes dumps: how long a job may wait for room in the queue (host_clock_now_ns).
  uint64_t queue_deadline_ns = UINT64_MAX;

  KeyedWorker worker;
};

// Texels per halfword and the shift from texels to halfwords, by mode.
// A decimal number of digits only, at most `limit`: the one reading of numbers in key names and config.yaml.
inline bool keyed_parse_decimal(std::string_view text, uint64_t limit, uint64_t& out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > limit) return false;
  }
  out = v;
  return true;
}

inline uint32_t keyed_tpu(uint8_t mode) { return mode == TEXTURE_MODE_P4 ? 4 : mode == TEXTURE_MODE_P8 ? 2 : 1; }
inline uint32_t keyed_shift(uint8_t mode) { return mode == TEXTURE_MODE_P4 ? 2 : mode == TEXTURE_MODE_P8 ? 1 : 0; }
inline uint32_t keyed_page_width(uint8_t mode) { return 64u << (2 - keyed_shift(mode)); }

inline bool keyed_overlap(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by, uint32_t bw,
                          uint32_t bh) {
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// XXH3-64 of `h` rows of `w` halfwords, `stride` halfwords apart, streamed little-endian.
uint64_t keyed_hash_rows(const uint16_t* first, size_t stride, uint32_t w, uint32_t h);

void keyed_warn(KeyedEngine* engine, const std::string& text);
// The entry for `key` (a duplicate flags the earlier one ambiguous); throws when the entry limit is reached.
void keyed_add_entry(KeyedEngine* engine, const TextureKey& key, const std::string& path);
void keyed_read_settings(KeyedEngine* engine);

KeyedSnapshotRef keyed_take_snapshot(KeyedEngine* engine, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                     const uint16_t* vram, uint8_t kind);
void keyed_retire_snapshots(KeyedEngine* engine);
void keyed_clear_lookup_cache(KeyedEngine* engine);
void keyed_clear_hash_cache(KeyedEngine* engine);

enum class KeyedFlush { Finishing, Checkpoint };
bool keyed_flush_source(KeyedEngine* engine, KeyedSnapshot& snapshot, KeyedFlush mode);
bool keyed_record_usage(KeyedEngine* engine, KeyedSnapshot& snapshot, const KeyedRect& rect,
                        const TextureDrawKey& key, int semi_transparent);

// The worker: started on first need (throws "thread constructor failed"), stopped on destruction.
void keyed_start_worker(KeyedEngine* engine);
void keyed_stop_worker(KeyedEngine* engine);
void keyed_worker_main(KeyedWorker* worker);
// Queues one dump job, waiting for room; false (the writer's error copied into the last dump error) when the
// writer failed meanwhile.
bool keyed_queue_dump(KeyedEngine* engine, std::string name, KeyedImageRef image);
// The open engines that an exit finishes (keyed_exit_*): keyed_open adds, keyed_destroy removes.
void keyed_register_engine(KeyedEngine* engine);
void keyed_unregister_engine(KeyedEngine* engine);
// Writes one dump job's PNG; "" when done, else the failure's message.
std::string keyed_write_dump(const KeyedDumpJob& job);
