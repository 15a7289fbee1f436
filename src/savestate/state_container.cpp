/*
 * Builds the save-state container: a header of nine words followed by tagged chunks, sent to a
 * sink that is either an open file or a growing heap buffer. savestate_write first settles
 * emulated time, then writes the header with the chunk count, then lets the chunk table supply the
 * payloads one after another. The file and memory entry points wrap that path, and
 * savestate_write_file builds the complete image in memory before it replaces the target. The code
 * also keeps one shared mirror of VRAM, which uncompressed snapshots refresh row by row while
 * dirty tracking runs, so its pixels and the dirty bitmap have to be updated together.
 */
#include "base/le_bytes.h"
#include "savestate/container.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/game_lookups.h"
#include "core/mod_ram.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "savestate/state_chunks.h"
#include "spu/spu_ports.h"

namespace {

// The memory-profile constants: the base, and the one that 8 MB of main RAM mixes in (nonzero).
constexpr uint32_t kProfileBase = 0x5EC0A11Au;
constexpr uint32_t kProfileRam8 = 0x00800008u;

// Starting sizes of 256 KiB, 12 MiB and 2 MiB. They are not limits: sink_write doubles the buffer
// when a state outgrows it.
constexpr uint64_t kSinkFirstCapacity = 0x40000;
constexpr uint64_t kSnapshotCapacity = 0xC00000;
constexpr uint64_t kImageCapacity = 0x200000;
constexpr size_t kVramBytes = size_t{kVramWidth} * kVramHeight * 2;

// The pixels can serve as the base of a row-by-row update just while valid is set. The other two
// members describe the latest copy, where 512 dirty rows stands for a full one.
struct VramMirror {
  uint16_t pixels[kVramWidth * kVramHeight];
  bool valid = false;
  uint32_t dirty_rows = 512;
  bool incremental = false;
};
VramMirror g_mirror;

bool sink_write(SaveStateSink* s, const void* data, uint64_t n) {
  if (n == 0) return true;
  if (s->file) {
    if (std::fwrite(data, 1, n, s->file) != n) return false;
    s->size += n;
    return true;
  }
  // Catches a sum that wraps round 64 bits, which would otherwise look small enough to fit.
  if (s->size + n < s->size) return false;
  if (s->size + n > s->capacity) {
    uint64_t cap = s->capacity == 0 ? kSinkFirstCapacity : s->capacity * 2;
    // Doubles until the data fits: with 256 KiB of capacity, 200 KiB used and 400 KiB to add, it
    // goes through 512 KiB to 1 MiB. The test inside ends the loop if doubling itself overflows.
    while (cap < s->size + n) {
      if (cap * 2 < cap) return false;
      cap *= 2;
    }
    void* grown = std::realloc(s->buffer, cap);
    // A failed realloc leaves the old block alone and the sink still holds it, so write_to_memory
    // can free it.
    if (!grown) return false;
    s->buffer = static_cast<uint8_t*>(grown);
    s->capacity = cap;
  }
  std::memcpy(s->buffer + s->size, data, n);
  s->size += n;
  return true;
}

// The chunks in the table's order, each stored as its entry says.
bool write_table(SaveStateSink* sink, CpuContext* ctx) {
  // One buffer serves all the chunks in turn. That works because each payload is stored before the
  // next take overwrites it.
  std::vector<uint8_t> scratch;
  for (const StateChunk& c : kStateChunks) {
    if (c.wanted && !c.wanted()) continue;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!c.take(sink, ctx, scratch, &data, &length)) return false;
    const bool ok = c.store == ChunkStore::packed ? savestate_put_chunk(sink, c.tag, data, length)
                                                  : savestate_put_raw_chunk(sink, c.tag, 0, data, length);
    if (!ok) return false;
  }
  return true;
}

// Settles time and writes the header that announces `chunks`.
bool write_header(SaveStateSink* sink, uint32_t bios, uint32_t entry, uint32_t chunks) {
  const uint32_t words[9] = {SAVESTATE_MAGIC,       SAVESTATE_VERSION, bios,   entry,
                             savestate_codegen_hash(), SAVESTATE_ABI_TAG, SAVESTATE_CODEGEN_VER, chunks,
                             savestate_memory_profile_now()};
  uint8_t head[SAVESTATE_HEADER_BYTES];
  // Word i goes to byte 4 * i, so the chunk count is at 28 and the memory profile at 32, the
  // offsets that savestate_header_read uses.
  for (int i = 0; i < 9; ++i) put_le32(head + 4 * i, words[i]);
  return sink_write(sink, head, sizeof head);
}

// Must run before the first take: an event that ran between two chunks could change a device that
// is already stored, and the state would mix two moments.
void settle_time() {
  timing_flush_pending();
  timing_run_events();
  spu_tick();
}

bool write_to_memory(CpuContext* ctx, uint32_t bios, uint32_t entry, bool compress, uint64_t reserve, uint8_t** out,
                     size_t* size) {
  if (out) *out = nullptr;
  if (size) *size = 0;
  if (!out || !size) return false;
  SaveStateSink sink;
  sink.no_compress = compress ? 0 : 1;
  sink.buffer = static_cast<uint8_t*>(std::malloc(reserve));
  // A failed reservation is not an error yet. With capacity 0, sink_write starts again from its
  // own first size.
  sink.capacity = sink.buffer ? reserve : 0;
  if (!savestate_write(&sink, ctx, bios, entry)) {
    // Frees the sink's pointer, since the buffer may have moved while it grew. On success it
    // passes to the caller, who has to free it.
    std::free(sink.buffer);
    return false;
  }
  *out = sink.buffer;
  *size = sink.size;
  return true;
}

}  // namespace

uint32_t savestate_codegen_hash() { return game_codegen_hash(); }

uint32_t savestate_memory_profile(bool ram_8mb) {
  // Because the parts are combined by XOR and kProfileRam8 is not zero, the same mod RAM layout
  // gives different values with and without 8 MB.
  return mod_ram_layout_tag() ^ (ram_8mb ? kProfileRam8 : 0u) ^ kProfileBase;
}

// Anything above 2 MiB (2097152 bytes) counts as the 8 MB configuration.
uint32_t savestate_memory_profile_now() { return savestate_memory_profile(bus_ram_size() > (2u << 20)); }

SaveStateHeader savestate_header_read(const uint8_t* d) {
  // Filled by position, so the member order of SaveStateHeader has to match the word order in
  // write_header. The caller must supply 36 readable bytes; nothing is validated here.
  return {le32(d),      le32(d + 4),  le32(d + 8),  le32(d + 12), le32(d + 16),
          le32(d + 20), le32(d + 24), le32(d + 28), le32(d + 32)};
}

bool savestate_put_raw_chunk(SaveStateSink* sink, uint32_t tag, uint32_t flag, const void* data, uint64_t length) {
  if (!sink || (length > 0 && !data)) return false;
  uint8_t head[SAVESTATE_CHUNK_HEADER_BYTES];
  put_le32(head, tag);
  put_le32(head + 4, flag);
  // The 64-bit length is stored as two words, low half first.
  put_le32(head + 8, static_cast<uint32_t>(length));
  put_le32(head + 12, static_cast<uint32_t>(length >> 32));
  return sink_write(sink, head, sizeof head) && sink_write(sink, data, length);
}

bool savestate_put_chunk(SaveStateSink* sink, uint32_t tag, const void* data, uint64_t length) {
  if (!sink || (length > 0 && !data)) return false;
  // The upper bound is needed because the original length travels in a 4-byte prefix.
  if (!sink->no_compress && length >= SAVESTATE_COMPRESS_MIN && length < (1ull << 32)) {
    const uLong bound = compressBound(static_cast<uLong>(length));
    if (uint8_t* packed = static_cast<uint8_t*>(std::malloc(bound + 4))) {
      uLongf out = bound;
      // Level 1 is zlib's fastest setting. If it fails, or the allocation did, control falls
      // through to the raw form below and the chunk is still written.
      const int rc = compress2(packed + 4, &out, static_cast<const Bytef*>(data), static_cast<uLong>(length), 1);
      if (rc == Z_OK) {
        put_le32(packed, static_cast<uint32_t>(length));
        // Flag 1 marks a packed chunk, and its length includes the prefix: 100000 bytes packed to
        // 30000 are stored as 30004, starting with the number 100000.
        const bool ok = savestate_put_raw_chunk(sink, tag, 1, packed, uint64_t{out} + 4);
        std::free(packed);
        return ok;
      }
      std::free(packed);
    }
  }
  return savestate_put_raw_chunk(sink, tag, 0, data, length);
}

bool savestate_write(SaveStateSink* sink, CpuContext* ctx, uint32_t bios, uint32_t entry) {
  if (!sink || !ctx) return false;
  settle_time();
  return write_header(sink, bios, entry, state_chunk_count_now()) && write_table(sink, ctx);
}

const uint8_t* savestate_vram_payload(const SaveStateSink* sink, std::vector<uint8_t>& scratch) {
  // The returned pointer leads into the shared mirror, so the bytes have to be used before the
  // next refresh or load changes them.
  if (sink->no_compress && vram_dirty_tracking()) {
    vram_mirror_refresh();
    return reinterpret_cast<const uint8_t*>(g_mirror.pixels);
  }
  scratch.resize(kVramBytes);
  renderer_vram_transfer_out(0, 0, kVramWidth, kVramHeight, reinterpret_cast<uint16_t*>(scratch.data()));
  // Just the statistics are reset. The mirror's pixels and the dirty bitmap stay as they were, so
  // a later incremental refresh still starts from a matching pair.
  g_mirror.dirty_rows = 512;
  g_mirror.incremental = false;
  return scratch.data();
}

bool savestate_write_file(CpuContext* ctx, uint32_t bios, uint32_t entry, const char* path, const char** message) {
  // Static, so the text behind *message lasts until the next call replaces it.
  static std::string last;
  auto fail = [&](std::string why) {
    last = std::move(why);
    if (message) *message = last.c_str();
    return false;
  };
  if (!path || !*path) return fail("no path");
  uint8_t* image = nullptr;
  size_t size = 0;
  // Nothing has touched the path yet, so a failure here leaves an existing file as it was.
  if (!write_to_memory(ctx, bios, entry, true, kImageCapacity, &image, &size)) return fail("the state could not be built");
  const AtomicFileResult r = atomic_file_replace(path, std::string_view(reinterpret_cast<const char*>(image), size));
  std::free(image);
  if (!atomic_file_in_place(r)) return fail(r.message);
  // Only the flush after the rename failed: the slot holds the new state, and saying otherwise would have the
  // user believe an older one is there.
  last = r.ok ? "" : "the state is in place, but " + r.message + "; a power cut may bring the previous one back";
  // On success the text is empty, or it holds the warning about the flush; a caller has to look at
  // it even when the result is true.
  if (message) *message = last.c_str();
  return true;
}

bool savestate_snapshot_memory(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out, size_t* size) {
  return write_to_memory(ctx, bios, entry, false, kSnapshotCapacity, out, size);
}

bool savestate_write_memory(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out, size_t* size) {
  return write_to_memory(ctx, bios, entry, true, kImageCapacity, out, size);
}

void vram_mirror_refresh() {
  VramMirror& m = g_mirror;
  const Vram* vram = gpu_vram();
  if (!vram_dirty_tracking() || !vram) {
    // With a Vram pointer the pixels are copied from it directly; without one, the renderer has to
    // read them back.
    if (vram && !vram_dirty_tracking()) std::memcpy(m.pixels, vram->pixels, kVramBytes);
    else renderer_vram_transfer_out(0, 0, kVramWidth, kVramHeight, m.pixels);
    m.valid = true;
    m.dirty_rows = 512;
    m.incremental = false;
    if (vram_dirty_tracking()) vram_dirty_clear();
    return;
  }
  m.dirty_rows = static_cast<uint32_t>(vram_dirty_count());
  // A partial update needs a valid mirror to build on; with all 512 rows marked, one full copy
  // does the job.
  m.incremental = m.dirty_rows < 512 && m.valid;
  if (m.incremental) {
    const uint64_t* bits = vram_dirty_bitmap();
    for (uint32_t row = 0; row < 512 && m.dirty_rows > 0; ++row) {
      // One bit per row, 64 rows to a word: row 130 is bit 2 of word 2.
      if ((bits[row / 64] >> (row % 64)) & 1u) {
        std::memcpy(m.pixels + row * kVramWidth, vram->pixels + row * kVramWidth, kVramWidth * 2);
      }
    }
  } else {
    std::memcpy(m.pixels, vram->pixels, kVramBytes);
    m.valid = true;
  }
  if (vram_dirty_verify_enabled()) {
    std::vector<uint16_t> full(size_t{kVramWidth} * kVramHeight);
    // The check reads VRAM through the renderer, independently of the bitmap and the direct copy,
    // and on a mismatch its result replaces the mirror.
    renderer_vram_transfer_out(0, 0, kVramWidth, kVramHeight, full.data());
    if (std::memcmp(full.data(), m.pixels, kVramBytes) != 0) {
      std::fprintf(stderr, "corvaline: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                   m.dirty_rows, m.incremental ? 1 : 0);
      std::fflush(stderr);
      std::memcpy(m.pixels, full.data(), kVramBytes);
      m.incremental = false;
      m.dirty_rows = 512;
    }
  }
  // Cleared after the copying, so the marks that follow stand for changes since this refresh.
  vram_dirty_clear();
}

uint32_t vram_mirror_dirty_rows() { return g_mirror.dirty_rows; }
bool vram_mirror_incremental() { return g_mirror.incremental; }

void vram_mirror_invalidate() {
  // Makes the next refresh take a full copy, whatever the bitmap says.
  g_mirror.valid = false;
  g_mirror.dirty_rows = 512;
  g_mirror.incremental = false;
}

void vram_mirror_after_load(const uint16_t* pixels) {
  if (!vram_dirty_tracking() || !pixels) {
    // Without tracking, later changes would go unnoticed, so the mirror is given up instead of
    // being filled.
    g_mirror.valid = false;
    return;
  }
  // Expects a full frame that VRAM already holds; clearing the marks below is right just under
  // that condition.
  std::memcpy(g_mirror.pixels, pixels, kVramBytes);
  g_mirror.valid = true;
  vram_dirty_clear();
}
