// Cost of the cycle clock's hot paths: one instruction charge (batch open inside generated code), a
// block-end flush with nothing pending, and one event step with the devices idle.
#include <benchmark/benchmark.h>

#include "core/dma.h"
#include "core/irq.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/vblank.h"

namespace {

void fresh_clock() {
  timing_reset();
  irq_reset();
  timers_reset();
  dma_reset();
  timing_run_events();
}

void BM_ChargeInGeneratedCode(benchmark::State& state) {
  fresh_clock();
  cycle_clock.code_depth = 1;
  for (auto _ : state) {
    timing_charge(1);
    benchmark::ClobberMemory();
  }
  cycle_clock.code_depth = 0;
  timing_flush_pending();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargeInGeneratedCode)->Name("timing_charge");

void BM_ChargeOutsideGeneratedCode(benchmark::State& state) {
  fresh_clock();
  for (auto _ : state) {
    timing_charge(1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChargeOutsideGeneratedCode)->Name("timing_charge_outside_code");

void BM_FlushNothingPending(benchmark::State& state) {
  fresh_clock();
  for (auto _ : state) {
    timing_flush_pending();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushNothingPending)->Name("block_end_flush_nothing_pending");

void BM_EventStep(benchmark::State& state) {
  fresh_clock();
  for (auto _ : state) {
    // One cycle past the last step: a real step that advances every device by one cycle.
    cycle_clock.cycle += 1;
    timing_run_events();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventStep)->Name("event_step");

}  // namespace

BENCHMARK_MAIN();
