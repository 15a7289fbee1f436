// Precision-tracking test helpers: a clean tracker on a 2 MB bus, instruction words as the generated code
// passes them to the hooks, and a projected vertex carried into a CPU register.
#pragma once

#include <gtest/gtest.h>

#include "core/bus.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"

struct PgxpFixture : ::testing::Test {
  void SetUp() override {
    bus_view.ram_mask = 0x1FFFFF;
    pgxp_set_enabled(false);
    pgxp_set_cpu_mode(false);
    pgxp_set_tolerance(-1.0f);
    pgxp_set_position_fallback(true);
    pgxp_set_preserve_projection(false);
    pgxp_set_culling(false);
    pgxp_set_projection_correction(false);
    gte_set_geometry_correction(false);
    pgxp_stats_reset();
    ASSERT_TRUE(pgxp_set_enabled(true));
  }
  void TearDown() override {
    gte_set_geometry_correction(false);
    pgxp_set_cpu_mode(false);
    pgxp_set_enabled(false);
  }
};

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm = 0) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t cop2_move(uint32_t op, uint32_t rt, uint32_t rd) {
  return 0x12u << 26 | op << 21 | rt << 16 | rd << 11;
}

constexpr uint32_t kSW = 0x2B, kSH = 0x29, kLW = 0x23, kLH = 0x21, kANDI = 0x0C;

// Projects (x, y, z) into the FIFO shadow and moves it into CPU register r with MFC2 of SXY2.
inline void project_into(uint32_t r, int32_t x, int32_t y, uint32_t z) {
  const uint32_t sxy = (static_cast<uint32_t>(x >> 16) & 0xFFFF) | (static_cast<uint32_t>(y >> 16) << 16);
  pgxp_record_projection(x, y, z, sxy);
  pgxp_cop2_hook(nullptr, cop2_move(0, r, 14), sxy, 0);
}
