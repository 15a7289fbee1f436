// The save-state container: a 36-byte header and tagged chunks, each raw or zlib-compressed, written into a
// file image in memory (a growable buffer) or an open file. Reading it back is savestate/state_loader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuContext;

constexpr uint32_t SAVESTATE_MAGIC = 0x50535842u;  // "BXSP"
constexpr uint32_t SAVESTATE_VERSION = 9;
constexpr uint32_t SAVESTATE_VERSION_OLDEST = 7;
constexpr uint32_t SAVESTATE_HEADER_BYTES = 36;
constexpr uint32_t SAVESTATE_CHUNK_HEADER_BYTES = 16;
// A whole state file, and one inflated chunk, stay within this.
constexpr uint64_t SAVESTATE_MAX_BYTES = 64ull << 20;
// Payloads shorter than this stay raw even in a compressed state.
constexpr uint64_t SAVESTATE_COMPRESS_MIN = 256;

// The build constants of the header. The code identity is the game unit's hash of what was translated.
constexpr uint32_t SAVESTATE_ABI_TAG = 0x43560001u;
constexpr uint32_t SAVESTATE_CODEGEN_VER = 3;
uint32_t savestate_codegen_hash();
// The memory-layout tag: the mod RAM layout, the 8 MB main RAM constant when `ram_8mb`, the base constant.
uint32_t savestate_memory_profile(bool ram_8mb);
// The tag of the running configuration.
uint32_t savestate_memory_profile_now();

// Chunk tags.
enum : uint32_t {
  SS_CPU = 1, SS_RAM = 2, SS_SCRATCHPAD = 3, SS_IRQ = 4, SS_TIMERS = 5, SS_CYCLE = 6, SS_GPU = 7, SS_VRAM = 8,
  SS_SPU = 9, SS_SPU_RAM = 10, SS_CDROM = 11, SS_DMA = 12, SS_SIO = 13, SS_CODE_DIRTY = 14, SS_MDEC = 15,
  SS_ICACHE = 16, SS_MOD_RAM = 17, SS_GAME_ENTRY = 18, SS_CYCLE_SCALE = 19, SS_CPU_TIMING = 20, SS_CD_AUDIO = 21,
  SS_TAG_LAST = 21
};

struct SaveStateHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t bios;
  uint32_t entry;
  uint32_t codegen_hash;
  uint32_t abi_tag;
  uint32_t codegen_ver;
  uint32_t chunk_count;
  uint32_t memory_profile;
};
// Reads the nine little-endian words of a header (the caller checks that 36 bytes are there).
SaveStateHeader savestate_header_read(const uint8_t* data);

// The writer's output: a file when `file` is set, else a heap buffer (released with free) that grows as needed.
struct SaveStateSink {
  std::FILE* file = nullptr;
  uint8_t* buffer = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
  uint32_t no_compress = 0;  // no chunk compressed, VRAM from the mirror
};

// Settles time, then writes the header and every chunk; false at the first failed write.
bool savestate_write(SaveStateSink* sink, CpuContext* ctx, uint32_t bios, uint32_t entry);
// Writes a compressed state to `path` by an atomic replace: the file holds its old content, or the new one
// whole (a failed save leaves the old file as it was). True when the new state is in the file; a message says
// why it failed, or, with true, that it is in place but its folder could not be flushed.
bool savestate_write_file(CpuContext* ctx, uint32_t bios, uint32_t entry, const char* path,
                          const char** message = nullptr);
// In-memory states: an uncompressed snapshot (VRAM from the mirror, 12 MiB preallocated) and a compressed
// image (2 MiB preallocated). True with a new buffer (free) and its size; null and 0 on failure.
bool savestate_snapshot_memory(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out, size_t* size);
bool savestate_write_memory(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out, size_t* size);

// One chunk: compressed when the sink allows and the payload is 256 bytes or more, else raw.
bool savestate_put_chunk(SaveStateSink* sink, uint32_t tag, const void* data, uint64_t length);
bool savestate_put_raw_chunk(SaveStateSink* sink, uint32_t tag, uint32_t flag, const void* data, uint64_t length);

// The process's copy of VRAM that uncompressed snapshots take chunk 8 from, brought up to date row by row.
void vram_mirror_refresh();
uint32_t vram_mirror_dirty_rows();
bool vram_mirror_incremental();
void vram_mirror_invalidate();
// A load put these pixels into VRAM: the mirror takes them when dirty tracking runs, else it is invalid.
void vram_mirror_after_load(const uint16_t* pixels);
