// The CD-ROM drive's per-sector audio work: XA-ADPCM decoding with resampling and the volume matrix
// (sectors/s; the drive needs 75 a second at most).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cdrom/controller/controller_state.h"

namespace {

void BM_XaDecodeAndResample(benchmark::State& state) {
  const bool stereo = state.range(0) != 0;
  std::vector<uint8_t> sector(2352);
  uint32_t s = 1;
  for (uint8_t& b : sector) b = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  for (int g = 0; g < 18; ++g) {
    for (int u = 0; u < 8; ++u) sector[24 + 128 * g + 4 + u] = static_cast<uint8_t>(((u & 3) << 4) | (u + 2));
  }
  static int16_t in[4032 * 2], out[9408 * 2];
  const uint8_t volume[4] = {0x70, 0x10, 0x10, 0x70};
  int32_t h[4] = {};
  for (auto _ : state) {
    const int n = cd_xa_decode_sector(sector.data(), in, h, stereo);
    const int m = cd_xa_resample(in, n, 37800, out, 9408);
    cd_volume_apply(out, m, volume);
    benchmark::DoNotOptimize(out[m - 1]);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(stereo ? "stereo sectors" : "mono sectors");
}
BENCHMARK(BM_XaDecodeAndResample)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
