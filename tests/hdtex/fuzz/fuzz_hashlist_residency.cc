// Mutated "HDT1" blobs: the parser never reads past the blob, and whatever it accepts loads into an engine,
// saves back byte for byte and loads again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hdtex/hashlist/hashlist_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read past the end is the sanitizer's to see.
  std::vector<uint8_t> blob(data, data + size);
  uint64_t next = 0;
  std::vector<HashListResidentRecord> records;
  const bool ok = hashlist_parse_residency(blob.data(), blob.size(), &next, &records);
  if (ok != hashlist_check_residency(blob.data(), blob.size())) __builtin_trap();
  if (!ok) return 0;
  HashListEngine engine;
  if (!hashlist_load_residency(&engine, blob.data(), blob.size())) __builtin_trap();
  uint8_t* saved = nullptr;
  size_t saved_size = 0;
  if (!hashlist_save_residency(&engine, &saved, &saved_size)) __builtin_trap();
  if (saved_size != blob.size() || std::memcmp(saved, blob.data(), saved_size) != 0) __builtin_trap();
  std::free(saved);
  return 0;
}
