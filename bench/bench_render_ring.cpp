// Render ring throughput: 32-byte records (16-byte header, 16-byte payload) from the producer to the render thread,
// which reads each payload; records per second from the first reservation to the last record consumed. Goal: 10
// million per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "render_gl/threads/render_ring.h"

namespace {

std::atomic<uint64_t> g_sum{0};

void sum_exec(uint64_t, const RenderRecordHeader*, const uint8_t* payload) {
  uint64_t v;
  std::memcpy(&v, payload, sizeof v);
  g_sum.store(g_sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}
void no_acquire(uint64_t, int32_t) {}

void BM_RingRecords32(benchmark::State& state) {
  RenderThreadConfig c;
  c.ring_size = kRenderRingDefaultSize;
  c.max_frames = static_cast<int32_t>(state.range(0));
  c.exec = sum_exec;
  c.acquire = no_acquire;
  render_ring_start(&c);
  uint64_t n = 0;
  for (auto _ : state) {
    uint8_t* p = render_ring_alloc(1, 0, 16);
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + 8, &n, sizeof n);
    render_ring_commit();
    // A guest frame of about 2000 draws.
    if (++n % 2048 == 0) render_ring_frame_end();
  }
  render_ring_drain();
  render_ring_stop();
  benchmark::DoNotOptimize(g_sum.load());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 32);
}
BENCHMARK(BM_RingRecords32)->Arg(1)->Arg(2)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
