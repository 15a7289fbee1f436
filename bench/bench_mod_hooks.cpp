// Cost of the mod runtime's hook entry points: with empty tables (the one inline count test every guest call
// and interpreted instruction pays) and a dispatch lookup among 1024 records, hit and miss.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"

namespace {

CpuContext g_ctx;

void fresh_context() {
  std::memset(&g_ctx, 0, sizeof g_ctx);
  g_ctx.gpr[31] = 0x80001000u;
}

void empty_tables() {
  registry_clear();
  mod_hook_tables_clear();
  mod_game_filters_clear();
}

void BM_EntryHookEmptyTables(benchmark::State& state) {
  empty_tables();
  fresh_context();
  uint32_t address = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(mod_hook_function_entry(&g_ctx, address));
    address += 4;
  }
}
BENCHMARK(BM_EntryHookEmptyTables);

void BM_SiteHookEmptyTables(benchmark::State& state) {
  empty_tables();
  fresh_context();
  uint32_t address = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    mod_hook_instruction_site(&g_ctx, address, 0);
    benchmark::ClobberMemory();
    address += 4;
  }
}
BENCHMARK(BM_SiteHookEmptyTables);

void BM_DispatchHookEmptyTables(benchmark::State& state) {
  empty_tables();
  fresh_context();
  uint32_t address = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(mod_hook_dispatch(&g_ctx, address));
    address += 4;
  }
}
BENCHMARK(BM_DispatchHookEmptyTables);

void no_op(CpuContext*, uint32_t) {}

// 1024 dispatch observers of 32 plugins, 4 bytes apart from 0x80100000.
std::vector<LoadedMod>& loaded_1024() {
  static std::vector<LoadedMod> mods;
  empty_tables();
  mods.clear();
  for (int p = 0; p < 32; ++p) {
    LoadedMod mod;
    mod.plugin_id = "bench.p" + std::to_string(p);
    mods.push_back(mod);
    for (int h = 0; h < 32; ++h) {
      registry_add_dispatch_observer(mod.plugin_id, 0x80100000u + 4u * static_cast<uint32_t>(p * 32 + h), no_op);
    }
  }
  mod_hook_tables_build(mods);
  return mods;
}

void BM_DispatchLookup1024Hit(benchmark::State& state) {
  loaded_1024();
  fresh_context();
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t address = 0x80100000u + 4u * ((i * 397u) & 1023u);
    benchmark::DoNotOptimize(mod_hook_dispatch(&g_ctx, address));
    ++i;
  }
  state.counters["records"] = static_cast<double>(mod_dispatch_hooks_active);
  empty_tables();
}
BENCHMARK(BM_DispatchLookup1024Hit);

void BM_DispatchLookup1024Miss(benchmark::State& state) {
  loaded_1024();
  fresh_context();
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t address = 0x80100002u + 4u * ((i * 397u) & 1023u);
    benchmark::DoNotOptimize(mod_hook_dispatch(&g_ctx, address));
    ++i;
  }
  empty_tables();
}
BENCHMARK(BM_DispatchLookup1024Miss);

}  // namespace

BENCHMARK_MAIN();
