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
