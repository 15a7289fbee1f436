// Cost of plan application and fingerprints: the disc read notification over a plan of 10,000 indexed disc
// patches (sectors per second, half the reads hitting a patched sector), the function-entry trigger test once the
// trigger has been handled, and the image fingerprint of a 256 MiB file beside sha256sum on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "mods/mod_disc.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mods_faces.h"

namespace {

namespace fs = std::filesystem;
using namespace CorvalineV4;

// 10,000 "disc_user" patches, one on each even sector, whose replacement equals the expected bytes (so the
// guard never trips and every hit patches).
void install_disc_plan() {
  ModPlan plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'b');
  for (uint32_t i = 0; i < 10000; ++i) {
    ModPlanPatch p;
    p.target = kModTargetDiscUser;
    p.address = uint64_t(i) * 2 * 2048 + 100;
    p.expected.assign(8, 0);
    p.replacement.assign(8, 0);
    plan.patches.push_back(std::move(p));
  }
  mod_runtime_install_for_test(std::move(plan), ModPackageManager{}, true);
  mod_disc_plan_arm();
}

void BM_DiscReadNotify(benchmark::State& state) {
  install_disc_plan();
  std::vector<uint8_t> sector(2048, 0);
  uint32_t lba = 0;
  for (auto _ : state) {
    mod_disc_read_notify(int32_t(lba), 0, sector.data(), 2048);
    benchmark::ClobberMemory();
    lba = lba + 1 < 20000 ? lba + 1 : 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(mod_runtime_state().disc_tripped ? "guard tripped" : "sectors/s");
  mod_runtime_install_for_test(ModPlan{}, ModPackageManager{}, false);
}
BENCHMARK(BM_DiscReadNotify);

void BM_TriggerAfterHandled(benchmark::State& state) {
  mod_runtime_install_for_test(ModPlan{}, ModPackageManager{}, true);
  mod_runtime_state().trigger_pc = 0x10000;
  mod_plan_apply_at_trigger(0x80010000);  // handled: from here on one flag test
  uint32_t pc = 0x80010000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pc);
    mod_plan_apply_at_trigger(pc);
    pc += 4;
  }
  state.SetItemsProcessed(state.iterations());
  mod_runtime_install_for_test(ModPlan{}, ModPackageManager{}, false);
}
BENCHMARK(BM_TriggerAfterHandled);

bool g_big_file_made = false;

const fs::path& big_file() {
  static const fs::path path = [] {
    g_big_file_made = true;
    const fs::path p = fs::temp_directory_path() / ("cv_bench_fingerprint." + std::to_string(getpid()) + ".bin");
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 2654435761u >> 24);
    for (int i = 0; f != nullptr && i < 256; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    if (f != nullptr) std::fclose(f);
    return p;
  }();
  return path;
}

void BM_ImageFingerprint256MiB(benchmark::State& state) {
  std::string fp;
  for (auto _ : state) {
    if (!image_fingerprint(big_file().string(), fp)) state.SkipWithError("cannot fingerprint");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (256 << 20));
}
BENCHMARK(BM_ImageFingerprint256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum256MiB(benchmark::State& state) {
  for (auto _ : state) {
    if (!bench_run_child({"sha256sum", big_file().string()})) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (256 << 20));
}
BENCHMARK(BM_Sha256sum256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  mods_install_faces();  // the drive and function entries reach the plan through their faces, as at start-up
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (g_big_file_made) fs::remove(big_file(), ec);
  return 0;
}
