/*
 * Looks for the same physical address under another segment when a caller's test rejects the
 * address given, and keeps statistics of such misses. Each miss goes into a ring of recent
 * records, and misses with a nonzero pc are also counted per distinct pc, home and kind in a fixed
 * hash table.
 */
#include "core/segment_alias.h"

#include <algorithm>
#include <iterator>

#include "base/trace_ring.h"

namespace {

// A count of 0 marks a free slot.
struct UniqueSlot {
  uint32_t pc, home, kind;
  uint64_t count;
};

TraceRing<SegmentMissRecord, SEGMENT_MISS_RING> g_ring;
UniqueSlot g_slots[SEGMENT_MISS_SLOTS];
uint32_t g_unique = 0;

// Linear probing, two slots per step. Entries are never removed singly, so reaching a free slot
// proves the triple is not stored further on. If no probed slot matches or is free, the miss goes
// uncounted here but is still in the ring.
void count_unique(uint32_t pc, uint32_t home, uint32_t kind) {
  // Drops the two low bits, which are zero for aligned instruction addresses and would leave slots
  // unused as starting points.
  uint32_t i = (pc >> 2) % SEGMENT_MISS_SLOTS;
  for (uint32_t step = 0; step < SEGMENT_MISS_SLOTS / 2; ++step) {
    for (uint32_t k = 0; k < 2; ++k) {
      UniqueSlot& s = g_slots[(i + k) % SEGMENT_MISS_SLOTS];
      if (s.count != 0 && s.pc == pc && s.home == home && s.kind == kind) {
        ++s.count;
        return;
      }
      if (s.count == 0) {
        s = UniqueSlot{pc, home, kind, 1};
        ++g_unique;
        return;
      }
    }
    i = (i + 2) % SEGMENT_MISS_SLOTS;
  }
}

}  // namespace

void segment_miss_note(uint32_t pc, uint32_t home, uint32_t r31, uint32_t r29, uint32_t frame, uint32_t kind) {
  // Read before the push, so the record carries the total as it stood without it.
  const uint64_t seq = g_ring.total();
  g_ring.push() = SegmentMissRecord{seq, pc, home, r31, r29, frame, kind};
  if (pc != 0) count_unique(pc, home, kind);
}

void segment_miss_note_plain(uint32_t pc, uint32_t home, uint32_t r31, uint32_t r29, uint32_t frame) {
  segment_miss_note(pc, home, r31, r29, frame, 0);
}

// Returns 0 both when the address is itself accepted and when no alias is. For 0xA0001000 it tries
// 0x00001000, then 0x80001000, and skips 0xA0001000 as already rejected.
uint32_t segment_alias_find(uint32_t address, SegmentEntryTest accepts) {
  if (accepts == nullptr || accepts(address)) return 0;
  const uint32_t p = address & 0x1FFFFFFFu;
  if (address >= 0x80000000u && accepts(p)) return p;
  const uint32_t k0 = p + 0x80000000u, k1 = p + 0xA0000000u;
  if (k0 != address && accepts(k0)) return k0;
  if (k1 != address && accepts(k1)) return k1;
  return 0;
}

uint32_t segment_alias_note(uint32_t address, SegmentEntryTest accepts, uint32_t r31, uint32_t r29,
                            uint32_t frame) {
  const uint32_t alias = segment_alias_find(address, accepts);
  // Only a found alias is recorded; a failed search leaves no trace.
  if (alias != 0) segment_miss_note(address, alias, r31, r29, frame, 0);
  return alias;
}

void segment_miss_reset() {
  g_ring.clear();
  std::fill(std::begin(g_slots), std::end(g_slots), UniqueSlot{});
  g_unique = 0;
}

uint64_t segment_miss_total() { return g_ring.total(); }
uint32_t segment_miss_unique() { return g_unique; }
const SegmentMissRecord& segment_miss_entry(uint64_t n) { return g_ring.slot(n); }
const char* segment_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// Highest count first, ties by lower pc. Any output array may be null; the others need room for
// min(n, slots in use) entries, and the return value says how many were written.
uint32_t segment_miss_top(uint32_t n, uint32_t* pc, uint32_t* home, uint64_t* count, uint32_t* kind) {
  const UniqueSlot* order[SEGMENT_MISS_SLOTS];
  uint32_t used = 0;
  for (const UniqueSlot& s : g_slots) {
    if (s.count != 0) order[used++] = &s;
  }
  const uint32_t take = std::min(n, used);
  // Only the first `take` pointers need ordering, and the slots themselves stay where probing
  // expects them.
  std::partial_sort(order, order + take, order + used, [](const UniqueSlot* a, const UniqueSlot* b) {
    return a->count != b->count ? a->count > b->count : a->pc < b->pc;
  });
  for (uint32_t i = 0; i < take; ++i) {
    if (pc) pc[i] = order[i]->pc;
    if (home) home[i] = order[i]->home;
    if (count) count[i] = order[i]->count;
    if (kind) kind[i] = order[i]->kind;
  }
  return take;
}
