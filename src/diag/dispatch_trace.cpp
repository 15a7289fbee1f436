// Dispatch misses, interpreter bails and the return-address tripwire: what the run report and the freeze
// watchdog read when the guest went somewhere no code covers. The watchdog reads them from its own thread
// without locks; every value is a statistic, so a torn read costs nothing but a stale number.
#include <cstring>

#include "base/trace_ring.h"
#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "diag/trace_rings.h"

namespace {

constexpr uint32_t kMissSlots = 1024;
constexpr uint32_t kBailSlots = 1024;
constexpr uint32_t kBailProbe = 16;

struct MissSlot {
  uint32_t phys;  // 0 = empty
  // A zero count is what marks a slot free, for recording and for lookup alike, so an address of 0
  // can be counted too.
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
// Set by the first bail and cleared only by the reset, so g_bail_first keeps that bail however
// full the table gets.
bool g_bail_latched = false;
BailFirst g_bail_first;

RaTripwire g_tripwire;

uint32_t frame_now() { return static_cast<uint32_t>(dbg_frame_counter); }

}  // namespace

// Keeps each miss twice: in the ring with its registers and frame, and as a count per physical
// address. Once 1024 different addresses fill the table, a new address goes into the ring alone.
void dispatch_miss_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  const uint64_t seq = g_miss.total();
  g_miss.push() = DispatchMissEntry{seq, addr, phys, ra, a0, a1, frame_now()};
  // Hashes by word number: 0x1004 >> 2 is 1025, which masks to slot 1. Address 0x0004 lands there
  // too, so whichever comes second moves on to the next free slot.
  const uint32_t home = (phys >> 2) & (kMissSlots - 1);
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

DispatchMissEntry dispatch_miss_entry(uint32_t n) { return g_miss.slot(n); }
uint64_t dispatch_miss_total() { return g_miss.total(); }
uint32_t dispatch_miss_unique() { return g_miss_unique; }

uint64_t dispatch_miss_count(uint32_t phys) {
  const uint32_t home = (phys >> 2) & (kMissSlots - 1);
  for (uint32_t k = 0; k < kMissSlots; ++k) {
    const MissSlot& s = g_miss_slots[(home + k) & (kMissSlots - 1)];
    // An empty slot ends the search, because slots are never freed singly. Removing one entry
    // would hide those probed past it.
    if (s.count == 0) return 0;
    if (s.phys == phys) return s.count;
  }
  return 0;
}

void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
  if (!g_bail_latched) {
    g_bail_latched = true;
    g_bail_first = BailFirst{site_ra, wild_pc, site_sp, guest_sp, frame_now(), irq_in_exception() ? 1u : 0u};
  }
  // Multiplication binds before the xor: site_ra 4 and wild_pc 8 give 1732 ^ 4536 = 6012, masked
  // to slot 892.
  const uint32_t home = (site_ra * 433u ^ wild_pc * 567u) & (kBailSlots - 1);
  for (uint32_t k = 0; k < kBailProbe; ++k) {
    BailSlot& s = g_bails[(home + k) & (kBailSlots - 1)];
    if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
      ++s.count;
      return;
    }
    if (!s.used) {
      // The stack pointers and the frame are those of the pair's first bail; repeats only raise
      // the count.
      s = BailSlot{site_ra, wild_pc, site_sp, guest_sp, 1, frame_now(), 1};
      ++g_bail_unique;
      return;
    }
  }
  // All 16 probed slots belong to other pairs, so the bail is added to the home slot. The counts
  // still sum to the number of bails, but a single count may include other pairs.
  ++g_bails[home].count;
}

void bail_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
              uint32_t* unique) {
  const BailSlot* best = nullptr;
  for (const BailSlot& s : g_bails) {
    // The strict comparison lets the lowest slot win a tie. With no bails, best stays null and the
    // outputs become zeros.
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
  // Fires only on the change of ra (gpr 31) to 1 from some other value, and only for the first
  // such change since the reset.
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
  g_bail_latched = false;
  g_bail_first = BailFirst{};
  g_tripwire = RaTripwire{};
}
