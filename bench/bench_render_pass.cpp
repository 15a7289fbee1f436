// The render-pass checkpoint on a powered-on machine with 2 MB of RAM: one save and one restore per iteration (the
// goal: under a millisecond together), and the state hash that verification takes before and after a pass.
#include <benchmark/benchmark.h>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "enhance/pass_checkpoint.h"
#include "zero_rom_machine.h"

namespace {

CpuContext g_ctx{};

void power_on() {
  static bool done = false;
  if (done) return;
  bus_request_2mb();
  bench_power_on_zero_rom("render_pass");
  cpu_context_init(&g_ctx);
  // RAM that is not all zeros, so the copies move real bytes.
  for (uint32_t a = 0; a < bus_ram_size(); a += 4) bus_write32(0x80000000u + a, a * 2654435761u);
  done = true;
}

void BM_PassCheckpointSaveRestore(benchmark::State& state) {
  power_on();
  for (auto _ : state) {
    if (!pass_checkpoint_save(&g_ctx)) state.SkipWithError(pass_checkpoint_failure());
    pass_checkpoint_restore(&g_ctx);
  }
  state.counters["ram_bytes"] = bus_ram_size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * bus_ram_size());
}

void BM_PassStateHash(benchmark::State& state) {
  power_on();
  for (auto _ : state) benchmark::DoNotOptimize(pass_state_hash(&g_ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bus_ram_size());
}

BENCHMARK(BM_PassCheckpointSaveRestore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassStateHash)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
