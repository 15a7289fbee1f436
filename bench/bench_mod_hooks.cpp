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
#include "mods/mods_faces.h"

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

// One entry point called with empty tables at a moving address.
template <typename Call>
void empty_tables_run(benchmark::State& state, Call call) {
  empty_tables();
  fresh_context();
  uint32_t address = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    call(address);
    benchmark::ClobberMemory();
    address += 4;
  }
}

void BM_EntryHookEmptyTables(benchmark::State& state) {
  empty_tables_run(state, [](uint32_t a) { benchmark::DoNotOptimize(mod_hook_function_entry(&g_ctx, a)); });
}
BENCHMARK(BM_EntryHookEmptyTables);

void BM_SiteHookEmptyTables(benchmark::State& state) {
  empty_tables_run(state, [](uint32_t a) { mod_hook_instruction_site(&g_ctx, a, 0); });
}
BENCHMARK(BM_SiteHookEmptyTables);

void BM_DispatchHookEmptyTables(benchmark::State& state) {
  empty_tables_run(state, [](uint32_t a) { benchmark::DoNotOptimize(mod_hook_dispatch(&g_ctx, a)); });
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

// Dispatches among the 1024 records: `offset` 0 hits a record (its observer runs), 2 misses every one.
void dispatch_lookup_run(benchmark::State& state, uint32_t offset) {
  loaded_1024();
  fresh_context();
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t address = 0x80100000u + offset + 4u * ((i * 397u) & 1023u);
    benchmark::DoNotOptimize(mod_hook_dispatch(&g_ctx, address));
    ++i;
  }
  state.counters["records"] = static_cast<double>(mod_dispatch_hooks_active);
  empty_tables();
}

void BM_DispatchLookup1024Hit(benchmark::State& state) { dispatch_lookup_run(state, 0); }
BENCHMARK(BM_DispatchLookup1024Hit);

void BM_DispatchLookup1024Miss(benchmark::State& state) { dispatch_lookup_run(state, 2); }
BENCHMARK(BM_DispatchLookup1024Miss);

}  // namespace

int main(int argc, char** argv) {
  mods_install_faces();  // the entry points reach the tables through core's slots, as at start-up
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
