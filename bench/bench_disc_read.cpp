// Sector reads through DiscImage: a raw BIN/CUE against CHDs in each codec chdman offers, each read from a
// freshly opened image (cold hunk cache), in order, interleaved and in random order.
// `chdman extractcd` of the same CHDs into /dev/shm is timed in the same run as the yardstick. Like is
// compared with like: every row is CPU time, ours the benchmark thread's (open included) and chdman's the
// child's user and system time (its process start included, as a whole run of ours would include ours).
#include <benchmark/benchmark.h>


#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/disc_image.h"
#include "child_process.h"
#include "cdrom/sector.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataSectors = 6000;
constexpr uint32_t kAudioSectors = 2000;
const char* const kCodecs[] = {"default", "cdzl", "cdlz", "cdfl", "none"};

fs::path g_dir;

fs::path work_dir() {
  if (g_dir.empty()) {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    g_dir = base / ("corvaline_bench_disc_" + std::to_string(getpid()));
    fs::create_directories(g_dir);
  }
  return g_dir;
}

// A disc shaped like a game's: Mode 2 Form 1 data of mixed compressibility, then a CD-DA track.
bool make_disc() {
  static int made = -1;
  if (made >= 0) return made == 1;
  const fs::path dir = work_dir();
  std::ofstream data(dir / "disc.bin", std::ios::binary), audio(dir / "disc_audio.bin", std::ios::binary);
  uint32_t x = 12345;
  uint8_t user[2048], sector[2352];
  const uint8_t sub[4] = {0, 0, 8, 0};
  for (uint32_t lba = 0; lba < kDataSectors; ++lba) {
    for (int i = 0; i < 2048; ++i) {
      x = x * 1103515245u + 12345u;
      user[i] = (lba % 3 == 0) ? uint8_t(x >> 16) : uint8_t("ETAOIN SHRDLU\n"[(x >> 16) % 14]);
    }
    sector_build_mode2_form1(sector, lba, sub, user);
    data.write(reinterpret_cast<const char*>(sector), sizeof(sector));
  }
  for (uint32_t s = 0; s < kAudioSectors; ++s)
    for (int i = 0; i < 588; ++i) {
      x = x * 1103515245u + 12345u;
      const int16_t v = int16_t(((s * 588 + uint32_t(i)) % 400) * 80 - 16000 + int32_t((x >> 16) & 255));
      const uint8_t frame[4] = {uint8_t(v), uint8_t(uint16_t(v) >> 8), uint8_t(v), uint8_t(uint16_t(v) >> 8)};
      audio.write(reinterpret_cast<const char*>(frame), 4);
    }
  data.close();
  audio.close();
  std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                     "FILE \"disc_audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                     "    INDEX 01 00:02:00\n";
  made = 1;
  for (const char* c : kCodecs) {
    std::vector<std::string> args = {"chdman", "createcd", "-f", "-i", (dir / "disc.cue").string(), "-o",
                                     (dir / (std::string("disc_") + c + ".chd")).string()};
    if (std::string(c) != "default") args.insert(args.end(), {"-c", c});
    if (!bench_run_child(args)) made = 0;
  }
  return made == 1;
}

enum class Order { kSequential, kInterleaved, kRandom };

// Every sector once: in order; interleaved (two files half a disc apart read in turn, four sectors at a time,
// as a movie with its music or a game loading while it streams); or in a random order.
void read_all(benchmark::State& state, const std::string& path, Order order = Order::kSequential) {
  uint8_t buf[2352];
  uint64_t sectors = 0;
  for (auto _ : state) {
    DiscImage img;
    if (!img.open(path)) {
      state.SkipWithError(("cannot open " + path + ": " + img.last_error()).c_str());
      return;
    }
    const uint32_t n = img.leadout_lba();
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t lba = i;
      if (order == Order::kInterleaved) {
        const uint32_t run = i / 4, half = n / 2;
        lba = (((run & 1) ? half : 0) + (run / 2) * 4 + i % 4) % n;
      } else if (order == Order::kRandom) {
        lba = uint32_t((uint64_t(i) * 7919u) % n);  // 7919 is prime and shares no factor with n here
      }
      if (!img.read_raw_sector(lba, buf)) {
        state.SkipWithError("read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(buf);
    sectors += n;
  }
  state.counters["sectors/s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
}

void BM_ReadBinCue(benchmark::State& state) {
  if (!make_disc()) return state.SkipWithError("could not make the test disc (chdman missing?)");
  read_all(state, (work_dir() / "disc.cue").string());
}
BENCHMARK(BM_ReadBinCue)->Unit(benchmark::kMillisecond);

void BM_ReadChd(benchmark::State& state) {
  if (!make_disc()) return state.SkipWithError("could not make the test disc (chdman missing?)");
  const char* codec = kCodecs[state.range(0)];
  state.SetLabel(codec);
  read_all(state, (work_dir() / (std::string("disc_") + codec + ".chd")).string());
}
BENCHMARK(BM_ReadChd)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ReadChdOrder(benchmark::State& state) {
  if (!make_disc()) return state.SkipWithError("could not make the test disc (chdman missing?)");
  const char* codec = kCodecs[state.range(0)];
  const Order order = state.range(1) ? Order::kRandom : Order::kInterleaved;
  state.SetLabel(std::string(codec) + (state.range(1) ? " random" : " interleaved"));
  read_all(state, (work_dir() / (std::string("disc_") + codec + ".chd")).string(), order);
}
BENCHMARK(BM_ReadChdOrder)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_ReadBinCueRandom(benchmark::State& state) {
  if (!make_disc()) return state.SkipWithError("could not make the test disc (chdman missing?)");
  read_all(state, (work_dir() / "disc.cue").string(), Order::kRandom);
}
BENCHMARK(BM_ReadBinCueRandom)->Unit(benchmark::kMillisecond);

// chdman's own extraction of the same CHD to a BIN in /dev/shm, as the yardstick, in the child's CPU time.
void BM_ChdmanExtract(benchmark::State& state) {
  if (!make_disc()) return state.SkipWithError("could not make the test disc (chdman missing?)");
  const char* codec = kCodecs[state.range(0)];
  state.SetLabel(codec);
  const fs::path dir = work_dir();
  uint64_t sectors = 0;
  for (auto _ : state) {
    double cpu = 0;
    if (!bench_run_child({"chdman", "extractcd", "-f", "-i", (dir / (std::string("disc_") + codec + ".chd")).string(), "-o",
                          (dir / "out.cue").string(), "-ob", (dir / "out.bin").string()},
                         &cpu))
      return state.SkipWithError("chdman extractcd failed");
    state.SetIterationTime(cpu);
    sectors += kDataSectors + kAudioSectors;
  }
  state.counters["sectors/s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChdmanExtract)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseManualTime();

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    if (!g_dir.empty()) fs::remove_all(g_dir, ec);
  }
} g_cleanup;

}  // namespace

BENCHMARK_MAIN();
