/*
 * Turns the bytes of a save state back into machine state. boot_state reads a file and hands its
 * bytes to savestate_load, which checks the header, decodes all chunks into memory, confirms that
 * the required tags are there and only then applies them in file order. Refusals up to that point
 * leave the machine as it was; one during the apply pass leaves it half changed and sets a flag
 * the caller must look at. Raw chunks are not copied, so the input bytes must stay alive until the
 * load returns.
 */
#include "savestate/state_loader.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/le_bytes.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/mod_ram.h"
#include "savestate/container.h"
#include "savestate/state_chunks.h"

namespace {

SaveStateAllocHook g_alloc_hook = nullptr;
// Cleared at the start of each savestate_load. A boot_state that fails before reaching that call
// leaves the earlier value standing.
bool g_left_partial = false;

// `data` points into the caller's input for a raw chunk and into `owned` for an inflated one.
// Moving the struct keeps it valid, because the heap array itself stays where it is.
struct DecodedChunk {
  uint32_t tag = 0;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  std::unique_ptr<uint8_t[]> owned;  // the inflated payload (null for a raw one)
};

// Milliseconds, summed over the chunks; they serve only the timing line printed after a successful
// load.
struct LoadTimes {
  double inflate = 0, ram = 0, vram = 0, spuram = 0, other = 0;
};

// Appends a reason whole or not at all, so the list never ends in half a word. In a 16-byte buffer
// holding "too_large" (9 characters), a 5-character reason fits (9 + 1 + 5 + 1 = 16) and a
// 6-character one is dropped. The buffer must already be terminated.
void add_reason(char* buffer, size_t size, const char* text) {
  if (!buffer || size == 0) return;
  const size_t used = std::strlen(buffer);
  const size_t need = std::strlen(text) + (used > 0 ? 1 : 0);
  if (used + need + 1 > size) return;
  if (used > 0) buffer[used] = ',';
  std::memcpy(buffer + used + (used > 0 ? 1 : 0), text, std::strlen(text) + 1);
}

// Returns false in every case, so a caller can store the words and fail in one statement. Longer
// text is cut to the local buffer.
template <class... A> bool refuse(std::string* why, const char* format, A... args) {
  if (!why) return false;
  // Without arguments the text is stored as it stands, so a percent sign in it is not read as a
  // format.
  if constexpr (sizeof...(A) == 0) {
    *why = format;
  } else {
    char text[320];  // room for the header's reasons (256) and a chunk's words
    std::snprintf(text, sizeof text, format, args...);
    *why = text;
  }
  return false;
}

// The decode pass: every announced chunk read, inflated and checked; nothing of the machine changes. Known tags
// must come in the writer's order, each once: a state that restores the clock after the SPU (or twice) would
// have the SPU catch up the whole jump in one go, which no written state ever asks of it.
bool decode_chunks(const uint8_t* data, uint64_t size, uint32_t count, std::vector<DecodedChunk>& out,
                   uint32_t* seen, LoadTimes& times, std::string* why) {
  // Needs size >= SAVESTATE_HEADER_BYTES, which savestate_validate has checked. Each step below
  // keeps at <= size, so size - at cannot wrap.
  uint64_t at = SAVESTATE_HEADER_BYTES;
  uint64_t inflated_total = 0;
  const StateChunk* last_known = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = i + 1;
    if (size - at < SAVESTATE_CHUNK_HEADER_BYTES) return refuse(why, "chunk %u of %u is cut off", n, count);
    const uint8_t* h = data + at;
    DecodedChunk c;
    c.tag = le32(h);
    const uint32_t flag = le32(h + 4);
    const uint64_t stored = le64(h + 8);
    at += SAVESTATE_CHUNK_HEADER_BYTES;
    // Compares with the bytes left instead of adding to `at`, since a huge 64-bit length could
    // wrap the sum. With 50 bytes left, a stored length of 60 is refused.
    if (stored > SAVESTATE_MAX_BYTES || stored > size - at) {
      return refuse(why, "chunk %u of %u (tag %u) is cut off", n, count, c.tag);
    }
    const uint8_t* payload = data + at;
    at += stored;
    for (const DecodedChunk& earlier : out) {
      if (earlier.tag == c.tag) return refuse(why, "chunk %u: tag %u is given twice", n, c.tag);
    }
    const StateChunk* rule = state_chunk_for(c.tag);
    // Compares positions, so state_chunk_for must return entries of one array laid out in the
    // writer's order. Unknown tags have no rule and may stand anywhere.
    if (rule && last_known && rule < last_known) {
      return refuse(why, "chunk %u: tag %u comes after tag %u, an order no state is written in", n, c.tag,
                    last_known->tag);
    }
    if (rule) last_known = rule;
    if (flag == 1) {
      // A compressed payload is a 4-byte little-endian inflated length followed by the zlib
      // stream; a shorter one would make stored - 4 wrap below.
      if (stored < 4) return refuse(why, "chunk %u (tag %u) is cut off", n, c.tag);
      const uint64_t length = le32(payload);
      if (length == 0 || length > SAVESTATE_MAX_BYTES || (rule && !rule->length_ok(length))) {
        return refuse(why, "chunk %u (tag %u) has a wrong length (%llu bytes)", n, c.tag,
                      static_cast<unsigned long long>(length));
      }
      // Checked before allocating, so many small chunks cannot add up to unlimited memory. Both
      // terms are at most SAVESTATE_MAX_BYTES, so the sum cannot overflow.
      if (inflated_total + length > SAVESTATE_MAX_BYTES) {
        return refuse(why, "chunk %u (tag %u): the chunks inflate to more than 64 MiB", n, c.tag);
      }
      inflated_total += length;
      if (g_alloc_hook) g_alloc_hook(c.tag, length);
      // The nothrow form turns a failed allocation into a refusal instead of an exception.
      c.owned.reset(new (std::nothrow) uint8_t[length]);
      if (!c.owned) return refuse(why, "chunk %u (tag %u): out of memory", n, c.tag);
      const double t0 = perf_now_ms();
      // Goes in as the buffer's capacity and comes back as the bytes written. A stream that yields
      // fewer bytes than announced is refused too, as the rest of the buffer would be
      // uninitialised.
      uLongf produced = static_cast<uLongf>(length);
      const int rc = uncompress(c.owned.get(), &produced, payload + 4, static_cast<uLong>(stored - 4));
      times.inflate += perf_now_ms() - t0;
      if (rc != Z_OK || produced != length) return refuse(why, "chunk %u (tag %u) does not inflate", n, c.tag);
      c.data = c.owned.get();
      c.length = length;
    } else if (flag == 0) {
      c.data = payload;
      c.length = stored;
      if (rule && !rule->length_ok(stored)) {
        return refuse(why, "chunk %u (tag %u) has a wrong length (%llu bytes)", n, c.tag,
                      static_cast<unsigned long long>(stored));
      }
    } else {
      return refuse(why, "chunk %u (tag %u) has an unknown flag %u", n, c.tag, flag);
    }
    // Runs on the decoded bytes while refusing still costs nothing; the apply pass relies on it.
    if (rule && !rule->check(c.data, c.length)) return refuse(why, "chunk %u (tag %u) holds invalid values", n, c.tag);
    // One bit per tag, so tag 3 sets 0x8. Larger tags are not recorded, since shifting a 32-bit
    // value by 32 or more is undefined.
    if (c.tag < 32) *seen |= 1u << c.tag;
    out.push_back(std::move(c));
  }
  return true;
}

}  // namespace

// Only differences between two calls mean anything, as the clock's starting point is arbitrary.
double perf_now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void savestate_set_alloc_hook(SaveStateAllocHook hook) { g_alloc_hook = hook; }
bool savestate_load_left_partial() { return g_left_partial; }

bool savestate_validate(const uint8_t* data, uint64_t size, uint32_t bios, uint32_t entry, char* reason,
                        size_t reason_size) {
  // add_reason measures the existing text, so the buffer must be a valid empty string first.
  if (reason && reason_size > 0) reason[0] = '\0';
  char text[96];
  if (!data || size < SAVESTATE_HEADER_BYTES) {
    add_reason(reason, reason_size, "missing_or_truncated");
    return false;
  }
  if (size > SAVESTATE_MAX_BYTES) {
    add_reason(reason, reason_size, "too_large");
    return false;
  }
  const SaveStateHeader h = savestate_header_read(data);
  bool ok = true;
  // Records a mismatch and lets the checks go on, so one refusal can list several, such as a wrong
  // version and a wrong BIOS. `text` can be reused because add_reason copies it.
  auto fail = [&](const char* t) {
    add_reason(reason, reason_size, t);
    ok = false;
  };
  if (h.magic != SAVESTATE_MAGIC) {
    std::snprintf(text, sizeof text, "magic=%08X(want %08X)", h.magic, SAVESTATE_MAGIC);
    fail(text);
  }
  const bool ram8 = bus_ram_size() > (2u << 20);
  if (h.memory_profile != savestate_memory_profile(ram8)) {
    // If the profile is the one for the other RAM size, the reason names both sizes: with 8 MiB
    // configured it reads main_ram=2MiB(want 8MiB). Either way a profile mismatch ends the checks
    // here.
    if (h.memory_profile == savestate_memory_profile(!ram8)) {
      std::snprintf(text, sizeof text, "main_ram=%uMiB(want %uMiB)", ram8 ? 2u : 8u, ram8 ? 8u : 2u);
      fail(text);
    } else {
      fail("enhancement_memory_layout_or_execution_profile");
    }
    return false;
  }
  if (h.version < SAVESTATE_VERSION_OLDEST || h.version > SAVESTATE_VERSION) {
    std::snprintf(text, sizeof text, "version=%u(want %u..%u)", h.version, SAVESTATE_VERSION_OLDEST,
                  SAVESTATE_VERSION);
    fail(text);
  }
  if (h.bios != bios) {
    std::snprintf(text, sizeof text, "bios=%08X(want %08X)", h.bios, bios);
    fail(text);
  }
  if (h.entry != entry) {
    std::snprintf(text, sizeof text, "entry=%08X(want %08X)", h.entry, entry);
    fail(text);
  }
  if (h.codegen_hash != savestate_codegen_hash()) {
    std::snprintf(text, sizeof text, "codegen_hash=%08X(want %08X)", h.codegen_hash, savestate_codegen_hash());
    fail(text);
  }
  if (h.abi_tag != SAVESTATE_ABI_TAG) {
    std::snprintf(text, sizeof text, "abi_tag=%d(want %d)", static_cast<int>(h.abi_tag),
                  static_cast<int>(SAVESTATE_ABI_TAG));
    fail(text);
  }
  if (h.codegen_ver != SAVESTATE_CODEGEN_VER) {
    std::snprintf(text, sizeof text, "codegen_ver=%u(want %u)", h.codegen_ver, SAVESTATE_CODEGEN_VER);
    fail(text);
  }
  return ok;
}

bool savestate_load(const uint8_t* data, uint64_t size, uint32_t bios, uint32_t entry, CpuContext* ctx,
                    std::string* refusal) {
  g_left_partial = false;
  if (refusal) refusal->clear();
  const double start = perf_now_ms();
  const bool mod_ram_used = mod_ram_state_size() > 0;
  char reason[256];
  if (!savestate_validate(data, size, bios, entry, reason, sizeof reason)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
    return refuse(refusal, "%s", reason[0] ? reason : "unknown");
  }
  const SaveStateHeader h = savestate_header_read(data);
  // Bounds the count before it sizes the reserve and drives the decode loop.
  if (h.chunk_count < 1 || h.chunk_count > 256) return refuse(refusal, "chunk count %u outside 1..256", h.chunk_count);
  if (!ctx) return refuse(refusal, "no CPU context");
  std::vector<DecodedChunk> chunks;
  chunks.reserve(h.chunk_count);
  uint32_t seen = 0;
  LoadTimes times;
  if (!decode_chunks(data, size, h.chunk_count, chunks, &seen, times, refusal)) return false;
  // Tags 1 to 15 are required in every version. This and the two conditional tags below are tested
  // before the first apply, while a refusal still changes nothing.
  for (uint32_t tag = 1; tag <= 15; ++tag) {
    if (!(seen & (1u << tag))) return refuse(refusal, "tag %u is missing", tag);
  }
  if (mod_ram_used && !(seen & (1u << SS_MOD_RAM))) {
    return refuse(refusal, "tag %u (mod RAM) is missing while mods use that RAM", SS_MOD_RAM);
  }
  if (h.version == 9 && !(seen & (1u << SS_GAME_ENTRY))) {
    return refuse(refusal, "tag %u is missing from a version 9 state", SS_GAME_ENTRY);
  }

  // File order is also the writer's order for known tags, as the decode pass enforced it. Chunks
  // without a rule were decoded but are skipped here.
  for (const DecodedChunk& c : chunks) {
    const StateChunk* rule = state_chunk_for(c.tag);
    if (!rule) continue;
    const double t0 = perf_now_ms();
    const bool ok = rule->apply(ctx, c.data, c.length);
    const double spent = perf_now_ms() - t0;
    (c.tag == SS_RAM ? times.ram : c.tag == SS_VRAM ? times.vram : c.tag == SS_SPU_RAM ? times.spuram : times.other) +=
        spent;
    if (!ok) {
      // Earlier chunks are already in the machine and nothing here rolls them back, so the caller
      // needs a backup taken before the load.
      g_left_partial = true;
      return refuse(refusal, "the device of tag %u refused its state", c.tag);
    }
  }
  // Frees the inflated buffers, which are no longer needed once everything is applied.
  chunks.clear();
  // Comes after the whole pass because the chunks may have replaced RAM, and cached code from
  // before the load need not match it.
  code_caches_reset();
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
               "apply_other=%.1f total=%.1f ms (file=%zu)\n",
               times.inflate, times.ram, times.vram, times.spuram, times.other, perf_now_ms() - start,
               static_cast<size_t>(size));
  return true;
}

bool boot_state(const char* path, uint32_t bios, uint32_t entry, CpuContext* ctx, std::string* refusal) {
  if (refusal) refusal->clear();
  if (!path) {
    std::fprintf(stderr, "boot_state: reject — missing (null)\n");
    return refuse(refusal, "no path");
  }
  std::vector<uint8_t> bytes;
  const FileReadResult r = file_read_capped(path, SAVESTATE_MAX_BYTES, bytes);
  if (!r.ok && r.failure == FileReadFailure::TooLarge) {
    std::error_code ec;
    // Asked again only for the log line. The error_code form does not throw, and -1 is printed if
    // the size cannot be had.
    const auto n = std::filesystem::file_size(path, ec);
    std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", ec ? -1L : static_cast<long>(n), path);
    return refuse(refusal, "the file is larger than 64 MiB");
  }
  // Any failure other than too large or a read error is reported as a missing file, so only read
  // errors reach the strerror line below.
  if (!r.ok && r.failure != FileReadFailure::Read) {
    std::fprintf(stderr, "boot_state: reject — missing %s\n", path);
    return refuse(refusal, "the file is missing");
  }
  if (!r.ok) return refuse(refusal, "the file could not be read (%s)", std::strerror(r.error));
  // savestate_validate would refuse this as well, but only as missing_or_truncated; here the
  // message can give the actual size.
  if (bytes.size() < SAVESTATE_HEADER_BYTES) {
    std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", static_cast<long>(bytes.size()), path);
    return refuse(refusal, "the file is %ld bytes, too short for a state", static_cast<long>(bytes.size()));
  }
  // `bytes` outlives the call, as the raw chunks decoded inside it point into this vector.
  return savestate_load(bytes.data(), bytes.size(), bios, entry, ctx, refusal);
}
