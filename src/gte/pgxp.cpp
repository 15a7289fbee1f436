/*
 * Keeps the shadow tables for guest memory, scratchpad and registers, and decides which shadows
 * count as current. An address becomes a table index, and the entry is reached either by a plain
 * peek or by an accessor that first logs it for an open checkpoint. Invalidation steps a shared
 * generation number instead of clearing tables, and a freeze postpones that step until the last
 * thaw. A checkpoint copies the register tables at its outer begin, logs memory entries on first
 * touch, and puts both back at its outer end.
 */
#include "gte/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "base/zero_pages.h"
#include "core/bus.h"
#include "gte/gte.h"

PgxpState pgxp;
// Cached result of update_active(); whatever changes the enable switch or the freeze depth must
// call that afterwards, or the hooks keep testing the old state.
bool pgxp_cpu_hooks_on = false;

namespace {

constexpr size_t kMemoryBytes = size_t{kPgxpMemoryEntries} * sizeof(PgxpShadow);
// One bit per memory entry plus the 256 scratchpad words: 0x440100 bits, a bitmap of 0x88020
// bytes.
constexpr uint32_t kCheckpointBits = kPgxpMemoryEntries + 256;

void update_active() { pgxp_cpu_hooks_on = pgxp.enabled && pgxp.freeze_depth == 0; }

// Render-pass checkpoint: an undo log of every entry changed since the outer begin, plus copies of the
// register tables.
struct UndoEntry {
  PgxpShadow* entry;
  uint32_t bit;
  PgxpShadow before;
};
struct Checkpoint {
  uint32_t depth = 0;
  uint8_t* bitmap = nullptr;
  UndoEntry* log = nullptr;
  size_t used = 0, capacity = 0;
  // overflow means that some change escaped the log, so the outer end must invalidate as well as
  // restore.
  bool overflow = false, fail_next_growth = false;
  // The memory table at the outer begin; log pointers refer into it, so a different table later
  // counts as an overflow.
  PgxpShadow* memory = nullptr;
  PgxpShadow cpu[34], data[32], ctrl[32];
  PgxpValue cpu_value[34], data_value[32], ctrl_value[32];
  uint32_t generation = 0, freeze_depth = 0;
  bool pending = false;
};
Checkpoint g_cp;

// The six register tables, between the tracker and a checkpoint (both name them alike).
template <class To, class From>
void copy_register_tables(To& to, const From& from) {
  // The members are arrays reached through references, so sizeof gives the full table size.
  std::memcpy(to.cpu, from.cpu, sizeof to.cpu);
  std::memcpy(to.data, from.data, sizeof to.data);
  std::memcpy(to.ctrl, from.ctrl, sizeof to.ctrl);
  std::memcpy(to.cpu_value, from.cpu_value, sizeof to.cpu_value);
  std::memcpy(to.data_value, from.data_value, sizeof to.data_value);
  std::memcpy(to.ctrl_value, from.ctrl_value, sizeof to.ctrl_value);
}

// Saves an entry's old content the first time it is touched in a checkpoint; later touches find
// its bit set and return. It must run before the entry changes.
void log_entry(PgxpShadow* entry, uint32_t bit) {
  if (g_cp.bitmap == nullptr || g_cp.overflow || pgxp.memory != g_cp.memory) {
    g_cp.overflow = true;
    return;
  }
  // Bit 13, for example, is byte 1, mask 0x20.
  uint8_t& b = g_cp.bitmap[bit >> 3];
  const uint8_t m = static_cast<uint8_t>(1u << (bit & 7));
  if (b & m) return;
  if (g_cp.used == g_cp.capacity || g_cp.fail_next_growth) {
    const size_t grown = g_cp.capacity == 0 ? 0x10000 : g_cp.capacity * 2;
    // The result goes to a temporary because a failed realloc leaves the old block valid, and the
    // entries already logged are still needed for the restore.
    void* p = g_cp.fail_next_growth ? nullptr : std::realloc(g_cp.log, grown * sizeof(UndoEntry));
    g_cp.fail_next_growth = false;
    if (p == nullptr) {
      g_cp.overflow = true;
      return;
    }
    g_cp.log = static_cast<UndoEntry*>(p);
    g_cp.capacity = grown;
  }
  // Marked only once there is room, so a set bit always has a log entry that will clear it again.
  b |= m;
  g_cp.log[g_cp.used++] = UndoEntry{entry, bit, *entry};
}

void zero_tables() {
  if (pgxp.memory) std::memset(pgxp.memory, 0, kMemoryBytes);
  std::memset(pgxp.scratch, 0, sizeof pgxp.scratch);
  std::memset(pgxp.cpu, 0, sizeof pgxp.cpu);
  std::memset(pgxp.data, 0, sizeof pgxp.data);
  std::memset(pgxp.ctrl, 0, sizeof pgxp.ctrl);
  std::memset(pgxp.cpu_value, 0, sizeof pgxp.cpu_value);
  std::memset(pgxp.data_value, 0, sizeof pgxp.data_value);
  std::memset(pgxp.ctrl_value, 0, sizeof pgxp.ctrl_value);
}

// One generation step; on a wrap every table is zeroed and an open checkpoint can no longer restore.
void advance_generation() {
  // Generation 0 is skipped because zeroed and dropped shadows carry it. After a wrap, leftover
  // shadows could match a reused number, hence the zeroing, which bypasses the undo log.
  if (++pgxp.generation != 0) return;
  if (g_cp.depth > 0) g_cp.overflow = true;
  zero_tables();
  pgxp.generation = 1;
}

}  // namespace

void pgxp_drop_word(uint32_t address) {
  // Uses the logging accessor so that a checkpoint can bring the shadow back.
  if (PgxpShadow* s = pgxp_shadow_for_address(address)) s->generation = 0;
}

int32_t pgxp_entry_index(uint32_t address) {
  // Removing the top three bits folds the address segments together: 0x80012344 becomes 0x12344,
  // entry 0x48D1.
  const uint32_t a29 = address & 0x1FFFFFFFu;
  if (a29 <= 0x7FFFFFu) return static_cast<int32_t>((a29 & bus_view.ram_mask) >> 2);
  // The second 8 MB follow at entry 0x200000, so 0x80800010 gives 0x200004; the next range fills
  // 0x400000 to 0x43FFFF.
  if (a29 <= 0xFFFFFFu) return static_cast<int32_t>(0x200000u + ((a29 - 0x800000u) >> 2));
  if (a29 >= 0x1F000000u && a29 <= 0x1F0FFFFFu) return static_cast<int32_t>(0x400000u + ((a29 - 0x1F000000u) >> 2));
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return static_cast<int32_t>(kPgxpMemoryEntries + ((address >> 2) & 0xFF));
  return -1;
}

// Logs nothing, so it suits reading only: a change made through it would survive an open
// checkpoint. Scratchpad entries resolve even before the memory table is mapped.
PgxpShadow* pgxp_shadow_peek(uint32_t address) {
  const int32_t i = pgxp_entry_index(address);
  if (i < 0) return nullptr;
  if (static_cast<uint32_t>(i) >= kPgxpMemoryEntries) return &pgxp.scratch[i - kPgxpMemoryEntries];
  return pgxp.memory ? &pgxp.memory[i] : nullptr;
}

PgxpShadow* pgxp_shadow_for_address(uint32_t address) {
  PgxpShadow* s = pgxp_shadow_peek(address);
  if (s != nullptr && g_cp.depth > 0) log_entry(s, static_cast<uint32_t>(pgxp_entry_index(address)));
  return s;
}

// The live mark needs both the current generation and a matching value; a stale shadow is still
// copied, but marked not live.
bool pgxp_snapshot_word(uint32_t address, uint32_t value, PgxpWordSnapshot* out) {
  const PgxpShadow* s = pgxp_shadow_peek(address);
  if (s == nullptr || out == nullptr) return false;
  *out = PgxpWordSnapshot{address, value, pgxp.generation, pgxp_live(*s) && s->value == value ? uint8_t{1} : uint8_t{0},
                          s->x16, s->y16, s->z, s->flags, {}};
  std::memcpy(out->projection, s->projection, sizeof out->projection);
  return true;
}

bool pgxp_restore_word(const PgxpWordSnapshot& snapshot) {
  if (g_cp.depth == 0 || snapshot.generation != pgxp.generation) return false;
  // Peeks first, so a refused restore adds nothing to the undo log.
  const PgxpShadow* now = pgxp_shadow_peek(snapshot.address);
  if (now == nullptr || now->value != snapshot.value) return false;
  PgxpShadow* s = pgxp_shadow_for_address(snapshot.address);
  if (!snapshot.live) {
    *s = PgxpShadow{};
    return true;
  }
  s->x16 = snapshot.x16;
  s->y16 = snapshot.y16;
  s->z = snapshot.z;
  s->flags = snapshot.flags;
  s->value = snapshot.value;
  s->generation = pgxp.generation;
  std::memcpy(s->projection, snapshot.projection, sizeof s->projection);
  return true;
}

// Turning on maps the memory table once; if the mapping fails, the request is treated as off.
// Repeating the current setting keeps the live shadows and the freeze depth.
bool pgxp_set_enabled(bool on) {
  bool allocated = false;
  if (on) {
    pgxp_store_ring_allocate();
    if (pgxp.memory == nullptr) {
      pgxp.memory = static_cast<PgxpShadow*>(zero_pages_map(kMemoryBytes));
      if (pgxp.memory == nullptr) on = false;
      else allocated = true;
    }
  }
  if (!allocated && on == pgxp.enabled) return pgxp.memory != nullptr;
  pgxp.enabled = on;
  // Cleared before the invalidation, which would otherwise only be marked pending.
  pgxp.freeze_depth = 0;
  pgxp_invalidate_all();
  update_active();
  return pgxp_cpu_hooks_on;
}

bool pgxp_enabled() { return pgxp.enabled; }
bool pgxp_active() { return pgxp_cpu_hooks_on; }
uint32_t pgxp_suppress_depth() { return pgxp.freeze_depth; }
uint32_t pgxp_generation() { return pgxp.generation; }
void pgxp_set_generation(uint32_t g) { pgxp.generation = g; }

// While frozen, any number of calls collapse into one pending step, taken by the thaw that brings
// the depth to 0.
void pgxp_invalidate_all() {
  if (pgxp.freeze_depth > 0) {
    pgxp.pending = true;
    return;
  }
  advance_generation();
}

void pgxp_freeze() {
  ++pgxp.freeze_depth;
  update_active();
}

void pgxp_thaw() {
  // An unmatched thaw is ignored; decrementing 0 would wrap the unsigned depth.
  if (pgxp.freeze_depth == 0) return;
  if (--pgxp.freeze_depth == 0 && pgxp.pending) {
    pgxp.pending = false;
    advance_generation();
  }
  update_active();
}

bool pgxp_set_cpu_mode(bool on) { return pgxp.cpu_mode = on; }
bool pgxp_cpu_mode() { return pgxp.cpu_mode; }
void pgxp_set_projection_correction(bool on) {
  if (on != pgxp.projection_correction) {
    // Only a real change retires the shadows, so setting the same value again costs nothing.
    pgxp.projection_correction = on;
    pgxp_invalidate_all();
  }
}
bool pgxp_projection_correction() { return pgxp.projection_correction; }
// Stores the value whatever its sign; the result only reports whether it is zero or more.
bool pgxp_set_tolerance(float t) { return (pgxp.tolerance = t) >= 0.0f; }
float pgxp_tolerance() { return pgxp.tolerance; }
bool pgxp_set_position_fallback(bool on) { return pgxp.position_fallback = on; }
bool pgxp_position_fallback() { return pgxp.position_fallback; }
bool pgxp_set_preserve_projection(bool on) { return pgxp.preserve_projection = on; }
bool pgxp_preserve_projection() { return pgxp.preserve_projection; }
bool pgxp_set_culling(bool on) { return pgxp.culling = on; }
bool pgxp_culling() { return pgxp.culling; }

bool pgxp_peek_mod_request(bool* cpu_mode, bool* culling) {
  if (cpu_mode) *cpu_mode = pgxp_mod_request_state.cpu_mode != 0;
  if (culling) *culling = pgxp_mod_request_state.culling != 0;
  return pgxp_mod_request_state.on != 0;
}

bool pgxp_take_mod_request(bool* cpu_mode, bool* culling) {
  const bool on = pgxp_peek_mod_request(cpu_mode, culling);
  // Cleared after the peek has copied the answers out, so a request is delivered once.
  pgxp_clear_mod_request();
  return on;
}

bool pgxp_checkpoint_open() { return g_cp.depth > 0; }
// One-shot: the next entry that needs logging consumes it, even when the log still has room.
void pgxp_checkpoint_fail_next_growth() { g_cp.fail_next_growth = true; }

// Only the outermost call records state. The small register tables are copied whole, while memory
// is logged lazily as entries change.
void pgxp_checkpoint_begin() {
  if (g_cp.depth++ > 0) return;
  g_cp.overflow = false;
  // The bitmap is kept between checkpoints and needs no clearing here, because the end resets each
  // bit it finds in the log.
  if (g_cp.bitmap == nullptr) {
    g_cp.bitmap = static_cast<uint8_t*>(std::calloc(kCheckpointBits / 8, 1));
    if (g_cp.bitmap == nullptr) g_cp.overflow = true;
  }
  g_cp.memory = pgxp.memory;
  g_cp.used = 0;
  copy_register_tables(g_cp, pgxp);
  g_cp.generation = pgxp.generation;
  g_cp.freeze_depth = pgxp.freeze_depth;
  g_cp.pending = pgxp.pending;
}

void pgxp_checkpoint_end() {
  if (g_cp.depth == 0 || --g_cp.depth > 0) return;
  // If the bitmap allocation failed, nothing was logged, so this loop never touches the null
  // pointer.
  for (size_t i = g_cp.used; i-- > 0;) {
    const UndoEntry& u = g_cp.log[i];
    *u.entry = u.before;
    g_cp.bitmap[u.bit >> 3] &= static_cast<uint8_t>(~(1u << (u.bit & 7)));
  }
  g_cp.used = 0;
  copy_register_tables(pgxp, g_cp);
  // Going back to the old number makes the shadows that were live at the begin match again, even
  // if the generation moved in between.
  pgxp.generation = g_cp.generation;
  pgxp.freeze_depth = g_cp.freeze_depth;
  pgxp.pending = g_cp.pending;
  update_active();
  if (!g_cp.overflow && pgxp.memory == g_cp.memory) return;
  g_cp.overflow = false;
  // Runs after the freeze depth is restored, so a checkpoint begun while frozen only marks the
  // step pending.
  pgxp_invalidate_all();
}
