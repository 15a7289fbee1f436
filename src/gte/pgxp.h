// Precision tracking: beside every 32-bit value that may carry a projected vertex (CPU registers, GTE
// registers, guest memory words) a shadow record keeps the unrounded screen position it stands for. A shadow is
// live only while its generation is the current one; a generation step retires every shadow at once.
#pragma once

#include <cstdint>

#include "core/precision_hooks.h"

// Shadow flags.
enum : uint16_t {
  PGXP_X = 0x01,       // x16 valid
  PGXP_Y = 0x02,       // y16 valid
  PGXP_Z = 0x04,       // z valid
  PGXP_PROJ = 0x08,    // projection data valid
  PGXP_X_ROUND = 0x10, // x16 may lie from one below to two above its integer half (exclusive)
  PGXP_Y_ROUND = 0x20,
};

// The shadow of one 32-bit value: precise halves in 16.16, depth, what value it describes and when.
struct PgxpShadow {
  int32_t x16, y16;
  int16_t z;
  uint16_t flags;
  uint32_t value;
  uint32_t generation;
  float projection[4];  // x*w, y*w, w, h/2
};
static_assert(sizeof(PgxpShadow) == 36, "a shadow is 36 bytes");

// The CPU-mode precise value of one register.
struct PgxpValue {
  double value;
  uint32_t integer;
  uint32_t generation;
};

constexpr uint32_t kPgxpMemoryEntries = 0x440000;
constexpr uint32_t kPgxpRegHi = 32, kPgxpRegLo = 33;

// The tracker's tables and switches (emulation thread only).
struct PgxpState {
  bool enabled = false;
  uint32_t freeze_depth = 0;
  bool pending = false;
  uint32_t generation = 1;
  bool cpu_mode = false, projection_correction = false;
  float tolerance = 0.5f;
  bool position_fallback = true, preserve_projection = false, culling = false;
  PgxpShadow* memory = nullptr;  // kPgxpMemoryEntries, mapped at first enable
  PgxpShadow scratch[256];
  PgxpShadow cpu[34];
  PgxpShadow data[32];
  PgxpShadow ctrl[32];
  PgxpValue cpu_value[34];
  PgxpValue data_value[32];
  PgxpValue ctrl_value[32];
};
extern PgxpState pgxp;

// Tracking is active (enabled and not frozen); the hooks' one test.
inline bool pgxp_tracking_active() { return pgxp_cpu_hooks_on; }
bool pgxp_enabled();
uint32_t pgxp_generation();
void pgxp_set_generation(uint32_t g);
uint32_t pgxp_suppress_depth();
inline bool pgxp_live(const PgxpShadow& s) { return s.generation == pgxp.generation; }
inline bool pgxp_value_live(const PgxpValue& v) { return v.generation == pgxp.generation; }
// The shadow entry of a guest address (RAM with mirrors, both mod arenas, scratchpad), or null. `log` records
// the entry in an open checkpoint before it is changed.
PgxpShadow* pgxp_shadow_for_address(uint32_t address);
PgxpShadow* pgxp_shadow_peek(uint32_t address);
// The entry index of an address: 0..0x43FFFF memory, 0x440000 + n scratchpad, -1 none (independent of the
// allocation).
int32_t pgxp_entry_index(uint32_t address);
// A shadow that describes `value` with nothing precise (the projection data stays, its flag cleared).
inline void pgxp_reset(PgxpShadow& s, uint32_t value) {
  s.x16 = s.y16 = 0;
  s.z = 0;
  s.flags = 0;
  s.value = value;
  s.generation = pgxp.generation;
}
// A live shadow now describing `value`: the parts of it whose half changed lose their precise components.
inline void pgxp_revalidate(PgxpShadow& s, uint32_t value) {
  if (!pgxp_live(s)) return;
  if (value != s.value) s.flags &= ~PGXP_PROJ;
  if (((value ^ s.value) & 0xFFFF) && (s.flags & PGXP_X)) s.flags &= ~(PGXP_X | PGXP_Z | PGXP_X_ROUND);
  if (((value ^ s.value) >> 16) && (s.flags & PGXP_Y)) s.flags &= ~(PGXP_Y | PGXP_Z | PGXP_Y_ROUND);
  s.value = value;
}
bool pgxp_set_cpu_mode(bool on);
bool pgxp_cpu_mode();
bool pgxp_set_tolerance(float t);
float pgxp_tolerance();
bool pgxp_set_position_fallback(bool on);
bool pgxp_set_preserve_projection(bool on);
bool pgxp_set_culling(bool on);
bool pgxp_culling();
// Takes (and clears) a mod's request: returns whether precision was requested.
bool pgxp_take_mod_request(bool* cpu_mode, bool* culling);
bool pgxp_peek_mod_request(bool* cpu_mode, bool* culling);
// Render-pass checkpoint of every shadow (nested; restored at the outer end).
void pgxp_checkpoint_begin();
void pgxp_checkpoint_end();
bool pgxp_checkpoint_open();
// Makes the next undo-log append fail as a failed growth would (tests of the invalidate-instead path).
void pgxp_checkpoint_fail_next_growth();
// Drops the shadow of one guest word (see pgxp_invalidate_word).
void pgxp_drop_word(uint32_t address);
// A word's shadow as it stood: address, value, the generation then, whether it was live for that value, and its
// position, depth, flags and projection.
struct PgxpWordSnapshot {
  uint32_t address, value, generation;
  uint8_t live;
  int32_t x16, y16;
  int16_t z;
  uint16_t flags;
  float projection[4];
};
// Copies the shadow of the word at `address` holding `value`; false (nothing written) for an unmapped address.
bool pgxp_snapshot_word(uint32_t address, uint32_t value, PgxpWordSnapshot* out);
// Inside a render-pass checkpoint, writes a snapshot back over the word's shadow when the shadow still records the
// snapshot's value and the generation has not moved since (a snapshot that was not live zeroes the shadow); the
// change is logged, so the checkpoint's end undoes it. False when nothing was written.
bool pgxp_restore_word(const PgxpWordSnapshot& snapshot);

// The screen FIFO shadows (GTE data 12-15) and the NCLIP cross product.
bool pgxp_sxy_lookup(uint32_t i, uint32_t value, bool check, int32_t* x, int32_t* y);
bool pgxp_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* out);

// What one MVMVA computed, for the double-precision replay of the CPU mode.
struct GteMvmvaRecord {
  uint32_t mx, v, cv, shift;
  int32_t matrix[9];
  int32_t vector[3];
  int64_t translation[3];  // Ti << 12
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};

bool pgxp_active();
bool pgxp_preserve_projection();
bool pgxp_projection_correction();
bool pgxp_position_fallback();
void pgxp_invalidate_all();
void pgxp_freeze();
void pgxp_thaw();
void pgxp_note_sxy_write(uint32_t n, uint32_t value);
void pgxp_after_gte_command(uint32_t function_code);
void pgxp_record_projection(int32_t x, int32_t y, uint32_t z, uint32_t sxy);
// 0 plausible, 1 rejected by truncation, 2 by the tolerance.
int pgxp_plausible(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t word, uint32_t flags);
void pgxp_record_projection_data(const float data[4]);
bool pgxp_projection_window_check(int32_t x, int32_t y, uint32_t sxy);
void pgxp_mvmva(const GteMvmvaRecord& record);

// What the GPU asks of the precision shadow for the vertices it draws.
// Tracking on or off; returns whether tracking is active.
bool pgxp_set_enabled(bool on);
// A mod's request for precise geometry: on, on AND cpu_mode, on AND culling, read by the mode resolution.
struct PgxpModRequest {
  int32_t on, cpu_mode, culling;
};
inline PgxpModRequest pgxp_mod_request_state{};
// Stores the request and returns on AND culling.
inline int32_t pgxp_mod_request(int32_t on, int32_t cpu_mode, int32_t culling) {
  const int32_t o = on != 0 ? 1 : 0;
  pgxp_mod_request_state = PgxpModRequest{o, o & (cpu_mode != 0 ? 1 : 0), o & (culling != 0 ? 1 : 0)};
  return pgxp_mod_request_state.culling;
}
// Drops a mod's request for precise geometry.
inline void pgxp_clear_mod_request() { pgxp_mod_request_state = PgxpModRequest{}; }
// The precision settings start-up resolves at launch: the configured modes, the tolerance and position
// fallback with whether the configuration gave them, and whether a netplay session was requested.
struct PgxpModeRequest {
  bool geometry_correction, perspective_texturing, cpu_mode;
  double tolerance;
  bool tolerance_given;
  bool position_fallback, position_fallback_given;
  bool preserve_projection, mod_only, netplay;
};
// The resolved modes (0/1) and whether a mod asked for precision.
struct PgxpResolvedModes {
  int32_t geometry_correction, perspective_texturing, cpu_tracking, culling;
  bool mod_request;
};
// Resolves the modes over the environment (PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING,
// PSX_PGXP_CPU_MODE, PSX_PGXP_CULLING), the settings and a mod's request, and applies them. `report`, when
// given, receives twelve values: the settings' three modes; the environment's four (-1 unset); requested, CPU
// mode requested, culling requested, mod-only, netplay.
PgxpResolvedModes pgxp_resolve_modes(const PgxpModeRequest& request, int32_t* report = nullptr);
void pgxp_set_projection_correction(bool on);
// Precise X and Y (16.16) and depth of a vertex word read from `address` (0xFFFFFFFF: none); non-zero when
// the shadow resolves it.
int pgxp_vertex_lookup(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                       uint16_t* z);
// The same without statistics or outputs: a match level, 2 meaning a precise value is present.
int pgxp_vertex_probe(uint32_t address, uint32_t word, int32_t x, int32_t y);
// Counts a rectangle as drawn from four precise vertices (1) or from some (0).
void pgxp_count_rect(int all_precise);
// Counts a triangle by the number of its vertices (0..3) that the shadow resolved.
void pgxp_count_triangle(int resolved);
// One triangle as the precision diagnostics keep it: word indices, raw and precise positions, depths, lookup
// results, frame, source address and opcode.
struct PgxpTriangleRecord {
  uint64_t sequence;        // set by the ring
  uint8_t checkpoint_open;  // set by the ring: 1 while a render-pass checkpoint is open
  int32_t index[3];
  int32_t raw_x[3], raw_y[3];
  int32_t px[3], py[3];
  uint16_t z[3];
  uint8_t resolved[3];
  uint32_t frame, source, opcode;
};
void pgxp_tri_ring_push(const PgxpTriangleRecord& record);
// The homogeneous projection of the vertex word read from `address`: x, y, w and the near value n; false when the
// shadow has none.
bool pgxp_projection_lookup(uint32_t address, uint32_t word, double* x, double* y, double* w, double* n);
// Precise X and Y (16.16) and depth of the vertex word stored at a guest address with that value; 0 while the
// GTE's precision is frozen.
int gte_precise_word_lookup(uint32_t address, uint32_t word, int32_t* px, int32_t* py, uint16_t* z);
// The same from the word's shadow alone: 1 only when it is complete with a non-zero depth (the outputs are
// written whenever X and Y are known).
int pgxp_lookup_word(uint32_t address, uint32_t value, int32_t* px, int32_t* py, uint16_t* z);
// The tracker's counters, in the order the debug port reports them.
enum PgxpStat : uint32_t {
  PGXP_LOOKUPS, PGXP_DATAFLOW_HIT, PGXP_FALLBACK_HIT, PGXP_NATIVE, PGXP_VALUE_MISMATCH, PGXP_TRUNC_REJECT,
  PGXP_TOLERANCE_REJECT, PGXP_DEPTH_ONLY, PGXP_W_VALID, PGXP_PRODUCED, PGXP_SWC2_STORES, PGXP_PPP_PRODUCED,
  PGXP_PPP_WINDOW_FALLBACK, PGXP_TRI_PRECISE, PGXP_TRI_MIXED, PGXP_TRI_NATIVE, PGXP_RECT_BYPASS, PGXP_RECT_PARTIAL,
  PGXP_NCLIP_PRECISE, PGXP_NCLIP_DISAGREE, PGXP_NCLIP_CORRECTED, PGXP_WORD_LOOKUPS, PGXP_WORD_HIT,
  PGXP_WORD_UNTRACKED, PGXP_WORD_MISMATCH, PGXP_WORD_PARTIAL, PGXP_WORD_NO_Z, PGXP_STAT_COUNT
};
extern uint64_t pgxp_stats[PGXP_STAT_COUNT];
void pgxp_stats_copy(uint64_t* destination);
void pgxp_stats_reset();
void pgxp_count_nclip(int disagree, int corrected);
// One word lookup that missed: why (1 untracked, 2 value mismatch, 3 partial, 4 no depth).
struct PgxpMissRecord {
  uint64_t sequence;
  uint32_t address, requested, recorded;
  uint8_t flags, live, reason, spare;
};
static_assert(sizeof(PgxpMissRecord) == 24, "a miss record is 24 bytes");
uint64_t pgxp_miss_ring_view(const PgxpMissRecord** base, uint32_t* capacity);
uint64_t pgxp_tri_ring_view(const PgxpTriangleRecord** base, uint32_t* capacity);
// The shadow of a memory word (kind 0, by address), CPU register (1) or GTE data register (2); false for an
// unmapped address or a bad index.
bool pgxp_shadow_query(int kind, uint32_t index, bool* live, PgxpShadow* out);

// The store ring (every word store the hooks see, for the debug port), mapped at first enable.
struct PgxpStoreRecord {
  uint64_t sequence;
  uint32_t frame, pc, address, value;
  uint8_t opcode, reg, reg_live, zero;
  uint16_t reg_flags, mem_flags;
  int32_t mem_x16, mem_y16;
};
static_assert(sizeof(PgxpStoreRecord) == 40, "a store record is 40 bytes");
void pgxp_store_ring_allocate();
// Binds the variables the store ring reads its pc and frame from (unbound fields read 0).
void pgxp_bind_store_ring_context(const uint32_t* pc, const uint64_t* frame);
// The bound pc and frame (0 when unbound).
uint32_t pgxp_bound_pc();
uint64_t pgxp_bound_frame();
void pgxp_store_ring_push(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PgxpShadow* source,
                          const PgxpShadow& memory);
uint64_t pgxp_store_ring_view(const PgxpStoreRecord** base, uint32_t* capacity);
