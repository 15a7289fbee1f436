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
  renderer_install(sw_backend_ops(), RendererKind::software);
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

// One object's cone decision at the last of 256 sites on a widened frame, outside the 4:3 cone so that the
// full path runs (three cone tests, the hysteresis probe and the queue guard).
void BM_AspectConeDecide256(benchmark::State& state) {
  widen();
  std::vector<int32_t> addresses(256), expected(256, 0), cosines(256, 724);
  for (int i = 0; i < 256; ++i) addresses[static_cast<size_t>(i)] = static_cast<int32_t>(0x80010000u + 4u * static_cast<uint32_t>(i));
  const int32_t counts[] = {static_cast<int32_t>(0x80030000u), 0, 0}, caps[] = {64, 0, 0}, masks[] = {0xF, 0, 0};
  ws_set_aspect_cone(addresses.data(), expected.data(), cosines.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                     256, 0x80020000u, 16, 40, 4, counts, caps, masks);
  bus_host_write16(0x80020002u, 4096);
  ws_set_guard_pixels(10);
  uint32_t object = 0x80040000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ws_aspect_cone_decide(0x800103FCu, 1, object, 1500, 1000, 0));
    object = 0x80040000u + ((object + 64) & 0xFFFFu);
  }
}

BENCHMARK(BM_ExtraPerSide);
BENCHMARK(BM_AspectConeDecide256);
BENCHMARK(BM_FrameIs2d);
BENCHMARK(BM_SiteLookup256);
BENCHMARK(BM_TagLookup);

}  // namespace

BENCHMARK_MAIN();
