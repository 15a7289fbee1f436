// The hash-list engine's record, shared by its files (and by the tests that look inside it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hdtex/hashlist_engine.h"

constexpr uint64_t HASHLIST_DEFAULT_BUDGET = 64ull << 20;
constexpr size_t HASHLIST_MAX_QUEUE = 32;
constexpr uint64_t HASHLIST_MAX_PNG_BYTES = 64ull << 20;
constexpr uint32_t HASHLIST_TILE_COLUMNS = 32, HASHLIST_TILE_ROWS = 16;

struct ReplacementEntry {
  uint32_t first = 0, second = 0;
  std::string path;
  std::string value;
  bool ambiguous = false;
};

struct UploadRecord {
  uint64_t id = 0;
  uint32_t crc = 0;
  uint16_t width = 0, height = 0;
  uint32_t box_x = 0, box_y = 0, box_width = 0, box_height = 0;
  std::vector<UploadPiece> pieces;
  std::vector<uint16_t> tiles;
};

enum : int32_t { HASHLIST_QUEUED = 0, HASHLIST_LOADING = 1, HASHLIST_READY = 2, HASHLIST_FAILED = 3 };

struct ImageCacheEntry {
  int32_t state = HASHLIST_QUEUED;
  std::string path;
  DecodedImageRef image;
  uint64_t bytes = 0;
  uint64_t last_use = 0;
};

struct HashListEngine {
  std::string root, replacement_dir;
  std::unordered_map<uint64_t, ReplacementEntry> entries;
  std::unordered_set<uint32_t> known_crcs;
  uint32_t pack_id = 0;
  uint64_t png_files = 0, ambiguous = 0, ini_entries = 0;

  uint64_t next_upload_id = 1;
  std::vector<UploadRecord> records;
  std::vector<uint64_t> tiles[HASHLIST_TILE_COLUMNS * HASHLIST_TILE_ROWS];
  std::unordered_map<uint64_t, size_t> id_map;  // record id -> index into records
  uint32_t box_x = 0, box_y = 0, box_width = 0, box_height = 0;
  // Reused by the hot paths so that a notice or a draw allocates nothing once they have grown.
  std::vector<uint64_t> scratch_ids;
  std::vector<UploadPiece> scratch_pieces, scratch_cover;

  std::mutex lock;
  std::condition_variable wake;
  std::unordered_map<uint64_t, ImageCacheEntry> cache;
  std::deque<uint64_t> queue;
  std::thread loader;
  uint64_t budget = HASHLIST_DEFAULT_BUDGET;
  uint64_t bytes_held = 0;
  uint64_t use_counter = 0;
  bool started = false;
  bool stop = false;

  ~HashListEngine();
};

inline uint64_t hashlist_key(uint32_t first, uint32_t second) { return uint64_t{first} << 32 | second; }

// Sets a record's bounding box to the union of its pieces (empty without pieces).
void hashlist_record_box(UploadRecord& record);
void hashlist_loader_main(HashListEngine* engine);
