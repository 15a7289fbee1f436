// The keyed texture engine on its hot paths: a VRAM write notice over 0, 100 and 8192 tracked regions (touching
// none of them), a repeated draw's lookup (one cache probe), the worst lookup the budgets allow (4096 page
// rectangles, 4 MiB hashed), and dump writing (the PNG encoder alone, and a dump from draw to file).
// Goals: a cached lookup under 1 us, a notice over 8192 regions under 50 us, the worst lookup under 2 ms, dumps
// written at 300 MB/s or more.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png_writer.h"
#include "hdtex/keyed_engine.h"

namespace {

namespace fs = std::filesystem;

struct Pack {
  fs::path root;
  KeyedEngine* engine = nullptr;
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

  explicit Pack(const std::string& config, const std::vector<std::string>& files = {}) {
    std::string tmpl = (fs::temp_directory_path() / "cv_bench_keyed_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    fs::create_directories(root / "replacements");
    std::ofstream(root / "config.yaml") << config;
    for (const std::string& f : files) std::ofstream(root / "replacements" / f) << "x";
    char error[256];
    if (!keyed_open(root.string(), &engine, error, sizeof error)) std::abort();
    uint32_t v = 1;
    for (uint16_t& p : vram) {
      v = v * 1103515245u + 12345u;
      p = uint16_t(v >> 12);
    }
  }
  ~Pack() {
    keyed_destroy(engine);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  TextureDrawKey draw(uint16_t page_x, uint8_t mode, uint8_t u1, uint8_t v1) const {
    TextureDrawKey k;
    k.page_x = page_x;
    k.mode = mode;
    k.u_max = u1;
    k.v_max = v1;
    k.vram = vram.data();
    k.vram_size = vram.size();
    return k;
  }
};

// Regions of 4 x 4 halfwords over the left half of VRAM's top half; the notice lies beyond them.
void BM_WriteNoticeTouchingNone(benchmark::State& state) {
  Pack pack("");
  const int regions = int(state.range(0));
  for (int i = 0; i < regions; ++i) {
    keyed_note_upload(pack.engine, uint32_t(i % 128) * 4, uint32_t(i / 128) * 4, 4, 4, pack.vram.data(),
                      pack.vram.size());
  }
  for (auto _ : state) keyed_note_vram_write(pack.engine, 600, 300, 16, 16);
  state.counters["regions"] = regions;
}
BENCHMARK(BM_WriteNoticeTouchingNone)->Arg(0)->Arg(100)->Arg(8192);

// A repeated draw whose answer is the newest of `range` cached answers (256 fills the cache).
void BM_LookupCached(benchmark::State& state) {
  Pack pack("", {"texpage-C16-0000000000000001-256x256-0-0-64x64.png"});
  KeyedCandidate list[64];
  size_t n = 0;
  for (int i = 1; i < state.range(0); ++i) {
    const TextureDrawKey other = pack.draw(0, 2, uint8_t(i), 100);
    keyed_lookup_draw(pack.engine, &other, 0, list, 64, &n);
  }
  const TextureDrawKey k = pack.draw(0, 2, 63, 63);
  for (auto _ : state) benchmark::DoNotOptimize(keyed_lookup_draw(pack.engine, &k, 0, list, 64, &n));
}
BENCHMARK(BM_LookupCached)->Arg(1)->Arg(256);

// 4096 page rectangles of 32 x 16 halfwords (1 KiB each): the largest search the budgets let through, and a write
// that drops the answer before each call. With no hash cache (0) every rectangle is hashed again on each call; with
// the largest one (4096) every rectangle's hash is found in the cache.
void BM_LookupWorstCase(benchmark::State& state) {
  std::vector<std::string> files;
  for (int i = 0; i < 4096; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "texpage-C16-%016X-256x256-%d-%d-32x16.png", unsigned(i + 1), i % 224, i / 224);
    files.push_back(name);
  }
  Pack pack("MaxHashCacheEntries: " + std::to_string(state.range(0)) + "\n", files);
  const TextureDrawKey k = pack.draw(0, 2, 255, 255);
  KeyedCandidate list[64];
  size_t n = 0;
  for (auto _ : state) {
    keyed_note_vram_write(pack.engine, 255, 255, 1, 1);  // in the page, in none of its rectangles
    benchmark::DoNotOptimize(keyed_lookup_draw(pack.engine, &k, 0, list, 64, &n));
  }
  if (state.range(0) == 0) state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 1024);
}
BENCHMARK(BM_LookupWorstCase)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The encoder a dump is written with: a 4096 x 512 RGBA image (8 MiB, the largest dump) to a file.
void BM_DumpPngWriter(benchmark::State& state) {
  const uint32_t w = 4096, h = 512;
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 31);
  const fs::path file = fs::temp_directory_path() / ("cv_bench_dump_" + std::to_string(::getpid()) + ".png");
  for (auto _ : state) {
    FILE* f = std::fopen(file.c_str(), "wb");
    benchmark::DoNotOptimize(write_png_rgba(f, rgba.data(), w, h));
    std::fclose(f);
  }
  fs::remove(file);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgba.size()));
}
BENCHMARK(BM_DumpPngWriter)->Unit(benchmark::kMillisecond);

// A dump from draw to file: a 256 x 256 C16 upload drawn, overwritten and written by the worker.
void BM_DumpFromDraw(benchmark::State& state) {
  Pack pack("DumpC16Textures: 1\n");
  const TextureDrawKey k = pack.draw(0, 2, 255, 255);
  for (auto _ : state) {
    keyed_note_upload(pack.engine, 0, 0, 256, 256, pack.vram.data(), pack.vram.size());
    keyed_request_dump(pack.engine, &k, 0, nullptr, 0);
    keyed_note_vram_write(pack.engine, 0, 0, 256, 256);
    keyed_finish_dumps(pack.engine, nullptr, 0);
    state.PauseTiming();
    keyed_reset_dump_history(pack.engine);
    std::error_code ec;
    fs::remove_all(pack.root / "dumps", ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 4);
}
BENCHMARK(BM_DumpFromDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
