// Overlay capture: the main thread's copy of a capture job (all of RAM and 1.5 MiB of bitmaps) with 2 and 8 MB
// of RAM, and a writer's persist of a snapshot file of about 2 MB (1.5 MiB of pages, one executed word in 16)
// into a temporary store.
// Goals: the copy under 5 ms at 8 MB, the persist under 150 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/io_map.h"
#include "overlay/capture.h"
#include "overlay/capture_store.h"

namespace {

void machine(bool eight_mb) {
  if (eight_mb) bus_request_8mb(true);
  else bus_request_2mb();
  bus_power_on_memory();
  io_map_power_on();
  code_validity_reset();
  for (uint32_t i = 0; i < bus_ram_size(); i += 4) {
    const uint32_t v = i * 2654435761u;
    std::memcpy(bus_ram_base() + i, &v, 4);
  }
}

void BM_CaptureJobCopy(benchmark::State& state) {
  machine(state.range(0) == 8);
  code_exec_mark_interp(0, bus_ram_size() / 4);
  for (auto _ : state) {
    OverlayCaptureJob* job = overlay_capture_job_new(0, bus_ram_size());
    benchmark::DoNotOptimize(job);
    overlay_capture_job_free(job);
  }
  state.SetLabel(std::to_string(state.range(0)) + " MB");
}
BENCHMARK(BM_CaptureJobCopy)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_CapturePersist2MB(benchmark::State& state) {
  machine(false);
  for (uint32_t a = 0; a < 0x180000u; a += 64) code_exec_mark_interp(a, 1);
  const std::string dir = "/tmp/cv_bench_capture_" + std::to_string(getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  overlay_capture_set_path((dir + "/overlay_captures.json").c_str());
  OverlayCaptureJob* job = overlay_capture_job_new(0, bus_ram_size());
  uint32_t n = 0;
  for (auto _ : state) {
    // Each round's RAM differs by one word, so every persist writes a new history file.
    std::memcpy(bus_ram_base(), &++n, 4);
    state.PauseTiming();
    overlay_capture_job_free(job);
    job = overlay_capture_job_new(0, bus_ram_size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(overlay_capture_job_persist(job, "autocap"));
  }
  overlay_capture_job_free(job);
  FILE* f = std::fopen((dir + "/overlay_captures.json").c_str(), "rb");
  if (f != nullptr) {
    std::fseek(f, 0, SEEK_END);
    state.SetLabel(std::to_string(std::ftell(f) / 1024) + " KiB snapshot");
    std::fclose(f);
  }
  overlay_capture_writers_shutdown();
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_CapturePersist2MB)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
