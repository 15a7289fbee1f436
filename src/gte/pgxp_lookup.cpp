// What the renderers ask of precision tracking: the precise position of a vertex word by its guest address and
// value (from the dataflow shadow, else the geometry grid, accepted only when plausible for the integer
// position), with the statistics and diagnostic rings the debug port reads.
#include <cmath>
#include <cstring>

#include "base/trace_ring.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"

uint64_t pgxp_stats[PGXP_STAT_COUNT];

namespace {

constexpr uint32_t kMissCapacity = 8192, kTriCapacity = 0x10000, kStoreCapacity = 0x40000;

// Both rings take a record's sequence from total() before its push, so the number stored is how
// many records came earlier.
TraceRing<PgxpMissRecord, kMissCapacity> g_miss;
TraceRing<PgxpTriangleRecord, kTriCapacity> g_tri;
// Records only once PGXP has been switched on (its slots are mapped then).
TraceRing<PgxpStoreRecord, kStoreCapacity> g_store;
// Gates the store ring: until pgxp_store_ring_allocate finds its slots mapped, pushes are dropped
// and the view reports an empty ring with a null base.
bool g_store_on = false;
// Borrowed pointers, read afresh at each push, so what they point at must outlive the binding.
// While unbound, records carry 0 for both.
const uint32_t* g_ring_pc = nullptr;
const uint64_t* g_ring_frame = nullptr;

void miss(uint32_t address, uint32_t requested, uint32_t recorded, uint16_t flags, bool live, uint8_t reason) {
  const uint64_t seq = g_miss.total();
  g_miss.push() = PgxpMissRecord{seq, address, requested, recorded, static_cast<uint8_t>(flags), live, reason, 0};
}

// The 11-bit form the GPU reads of a 16-bit half moves the precise value by whole pixels.
int32_t adjust_half(int32_t c, int32_t s, uint32_t half) {
  const int32_t eleven = static_cast<int32_t>(half << 21) >> 21;
  const uint32_t top = half >> 11 & 0x1F;
  if (s == eleven && s != static_cast<int16_t>(half) && top != 0 && top != 0x1F)
    c = static_cast<int32_t>(static_cast<uint32_t>(c) + ((static_cast<uint32_t>(s - static_cast<int32_t>(half)) &
                                                            0xFFFF) << 16));
  return c;
}

// An 11-bit coordinate whose bits 11-12 carry its sign may lie a few pixels off when the projection is kept.
bool wide_window(int32_t s, uint32_t half, int64_t f) {
  const uint32_t sign = s < 0 ? 3u : 0u;
  return s >= -1023 && s <= 1022 && (half >> 11 & 3) == sign && f >= -0x3FFFF && f <= 0x4FFFF;
}

// An unrounded value must have s as its floor: for s = 10 that is 10.0 up to just under 12.0 minus
// one pixel, so 10.99 passes and 11.0 does not. A rounded one may lie anywhere strictly between
// 9.0 and 12.0. The wide window is tried only after this fails, and only with preserve_projection
// on.
bool component_passes(int32_t c, int32_t s, uint32_t half, bool rounded) {
  const int64_t f = static_cast<int64_t>(c) - (static_cast<int64_t>(s) << 16);
  if (rounded ? (f >= -0xFFFF && f <= 0x1FFFF) : (c >> 16) == s) return true;
  return pgxp.preserve_projection && wide_window(s, half, f);
}

// Distance in pixels that the tolerance is compared with. Unrounded, it is the plain offset from
// s; rounded, anything from s to s + 1 counts as 0, so an offset of 1.25 gives 0.25 and one of
// -0.5 gives 0.5.
float deviation(int32_t c, int32_t s, bool rounded) {
  const float d = static_cast<float>(static_cast<int64_t>(c) - (static_cast<int64_t>(s) << 16)) / 65536.0f;
  if (!rounded) return std::fabs(d);
  return d < 0.0f ? -d : d > 1.0f ? d - 1.0f : 0.0f;
}

// Returns 2 for a position from the shadow, 1 for one from the geometry grid and 0 for the integer
// position widened to 16.16. The outputs are filled in all three cases, each pointer being
// optional. A probe takes the same decisions but leaves the statistics alone and asks the grid
// through its probe call.
int resolve(uint32_t address, uint32_t word, int32_t sx, int32_t sy, int32_t* px, int32_t* py, uint16_t* pz,
            bool probe) {
  if (!probe) ++pgxp_stats[PGXP_LOOKUPS];
  int32_t x = 0, y = 0;
  uint16_t z = 0, flags = 0;
  int code = 0;
  bool grid = true;
  if (address != 0xFFFFFFFFu && pgxp.enabled) {
    const PgxpShadow* s = pgxp_shadow_peek(address);
    // One tracked half is enough to get in here, but a hit needs both halves and the same word. A
    // half-tracked vertex is therefore counted as a value mismatch and goes on to the grid.
    if (s != nullptr && pgxp_live(*s) && (s->flags & (PGXP_X | PGXP_Y))) {
      if ((s->flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && s->value == word) {
        // Clearing grid commits to the shadow: if its position is then judged implausible, the
        // result is the native position, not a second try with the grid.
        x = s->x16, y = s->y16, flags = s->flags, code = 2, grid = false;
        z = (s->flags & PGXP_Z) ? static_cast<uint16_t>(s->z) : 0;
      } else if (!probe) {
        ++pgxp_stats[PGXP_VALUE_MISMATCH];
      }
    }
  }
  // A grid position brings neither depth nor rounding flags, so z stays 0 and the stricter
  // unrounded window applies to it.
  if (grid && pgxp.position_fallback &&
      (probe ? gte_geometry_probe(word, &x, &y) : gte_geometry_lookup(word, &x, &y)))
    code = 1;
  if (code != 0) {
    x = adjust_half(x, sx, word & 0xFFFF);
    y = adjust_half(y, sy, word >> 16);
    const int p = pgxp_plausible(x, y, sx, sy, word, flags);
    if (p == 0) {
      if (!probe) {
        ++pgxp_stats[code == 2 ? PGXP_DATAFLOW_HIT : PGXP_FALLBACK_HIT];
        if (z != 0) ++pgxp_stats[PGXP_W_VALID];
      }
      if (px) *px = x;
      if (py) *py = y;
      if (pz) *pz = z;
      return code;
    }
    if (!probe) {
      ++pgxp_stats[p == 1 ? PGXP_TRUNC_REJECT : PGXP_TOLERANCE_REJECT];
      if (p == 2 && z != 0) ++pgxp_stats[PGXP_DEPTH_ONLY];
    }
    // A position outside the window discredits the whole entry, depth included. One that only
    // exceeds the tolerance keeps its depth, so the caller can get code 0 together with a nonzero
    // z.
    if (p == 1) z = 0;
  }
  if (!probe) ++pgxp_stats[PGXP_NATIVE];
  if (px) *px = sx * 65536;
  if (py) *py = sy * 65536;
  if (pz) *pz = z;
  return 0;
}

}  // namespace

// Returns 0 for plausible, 1 when either axis is outside its window and 2 when both are inside but
// one deviates by more than the tolerance. The window is tested first, so 2 implies that it
// passed.
int pgxp_plausible(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t word, uint32_t flags) {
  const bool rx = (flags & PGXP_X_ROUND) != 0, ry = (flags & PGXP_Y_ROUND) != 0;
  if (!component_passes(x, sx, word & 0xFFFF, rx) || !component_passes(y, sy, word >> 16, ry)) return 1;
  const float t = pgxp.tolerance;
  // Written as a negation so that NaN, like a negative tolerance, switches the deviation test off.
  if (!(t >= 0.0f)) return 0;
  if (deviation(x, sx, rx) > t || deviation(y, sy, ry) > t) return 2;
  return 0;
}

// Unlike pgxp_plausible, this compares with the full signed 16-bit halves and allows the wide
// window whatever preserve_projection says. Each call counts as either produced or fallen back.
bool pgxp_projection_window_check(int32_t x, int32_t y, uint32_t sxy) {
  const int32_t hx = static_cast<int16_t>(sxy), hy = static_cast<int16_t>(sxy >> 16);
  const bool ok_x = (x >> 16) == hx || wide_window(hx, sxy & 0xFFFF, static_cast<int64_t>(x) - (int64_t{hx} << 16));
  const bool ok_y = (y >> 16) == hy || wide_window(hy, sxy >> 16, static_cast<int64_t>(y) - (int64_t{hy} << 16));
  ++pgxp_stats[ok_x && ok_y ? PGXP_PPP_PRODUCED : PGXP_PPP_WINDOW_FALLBACK];
  return ok_x && ok_y;
}

int pgxp_vertex_lookup(uint32_t address, uint32_t word, int32_t sx, int32_t sy, int32_t* px, int32_t* py,
                       uint16_t* z) {
  return resolve(address, word, sx, sy, px, py, z, false);
}

int pgxp_vertex_probe(uint32_t address, uint32_t word, int32_t sx, int32_t sy) {
  return resolve(address, word, sx, sy, nullptr, nullptr, nullptr, true);
}

// Returns 1 only for a live, matching, fully tracked word with a nonzero depth. The reasons logged
// are 1 untracked or stale, 2 different value, 3 only one or no coordinate, 4 no depth. After
// reasons 1 to 3 the outputs are untouched; after 4 they hold the precise x and y with z 0,
// although the result is 0.
int pgxp_lookup_word(uint32_t address, uint32_t value, int32_t* px, int32_t* py, uint16_t* z) {
  if (!pgxp.enabled) return 0;
  ++pgxp_stats[PGXP_WORD_LOOKUPS];
  const PgxpShadow* s = pgxp_shadow_peek(address);
  if (s == nullptr || !pgxp_live(*s)) {
    ++pgxp_stats[PGXP_WORD_UNTRACKED];
    miss(address, value, s ? s->value : 0, s ? s->flags : 0, false, 1);
    return 0;
  }
  if (s->value != value) {
    ++pgxp_stats[PGXP_WORD_MISMATCH];
    miss(address, value, s->value, s->flags, true, 2);
    return 0;
  }
  if ((s->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) {
    ++pgxp_stats[PGXP_WORD_PARTIAL];
    miss(address, value, s->value, s->flags, true, 3);
    return 0;
  }
  const uint16_t depth = (s->flags & PGXP_Z) ? static_cast<uint16_t>(s->z) : 0;
  if (px) *px = s->x16;
  if (py) *py = s->y16;
  if (z) *z = depth;
  if (depth != 0) {
    ++pgxp_stats[PGXP_WORD_HIT];
    return 1;
  }
  ++pgxp_stats[PGXP_WORD_NO_Z];
  miss(address, value, s->value, s->flags, true, 4);
  return 0;
}

// While precision is frozen this answers 0 before the lookup, so neither the counters nor the miss
// ring change.
int gte_precise_word_lookup(uint32_t address, uint32_t word, int32_t* px, int32_t* py, uint16_t* z) {
  return gte_precision_frozen() ? 0 : pgxp_lookup_word(address, word, px, py, z);
}

// Fills the outputs only when it returns true. All the flag bits in the mask must be set, and a
// failure here is neither counted nor logged.
bool pgxp_projection_lookup(uint32_t address, uint32_t word, double* x, double* y, double* w, double* n) {
  if (!pgxp.enabled || !pgxp.projection_correction) return false;
  const PgxpShadow* s = pgxp_shadow_peek(address);
  if (s == nullptr || !pgxp_live(*s) || s->value != word || (s->flags & 0x0B) != 0x0B) return false;
  if (x) *x = s->projection[0];
  if (y) *y = s->projection[1];
  if (w) *w = s->projection[2];
  if (n) *n = s->projection[3];
  return true;
}

void pgxp_stats_copy(uint64_t* destination) {
  if (destination) std::memcpy(destination, pgxp_stats, sizeof pgxp_stats);
}
void pgxp_stats_reset() { std::memset(pgxp_stats, 0, sizeof pgxp_stats); }

void pgxp_count_rect(int all_precise) { ++pgxp_stats[all_precise ? PGXP_RECT_BYPASS : PGXP_RECT_PARTIAL]; }

// Three or more resolved vertices count as precise, 1 or 2 as mixed, and 0 or less as native.
void pgxp_count_triangle(int resolved) {
  ++pgxp_stats[resolved >= 3 ? PGXP_TRI_PRECISE : resolved <= 0 ? PGXP_TRI_NATIVE : PGXP_TRI_MIXED];
}

void pgxp_count_nclip(int disagree, int corrected) {
  if (disagree) ++pgxp_stats[PGXP_NCLIP_DISAGREE];
  if (corrected) ++pgxp_stats[PGXP_NCLIP_CORRECTED];
}

void pgxp_tri_ring_push(const PgxpTriangleRecord& record) {
  const uint64_t seq = g_tri.total();
  PgxpTriangleRecord& r = g_tri.push();
  // The copy overwrites the whole slot, so the sequence and checkpoint state must be stamped after
  // it; whatever the caller put in those two fields is lost.
  r = record;
  r.sequence = seq;
  r.checkpoint_open = pgxp_checkpoint_open() ? 1 : 0;
}

uint64_t pgxp_tri_ring_view(const PgxpTriangleRecord** base, uint32_t* capacity) {
  if (base) *base = g_tri.data();
  if (capacity) *capacity = kTriCapacity;
  return g_tri.total();
}

uint64_t pgxp_miss_ring_view(const PgxpMissRecord** base, uint32_t* capacity) {
  if (base) *base = g_miss.data();
  if (capacity) *capacity = kMissCapacity;
  return g_miss.total();
}

void pgxp_store_ring_allocate() { g_store_on = g_store.data() != nullptr; }

void pgxp_bind_store_ring_context(const uint32_t* pc, const uint64_t* frame) {
  g_ring_pc = pc;
  g_ring_frame = frame;
}

uint32_t pgxp_bound_pc() { return g_ring_pc ? *g_ring_pc : 0u; }
uint64_t pgxp_bound_frame() { return g_ring_frame ? *g_ring_frame : 0u; }

// A null source is recorded as such, with flags 0. When the memory entry is not live its flags are
// also stored as 0, but its coordinates are still copied, so a reader must check the flags first.
// The frame number keeps only its low 32 bits.
void pgxp_store_ring_push(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PgxpShadow* source,
                          const PgxpShadow& memory) {
  if (!g_store_on) return;
  const uint64_t seq = g_store.total();
  const bool live = pgxp_live(memory);
  g_store.push() = PgxpStoreRecord{seq,
                                   static_cast<uint32_t>(pgxp_bound_frame()),
                                   pgxp_bound_pc(),
                                   address,
                                   value,
                                   opcode,
                                   reg,
                                   static_cast<uint8_t>(source != nullptr),
                                   0,
                                   source ? source->flags : uint16_t{0},
                                   live ? memory.flags : uint16_t{0},
                                   memory.x16,
                                   memory.y16};
}

uint64_t pgxp_store_ring_view(const PgxpStoreRecord** base, uint32_t* capacity) {
  if (base) *base = g_store_on ? g_store.data() : nullptr;
  if (capacity) *capacity = g_store_on ? kStoreCapacity : 0;
  return g_store_on ? g_store.total() : 0;
}

// Kind 0 takes a guest address, kinds 1 and 2 a register index checked against its bank's size.
// True means only that an entry exists: it is copied out even when stale, which is what the live
// output tells.
bool pgxp_shadow_query(int kind, uint32_t index, bool* live, PgxpShadow* out) {
  const PgxpShadow* s = kind == 0               ? pgxp_shadow_peek(index)
                        : kind == 1 && index < 34 ? &pgxp.cpu[index]
                        : kind == 2 && index < 32 ? &pgxp.data[index]
                                                  : nullptr;
  if (s == nullptr) return false;
  if (live) *live = pgxp_live(*s);
  if (out) *out = *s;
  return true;
}
