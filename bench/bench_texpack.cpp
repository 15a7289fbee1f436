// The texture-pack layer on its hot paths: a 256 x 256 upload notice into a hash-list pack (copy, CRC, tracking),
// a repeated draw's resolution with its image ready, a cached 64 x 64 composition, composing from scratch, and
// checking a residency blob of one record with 262144 pieces.
// Goals: the upload notice under 200 us; a cached resolution under 2 us (one candidate) and 10 us (a 64 x 64
// composition); composing at 20 Mpixel/s or more; the 262144-piece blob checked in under 200 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/png_writer.h"
#include "hdtex/composition.h"
#include "hdtex/hashlist_engine.h"
#include "hdtex/texpack.h"
#include "hdtex/vram_tracking.h"

namespace {

namespace fs = std::filesystem;

// A temporary pack folder and a synthetic 1024 x 512 VRAM, registered with the texture-pack layer
// for the fixture's lifetime. The layer holds a raw pointer to the vector's data, so vram must not
// be resized.
struct Fixture {
  fs::path root;
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "cv_bench_texpack_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    uint32_t v = 7;
    for (uint16_t& p : vram) {
      // The fixed seed gives the same pixels on each run. The shift skips the generator's low
      // bits, which repeat after short periods, and the final OR keeps every pixel nonzero.
      v = v * 1103515245u + 12345u;
      p = uint16_t(v >> 12) | 1;
    }
    texpack_set_vram(vram.data());
  }
  ~Fixture() {
    // The pack is closed first and the pointer withdrawn next, both while vram still exists:
    // members are destroyed after this body.
    texpack_close();
    texpack_set_vram(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void png(const fs::path& path, uint32_t w, uint32_t h) {
    fs::create_directories(path.parent_path());
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 200);
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr || !write_png_rgba(f, rgba.data(), w, h)) std::abort();
    std::fclose(f);
  }
  // Gathers the rectangle row by row into one contiguous block before hashing. There is no
  // wrapping, so x + w must stay within 1024 and y + h within 512. For x = 320, y = 0 the first
  // row starts at index 320 and the second at 1344.
  uint32_t crc(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<uint16_t> d;
    for (uint32_t j = 0; j < h; ++j) {
      for (uint32_t i = 0; i < w; ++i) d.push_back(vram[(y + j) * 1024 + x + i]);
    }
    return vram_crc32(d.data(), d.size());
  }
  void load(const fs::path& dir) {
    char error[256];
    if (!texpack_load(dir.string().c_str(), 1, 0, error, sizeof error)) std::abort();
  }
};

// Builds a pack file name from two hashes, eight hex digits each: 0x1A and 0 give
// "0000001a-00000000.png".
std::string pair(uint32_t a, uint32_t b) {
  char n[32];
  std::snprintf(n, sizeof n, "%08x-%08x.png", a, b);
  return n;
}

void BM_UploadNotice256(benchmark::State& state) {
  Fixture f;
  // The name carries the CRC of the very rectangle the loop reports. Nothing is drawn here, so a 1
  // x 1 image is enough.
  f.png(f.root / "p" / pair(f.crc(0, 0, 256, 256), 0), 1, 1);
  f.load(f.root / "p");
  for (auto _ : state) texpack_track_upload(0, 0, 256, 256);
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 2);
}
BENCHMARK(BM_UploadNotice256)->Unit(benchmark::kMicrosecond);

void BM_CachedResolution(benchmark::State& state) {
  Fixture f;
  f.png(f.root / "p" / pair(f.crc(320, 0, 64, 64), 0), 128, 128);
  f.load(f.root / "p");
  texpack_track_upload(320, 0, 64, 64);
  const int32_t bounds[4] = {0, 0, 63, 63};
  // Page 5 starts at x = 5 * 64 = 320, where the upload went; the 2 in bits 7 and 8 selects 15-bit
  // direct colour.
  const int32_t page = 5 | 2 << 7;
  // Resolving returns 0 until the image is ready, so the wait below keeps that delay out of the
  // timed loop.
  TextureResolution r{};
  while (texpack_resolve_draw(page, 0, 0, bounds, 0, 0, &r) == 0) std::this_thread::yield();
  texpack_release_resolution(&r);
  for (auto _ : state) {
    benchmark::DoNotOptimize(texpack_resolve_draw(page, 0, 0, bounds, 0, 0, &r));
    texpack_release_resolution(&r);
  }
}
BENCHMARK(BM_CachedResolution);

// Inputs for composing a square of `extent` texels from two candidates, each covering one half of
// the width. The fixture comes first because key.vram points into it, and so it is destroyed last.
struct Composer {
  Fixture f;
  TextureDrawKey key;
  std::vector<KeyedCandidate> candidates;
  std::vector<uint8_t> pixels;
  std::vector<ReplacementImageRef> images;
  std::vector<uint64_t> words;
  uint16_t palette[256] = {};

  // extent must be even and at most 254, so that the halves cover it and it fits the type.
  explicit Composer(uint8_t extent) {
    f.load(f.root / "keyed");
    key.mode = 2;
    key.u_max = uint8_t(extent - 1);
    key.v_max = uint8_t(extent - 1);
    key.vram = f.vram.data();
    key.vram_size = f.vram.size();
    const uint16_t half = extent / 2;
    // One buffer serves both images at twice the texel size: for extent 64 each is 64 x 128
    // pixels, or 32768 bytes.
    pixels.assign(size_t(half) * 2 * half * 2 * 4, 180);
    for (int i = 0; i < 2; ++i) {
      KeyedCandidate c{};
      c.entry_id = uint64_t(i + 1);
      // For extent 64 the candidates start at u = 0 and u = 32.
      c.origin_u = c.coverage_u = i * half;
      c.width = c.coverage_width = half;
      c.height = c.coverage_height = extent;
      candidates.push_back(c);
      images.push_back(ReplacementImageRef{pixels.data(), uint32_t(half) * 2, uint32_t(extent) * 2,
                                           uint32_t(half) * 2 * 4, nullptr});
    }
    composition_make_key(&words, key, candidates.data(), candidates.size(), palette, false);
  }
  CompositionRef build() {
    CompositionRef out;
    composition_build(&out, *texpack_current(), key, candidates.data(), images.data(), candidates.size(), words, palette);
    return out;
  }
};

void BM_CachedComposition64(benchmark::State& state) {
  Composer c(64);
  // An untimed first build fills the cache, so the loop measures hits.
  c.build();
  for (auto _ : state) benchmark::DoNotOptimize(c.build());
}
BENCHMARK(BM_CachedComposition64);

void BM_Compose(benchmark::State& state) {
  Composer c(uint8_t(state.range(0) - 1) + 1);
  uint64_t pixels = 0;
  for (auto _ : state) {
    // Without this drop, passes after the first would find the cached composition. Its cost is
    // part of the measured time.
    texpack_drop_state();
    const CompositionRef out = c.build();
    pixels += uint64_t(out->width) * out->height;
  }
  state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compose)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_CheckResidency262144(benchmark::State& state) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  b.insert(b.end(), {'H', 'D', 'T', '1'});
  for (uint32_t v : {1u, 2u, 0u, 1u, 0u}) u32(v);
  for (uint32_t v : {1u, 0u, 0u}) u32(v);
  u16(1024);
  u16(512);
  // Must equal the number of pieces written below, 512 * 512.
  u32(262144);
  for (uint32_t y = 0; y < 512; ++y) {
    for (uint32_t x = 0; x < 512; ++x) {
      // Six 16-bit values make a piece 12 bytes, so the pieces take 3145728 bytes. Doubling x
      // spreads them over the full width of 1024 with no position repeated.
      for (uint32_t v : {x * 2, y, 1u, 1u, x * 2, y}) u16(v);
    }
  }
  for (auto _ : state) {
    if (!hashlist_check_residency(b.data(), b.size())) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_CheckResidency262144)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
