// The GTE's screen-position caches, precise NCLIP and the switches that keep it from recording: the geometry
// grid (the latest 16.16 position per screen pixel), the vertex history (view-space positions of recent
// vertices), the NCLIP records, the precision freeze and the side-effect suspension, and the render-pass
// checkpoint of the grid.
#pragma once

#include <cstdint>

bool gte_side_effects_suspended();
// Returns 1 when this call suspended (0 when already suspended).
int gte_side_effects_suspend();
void gte_side_effects_resume();
bool gte_precision_frozen();
void gte_precision_freeze();
void gte_precision_thaw();

// Invalidates the grid and the NCLIP records (a generation step; only marked pending while frozen).
void gte_invalidate_screen_caches();

// Geometry correction: the grid is mapped at the first switch-on (a failed mapping leaves it off).
void gte_set_geometry_correction(bool on);
bool gte_geometry_correction_enabled();
void gte_geometry_record(int32_t sx, int32_t sy, int64_t x, int64_t y);
// The grid cell of a packed screen word: 1 with its 16.16 x and y, 0 when unrecorded, ambiguous or unusable.
int gte_geometry_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_probe(uint32_t sxy, int32_t* x, int32_t* y);
void gte_geometry_cache_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded, uint32_t* miss_ambiguous);
uint32_t gte_geometry_cache_hits();
uint32_t gte_geometry_generation();
void gte_set_geometry_generation(uint32_t g);

// Render-pass checkpoint of the grid and of every precision shadow (nested; restored at the outer end).
void gte_checkpoint_begin();
void gte_checkpoint_end();

bool gte_vertex_history_enabled();
// Switches the vertex history on or off (it follows frame generation).
void gte_set_vertex_history(bool on);
// A recorded vertex: key = the FNV-1a hash of call site and model vertex, word = the call site (return
// address), its view-space position and the projection distance.
struct GteVertexHistoryRecord {
  uint32_t key;
  uint32_t word;
  int32_t x, y, z;
  int32_t h;
};
// The 0, 1 or 2 records recorded at the screen position of `sxy` within the last 4 frames.
int gte_vertex_history_lookup(uint32_t sxy, GteVertexHistoryRecord out[2]);
// ctrl: the control registers (rotation and translation) the vertex was transformed with.
void gte_record_vertex_history(const uint32_t* ctrl, uint32_t sxy, uint32_t call_site, int16_t vx, int16_t vy,
                               int16_t vz, uint32_t h);

// NCLIP's precise correction and record keeping; returns the (possibly corrected) 64-bit result.
int64_t gte_nclip_precise_step(const uint32_t* data, const uint32_t* ctrl, int64_t mac0);
void gte_set_nclip_exact(bool on);
bool gte_nclip_exact();
// 1 and the precise sign when the latest (previous) NCLIP record is trusted and holds mac0.
int gte_nclip_precise_sign(int32_t mac0, int* sign);
int gte_nclip_precise_sign_prev(int32_t mac0, int* sign);
// The sign a branch on this NCLIP result must take (exported to native overlay code).
int gte_nclip_sign_hook(int32_t mac0, uint32_t site);
void gte_nclip_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
// Per-address rows: key, calls, disagreements, edge, last frame; sign-hook rows: site, calls, overridden,
// unmatched, last frame.
struct GteNclipRow {
  uint32_t key, calls, a, b, last_frame;
};
int gte_nclip_func_table(GteNclipRow* items, int capacity);
int gte_nclip_site_table(GteNclipRow* items, int capacity);
void gte_nclip_stats_reset();
// Clears the valid flags of both NCLIP records (part of every invalidation).
void gte_nclip_forget_records();
