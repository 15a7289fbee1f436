// A zeroed CPU context with the GTE registers set through the moves, for the GTE tests.
#pragma once

#include <cstring>

#include "core/cpu_context.h"
#include "gte/gte.h"

struct GteFixture {
  CpuContext ctx;
  GteFixture() { std::memset(&ctx, 0, sizeof ctx); }
  uint32_t d(uint32_t n) { return gte_read_data(&ctx, n); }
  uint32_t c(uint32_t n) { return gte_read_ctrl(&ctx, n); }
  void set_d(uint32_t n, uint32_t v) { gte_write_data(&ctx, n, v); }
  void set_c(uint32_t n, uint32_t v) { gte_write_ctrl(&ctx, n, v); }
  void identity_rt() {
    set_c(0, 0x1000);
    set_c(1, 0);
    set_c(2, 0x1000);
    set_c(3, 0);
    set_c(4, 0x1000);
  }
  void run(uint32_t instruction) { gte_command(&ctx, instruction); }
};

// Instruction words as the game issues them (sf and lm set as usual).
constexpr uint32_t kRTPS = 0x0180001, kRTPT = 0x0280030, kNCLIP = 0x1400006, kAVSZ3 = 0x158002D,
                   kAVSZ4 = 0x168002E, kSQR_SF = 0x0A80428, kMVMVA = 0x0400012, kNCDS = 0x0E80413,
                   kGPF_SF = 0x198003D, kGPL_SF = 0x1A8003E, kOP_SF = 0x178000C, kDPCS = 0x0780010,
                   kINTPL = 0x0980011, kCC = 0x138041C, kNCS = 0x0C8041E;
