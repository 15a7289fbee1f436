/*
 * Decides whether a kernel function may run as compiled code by comparing its RAM bytes with the
 * ROM copy they came from. The first check configures the window from the active BIOS image. After
 * that, each check finds its span by key and reuses a cached verdict, or compares the bytes
 * outside the patch ranges and caches the result. Stores and bulk invalidations drop verdicts, so
 * the next check compares again. Tables must be set before the first check, since setting them
 * returns the state to unconfigured.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_active.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "platform/env_switch.h"

namespace {

// A larger table switches the blessing off in configure(), which keeps every index into g_cache in
// bounds.
constexpr uint32_t kMaxSpans = 4096;

int32_t g_state = -1;  // -1 not configured, 0 off, 1 on
uint32_t g_ram_lo = 0;
uint32_t g_size = 0;
uint32_t g_rom_off = 0;
const KernelSpan* g_spans = nullptr;
uint32_t g_span_count = 0;
const PatchRange* g_patches = nullptr;
uint32_t g_patch_count = 0;
uint32_t g_active_patches = 0;
// Verdict for the span at the same index: 0 not verified, 1 equal to ROM, 2 different.
uint8_t g_cache[kMaxSpans];
uint64_t g_hits = 0, g_verifies = 0, g_invalidations = 0, g_patch_skips = 0, g_mismatches = 0;

// Runs its body only while g_state is -1, so a changed switch or BIOS image takes effect only
// after new tables or a reset.
void configure() {
  if (g_state >= 0) return;
  if (!env_on_unless_zero("PSX_KERNEL_BLESS") || g_span_count > kMaxSpans) {
    g_state = 0;
    return;
  }
  const ActiveBiosImage& img = bios_active_image();
  g_ram_lo = img.kbless_ram_lo;
  g_size = img.kbless_ram_hi - img.kbless_ram_lo;
  g_rom_off = img.kbless_rom_off;
  g_active_patches = env_on_unless_zero("PSX_KERNEL_PATCH_RANGES") ? g_patch_count : 0;
  // With hi below lo the unsigned size above has wrapped, so the state must go to 0 before
  // anything uses it.
  if (img.kbless_ram_hi <= img.kbless_ram_lo) {
    g_state = 0;
    return;
  }
  // Summed in 64 bits, because a 32-bit sum could wrap and pass the test.
  if (static_cast<uint64_t>(g_rom_off) + g_size > BUS_ROM_SIZE) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", g_rom_off,
                 g_size, BUS_ROM_SIZE);
    std::exit(1);
  }
  g_state = 1;
}

inline bool overlaps_window(uint32_t address, uint32_t length) {
  if (length == 0) return false;
  // The 64-bit end keeps a range near the top of the address space from wrapping. For a window
  // starting at 0x1000, address 0xFFE with length 4 ends at 0x1002 and overlaps.
  const uint64_t end = static_cast<uint64_t>(address) + length;
  return address < static_cast<uint64_t>(g_ram_lo) + g_size && end > g_ram_lo;
}

void drop_all() {
  const uint32_t n = g_span_count < kMaxSpans ? g_span_count : kMaxSpans;
  for (uint32_t i = 0; i < n; ++i) {
    if (g_cache[i] != 0) {
      g_cache[i] = 0;
      ++g_invalidations;
    }
  }
}

// RAM [start, end) against the ROM copy; the kernel's RAM and ROM addresses are both bounded above.
bool equal_to_rom(uint32_t start, uint32_t end) {
  // An empty range counts as equal, which lets a span end exactly where a patch ends.
  if (start >= end) return true;
  const uint32_t ram_size = bus_ram_size();
  if (end > ram_size || start < g_ram_lo) return false;
  const uint64_t rom = static_cast<uint64_t>(start) - g_ram_lo + g_rom_off;
  if (rom + (end - start) > BUS_ROM_SIZE) return false;
  return std::memcmp(bus_ram_base() + start, bus_rom_base() + rom, end - start) == 0;
}

}  // namespace

void kernel_bless_set_tables(const KernelSpan* spans, uint32_t span_count, const PatchRange* patches,
                             uint32_t patch_count) {
  g_spans = spans;
  g_span_count = spans ? span_count : 0;
  g_patches = patches;
  g_patch_count = patches ? patch_count : 0;
  g_state = -1;
  // Verdicts belong to table positions, so they mean nothing for a new table.
  std::memset(g_cache, 0, sizeof g_cache);
  code_store_plain_clear_low();  // the window is not known again until the next check configures it
}

bool kernel_bless_window_covers_page(uint32_t page) {
  if (g_state < 0) return true;  // not configured yet: the window may come to lie anywhere
  return g_state == 1 && overlaps_window(page << 12, 4096);
}

bool kernel_bless_check(uint32_t o) {
  configure();
  if (g_state != 1 || o < g_ram_lo || o - g_ram_lo >= g_size) return false;
  uint32_t lo = 0, hi = g_span_count;
  // Lower-bound search, which needs the table sorted by key. It ends at the first key not below o,
  // so the equality test afterwards decides whether o is a key at all.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (g_spans[mid].key < o) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= g_span_count || g_spans[lo].key != o) return false;
  uint8_t& c = g_cache[lo];
  if (c == 1) {
    ++g_hits;
    return true;
  }
  if (c == 2) return false;
  ++g_verifies;
  const uint32_t start = g_spans[lo].start, end = g_spans[lo].end;
  uint32_t cursor = start;
  bool same = true;
  // Compares only the gaps between patches, which must be in ascending order for the break to be
  // right. For span [0x100, 0x200) with patches [0x120, 0x140) and [0x1F0, 0x210), it compares
  // [0x100, 0x120) and [0x140, 0x1F0), then the cursor stops at 0x200 and the final compare is
  // empty.
  for (uint32_t i = 0; i < g_active_patches && same; ++i) {
    const PatchRange& r = g_patches[i];
    if (r.end <= cursor) continue;
    if (r.start >= end) break;
    if (r.start > cursor) same = equal_to_rom(cursor, r.start);
    ++g_patch_skips;
    cursor = r.end < end ? r.end : end;
  }
  if (same) same = equal_to_rom(cursor, end);
  if (!same) {
    // The failure is cached too, so a changed function is not compared on every dispatch. A later
    // store into the span clears it.
    c = 2;
    ++g_mismatches;
    return false;
  }
  c = 1;
  ++g_hits;
  return true;
}

void kernel_bless_invalidate(uint32_t address, uint32_t length) {
  // Drops every verdict, not just those of the spans touched.
  if (g_state == 1 && overlaps_window(address, length)) drop_all();
}

void kernel_bless_note_store(uint32_t b) {
  if (g_state != 1 || b < g_ram_lo || b - g_ram_lo >= g_size) return;
  const uint32_t n = g_span_count < kMaxSpans ? g_span_count : kMaxSpans;
  // Does not stop at the first match, because several keys may share or overlap a range.
  for (uint32_t i = 0; i < n; ++i) {
    if (b >= g_spans[i].start && b < g_spans[i].end && g_cache[i] != 0) {
      g_cache[i] = 0;
      ++g_invalidations;
    }
  }
}

void kernel_bless_stats(KernelBlessStats* out) {
  if (out == nullptr) return;
  *out = KernelBlessStats{};
  out->entries = g_span_count;
  const uint32_t n = g_span_count < kMaxSpans ? g_span_count : kMaxSpans;
  for (uint32_t i = 0; i < n; ++i) {
    if (g_cache[i] == 1) ++out->clean;
    if (g_cache[i] == 2) ++out->mismatch;
  }
  // The counters run on across resets and table changes; only the verdict counts above reflect the
  // present cache.
  out->native_hits = g_hits;
  out->verifies = g_verifies;
  out->invalidations = g_invalidations;
  out->patch_ranges = g_active_patches;
  out->patch_skips = g_patch_skips;
}

bool kernel_patch_end_match(uint32_t value) {
  configure();
  for (uint32_t i = 0; i < g_active_patches; ++i) {
    if (g_patches[i].end == value) return true;
  }
  return false;
}

// Keeps the tables, so the next check configures again from them.
void kernel_bless_reset() {
  g_state = -1;
  g_ram_lo = g_size = g_rom_off = 0;
  g_active_patches = 0;
  std::memset(g_cache, 0, sizeof g_cache);
  code_store_plain_clear_low();
}

// Leaves the window and state alone; each span is simply compared again at its next check.
void kernel_bless_cache_clear() { std::memset(g_cache, 0, sizeof g_cache); }
