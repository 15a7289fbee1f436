// Native overlay dispatch: nanoseconds per dispatch on each path (a static address, a repeated miss, a valid
// candidate on the page-generation fast path, a candidate revalidated by CRC on every call), and the adoption
// of a library of 4096 functions. Libraries are compiled by cc before the timed loops.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hash.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/io_map.h"
#include "core/irq.h"
#include "core/timing.h"
#include "overlay/native_dispatch.h"
#include "overlay/overlay_faces.h"
#include "overlay/test_library.h"

namespace {

// Puts small guest functions in RAM, builds a native library with a matching manifest, and times
// calls into the loader and dispatcher. The four dispatch benchmarks share
// start_with_test_library(), which resets the machine, writes the code, takes its CRCs and loads
// the library, in that order; they differ in the address they dispatch and in what they do to RAM
// between calls. The adoption benchmark generates its own library and times the load instead. The
// context and the cache root are shared, and main() removes the root after the last run.
constexpr uint32_t kAddiu = 0x24820001u, kJrRa = 0x03E00008u;
// The process id keeps two runs at the same time out of each other's cache.
const std::string kRoot = "/tmp/cv_bench_overlay_" + std::to_string(getpid());

CpuContext g_ctx;
std::string g_dir;

void machine() {
  bus_request_2mb();
  bus_power_on_memory();
  io_map_power_on();
  code_validity_reset();
  timing_reset();
  irq_reset();
  std::memset(&g_ctx, 0, sizeof g_ctx);
  // General registers are numbered 0 to 31, so 32 names none of them. This has to follow the
  // memset, which would leave 0, a real register number.
  g_ctx.pending_load_reg = 32;
}

// Reads RAM as it stands, so the code words must be written before this is called.
uint32_t crc_of(uint32_t physical, uint32_t length) { return crc32(bus_ram_base() + physical, length); }

// The test library (three functions at 0x80100000, 0x80100100, 0x80100300) in a fresh cache, started.
bool start_with_test_library() {
  machine();
  // Eight words are 0x20 bytes, the length used below both for the CRCs and in the manifest's R
  // lines.
  const uint32_t body[8] = {kAddiu, kAddiu, kAddiu, kAddiu, kAddiu, kAddiu, kJrRa, 0};
  for (uint32_t base : {0x100000u, 0x100100u, 0x100300u}) std::memcpy(bus_ram_base() + base, body, sizeof body);
  overlay_native_startup(kRoot.c_str(), "BENCH", 1);
  g_dir = overlay_cache_compiler_dir("gcc");
  make_dirs(g_dir);
  const std::string path = g_dir + "/00100000_00000001.so";
  if (!compile_test_library(path, "").empty()) return false;
  char text[256];
  const uint32_t crcs[3] = {crc_of(0x100000u, 0x20), crc_of(0x100100u, 0x20), crc_of(0x100300u, 0x20)};
  // An F line gives a function's address and CRC, and the R line after it the start and length of
  // its code, all in hexadecimal. The manifest shares the library's file name up to the extension.
  std::snprintf(text, sizeof text,
                "F 80100000 %08X\nR 80100000 20\nF 80100100 %08X\nR 80100100 20\nF 80100300 %08X\nR 80100300 20\n",
                crcs[0], crcs[1], crcs[2]);
  write_text(g_dir + "/00100000_00000001.ranges", text);
  // The load must report all three functions; a partial adoption counts as a failed start.
  return overlay_library_load(path.c_str(), nullptr) == 3;
}

void BM_DispatchStatic(benchmark::State& state) {
  if (!start_with_test_library()) return state.SkipWithError("no test library");
  // The dispatched address is physical 0x40000, below this floor. The addresses used by the other
  // benchmarks start at 0x100000 and stay above it.
  overlay_region_floor = 0x80000u;
  for (auto _ : state) benchmark::DoNotOptimize(overlay_native_dispatch(&g_ctx, 0x80040000u));
}
BENCHMARK(BM_DispatchStatic);

void BM_DispatchMissCache(benchmark::State& state) {
  if (!start_with_test_library()) return state.SkipWithError("no test library");
  // The address lies past the last test function, which ends at 0x80100320. This first miss is
  // taken outside the loop, so the timed calls are repeats.
  overlay_native_dispatch(&g_ctx, 0x80150000u);
  for (auto _ : state) benchmark::DoNotOptimize(overlay_native_dispatch(&g_ctx, 0x80150000u));
}
BENCHMARK(BM_DispatchMissCache);

void BM_DispatchFastPath(benchmark::State& state) {
  if (!start_with_test_library()) return state.SkipWithError("no test library");
  for (auto _ : state) {
    g_ctx.gpr[4] = 5;
    benchmark::DoNotOptimize(overlay_native_dispatch(&g_ctx, 0x80100000u));
  }
  // Shows in the output whether the dispatches really ran native code.
  state.counters["native"] = static_cast<double>(overlay_loader_counters().dispatch_native);
}
BENCHMARK(BM_DispatchFastPath);

void BM_DispatchRevalidation(benchmark::State& state) {
  if (!start_with_test_library()) return state.SkipWithError("no test library");
  for (auto _ : state) {
    // The address is the function's second word, inside the range its CRC covers. The time
    // reported includes this write as well as the dispatch.
    bus_write32(0x80100004u, kAddiu);  // the same word: the page generation moves, the CRC still matches
    benchmark::DoNotOptimize(overlay_native_dispatch(&g_ctx, 0x80100000u));
  }
}
BENCHMARK(BM_DispatchRevalidation);

// A library of 4096 two-word functions (jr ra; nop) and its manifest, loaded and registered whole.
void BM_AdoptLibrary4096(benchmark::State& state) {
  machine();
  overlay_native_startup(kRoot.c_str(), "BENCH", 2);
  const std::string dir = overlay_cache_compiler_dir("gcc");
  make_dirs(dir);
  const uint32_t base = 0x100000u, count = 4096;
  // Function i sits at base + 8 * i, so the last one starts at 0x107FF8 and ends at 0x108000, well
  // inside 2 MB.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w[2] = {kJrRa, 0};
    std::memcpy(bus_ram_base() + base + 8 * i, w, 8);
  }
  std::string c =
      "#include \"guest/overlay_abi.h\"\n#define E __attribute__((visibility(\"default\")))\n"
      "E uint32_t overlay_abi(void) { return OVERLAY_ABI_TAG; }\n"
      "E int overlay_init(const OverlayHostTable* t) { (void)t; return 0; }\n"
      "E void overlay_flush_cycles(void) {}\n";
  std::string ranges;
  for (uint32_t i = 0; i < count; ++i) {
    char line[160];
    // The symbol carries the guest address, for example func_80100008 for i = 1, and its body does
    // what jr ra does: it continues at the address in r31.
    std::snprintf(line, sizeof line, "E void func_%08X(CpuContext* c) { c->pc = c->gpr[31]; }\n",
                  0x80000000u + base + 8 * i);
    c += line;
  }
  const std::string path = dir + "/00100000_00001000.so";
  write_text(path + ".c", c);
  const std::string cmd = std::string(CV_CC) + " -O1 -shared -fPIC -fvisibility=hidden -I" CV_SOURCE_DIR "/src -o '" +
                          path + "' '" + path + ".c'";
  if (std::system(cmd.c_str()) != 0) return state.SkipWithError("compile failed");
  const uint32_t crc = crc_of(base, 8);  // jr ra; nop: the same eight bytes in every function
  for (uint32_t i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X 8\n", 0x80000000u + base + 8 * i, crc,
                  0x80000000u + base + 8 * i);
    ranges += line;
  }
  write_text(dir + "/00100000_00001000.ranges", ranges);
  for (auto _ : state) {
    // Start-up is repeated before each load with the clock stopped, so the figure covers the load
    // alone.
    state.PauseTiming();
    overlay_native_startup(kRoot.c_str(), "BENCH", 2);
    state.ResumeTiming();
    const int n = overlay_library_load(path.c_str(), nullptr);
    if (n != static_cast<int>(count)) state.SkipWithError(overlay_loader_last_message());
  }
  state.counters["registered"] = overlay_native_registered_count();
}
// A fixed count avoids trial runs to find one, each of which would compile the library again.
BENCHMARK(BM_AdoptLibrary4096)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// A main of its own is needed because the faces must be installed before any benchmark dispatches,
// and the cache root can go only once all of them have finished.
int main(int argc, char** argv) {
  overlay_install_faces();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("rm -rf '" + kRoot + "'").c_str());
  return 0;
}
