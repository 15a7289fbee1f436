#include "gte/pgxp.h"

bool pgxp_active() { return false; }
bool pgxp_preserve_projection() { return false; }
bool pgxp_projection_correction() { return false; }
bool pgxp_position_fallback() { return true; }
void pgxp_invalidate_all() {}
void pgxp_freeze() {}
void pgxp_thaw() {}
void pgxp_note_sxy_write(uint32_t n, uint32_t value) { (void)n, (void)value; }
void pgxp_after_gte_command(uint32_t function_code) { (void)function_code; }
void pgxp_record_projection(int32_t x, int32_t y, uint32_t z, uint32_t sxy) { (void)x, (void)y, (void)z, (void)sxy; }
void pgxp_record_projection_data(const float data[4]) { (void)data; }
bool pgxp_projection_window_check(int32_t x, int32_t y, uint32_t sxy) { return (void)x, (void)y, (void)sxy, false; }
void pgxp_mvmva(const GteMvmvaRecord& record) { (void)record; }
bool pgxp_set_enabled(bool on) { return (void)on, false; }
void pgxp_set_projection_correction(bool on) { (void)on; }
int pgxp_vertex_lookup(uint32_t, uint32_t, int32_t, int32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
int pgxp_vertex_probe(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void pgxp_count_rect(int all_precise) { (void)all_precise; }
void pgxp_count_triangle(int resolved) { (void)resolved; }
void pgxp_tri_ring_push(const PgxpTriangleRecord& record) { (void)record; }
bool pgxp_projection_lookup(uint32_t, uint32_t, double*, double*, double*, double*) { return false; }
int gte_precise_word_lookup(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
