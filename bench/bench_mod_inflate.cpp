// DEFLATE decoding of package entries: our decoder against zlib's inflate on the same raw streams, reported as
// output bytes per second. Streams are made here by zlib's deflate from three kinds of data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_inflate.h"

namespace {

// Builds each kind of input once, on first request, and has both decoders work from the same
// cached stream, so their figures can be compared. sample() makes the plain bytes and passes them
// to deflate_raw(), whose negative window bits leave out the zlib header and trailer; the zlib
// benchmark has to open its decoder with the same -15. Each benchmark fetches its sample before
// the timed loop and decodes into a buffer of exactly the plain size.
struct Sample {
  std::vector<uint8_t> data;
  std::vector<uint8_t> stream;
};

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. With
  // that much room, one Z_FINISH call can reach Z_STREAM_END.
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// 0: text-like (words of a manifest vocabulary); 1: literal-heavy binary (noise with short repeats);
// 2: stored (noise at level 0).
const Sample& sample(int kind) {
  static Sample samples[3];
  Sample& s = samples[kind];
  if (!s.data.empty()) return s;
  // Seeding in each call gives a kind the same bytes whichever kinds were built before it.
  std::mt19937 rng(77);
  const size_t size = 4u << 20;
  if (kind == 0) {
    static const char* words[] = {"the ", "package ", "manifest ", "version ", "feature ", "disc ", "sector ",
                                  "of ", "and ", "texture ", "overlay ", "a ", "patch ", "resource ", "\n",
                                  "id = ", "\"1.0.0\"\n", "[[features]]\n", "description = ", "enabled "};
    while (s.data.size() < size) {
      const char* w = words[rng() % 20];
      s.data.insert(s.data.end(), w, w + std::char_traits<char>::length(w));
    }
  } else if (kind == 1) {
    while (s.data.size() < size) {
      if (rng() % 8 == 0 && s.data.size() > 64) {
        // At least 65 bytes are present here, so from is never below 65 - 1 - 59 = 5 and cannot
        // wrap.
        const size_t from = s.data.size() - 1 - rng() % 60, len = 3 + rng() % 6;
        // The copy may run into bytes it has just added: with 100 bytes and from = 99, byte 99 is
        // repeated len times.
        for (size_t k = 0; k < len; ++k) s.data.push_back(s.data[from + k]);
      } else {
        s.data.push_back(uint8_t(rng()));
      }
    }
  } else {
    for (size_t k = 0; k < size; ++k) s.data.push_back(uint8_t(rng()));
  }
  s.stream = deflate_raw(s.data, kind == 2 ? 0 : 6);
  return s;
}

void BM_ModInflate(benchmark::State& state) {
  const Sample& s = sample(int(state.range(0)));
  std::vector<uint8_t> out(s.data.size());
  for (auto _ : state) {
    if (CorvalineV4::mod_inflate_into(s.stream.data(), s.stream.size(), out.data(), out.size()) !=
        CorvalineV4::InflateStatus::Ok)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared once, after the loop, so the check adds nothing to the timing.
  if (out != s.data) state.SkipWithError("output differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.data.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
  const Sample& s = sample(int(state.range(0)));
  std::vector<uint8_t> out(s.data.size());
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  for (auto _ : state) {
    // The reset keeps the state allocated by inflateInit2, so only decoding is timed, not set-up.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(s.stream.data());
    z.avail_in = uInt(s.stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.data.size()));
}

}  // namespace

// Argument: 0 text-like, 1 literal-heavy binary, 2 stored.
BENCHMARK(BM_ModInflate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
