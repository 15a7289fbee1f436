// The whole machine: the default title run headless from start-up to its end (our BIOS, the disc boot and
// every scene), software renderer at 1x, with and without idle skipping. Counters: host frames per second,
// the ratio of guest time (guest cycles at 33.8688 MHz) to host time, by the wall clock and by processor time,
// and the translated blocks entered in the fast and in the general form. For a profiler's run,
// "CV_BENCH_STOP_FRAME" = N ends each run after host frame N and "CV_BENCH_ITERATIONS" sets the runs per mode
// (2 when unset); e.g. `CV_BENCH_STOP_FRAME=1590 CV_BENCH_ITERATIONS=1 valgrind --tool=callgrind
// --separate-threads=yes bench_system --benchmark_filter=IdleSkipOn`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame/host_frame.h"
#include "app/paths.h"
#include "app/startup/app_main.h"
#include "core/guest_exceptions.h"
#include "core/timing.h"
#include "guest/generated_support.h"
#include "process_cpu.h"

namespace fs = std::filesystem;

namespace {

#ifdef CV_BENCH_DEMO

uint64_t g_frames = 0, g_first = 0, g_stop = 0;

// Host frames count on across runs in one process: count this run's.
void count_frame(void*, uint64_t frame) {
  g_frames = frame - g_first;
  if (g_stop != 0 && g_frames == g_stop) sched_request_exit();
}

uint64_t env_count(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return end && *end == 0 && n > 0 ? n : fallback;
}

// A folder like an unpacked release: bios/, game.toml naming the disc, an empty card folder.
fs::path make_folder() {
  std::string tmpl = (fs::temp_directory_path() / "cv_bench_system_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  const fs::path dir = tmpl;
  fs::create_directories(dir / "bios");
  fs::create_directories(dir / "cards");
  fs::copy_file(CV_BENCH_BIOS, dir / "bios" / "OpenBIOS.BIN");
  std::ifstream in(CV_BENCH_GAME_TOML);
  std::ofstream out(dir / "game.toml");
  for (std::string l; std::getline(in, l);) out << l << "\n";
  return dir;
}

void run_title(benchmark::State& state, bool idle_skip) {
  const fs::path dir = make_folder();
  if (dir.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  paths_set_executable_dir(dir);
  setenv("PSX_IDLE_SKIP", idle_skip ? "1" : "0", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const AppFrameObserver observer{nullptr, count_frame};
  double host = 0, cpu = 0, guest = 0;
  uint64_t frames = 0, entries[2] = {0, 0};
  for (auto _ : state) {
    std::vector<std::string> args = {"corvaline", "--headless", "--renderer", "software", "--memcard-dir",
                                     (dir / "cards").string(), "--disc", CV_BENCH_DISC};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_frames = 0;
    g_first = host_frame_count();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_seconds();
    const uint64_t general0 = gen::block_entries[0], fast0 = gen::block_entries[1];
    const int status = app_main(static_cast<int>(args.size()), argv.data(), &observer);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    if (status != 0) state.SkipWithError("the title did not end cleanly");
    host += s;
    cpu += process_cpu_seconds() - c0;
    guest += static_cast<double>(cycle_clock.cycle) / 33868800.0;
    frames += g_frames;
    entries[0] += gen::block_entries[0] - general0;
    entries[1] += gen::block_entries[1] - fast0;
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["fps"] = static_cast<double>(frames) / host;
  state.counters["x_real_time"] = guest / host;
  state.counters["x_real_time_cpu"] = guest / cpu;
  // Translated blocks entered per run in the fast and in the general form, and the general form's share.
  const double runs = static_cast<double>(state.iterations());
  state.counters["blocks_fast"] = static_cast<double>(entries[1]) / runs;
  state.counters["blocks_general"] = static_cast<double>(entries[0]) / runs;
  state.counters["general_share"] =
      static_cast<double>(entries[0]) / std::max<double>(1.0, static_cast<double>(entries[0] + entries[1]));
  paths_set_executable_dir({});
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void register_runs() {
  g_stop = env_count("CV_BENCH_STOP_FRAME", 0);
  const auto runs = static_cast<benchmark::IterationCount>(env_count("CV_BENCH_ITERATIONS", 2));
  benchmark::RegisterBenchmark("BM_DefaultTitleIdleSkipOff", [](benchmark::State& s) { run_title(s, false); })
      ->Iterations(runs)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_DefaultTitleIdleSkipOn", [](benchmark::State& s) { run_title(s, true); })
      ->Iterations(runs)->UseManualTime()->Unit(benchmark::kSecond);
}

#else

void register_runs() {}

#endif

}  // namespace

int main(int argc, char** argv) {
  register_runs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
