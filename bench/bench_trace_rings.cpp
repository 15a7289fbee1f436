// The trace hooks' cost per call: the disabled hooks the core runs on every store and function entry (one
// flag test each), and one record into each always-on ring.
#include <benchmark/benchmark.h>

#include "core/audio_taps.h"
#include "core/trace_rings.h"

namespace {

// Answers 0 for any address, so BM_ParityRecord measures the record without the cost of reading
// guest memory.
uint32_t zero_read(void*, uint32_t) { return 0; }

void BM_DisabledStoreHook(benchmark::State& state) {
  parity_trace_enable(0);
  uint32_t a = 0x1000;
  for (auto _ : state) {
    parity_trace_store(a, 4, 0x80010000u);
    // Makes the compiler assume memory has changed, so a flag test inlined into the loop cannot be
    // moved out of it. The other disabled hooks rely on the same barrier.
    benchmark::ClobberMemory();
    a += 4;
  }
}

void BM_DisabledCardNote(benchmark::State& state) {
  card_data_writes_clear();
  uint32_t v = 0;
  for (auto _ : state) {
    card_data_write_note(0x1000, v++, 4);
    benchmark::ClobberMemory();
  }
}

// What the core's function-entry hook does for the trace: one flag test.
void BM_DisabledFunctionEntry(benchmark::State& state) {
  parity_trace_enable(0);
  uint32_t target = 0x80010000u;
  for (auto _ : state) {
    // The flag is tested at the call site, so a disabled trace does not even pay for the call.
    if (parity_trace_live) parity_trace_record(0, target, 0, 0, target, parity_trace_peek, nullptr);
    benchmark::ClobberMemory();
    target += 4;
  }
}

void BM_EventRingRecord(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    // The first argument cycles through 1 to 8.
    event_ring_record(1 + (i & 7), 3, i);
    ++i;
  }
}

void BM_DevtraceRecord(benchmark::State& state) {
  devtrace_enable(1);
  uint32_t i = 0;
  for (auto _ : state) {
    devtrace_record(i & 7, i);
    ++i;
  }
  // Switched off again so that later benchmarks do not run with this trace on.
  devtrace_enable(0);
}

void BM_AudioEventRecord(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) audio_event_record(2, i++, 5);
}

void BM_GpuTimelineRecord(benchmark::State& state) {
  // A paused timeline would not give the cost of a record.
  gpu_timeline_set_paused(false);
  uint32_t i = 0;
  for (auto _ : state) gpu_timeline_record(1, i++, 0);
}

void BM_CycleProfilerSample(benchmark::State& state) {
  uint64_t c = 0;
  // Each sample lies 4096 cycles after the last, the profiler's default period: 4096, 8192 and so
  // on.
  for (auto _ : state) gcp_sample(c += 4096, 1);
}

void BM_ParityRecord(benchmark::State& state) {
  const uint32_t watch[6] = {0x80001000u, 0x80001004u, 0x80001008u, 0x8000100Cu, 0x80001010u, 0x80001014u};
  // The six watched words are set before the trace is enabled, so the first record already
  // includes them. The last argument must match the length of the array.
  parity_trace_arm(0, 0, 136, 0, watch, 6);
  parity_trace_enable(1);
  uint32_t t = 0x80010000u;
  for (auto _ : state) {
    parity_trace_record(0, t, 0, 0, t, zero_read, nullptr);
    t += 4;
  }
  parity_trace_enable(0);
}

BENCHMARK(BM_DisabledStoreHook);
BENCHMARK(BM_DisabledCardNote);
BENCHMARK(BM_DisabledFunctionEntry);
BENCHMARK(BM_EventRingRecord);
BENCHMARK(BM_DevtraceRecord);
BENCHMARK(BM_AudioEventRecord);
BENCHMARK(BM_GpuTimelineRecord);
BENCHMARK(BM_CycleProfilerSample);
BENCHMARK(BM_ParityRecord);

}  // namespace

BENCHMARK_MAIN();
