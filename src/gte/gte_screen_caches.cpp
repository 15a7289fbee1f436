/*
 * Remembers, for each screen pixel, the unrounded position projected there and, in a separate
 * history, the view-space points that landed on it. Projection commands fill both, and later
 * lookups turn a packed SXY back into that data. A generation number empties the position grid
 * without clearing its memory. Invalidation during a freeze is held back until the last thaw, and
 * a checkpoint logs changed grid cells so that its end can undo them. All of this shares the
 * single state object g.
 */
#include "gte/gte_screen_caches.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/fnv1a.h"
#include "base/zero_pages.h"
#include "gte/pgxp.h"
#include "gte/precision_consumers.h"

namespace {

// One cell for each pixel from -1024 to 1023 in both directions.
constexpr uint32_t kSide = 2048, kCells = kSide * kSide;
// Has to be a power of two, because sequence numbers are masked to find their slot.
constexpr uint32_t kHistoryRing = 0x20000;

// Holds data only while its generation equals the current one. step_generation skips 0, so freshly
// mapped zero pages read as empty.
struct GridCell {
  int32_t x, y;
  uint32_t generation, ambiguous;
};
static_assert(sizeof(GridCell) == 16, "a grid cell is 16 bytes");

struct HistoryRecord {
  uint32_t sequence, hash, site;
  int32_t x, y, z, h;
};
static_assert(sizeof(HistoryRecord) == 28, "a history record is 28 bytes");
struct HistoryCell {
  // first and second are sequence numbers into the ring, with 0 for none. stamp holds the frame
  // number plus one, shifted left by one; its lowest bit says that more than two distinct points
  // met here.
  uint32_t first, second, stamp;
};

struct GridUndo {
  GridCell* cell;
  GridCell before;
};

struct ScreenCaches {
  bool suspended = false;
  uint32_t freeze_depth = 0;
  bool pending = false;
  bool geometry = false;
  uint32_t generation = 1;
  uint32_t lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;
  GridCell* grid = nullptr;
  // checkpoint
  uint32_t cp_depth = 0;
  uint8_t* bitmap = nullptr;
  GridUndo* log = nullptr;
  size_t used = 0, capacity = 0;
  bool overflow = false;
  uint32_t cp_generation = 0, cp_freeze_depth = 0;
  bool cp_pending = false;
  GridCell* cp_grid = nullptr;
  // vertex history
  HistoryRecord* ring = nullptr;
  HistoryCell* cells = nullptr;
  uint32_t sequence = 0;
};
ScreenCaches g;

bool on_screen(int32_t sx, int32_t sy) { return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023; }
// Callers must check on_screen first, or the index leaves the grid. Pixel (-1024, -1024) is cell 0
// and (0, 0) is cell 2098176.
uint32_t cell_of(int32_t sx, int32_t sy) {
  return static_cast<uint32_t>(sy + 1024) * kSide + static_cast<uint32_t>(sx + 1024);
}

void step_generation() {
  if (++g.generation != 0) return;
  // After a wrap, cells from long ago could match a reused number, so the memory is cleared this
  // once.
  if (g.grid) std::memset(g.grid, 0, size_t{kCells} * sizeof(GridCell));
  g.generation = 1;
}

void invalidate(bool honour_freeze) {
  if (honour_freeze && g.freeze_depth > 0) {
    g.pending = true;
    return;
  }
  gte_nclip_forget_records();
  step_generation();
}

// Saves a cell before its first change in a checkpoint; the bitmap has one bit per cell to
// recognise later changes. When saving is impossible, overflow makes the end of the checkpoint
// drop the whole grid instead.
void log_cell(GridCell* c) {
  if (g.grid != g.cp_grid || g.bitmap == nullptr) {
    g.overflow = true;
    return;
  }
  const size_t n = static_cast<size_t>(c - g.grid);
  uint8_t& b = g.bitmap[n >> 3];
  const uint8_t m = static_cast<uint8_t>(1u << (n & 7));
  if (b & m) return;
  if (g.used == g.capacity) {
    const size_t grown = g.capacity == 0 ? 0x4000 : g.capacity * 2;
    void* p = std::realloc(g.log, grown * sizeof(GridUndo));
    if (p == nullptr) {
      g.overflow = true;
      return;
    }
    g.log = static_cast<GridUndo*>(p);
    g.capacity = grown;
  }
  // The bit is set only after room in the log is certain, so a set bit always has an entry behind
  // it.
  b |= m;
  g.log[g.used++] = GridUndo{c, *c};
}

// Succeeds only for a cell of the current generation that received a single position. Probes pass
// count as false and leave the statistics alone.
int grid_find(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
  if (g.grid == nullptr || !g.geometry || g.freeze_depth > 0) return 0;
  const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
  if (!on_screen(sx, sy)) return 0;
  if (count) ++g.lookups;
  const GridCell& c = g.grid[cell_of(sx, sy)];
  if (c.generation != g.generation) {
    if (count) ++g.miss_unrecorded;
    return 0;
  }
  if (c.ambiguous) {
    if (count) ++g.miss_ambiguous;
    return 0;
  }
  if (count) ++g.hits;
  if (x) *x = c.x;
  if (y) *y = c.y;
  return 1;
}

int32_t clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

uint32_t frame_now() { return static_cast<uint32_t>(pgxp_bound_frame()); }

bool history_present(uint32_t sequence) {
  // A slot is reused after 0x20000 records: sequences 5 and 0x20005 share slot 5, and the stored
  // number shows which one is there.
  return sequence != 0 && g.ring[sequence & (kHistoryRing - 1)].sequence == sequence;
}

bool history_near(const HistoryRecord& a, const HistoryRecord& b) {
  return std::abs(int64_t{a.x} - b.x) <= 2 && std::abs(int64_t{a.y} - b.y) <= 2 && std::abs(int64_t{a.z} - b.z) <= 2;
}

void free_history() {
  zero_pages_unmap(g.ring, size_t{kHistoryRing} * sizeof(HistoryRecord));
  zero_pages_unmap(g.cells, size_t{kCells} * sizeof(HistoryCell));
  g.ring = nullptr;
  g.cells = nullptr;
}

}  // namespace

bool gte_side_effects_suspended() { return g.suspended; }

// Returns 1 only to the call that did the suspending, which tells a nested caller to leave the
// resume to the outer one.
int gte_side_effects_suspend() {
  if (g.suspended) return 0;
  g.suspended = true;
  pgxp_freeze();
  return 1;
}

void gte_side_effects_resume() {
  if (!g.suspended) return;
  pgxp_thaw();
  g.suspended = false;
}

bool gte_precision_frozen() { return g.freeze_depth > 0; }

void gte_precision_freeze() {
  if (g.freeze_depth++ == 0) g.pending = false;
  pgxp_freeze();
}

void gte_precision_thaw() {
  if (g.freeze_depth == 0) return;
  pgxp_thaw();
  // Invalidations requested during the freeze collapse into one, run when the outermost freeze
  // ends.
  if (--g.freeze_depth == 0 && g.pending) {
    invalidate(false);
    g.pending = false;
  }
}

void gte_invalidate_screen_caches() { invalidate(true); }

void gte_set_geometry_correction(bool on) {
  g.geometry = on;
  g.lookups = g.hits = g.miss_unrecorded = g.miss_ambiguous = 0;
  if (on && g.grid == nullptr) {
    // The grid is mapped on first use and kept when the correction is turned off. If mapping
    // fails, the correction stays off.
    g.grid = static_cast<GridCell*>(zero_pages_map(size_t{kCells} * sizeof(GridCell)));
    if (g.grid == nullptr) g.geometry = false;
  }
  invalidate(false);
  precision_consumers.reevaluate();
}

bool gte_geometry_correction_enabled() { return g.geometry; }

void gte_geometry_record(int32_t sx, int32_t sy, int64_t x, int64_t y) {
  if (g.grid == nullptr || !on_screen(sx, sy)) return;
  GridCell* c = &g.grid[cell_of(sx, sy)];
  // Must precede the write below, since the log needs the old contents.
  if (g.cp_depth > 0) log_cell(c);
  const int32_t px = clamp32(x), py = clamp32(y);
  // A stale cell is taken over, and an equal position changes nothing. A different one marks the
  // cell ambiguous until the next generation, because a lookup could not tell which was meant.
  if (c->generation != g.generation) *c = GridCell{px, py, g.generation, 0};
  else if (c->x != px || c->y != py) c->ambiguous = 1;
}

int gte_geometry_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return grid_find(sxy, x, y, true); }
int gte_geometry_probe(uint32_t sxy, int32_t* x, int32_t* y) { return grid_find(sxy, x, y, false); }

void gte_geometry_cache_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded, uint32_t* miss_ambiguous) {
  if (lookups) *lookups = g.lookups;
  if (hits) *hits = g.hits;
  if (miss_unrecorded) *miss_unrecorded = g.miss_unrecorded;
  if (miss_ambiguous) *miss_ambiguous = g.miss_ambiguous;
}

uint32_t gte_geometry_cache_hits() { return g.hits; }
uint32_t gte_geometry_generation() { return g.generation; }
void gte_set_geometry_generation(uint32_t generation) { g.generation = generation; }

void gte_checkpoint_begin() {
  pgxp_checkpoint_begin();
  // Nested checkpoints just count; the state saved by the outermost one is what gets restored.
  if (g.cp_depth++ > 0) return;
  if (g.grid != nullptr && g.bitmap == nullptr) g.bitmap = static_cast<uint8_t*>(std::calloc(kCells / 8, 1));
  g.used = 0;
  g.cp_generation = g.generation;
  g.cp_grid = g.grid;
  g.cp_freeze_depth = g.freeze_depth;
  g.cp_pending = g.pending;
}

void gte_checkpoint_end() {
  if (g.cp_depth > 0 && --g.cp_depth == 0) {
    for (size_t i = g.used; i-- > 0;) {
      GridUndo& u = g.log[i];
      *u.cell = u.before;
      const size_t n = static_cast<size_t>(u.cell - g.cp_grid);
      // Clears just the bits that were set, which leaves the bitmap empty for the next checkpoint
      // without wiping all 512 KB.
      g.bitmap[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
    }
    g.used = 0;
    g.freeze_depth = g.cp_freeze_depth;
    g.pending = g.cp_pending;
    // With every cell restored, going back to the old generation makes the earlier entries valid
    // again. Otherwise a new generation discards them all.
    if (!g.overflow && g.grid == g.cp_grid && g.generation >= g.cp_generation) {
      g.generation = g.cp_generation;
    } else {
      g.overflow = false;
      gte_nclip_forget_records();
      step_generation();
    }
  }
  pgxp_checkpoint_end();
}

bool gte_vertex_history_enabled() { return g.ring != nullptr; }

void gte_set_vertex_history(bool on) {
  if (!on) {
    free_history();
    return;
  }
  if (g.ring == nullptr) g.ring = static_cast<HistoryRecord*>(zero_pages_map(size_t{kHistoryRing} * sizeof(HistoryRecord)));
  if (g.cells == nullptr) g.cells = static_cast<HistoryCell*>(zero_pages_map(size_t{kCells} * sizeof(HistoryCell)));
  // Both buffers or neither: the other functions test just the ring and then use the cells too.
  if (g.ring == nullptr || g.cells == nullptr) free_history();
}

void gte_record_vertex_history(const uint32_t* ctrl, uint32_t sxy, uint32_t call_site, int16_t vx, int16_t vy,
                               int16_t vz, uint32_t h) {
  const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
  if (g.ring == nullptr || !on_screen(sx, sy)) return;
  // The hash covers call site and model coordinates but not the matrix, so a vertex keeps its
  // identity while it moves. 0 is replaced by 1.
  uint32_t hash = FNV1A32_BASIS;
  auto byte = [&](uint32_t b) { hash = (hash ^ (b & 0xFF)) * FNV1A32_PRIME; };
  for (int i = 0; i < 4; ++i) byte(call_site >> (8 * i));
  for (int16_t v : {vx, vy, vz}) {
    byte(static_cast<uint16_t>(v));
    byte(static_cast<uint16_t>(v) >> 8);
    byte(0);
    byte(0);
  }
  if (hash == 0) hash = 1;
  if (++g.sequence == 0) g.sequence = 1;
  int32_t view[3];
  for (int r = 0; r < 3; ++r) {
    int16_t m[3];
    for (int k = 0; k < 3; ++k) {
      // Nine matrix entries are packed two to a word: row 1, column 2 is entry 5, the high half of
      // word 2.
      const int e = r * 3 + k;
      m[k] = static_cast<int16_t>(ctrl[e / 2] >> (e % 2 ? 16 : 0));
    }
    const int64_t t = static_cast<int32_t>(ctrl[5 + r]);
    view[r] = static_cast<int32_t>((t * 4096 + int64_t{m[0]} * vx + int64_t{m[1]} * vy + int64_t{m[2]} * vz) >> 12);
  }
  HistoryRecord& rec = g.ring[g.sequence & (kHistoryRing - 1)];
  rec = HistoryRecord{g.sequence, hash, call_site, view[0], view[1], view[2], static_cast<int32_t>(h)};
  HistoryCell& c = g.cells[cell_of(sx, sy)];
  // Adding one keeps frame 0 distinct from a zeroed cell.
  const uint32_t s = (frame_now() + 1) & 0x7FFFFFFFu;
  if ((c.stamp >> 1) != s) {
    c = HistoryCell{g.sequence, 0, s << 1};
    return;
  }
  if (history_present(c.first) && history_near(g.ring[c.first & (kHistoryRing - 1)], rec)) {
    // Of points that nearly coincide, the smallest hash stays, whichever was drawn first.
    if (hash < g.ring[c.first & (kHistoryRing - 1)].hash) c.first = g.sequence;
    return;
  }
  if (c.second == 0) {
    c.second = g.sequence;
    return;
  }
  if (!history_present(c.second) || !history_near(g.ring[c.second & (kHistoryRing - 1)], rec)) {
    // A third distinct point, or a second one already lost from the ring, makes lookups refuse the
    // cell until a later frame restarts it.
    c.stamp |= 1;
  } else if (hash < g.ring[c.second & (kHistoryRing - 1)].hash) {
    c.second = g.sequence;
  }
}

int gte_vertex_history_lookup(uint32_t sxy, GteVertexHistoryRecord out[2]) {
  const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
  if (g.ring == nullptr || !on_screen(sx, sy)) return 0;
  const HistoryCell& c = g.cells[cell_of(sx, sy)];
  // Undoes the added one: a point recorded this frame has age 0, and points up to four frames old
  // are accepted.
  const uint32_t age = (frame_now() - (c.stamp >> 1) + 1) & 0x7FFFFFFFu;
  if (c.first == 0 || (c.stamp & 1) || age > 4) return 0;
  int n = 0;
  for (uint32_t seq : {c.first, c.second}) {
    // Skips an empty second entry as well as records the ring has since overwritten, so the result
    // is 0, 1 or 2.
    if (!history_present(seq)) continue;
    const HistoryRecord& r = g.ring[seq & (kHistoryRing - 1)];
    out[n++] = GteVertexHistoryRecord{r.hash, r.site, r.x, r.y, r.z, r.h};
  }
  return n;
}
