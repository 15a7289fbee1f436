// The GTE's screen-position caches, precise NCLIP and the switches that keep it from recording: the geometry
// grid, the vertex history, the NCLIP records, the precision freeze and the side-effect suspension. Only the
// suspension is live so far; the caches stay unallocated and NCLIP keeps the console's result.
#pragma once

#include <cstdint>

bool gte_side_effects_suspended();
// Returns 1 when this call suspended (0 when already suspended).
int gte_side_effects_suspend();
void gte_side_effects_resume();
bool gte_precision_frozen();

// Invalidates the grid and the NCLIP records (a generation step).
void gte_invalidate_screen_caches();

bool gte_geometry_correction_enabled();
void gte_geometry_record(int32_t sx, int32_t sy, int64_t x, int64_t y);

bool gte_vertex_history_enabled();
// Switches the vertex history on or off (it follows frame generation).
void gte_set_vertex_history(bool on);
// A recorded vertex: identity key, the screen word it produced, its view-space position and scale.
struct GteVertexHistoryRecord {
  uint64_t key;
  uint32_t word;
  float x, y, z;
  float scale;
};
// The 0, 1 or 2 records whose screen word matches `word`.
int gte_vertex_history_lookup(uint32_t word, GteVertexHistoryRecord out[2]);
// ctrl: the control registers (rotation and translation) the vertex was transformed with.
void gte_record_vertex_history(const uint32_t* ctrl, uint32_t sxy, uint32_t call_site, int16_t vx, int16_t vy,
                               int16_t vz, uint32_t h);

// NCLIP's precise correction and record keeping; returns the (possibly corrected) 64-bit result.
int64_t gte_nclip_precise_step(const uint32_t* data, const uint32_t* ctrl, int64_t mac0);
