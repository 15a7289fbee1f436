// Nanoseconds per GTE command on a typical 3D register file.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cpu_context.h"
#include "gpu/gpu_faces.h"
#include "gte/gte.h"

namespace {

// Times single GTE commands, and one data register write, on a fixed register file. Each benchmark
// fills its own context here once, outside the timed loop, then repeats one operation on it. The
// context is zeroed before the registers are written, so those not set below start at zero.
void setup(CpuContext& ctx) {
  // A projection reaches the widescreen engine's counter and an NCLIP its switch, as in the program.
  gpu_install_faces();
  std::memset(&ctx, 0, sizeof ctx);
  // Screen offsets are 16.16 fixed point, so 160u << 16 is 160.0; -50u wraps to the two's
  // complement word for -50.
  const uint32_t ctrl[32] = {0x00000F80, 0x0000FF00, 0x0F000100, 0x00000100, 0x00000F60, 100, -50u, 3000,
                             0x00000800, 0x08000000, 0x00000800, 0, 0x800, 0x100, 0x80, 0x40,
                             0x00001000, 0x00000000, 0x00001000, 0, 0x1000, 0x200, 0x300, 0x400,
                             160u << 16, 120u << 16, 300, static_cast<uint32_t>(-0x1E0), 0x01400000, 0x155, 0x100, 0};
  for (uint32_t i = 0; i < 32; ++i) gte_write_ctrl(&ctx, i, ctrl[i]);
  // Vertex words hold y above x: this one is x 50, y 100, with z 150 in the next register.
  gte_write_data(&ctx, 0, 0x00640032);
  gte_write_data(&ctx, 1, 0x00000096);
  gte_write_data(&ctx, 2, 0xFF9C0064);
  gte_write_data(&ctx, 3, 0x00000040);
  gte_write_data(&ctx, 4, 0x0032FFCE);
  gte_write_data(&ctx, 5, 0xFFFFFF80);
  gte_write_data(&ctx, 6, 0x30808080);
  gte_write_data(&ctx, 8, 0x800);
}

void run_command(benchmark::State& state, uint32_t instruction) {
  CpuContext ctx;
  setup(ctx);
  for (auto _ : state) {
    gte_command(&ctx, instruction);
    benchmark::DoNotOptimize(ctx.gte_data[14]);
    // Keep the inputs steady so every iteration does the same work.
    ctx.gte_data[9] = 0x400;
    ctx.gte_data[10] = 0x300;
    ctx.gte_data[11] = 0x200;
  }
}

void BM_RTPS(benchmark::State& s) { run_command(s, 0x0180001); }
// One RTPT projects three vertices, so weigh it against three RTPS calls.
void BM_RTPT(benchmark::State& s) { run_command(s, 0x0280030); }
void BM_NCLIP(benchmark::State& s) { run_command(s, 0x1400006); }
// The fields select the light matrix, vector 0, no translation and a 12-bit result shift.
void BM_MVMVA(benchmark::State& s) { run_command(s, 0x04A6012); }
void BM_NCDS(benchmark::State& s) { run_command(s, 0x0E80413); }
void BM_MTC2(benchmark::State& state) {
  CpuContext ctx;
  setup(ctx);
  uint32_t v = 0;
  for (auto _ : state) {
    gte_write_data(&ctx, 9, ++v);
    benchmark::DoNotOptimize(ctx.gte_data[28]);
  }
}

BENCHMARK(BM_RTPS);
BENCHMARK(BM_RTPT);
BENCHMARK(BM_NCLIP);
BENCHMARK(BM_MVMVA);
BENCHMARK(BM_NCDS);
BENCHMARK(BM_MTC2);

}  // namespace

BENCHMARK_MAIN();
