// The resident disc-content cache: packs holding, in one memory block, the contents of a set of files of the
// mounted disc and blobs derived from them, so that reads of those files can be served from memory. A pack is
// described by a ResidentSpec, keyed by a SHA-256 over that description and the active mod plan, and cached as
// a ".pack" file that later runs only verify. Nothing in this program prepares a pack or serves reads from one;
// the debug port reports the (empty) status list and event ring.
#pragma once

#include <cstddef>
#include <cstdint>

struct ResidentPack;

// One disc file of a pack description: its name, its expected size (0: any) and its expected SHA-256 (64 hex digits, or null).
struct ResidentFileSpec {
  const char* name;
  uint32_t expected_size;
  const char* expected_sha256;
};

// The derive callback: called after each file with the pack under construction; false fails the preparation.
using ResidentDeriveFn = bool (*)(ResidentPack* builder, uint32_t file_index, const uint8_t* bytes, uint32_t length,
                                  uint32_t verified, void* context);

struct ResidentSpec {
  uint32_t size;  // of this record, at least 72
  uint32_t reserved;
  const char* title;   // no ".", "/", ":" or "\"
  const char* format;  // letters, digits, "-", "." and "_"
  const ResidentFileSpec* files;
  uint32_t file_count;  // at least 1
  uint32_t strict;      // 0 or 1: a file that differs from its expected digest fails the preparation
  uint32_t size_limit;  // of one file in bytes (0: 737,280,000)
  uint32_t reserved2;
  ResidentDeriveFn derive;  // optional
  void* context;
  uint32_t keep;  // packs of this format kept on disk (0: 3)
  uint32_t reserved3;
};

// Prepares (verifies the cached pack, or builds and caches it) the pack a `ResidentSpec` describes; null on failure.
// The outcome is in the status entry of the description's title and format, and counted under "resident.*".
const ResidentPack* resident_prepare(const ResidentSpec* spec);

// Builder operations for the derive callback. A blob's index (an equal blob is reused), or UINT32_MAX with the
// builder's error text set when the pack would pass 2 GiB.
uint32_t resident_pack_add_blob(ResidentPack* builder, const uint8_t* bytes, uint32_t length);
// A derived record over a new (or equal) blob; `tag` is 16 bytes or null. False with the error text set.
bool resident_pack_add_derived(ResidentPack* builder, uint32_t file_index, uint32_t value, const uint8_t* tag,
                               const uint8_t* bytes, uint32_t length);
const char* resident_pack_error(const ResidentPack* builder);

// Lookups: 0 or null for a missing pack or an index out of range.
uint32_t resident_pack_file_count(const ResidentPack* pack);
const uint8_t* resident_pack_file(const ResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* stored);
uint32_t resident_pack_file_lba(const ResidentPack* pack, uint32_t index);
uint32_t resident_pack_file_verified(const ResidentPack* pack, uint32_t index);
uint32_t resident_pack_modified_count(const ResidentPack* pack);
uint32_t resident_pack_derived_count(const ResidentPack* pack);
const uint8_t* resident_pack_derived(const ResidentPack* pack, uint32_t index, uint32_t* file_index, uint32_t* value,
                                     uint8_t tag[16], uint32_t* length);
uint32_t resident_pack_blob_count(const ResidentPack* pack);
uint64_t resident_pack_payload_length(const ResidentPack* pack);
// The bytes of a read of `bytes` bytes at `lba`, when one file's stored sectors hold all of it; null otherwise.
const uint8_t* resident_pack_read(const ResidentPack* pack, uint32_t lba, uint32_t bytes, int32_t* file_index);

// Guest memory ranges [start, end), hashed in order through the mod runtime's byte reads; true when the
// lower-case hex SHA-256 equals `hex`.
struct ResidentRange {
  uint32_t start, end;
};
bool resident_ranges_match_sha256(const ResidentRange* ranges, uint32_t count, const char* hex);

// Appends an event stamped with the host frame and the guest cycle; returns `served`.
bool resident_event_record(const char* operation, int32_t file_index, uint32_t lba, uint32_t bytes, bool served);
// Keeps the `keep` most recently written "<format>-*.pack" files of `dir` and removes the others.
void resident_cache_evict(const char* dir, const char* format, uint32_t keep);

// Debug-port reports; true when the whole text fitted.
bool resident_status_json(char* out, size_t capacity);
bool resident_events_json(char* out, size_t capacity, uint64_t first_frame, uint64_t last_frame, uint32_t max_count);

// Forgets every status entry, pack and event (tests).
void resident_reset();
