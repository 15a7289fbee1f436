// The chunk table: for every tag, how a state gets the payload and how a load checks and applies it. The writer
// walks the table in its order; the loader looks each chunk of a file up by its tag. One table, so the two
// directions cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CpuContext;
struct SaveStateSink;

// How a chunk is stored: `packed` is compressed when the sink allows and the payload is long enough; `raw`
// never is (the small records that were always written raw).
enum class ChunkStore : uint8_t { packed, raw };

struct StateChunk {
  uint32_t tag;
  ChunkStore store;
  // Null when every state holds the chunk; else whether this one does (mod RAM, a cycle scale).
  bool (*wanted)();
  // The payload: live memory, or `scratch` filled by the device's field list. False when it could not be made.
  bool (*take)(const SaveStateSink* sink, CpuContext* ctx, std::vector<uint8_t>& scratch, const uint8_t** data,
               uint64_t* length);
  // The length accepted before anything is allocated, the whole check, then the apply.
  bool (*length_ok)(uint64_t length);
  bool (*check)(const uint8_t* data, uint64_t length);
  bool (*apply)(CpuContext* ctx, const uint8_t* data, uint64_t length);
};

// The table in the order a state is written: one entry per tag.
constexpr size_t kStateChunkCount = 21;
extern const StateChunk kStateChunks[kStateChunkCount];
// The entry of `tag`, null for a tag this build does not know.
const StateChunk* state_chunk_for(uint32_t tag);
// How many chunks a state written now holds.
uint32_t state_chunk_count_now();

// Chunk 8's pixels: the mirror for an uncompressed snapshot while tracking runs, else a full read into `scratch`.
const uint8_t* savestate_vram_payload(const SaveStateSink* sink, std::vector<uint8_t>& scratch);
