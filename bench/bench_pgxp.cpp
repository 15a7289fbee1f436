// Nanoseconds per precision hook call with tracking and CPU mode on, and RTPT with tracking on and off.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "gpu/gpu_faces.h"
#include "gte/gte.h"
#include "gte/pgxp.h"

namespace {

struct Tracking {
  explicit Tracking(bool on) {
    bus_view.ram_mask = 0x1FFFFF;
    pgxp_set_enabled(on);
    pgxp_set_cpu_mode(on);
    if (on) {
      pgxp_record_projection(0x000A8000, 0x00144000, 300, 10u | 20u << 16);
      pgxp_cop2_hook(nullptr, 0x12u << 26 | 5u << 16 | 14u << 11, 10u | 20u << 16, 0);
    }
  }
  ~Tracking() {
    pgxp_set_cpu_mode(false);
    pgxp_set_enabled(false);
  }
};

constexpr uint32_t kSwR5 = 0x2Bu << 26 | 5u << 16, kLwR6 = 0x23u << 26 | 6u << 16;
constexpr uint32_t kAdduR7 = 5u << 21 | 5u << 16 | 7u << 11 | 0x21;

void BM_StoreHook(benchmark::State& state) {
  Tracking t(true);
  uint32_t a = 0;
  for (auto _ : state) {
    pgxp_store_hook(nullptr, kSwR5, 0x80010000 + (a++ & 0xFFF) * 4, 10u | 20u << 16);
  }
}

void BM_LoadHook(benchmark::State& state) {
  Tracking t(true);
  for (uint32_t i = 0; i < 0x1000; ++i) pgxp_store_hook(nullptr, kSwR5, 0x80010000 + i * 4, 10u | 20u << 16);
  uint32_t a = 0;
  for (auto _ : state) {
    pgxp_load_hook(nullptr, kLwR6, 0x80010000 + (a++ & 0xFFF) * 4, 10u | 20u << 16);
    benchmark::DoNotOptimize(pgxp.cpu[6].x16);
  }
}

// ADDU of a projected vertex's word with itself: both sources carry a shadow.
void BM_AluHook(benchmark::State& state) {
  Tracking t(true);
  for (auto _ : state) {
    pgxp_alu_hook(nullptr, kAdduR7, 20u | 40u << 16, 10u | 20u << 16, 10u | 20u << 16);
    benchmark::DoNotOptimize(pgxp.cpu[7].x16);
  }
}

// The usual ALU step: sources that carry no shadow (r8 and r9 were never loaded from a tracked word).
void BM_AluHookUntracked(benchmark::State& state) {
  Tracking t(true);
  constexpr uint32_t kAdduR10 = 8u << 21 | 9u << 16 | 10u << 11 | 0x21;
  for (auto _ : state) {
    pgxp_alu_hook(nullptr, kAdduR10, 30u, 10u, 20u);
    benchmark::DoNotOptimize(pgxp.cpu[10].value);
  }
}

void rtpt(benchmark::State& state, bool on) {
  // The projection reaches the widescreen engine's counter, as in the program.
  gpu_install_faces();
  Tracking t(on);
  CpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  const uint32_t ctrl[8] = {0x00000F80, 0x0000FF00, 0x0F000100, 0x00000100, 0x00000F60, 100, -50u, 3000};
  for (uint32_t i = 0; i < 8; ++i) gte_write_ctrl(&ctx, i, ctrl[i]);
  gte_write_ctrl(&ctx, 24, 160u << 16);
  gte_write_ctrl(&ctx, 25, 120u << 16);
  gte_write_ctrl(&ctx, 26, 300);
  const uint32_t data[6] = {0x00640032, 0x96, 0xFF9C0064, 0x40, 0x0032FFCE, 0xFFFFFF80};
  for (uint32_t i = 0; i < 6; ++i) gte_write_data(&ctx, i, data[i]);
  for (auto _ : state) {
    gte_command(&ctx, 0x0280030);
    benchmark::DoNotOptimize(ctx.gte_data[14]);
  }
}

void BM_RtptTrackingOff(benchmark::State& s) { rtpt(s, false); }
void BM_RtptTrackingOn(benchmark::State& s) { rtpt(s, true); }

BENCHMARK(BM_StoreHook);
BENCHMARK(BM_LoadHook);
BENCHMARK(BM_AluHook);
BENCHMARK(BM_AluHookUntracked);
BENCHMARK(BM_RtptTrackingOff);
BENCHMARK(BM_RtptTrackingOn);

}  // namespace

BENCHMARK_MAIN();
