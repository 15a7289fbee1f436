/*
 * Hands out extra guest memory from two fixed arenas, one reached at 0x9F000000 and one at
 * 0x80800000, and resolves guest addresses into them. Allocation only moves a used mark upwards,
 * and accesses at or beyond that mark are refused. During a render pass, writes first save the
 * touched pages in a journal, which mod_ram_journal_rollback copies back. Saved states carry only
 * the used parts and load only into arenas with the same used sizes.
 */
#include "core/mod_ram.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/bus.h"
#include "base/fnv1a.h"
#include "core/render_pass_guard.h"
#include "base/state_fields.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kExpPages = MOD_RAM_EXP_CAPACITY / kPage;                   // 256
constexpr uint32_t kTotalPages = kExpPages + MOD_RAM_HIGH_CAPACITY / kPage;   // 2304
constexpr uint32_t kBlobVersion = 1;
constexpr uint32_t kBlobHeader = 16;

// One page as it was before the pass first wrote it. The pointer stays good because the arenas
// never move.
struct JournalEntry {
  uint8_t* page;
  uint32_t index;
  uint8_t saved[kPage];
};

struct ModRam {
  uint8_t exp_arena[MOD_RAM_EXP_CAPACITY];
  uint8_t high_arena[MOD_RAM_HIGH_CAPACITY];
  uint32_t exp_used;
  uint32_t high_used;
  std::vector<JournalEntry> journal;
  // One bit per page, expansion pages first and high pages from kExpPages on. A set bit means the
  // journal already holds that page.
  uint8_t journaled[kTotalPages / 8];
  uint64_t journaled_total;
};

ModRam& arenas() {
  // 9 MiB: heap, made once, never freed (guest memory lives for the whole run).
  static ModRam* m = new ModRam();
  return *m;
}

// Returns the offset, or UINT32_MAX with `used` unchanged. Alignment must be a power of two up to
// 4096; 0 passes the test too and, like 1, means no rounding. With 5 bytes used and an alignment
// of 16, the block starts at (5 + 15) / 16 * 16 = 16.
uint32_t alloc(uint8_t* arena, uint32_t capacity, uint32_t& used, uint32_t length, uint32_t alignment) {
  if (length == 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0) return UINT32_MAX;
  uint64_t offset = used;
  if (alignment > 1) offset = (offset + alignment - 1) / alignment * alignment;
  // Subtracting only after the first test keeps a huge length from wrapping round.
  if (offset > capacity || capacity - offset < length) return UINT32_MAX;
  std::memset(arena + offset, 0, length);
  used = static_cast<uint32_t>(offset + length);
  return static_cast<uint32_t>(offset);
}

bool high_holds(uint32_t offset, uint32_t width) {
  const ModRam& m = arenas();
  return m.high_used <= MOD_RAM_HIGH_CAPACITY && offset < m.high_used && width <= m.high_used - offset;
}

// Journals one page unless it already has an entry; false when the journal cannot grow.
bool journal_page(uint32_t index) {
  ModRam& m = arenas();
  if (m.journaled[index / 8] & (1u << (index % 8))) return true;
  uint8_t* page = index < kExpPages ? m.exp_arena + index * kPage : m.high_arena + (index - kExpPages) * kPage;
  try {
    if (m.journal.capacity() == 0) m.journal.reserve(64);
    m.journal.push_back(JournalEntry{page, index, {}});
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(m.journal.back().saved, page, kPage);
  // Marked only once the copy exists, so a failed allocation leaves the page unjournaled and a
  // later try can save it.
  m.journaled[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  ++m.journaled_total;
  return true;
}

bool journal_range(bool high, uint32_t offset, uint32_t length) {
  if (length == 0) return true;
  const uint32_t base = high ? kExpPages : 0;
  // A range can straddle pages: 4 bytes at offset 4094 journal pages 0 and 1.
  for (uint32_t p = offset / kPage; p <= (offset + length - 1) / kPage; ++p) {
    if (!journal_page(base + p)) return false;
  }
  return true;
}

template <class F> void blob_fields(F& f, uint32_t& version, uint32_t& capacity, uint32_t& exp_used,
                                    uint32_t& high_used) {
  f.u32(version);
  f.u32(capacity);
  f.u32(exp_used);
  f.u32(high_used);
}

}  // namespace

uint32_t mod_ram_alloc_exp(uint32_t length, uint32_t alignment) {
  ModRam& m = arenas();
  uint32_t off = alloc(m.exp_arena, MOD_RAM_EXP_CAPACITY, m.exp_used, length, alignment);
  // 0 can stand for failure because a successful address always carries the arena's base.
  return off == UINT32_MAX ? 0 : (0x9F000000u | off);
}

uint32_t mod_ram_alloc_high(uint32_t length, uint32_t alignment) {
  ModRam& m = arenas();
  uint32_t off = alloc(m.high_arena, MOD_RAM_HIGH_CAPACITY, m.high_used, length, alignment);
  return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

uint32_t mod_ram_exp_used() { return arenas().exp_used; }
uint32_t mod_ram_high_used() { return arenas().high_used; }

bool mod_ram_high_contains(uint32_t address, uint32_t length) {
  // Ignores the three segment bits and asks for physical 0x800000 to 0xFFFFFF, so 0x80801000
  // passes and gives arena offset 0x1000.
  if (length == 0 || ((address >> 23) & 0x3F) != 1) return false;
  return high_holds((address & 0xFFFFFFu) - 0x800000u, length);
}

uint8_t* mod_ram_exp_span(uint32_t offset, uint32_t width) {
  ModRam& m = arenas();
  if (offset >= m.exp_used || width > m.exp_used - offset) return nullptr;
  return m.exp_arena + offset;
}

uint8_t* mod_ram_high_span(uint32_t offset, uint32_t width) {
  return high_holds(offset, width) ? arenas().high_arena + offset : nullptr;
}

// An address inside the allocated high arena keeps its offset of 0x800000 or more; any other folds
// into RAM. With a RAM mask of 0x1FFFFF, 0x80801006 gives 0x801004 when that word is allocated and
// 0x1004 when it is not.
uint32_t bus_word_offset(uint32_t address) {
  if (((address >> 23) & 0x3F) == 1 && high_holds((address & 0xFFFFFCu) - 0x800000u, 4)) {
    return address & 0xFFFFFCu;
  }
  return address & bus_ram_mask() & 0x7FFFFCu;
}

uint32_t bus_dma_word_offset(uint32_t address) {
  if ((address & 0xFF800000u) != 0) {
    // Only the low 24 bits count here, unlike in bus_word_offset: 0x01801000 can reach the high
    // arena by DMA but not through that function.
    const uint32_t w = address & 0xFFFFFCu;
    if (w >= 0x800000u && high_holds(w - 0x800000u, 4)) return w;
  }
  return address & bus_ram_mask() & 0x7FFFFCu;
}

uint32_t mod_ram_state_size() {
  const ModRam& m = arenas();
  if (m.exp_used == 0 && m.high_used == 0) return 0;
  return m.exp_used + m.high_used + kBlobHeader;
}

uint32_t mod_ram_layout_tag() {
  const ModRam& m = arenas();
  if (m.exp_used == 0 && m.high_used == 0) return 0;
  // The multiplication makes the two sizes count differently, so swapping them does not simply
  // give the same tag.
  return m.high_used ^ (m.exp_used * FNV1A32_PRIME) ^ 0x4D4F4402u;
}

void mod_ram_state_save(uint8_t* out) {
  ModRam& m = arenas();
  if (!out || (m.exp_used == 0 && m.high_used == 0)) return;
  uint32_t version = kBlobVersion, capacity = MOD_RAM_HIGH_CAPACITY, eu = m.exp_used, hu = m.high_used;
  StateWriter w(out, mod_ram_state_size());
  blob_fields(w, version, capacity, eu, hu);
  w.bytes(m.exp_arena, eu);
  w.bytes(m.high_arena, hu);
}

bool mod_ram_state_valid(const uint8_t* blob, size_t size) {
  // With nothing allocated the expected size is 0, which is below the header size, so every blob
  // is refused.
  if (!blob || size < kBlobHeader || size != mod_ram_state_size()) return false;
  uint32_t version = 0, capacity = 0, eu = 0, hu = 0;
  StateReader r(blob, kBlobHeader);
  blob_fields(r, version, capacity, eu, hu);
  const ModRam& m = arenas();
  return r.ok() && version == kBlobVersion && capacity == MOD_RAM_HIGH_CAPACITY && eu == m.exp_used &&
         hu == m.high_used;
}

bool mod_ram_state_load(const uint8_t* blob, size_t size) {
  if (!mod_ram_state_valid(blob, size)) return false;
  ModRam& m = arenas();
  if (render_pass_active) {
    // Both arenas are journaled before either is overwritten: a failure here leaves their contents
    // untouched, and a rollback can undo the load.
    if (!journal_range(false, 0, m.exp_used) || !journal_range(true, 0, m.high_used)) return false;
  }
  std::memcpy(m.exp_arena, blob + kBlobHeader, m.exp_used);
  std::memcpy(m.high_arena, blob + kBlobHeader + m.exp_used, m.high_used);
  return true;
}

uint64_t mod_ram_hash() {
  const ModRam& m = arenas();
  uint64_t h = fnv1a64(m.exp_arena, m.exp_used, FNV1A64_STATE_BASIS);
  return fnv1a64(m.high_arena, m.high_used, h);
}

void mod_ram_journal_rollback() {
  ModRam& m = arenas();
  for (size_t i = m.journal.size(); i-- > 0;) {
    JournalEntry& e = m.journal[i];
    std::memcpy(e.page, e.saved, kPage);
    // Frees the page to be journaled again by the next pass.
    m.journaled[e.index / 8] &= static_cast<uint8_t>(~(1u << (e.index % 8)));
  }
  m.journal.clear();
}

bool mod_ram_pass_store(bool high_arena, uint32_t offset, uint32_t value, uint32_t width) {
  uint8_t* p = high_arena ? mod_ram_high_span(offset, width) : mod_ram_exp_span(offset, width);
  // The old bytes must be in the journal before the loop below changes them. A store that cannot
  // be journaled is not made.
  if (!p || !journal_range(high_arena, offset, width)) return false;
  for (uint32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

void mod_ram_reset() {
  ModRam& m = arenas();
  // Bytes past the used parts are never written (allocation zeroes what it hands out), so only those clear.
  std::memset(m.exp_arena, 0, m.exp_used);
  std::memset(m.high_arena, 0, m.high_used);
  m.exp_used = 0;
  m.high_used = 0;
  // The journal is dropped, not rolled back: its old bytes must not return to cleared arenas.
  m.journal.clear();
  std::memset(m.journaled, 0, sizeof m.journaled);
}
