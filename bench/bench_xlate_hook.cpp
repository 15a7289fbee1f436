// Cost of the text-translation hook at a guest function entry: with translation off (the face's inline flag test
// every guest call pays), and on with a table loaded while the argument registers hold no text (small numbers,
// addresses of zeroed RAM, a pointer outside RAM), which is what almost every call looks like.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/translation_hooks.h"
#include "enhance/enhance_faces.h"
#include "enhance/translation.h"

namespace {

CpuContext g_ctx;

void registers_at_no_text() {
  std::memset(&g_ctx, 0, sizeof g_ctx);
  g_ctx.gpr[4] = 3;
  g_ctx.gpr[5] = 0x80100000u;  // zeroed RAM
  g_ctx.gpr[6] = 0x1F801810u;  // an I/O register
  g_ctx.gpr[7] = 0x80100400u;
  g_ctx.gpr[29] = 0x801FFF00u;
  g_ctx.gpr[31] = 0x80012344u;
}

template <typename Body>
void calls(benchmark::State& state, Body body) {
  registers_at_no_text();
  uint32_t address = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    body(address);
    benchmark::ClobberMemory();
    address += 4;
  }
}

void BM_TextHookOff(benchmark::State& state) {
  enhance_install_faces();
  bus_power_on_memory();
  ::unsetenv("PSX_XLATE_CAPTURE");
  xlate_init("", "en");
  if (translation_hooks_on) state.SkipWithError("translation is on without a table");
  calls(state, [](uint32_t a) { xlate_on_text_call(&g_ctx, a); });
}
BENCHMARK(BM_TextHookOff);

void BM_TextHookOnNoText(benchmark::State& state) {
  enhance_install_faces();
  bus_power_on_memory();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cv_bench_xlate_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "translations");
  std::ofstream(dir / "translations" / "a.toml") << "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hello\"\n";
  ::unsetenv("PSX_LANG");
  xlate_init(dir.string(), "en");
  std::filesystem::remove_all(dir);
  if (!translation_hooks_on) state.SkipWithError("the table did not load");
  calls(state, [](uint32_t a) { xlate_on_text_call(&g_ctx, a); });
  xlate_init("", "");
}
BENCHMARK(BM_TextHookOnNoText);

}  // namespace

BENCHMARK_MAIN();
