// Save states on the demo machine: the default title runs headless to the middle of its mesh scene, and there,
// inside a host frame, the benchmarks run against the live machine: a compressed save to a slot file, a load of
// that file, an uncompressed snapshot after three VRAM rows changed, and a full set of part digests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame/host_frame.h"
#include "app/paths.h"
#include "app/startup/app_main.h"
#include "core/cpu_context.h"
#include "core/guest_exceptions.h"
#include "diag/debug_port.h"
#include "gpu/gpu_ports.h"
#include "savestate/container.h"
#include "savestate/state_digest.h"
#include "savestate/state_loader.h"

namespace fs = std::filesystem;

namespace {

#ifdef CV_BENCH_DEMO

constexpr uint64_t kBenchFrame = 700;  // the mesh turning, with sound playing
// Host frame count read just before app_main starts. at_frame subtracts it, so kBenchFrame counts
// from this run's own start.
uint64_t g_first = 0;
fs::path g_dir;

// Standard error goes quiet while a loop prints a line per iteration.
struct QuietStderr {
  // The member initialiser runs before the constructor body, so this copy still refers to the real
  // standard error when dup2 replaces descriptor 2.
  int saved = dup(2);
  QuietStderr() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    // Flushed while descriptor 2 still leads to /dev/null, so text left in the buffer is dropped
    // there and does not surface after the restore.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
};

std::string slot_file() { return (g_dir / "bench_slot.pst").string(); }

void BM_SaveSlotFile(benchmark::State& state) {
  for (auto _ : state) {
    if (!savestate_write_file(dbg_cpu_context, 1, 2, slot_file().c_str())) state.SkipWithError("save failed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(slot_file()));
}

void BM_LoadSlotFile(benchmark::State& state) {
  // Writes its own slot file, so the benchmark also works when a filter selects it alone.
  if (!savestate_write_file(dbg_cpu_context, 1, 2, slot_file().c_str())) state.SkipWithError("save failed");
  const QuietStderr quiet;
  for (auto _ : state) {
    if (!boot_state(slot_file().c_str(), 1, 2, dbg_cpu_context)) state.SkipWithError("load failed");
  }
}

void BM_SnapshotThreeDirtyRows(benchmark::State& state) {
  // Row tracking is on only for this benchmark; the previous setting goes back at the end.
  const bool was = vram_dirty_enable(true);
  uint8_t* blob = nullptr;
  size_t size = 0;
  savestate_snapshot_memory(dbg_cpu_context, 1, 2, &blob, &size);  // the mirror's full copy
  std::free(blob);
  uint32_t colour = 0;
  for (auto _ : state) {
    // The GPU writes are set-up for the next snapshot and stay out of the measured time.
    state.PauseTiming();
    for (uint32_t row : {500u, 501u, 502u}) {  // off-screen rows: the picture stays as the title drew it
      // A fill takes three words: command and colour, top left corner, size. Each one here covers
      // 16 pixels of a single row from x = 992. The mask keeps the growing colour counter out of
      // the command byte; the first pass sends colours 1, 2 and 3.
      gpu_gp0_write(0x02000000u | (++colour & 0xFFFFFFu));
      gpu_gp0_write((row << 16) | 992u);
      gpu_gp0_write((1u << 16) | 16u);
    }
    state.ResumeTiming();
    if (!savestate_snapshot_memory(dbg_cpu_context, 1, 2, &blob, &size)) state.SkipWithError("snapshot failed");
    std::free(blob);
  }
  state.counters["dirty_rows"] = vram_mirror_dirty_rows();
  state.counters["bytes"] = static_cast<double>(size);
  vram_dirty_enable(was);
}

void BM_DigestSet(benchmark::State& state) {
  // The digest reads a copy, so clearing pc leaves the live machine's pc alone.
  CpuContext copy = *dbg_cpu_context;
  copy.pc = 0;
  for (auto _ : state) {
    StateCoreDigests core;
    uint32_t sio[5];
    state_digest_core_set(&copy, &core);
    // The XOR only joins the returned digests into one value for DoNotOptimize; the result has no
    // use as a digest.
    benchmark::DoNotOptimize(state_digest_av() ^ state_digest_aux() ^ state_digest_cd() ^ state_digest_spad() ^
                             state_digest_dma() ^ state_digest_sio_parts(sio));
  }
}

BENCHMARK(BM_SaveSlotFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSlotFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotThreeDirtyRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestSet)->Unit(benchmark::kMillisecond);

// Called by the app with its host frame number. The benchmarks run to their end inside this one
// call, so the title does not advance between them; the exit request then lets app_main return to
// run(). With g_first = 40, frame 740 is the one that matches.
void at_frame(void*, uint64_t frame) {
  if (frame - g_first != kBenchFrame || !dbg_cpu_context) return;
  benchmark::RunSpecifiedBenchmarks();
  sched_request_exit();
}

int run(int argc, char** argv) {
  // Flags are parsed here because the benchmarks start from at_frame, deep inside app_main.
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "cv_bench_savestate_XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl must be writable and holds the real folder name
  // only after the call.
  if (!::mkdtemp(tmpl.data())) return 1;
  g_dir = tmpl;
  fs::create_directories(g_dir / "bios");
  fs::create_directories(g_dir / "cards");
  fs::copy_file(CV_BENCH_BIOS, g_dir / "bios" / "OpenBIOS.BIN");
  {
    // The enclosing braces close both streams, so game.toml is completely written before app_main
    // runs.
    std::ifstream in(CV_BENCH_GAME_TOML);
    std::ofstream out(g_dir / "game.toml");
    for (std::string l; std::getline(in, l);) out << l << "\n";
  }
  const fs::path old = fs::current_path();
  fs::current_path(g_dir);
  paths_set_executable_dir(g_dir);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::vector<std::string> args = {"corvaline", "--headless", "--renderer", "software", "--memcard-dir",
                                   (g_dir / "cards").string(), "--disc", CV_BENCH_DISC};
  // These pointers lead into the strings of args, which must not change or grow until app_main
  // returns.
  std::vector<char*> av;
  for (std::string& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  const AppFrameObserver observer{nullptr, at_frame};
  g_first = host_frame_count();
  const int status = app_main(static_cast<int>(args.size()), av.data(), &observer);
  paths_set_executable_dir({});
  // The process leaves the temporary folder before it is removed. The error code overload keeps a
  // failed removal from throwing, so the title's status is still returned.
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  benchmark::Shutdown();
  return status;
}

#else

int run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "bench_savestate: the default title is not part of this build\n");
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
