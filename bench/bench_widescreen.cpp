// The widescreen engine's per-instruction and per-primitive questions: nanoseconds per extra-width query,
// per 2D-screen decision, per site lookup in a full list of 256 and per sprite-tag lookup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/software_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"

namespace {

// A widened frame: native-wide at 16:9 with every non-movie frame widened.
void widen() {
  bus_request_2mb();
  bus_power_on_memory();
  renderer_install(sw_backend_ops(), 0);
  gpu_reset(1);
  ws_handover_reset();
  ws_set_full_2d(true);
  ws_configure(16, 9, 0, 0, 2);
}

void BM_ExtraPerSide(benchmark::State& state) {
  widen();
  ws_configure(16, 9, 0, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(ws_extra_per_side());
}

void BM_FrameIs2d(benchmark::State& state) {
  widen();
  for (auto _ : state) benchmark::DoNotOptimize(ws_frame_is_2d());
}

void BM_SiteLookup256(benchmark::State& state) {
  widen();
  std::vector<uint32_t> sites(256);
  for (uint32_t i = 0; i < 256; ++i) sites[i] = 0x80010000u + 8 * i;
  ws_set_cull_sites(sites.data(), 256, nullptr, 0, nullptr, 0);
  uint32_t pc = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ws_is_bias_site(pc));
    pc = pc + 4 < 0x80010800u ? pc + 4 : 0x80010000u;  // half hits, half misses
  }
}

void BM_TagLookup(benchmark::State& state) {
  widen();
  const uint32_t sprite[] = {0x7C808080u, 0x00100010u, 0x7FC00000u};
  bus_host_write32(0x2000, 0x03FFFFFFu);
  for (int i = 0; i < 3; ++i) bus_host_write32(0x2004 + 4 * i, sprite[i]);
  ws_tag_sprite_packet(0x2000, 1);
  gpu_state.gp0_cmd_source_addr = 0x2004;
  std::memcpy(gpu_state.gp0_cmd_buf, sprite, sizeof sprite);
  int side = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ws_hud_tag_side(&side));
}

BENCHMARK(BM_ExtraPerSide);
BENCHMARK(BM_FrameIs2d);
BENCHMARK(BM_SiteLookup256);
BENCHMARK(BM_TagLookup);

}  // namespace

BENCHMARK_MAIN();
