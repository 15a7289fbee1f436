// Dispatch misses, interpreter bails and the return-address tripwire: what the run report and the freeze
// watchdog read when the guest went somewhere no code covers. The watchdog reads them from its own thread
// without locks; every value is a statistic, so a torn read costs nothing but a stale number.
#include <cstring>

#include "base/trace_ring.h"
#include "core/bioscall_table.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/trace_rings.h"

namespace {

// Gathers evidence of where guest dispatch went astray, together with counts of BIOS calls. Misses
// and BIOS calls each go two ways: the full record into a ring, and a count per distinct key into
// a hash table with linear probing. Bails have a table only, plus a latched copy of the first one.
// Entries are not removed singly, only by clearing or rebuilding a whole table, and the lookups
// rely on this when they stop at the first empty slot.
constexpr uint32_t kMissSlots = 1024;
constexpr uint32_t kBailSlots = 1024;
constexpr uint32_t kBailProbe = 16;

// A slot is taken when its count is nonzero; phys does not decide it, so address 0 can be counted
// too.
struct MissSlot {
  uint32_t phys;  // 0 = empty
  uint64_t count;
};

struct BailSlot {
  uint32_t site_ra, wild_pc, site_sp, guest_sp;
  uint64_t count;
  uint32_t frame;
  uint8_t used;
};

TraceRing<DispatchMissEntry, DISPATCH_MISS_RING> g_miss;
MissSlot g_miss_slots[kMissSlots];
uint32_t g_miss_unique = 0;

BailSlot g_bails[kBailSlots];
uint32_t g_bail_unique = 0;
bool g_bail_latched = false;
BailFirst g_bail_first;

RaTripwire g_tripwire;

constexpr uint32_t kBiosCallSlots = BIOSCALL_SLOTS;
struct BiosCallSlot {
  uint32_t table, index;
  uint64_t count;  // 0 = empty
};
TraceRing<BiosCallEntry, BIOSCALL_RING> g_bioscalls;
BiosCallSlot g_bioscall_slots[kBiosCallSlots];
uint32_t g_bioscall_unique = 0;

// The mask needs a slot count that is a power of two. As 433 is odd, indexes of one table below
// the slot count then all get different homes.
uint32_t bioscall_home(uint32_t table, uint32_t index) { return ((table >> 2) ^ (index * 433u)) & (kBiosCallSlots - 1); }

uint32_t frame_now() { return static_cast<uint32_t>(dbg_frame_counter); }

void miss_count(uint32_t phys) {
  // Drops the two low address bits, so neighbouring words get neighbouring slots. 0x1000 and
  // 0x2000 both have home 0; whichever comes second moves on to slot 1 if that is free.
  const uint32_t home = (phys >> 2) & (kMissSlots - 1);
  // Once all slots are taken by other addresses, a new address falls out of the loop uncounted,
  // though dispatch_miss_record has already put it in the ring.
  for (uint32_t k = 0; k < kMissSlots; ++k) {
    MissSlot& s = g_miss_slots[(home + k) & (kMissSlots - 1)];
    if (s.count != 0 && s.phys == phys) {
      ++s.count;
      return;
    }
    if (s.count == 0) {
      s.phys = phys;
      s.count = 1;
      ++g_miss_unique;
      return;
    }
  }
}

}  // namespace

void dispatch_miss_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  const uint64_t seq = g_miss.total();
  g_miss.push() = DispatchMissEntry{seq, addr, phys, ra, a0, a1, frame_now()};
  miss_count(phys);
}

// Both arrays must have room for all 1024 slots. Empty slots are copied too, with a count of 0.
void dispatch_miss_table_copy(uint32_t* phys, uint64_t* counts) {
  for (uint32_t i = 0; i < kMissSlots; ++i) {
    phys[i] = g_miss_slots[i].phys;
    counts[i] = g_miss_slots[i].count;
  }
}

// Counts again from the ring alone, so misses the ring no longer holds vanish from the table.
void dispatch_miss_table_rebuild() {
  std::memset(g_miss_slots, 0, sizeof g_miss_slots);
  g_miss_unique = 0;
  for (uint64_t seq = g_miss.oldest(); seq < g_miss.total(); ++seq) miss_count(g_miss.at(seq)->phys);
}

DispatchMissEntry dispatch_miss_entry(uint32_t n) { return g_miss.slot(n); }
uint64_t dispatch_miss_total() { return g_miss.total(); }
uint32_t dispatch_miss_unique() { return g_miss_unique; }

void bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                     uint32_t a3, uint32_t ra) {
  const uint64_t seq = g_bioscalls.total();
  g_bioscalls.push() = BiosCallEntry{seq,     table, index, func, a0, a1, a2, a3, ra, current_function, frame_now(),
                                     static_cast<uint8_t>(irq_in_exception() ? 1 : 0)};
  // Same scheme as miss_count, with table and index together as the key.
  const uint32_t home = bioscall_home(table, index);
  for (uint32_t k = 0; k < kBiosCallSlots; ++k) {
    BiosCallSlot& s = g_bioscall_slots[(home + k) & (kBiosCallSlots - 1)];
    if (s.count != 0 && s.table == table && s.index == index) {
      ++s.count;
      return;
    }
    if (s.count == 0) {
      s = BiosCallSlot{table, index, 1};
      ++g_bioscall_unique;
      return;
    }
  }
}

uint64_t bioscall_total() { return g_bioscalls.total(); }
BiosCallEntry bioscall_entry(uint32_t n) { return g_bioscalls.slot(n); }
uint32_t bioscall_unique() { return g_bioscall_unique; }

uint64_t bioscall_count(uint32_t table, uint32_t index) {
  const uint32_t home = bioscall_home(table, index);
  for (uint32_t k = 0; k < kBiosCallSlots; ++k) {
    const BiosCallSlot& s = g_bioscall_slots[(home + k) & (kBiosCallSlots - 1)];
    // An insertion would have used this empty slot, so the pair cannot lie further along.
    if (s.count == 0) return 0;
    if (s.table == table && s.index == index) return s.count;
  }
  return 0;
}

// Lets a caller walk the table by slot number. A returned count of 0 marks an empty slot; n wraps
// round, and both pointers must be valid.
uint64_t bioscall_slot(uint32_t n, uint32_t* table, uint32_t* index) {
  const BiosCallSlot& s = g_bioscall_slots[n & (kBiosCallSlots - 1)];
  *table = s.table;
  *index = s.index;
  return s.count;
}

uint64_t dispatch_miss_count(uint32_t phys) {
  const uint32_t home = (phys >> 2) & (kMissSlots - 1);
  for (uint32_t k = 0; k < kMissSlots; ++k) {
    const MissSlot& s = g_miss_slots[(home + k) & (kMissSlots - 1)];
    if (s.count == 0) return 0;
    if (s.phys == phys) return s.count;
  }
  return 0;
}

void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
  if (!g_bail_latched) {
    g_bail_latched = true;
    // Kept apart from the table so that the first bail since a reset stays known however many
    // follow.
    g_bail_first = BailFirst{site_ra, wild_pc, site_sp, guest_sp, frame_now(), irq_in_exception() ? 1u : 0u};
  }
  const uint32_t home = (site_ra * 433u ^ wild_pc * 567u) & (kBailSlots - 1);
  // Looks at no more than 16 slots, which bounds the cost of a bail when the table is crowded.
  for (uint32_t k = 0; k < kBailProbe; ++k) {
    BailSlot& s = g_bails[(home + k) & (kBailSlots - 1)];
    if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
      ++s.count;
      return;
    }
    if (!s.used) {
      // The stack pointers and the frame are those of the pair's first bail; later ones only raise
      // the count.
      s = BailSlot{site_ra, wild_pc, site_sp, guest_sp, 1, frame_now(), 1};
      ++g_bail_unique;
      return;
    }
  }
  // All 16 slots belong to other pairs, so the bail is added to the home slot's count. The sum of
  // all counts stays complete, but that entry's count then includes foreign bails and
  // g_bail_unique does not grow.
  ++g_bails[home].count;
}

void bail_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
              uint32_t* unique) {
  const BailSlot* best = nullptr;
  for (const BailSlot& s : g_bails) {
    // On equal counts the lower slot wins. With no bail recorded, every output is 0.
    if (s.used && (best == nullptr || s.count > best->count)) best = &s;
  }
  if (site_ra) *site_ra = best ? best->site_ra : 0;
  if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
  if (site_sp) *site_sp = best ? best->site_sp : 0;
  if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
  if (count) *count = best ? best->count : 0;
  if (unique) *unique = g_bail_unique;
}

BailFirst bail_first() { return g_bail_first; }

void ra_tripwire_note(CpuContext* context, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  // Fires only on the change of the return address register to 1 from some other value, and only
  // once until dispatch_trace_reset.
  if (g_tripwire.latched || context == nullptr || prev_ra == 1 || context->gpr[31] != 1) return;
  g_tripwire = RaTripwire{1, site, pc, prev_ra, frame_now(), irq_in_exception() ? 1u : 0u, context->gpr[29]};
}

RaTripwire ra_tripwire() { return g_tripwire; }

void dispatch_trace_reset() {
  g_miss.clear();
  std::memset(g_miss_slots, 0, sizeof g_miss_slots);
  g_miss_unique = 0;
  std::memset(g_bails, 0, sizeof g_bails);
  g_bail_unique = 0;
  // Releases the latch, so the next bail becomes the first one again.
  g_bail_latched = false;
  g_bail_first = BailFirst{};
  g_tripwire = RaTripwire{};
  g_bioscalls.reset();
  std::memset(g_bioscall_slots, 0, sizeof g_bioscall_slots);
  g_bioscall_unique = 0;
}
