// Precision tracking operations that the GTE calls. Tracking is not built yet: it stays inactive, keeps no
// shadows and records nothing.
#pragma once

#include <cstdint>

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
void pgxp_record_projection_data(const float data[4]);
bool pgxp_projection_window_check(int32_t x, int32_t y, uint32_t sxy);
void pgxp_mvmva(const GteMvmvaRecord& record);

// What the GPU asks of the precision shadow for the vertices it draws.
// Tracking on or off; returns whether tracking is active.
bool pgxp_set_enabled(bool on);
// A mod's request for precise geometry: on, on AND cpu_mode, on AND culling. Stored for the precision modes
// to read; nothing resolves it into tracking yet.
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
// The precision modes asked for at start-up (the settings, game and CPU-mode values) and what the tracker
// makes of them; a negative result leaves that mode as asked. Tracking is not built: nothing is resolved and
// no mod asked for precision.
struct PgxpModeRequest {
  int32_t geometry_correction, perspective_texturing, cpu_mode;
  double tolerance;
  int32_t position_fallback;
  bool netplay;
};
struct PgxpResolvedModes {
  int32_t geometry_correction, perspective_texturing, cpu_tracking, culling;
  bool mod_request;
};
inline PgxpResolvedModes pgxp_resolve_modes(const PgxpModeRequest& /*request*/) {
  return PgxpResolvedModes{-1, -1, -1, -1, false};
}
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
// Precise X (16.16), integer Y and depth of the vertex word stored at a guest address with that value.
int gte_precise_word_lookup(uint32_t address, uint32_t word, int32_t* px, int32_t* iy, uint16_t* z);
