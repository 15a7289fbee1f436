// Guest bus throughput: reads and writes per second for RAM, the scratchpad, the device-window fall-through (an
// unclaimed register in expansion region 2, which still syncs the clock and counts) and one register of each of
// three devices (GPUSTAT, root counter 0's value, an SPU voice volume), which go through the I/O map. The poll rows
// are a polling loop's pass as translated code makes it (the pass's other cycles charged into the open batch,
// then the word load of I_STAT, JOY_STAT, GPUSTAT, a DMA channel's control word or root counter 0, or the byte load
// of the drive's status register, through the call translated code makes for a load outside RAM, or through a loop
// body's device way); the clock moves on, so most reads fall short of the devices' next event and the rest run the
// catch-up they reach. Under callgrind, gen::load_rest's (gen::device_word's, gen::device_byte's) inclusive count
// per call is the read's cost from the translated code's call to its return.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bios_image.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/timing.h"
#include "guest/generated_support.h"
#include "zero_rom_machine.h"

namespace {

void power_on() {
  static bool done = false;
  if (done) return;
  bench_power_on_zero_rom("bus");
  done = true;
}

template <uint32_t Base, uint32_t Span> void BM_Read32(benchmark::State& state) {
  power_on();
  uint32_t a = 0, sum = 0;
  for (auto _ : state) {
    sum += bus_read32(Base + a);
    a = (a + 4) & (Span - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

template <uint32_t Base, uint32_t Span> void BM_Write32(benchmark::State& state) {
  power_on();
  uint32_t a = 0, v = 0;
  for (auto _ : state) {
    bus_write32(Base + a, v++);
    a = (a + 4) & (Span - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// One device register, read or written again and again.
template <uint32_t Address> void BM_DeviceRead32(benchmark::State& state) {
  power_on();
  uint32_t sum = 0;
  for (auto _ : state) sum += bus_read32(Address);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

template <uint32_t Address> void BM_DeviceWrite16(benchmark::State& state) {
  power_on();
  uint16_t v = 0;
  for (auto _ : state) bus_write16(Address, static_cast<uint16_t>(v++ & 0x3FFFu));
  state.SetItemsProcessed(state.iterations());
}

// Op: the load's primary opcode (LW, or LBU for the drive's byte registers).
template <uint32_t Address, uint32_t Op = 0x23u> void BM_PollRead32(benchmark::State& state) {
  power_on();
  static CpuContext ctx;
  cpu_context_init(&ctx);
  timing_reset_context(&ctx);
  ++cycle_clock.code_depth;  // inside a translated function: charges only batch
  const uint32_t word = (Op << 26) | (4u << 21) | (2u << 16);  // LW (or LBU) v0, 0(a0)
  uint32_t md = gen::modes(&ctx);
  for (auto _ : state) {
    cycle_clock.batch += 6;
    md = gen::load_rest(&ctx, Address, word, md);
  }
  benchmark::DoNotOptimize(ctx.gpr[2]);
  --cycle_clock.code_depth;
  timing_flush_pending();
  state.SetItemsProcessed(state.iterations());
}

// The same pass's load where a loop body's fast form keeps it (gen::ldv's device way): the cycles the pass owes
// and the load's price folded up to the read, the register read quietly there. K: the load's kind (4 LW, 1 LBU;
// a byte's price has the drive's wait).
template <uint32_t Address, int K = 4> void BM_PollDeviceWay(benchmark::State& state) {
  power_on();
  static CpuContext ctx;
  cpu_context_init(&ctx);
  timing_reset_context(&ctx);
  ++cycle_clock.code_depth;
  uint32_t md = gen::modes(&ctx), v = 0, taken = 0;
  bool f = gen::fast_on(md);
  for (auto _ : state) {
    cycle_clock.batch += 6;
    if constexpr (K == 4) {
      gen::ldv<6u, 8u>(&ctx, md, f, v, Address, 0x8C820000u);
    } else {
      gen::ldv<11u, 8u, K>(&ctx, md, f, v, Address, 0x90820000u);
    }
    taken += f ? 1u : 0u;
    f = gen::fast_on(md);
  }
  benchmark::DoNotOptimize(v);
  --cycle_clock.code_depth;
  timing_flush_pending();
  state.counters["device_way"] = static_cast<double>(taken) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Read32<0x80000000u, 0x10000u>)->Name("ram_read32");
BENCHMARK(BM_Write32<0x80000000u, 0x10000u>)->Name("ram_write32");
BENCHMARK(BM_Read32<0x1F800000u, 0x400u>)->Name("scratchpad_read32");
BENCHMARK(BM_Write32<0x1F800000u, 0x400u>)->Name("scratchpad_write32");
BENCHMARK(BM_Read32<0x1F802000u, 0x400u>)->Name("device_window_fallthrough_read32");
BENCHMARK(BM_Write32<0x1F802000u, 0x400u>)->Name("device_window_fallthrough_write32");
BENCHMARK(BM_DeviceRead32<0x1F801814u>)->Name("gpustat_read32");
BENCHMARK(BM_DeviceRead32<0x1F801100u>)->Name("root_counter_read32");
BENCHMARK(BM_DeviceWrite16<0x1F801C00u>)->Name("spu_write16");
BENCHMARK(BM_PollRead32<0x1F801070u>)->Name("poll_i_stat");
BENCHMARK(BM_PollRead32<0x1F801044u>)->Name("poll_joy_stat");
BENCHMARK(BM_PollRead32<0x1F801814u>)->Name("poll_gpustat");
BENCHMARK(BM_PollRead32<0x1F8010A8u>)->Name("poll_dma_chcr");
BENCHMARK(BM_PollRead32<0x1F801100u>)->Name("poll_root_counter");
BENCHMARK(BM_PollRead32<0x1F801800u, 0x24u>)->Name("poll_cd_status");
BENCHMARK(BM_PollDeviceWay<0x1F801070u>)->Name("poll_i_stat_fast_form");
BENCHMARK(BM_PollDeviceWay<0x1F801044u>)->Name("poll_joy_stat_fast_form");
BENCHMARK(BM_PollDeviceWay<0x1F801814u>)->Name("poll_gpustat_fast_form");
BENCHMARK(BM_PollDeviceWay<0x1F8010A8u>)->Name("poll_dma_chcr_fast_form");
BENCHMARK(BM_PollDeviceWay<0x1F801100u>)->Name("poll_root_counter_fast_form");
BENCHMARK(BM_PollDeviceWay<0x1F801800u, 1>)->Name("poll_cd_status_fast_form");

}  // namespace

BENCHMARK_MAIN();
