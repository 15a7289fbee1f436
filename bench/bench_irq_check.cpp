// Cost of the interrupt check that ends every translated block: nothing pending, an interrupt pending but
// masked by SR, and with idle skipping watching a loop that never qualifies (the full register compare
// every time); a busy-wait loop's end in translated code on a pass that read a device (the repeated quiet
// check with idle skipping off, the detector's record moving on with it on), and the same end owed from a budget
// in a loop that only reads the device; a polling pass of two blocks, its two checks made apart or both at its
// end; and one native kernel TestEvent call. Under callgrind, loop_end's count per call is the loop end's cost in
// the translated code, and pass_apart's or pass_paired's a pass's two checks (with the read's stand-in, the same
// in both).
#include <benchmark/benchmark.h>

#include "core/bios_active.h"
#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/idle_skip.h"
#include "core/irq.h"
#include "core/io_map.h"
#include "core/irq_delivery.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "guest/generated_support.h"

namespace {

CpuContext g_ctx;

void fresh_machine() {
  bus_power_on_memory();
  timing_reset();
  irq_reset();
  timers_reset();
  dma_reset();
  cpu_context_init(&g_ctx);
  cpu_context_bind(&g_ctx);
  g_ctx.cop0[COP0_SR] = 0x401;
  idle_skip_set(false);
  timing_run_events();
}

void BM_CheckNothingPending(benchmark::State& state) {
  fresh_machine();
  cycle_clock.code_depth = 1;
  for (auto _ : state) {
    timing_charge(6);
    irq_check(&g_ctx, 0x80010040u);
    benchmark::ClobberMemory();
  }
  cycle_clock.code_depth = 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckNothingPending)->Name("irq_check/nothing_pending");

void BM_CheckMasked(benchmark::State& state) {
  fresh_machine();
  io_write_imask(1, 0, 4);
  irq_raise(0, 0);
  g_ctx.cop0[COP0_SR] = 0x001;  // IM2 clear: the pending VBlank stays masked
  cycle_clock.code_depth = 1;
  for (auto _ : state) {
    timing_charge(6);
    irq_check(&g_ctx, 0x80010040u);
    benchmark::ClobberMemory();
  }
  cycle_clock.code_depth = 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckMasked)->Name("irq_check/masked");

void BM_CheckIdleWatch(benchmark::State& state) {
  fresh_machine();
  idle_skip_set(true);
  cycle_clock.code_depth = 1;
  for (auto _ : state) {
    timing_charge(10);
    g_ctx.gpr[8] += 2;  // not a countdown: the loop never qualifies, every check compares all registers
    irq_check(&g_ctx, 0x80010040u);
    benchmark::ClobberMemory();
  }
  cycle_clock.code_depth = 0;
  idle_skip_set(false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckIdleWatch)->Name("irq_check/idle_skip_watching");

// The end of a one-block loop whose branch goes back to its head, as translated code makes it (the block's fast
// form held to its end, 3 cycles of it still to charge).
__attribute__((noinline)) uint32_t loop_end(uint32_t md) {
  return gen::end_loop_branch(&g_ctx, true, 0x80010040u, 0x80010048u, md, true, 3u);
}

void BM_LoopEnd(benchmark::State& state, bool idle) {
  fresh_machine();
  idle_skip_set(idle);
  ++cycle_clock.code_depth;
  uint32_t md = gen::modes(&g_ctx);
  uint64_t quiet = 0;
  for (auto _ : state) {
    cycle_clock.batch += 6;           // the pass's other cycles
    ++bus_counters.io_accesses;       // its device read
    md = loop_end(md);
    quiet += (md & gen::MODE_QUIET_ANY) != 0 ? 1u : 0u;
  }
  --cycle_clock.code_depth;
  timing_flush_pending();
  idle_skip_set(false);
  state.counters["quiet"] = static_cast<double>(quiet) / static_cast<double>(state.iterations());
  state.counters["fast"] = gen::fast_on(md) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LoopEnd, quiet, false)->Name("loop_end/quiet");
BENCHMARK_CAPTURE(BM_LoopEnd, quiet_idle, true)->Name("loop_end/quiet_idle");

// The same loop when its block does nothing but the device read and register work (the BIOS boot screen's wait on
// I_STAT): its ends owed from a budget, as translated code makes them (the budget's locals, which translated code
// keeps in registers, passed by reference here), the pass's read folding the cycles the last owed end left (6
// cycles to the read, 3 after it). Under callgrind, loop_end_owed's count per call is that loop end's cost.
__attribute__((noinline)) uint32_t loop_end_owed(uint32_t md, gen::Owing& ow) {
  if (gen::owe_pass(ow)) return md;
  return gen::end_loop_owing<6u, 3u>(&g_ctx, true, 0x80010040u, 0x80010048u, md, true, 3u, ow);
}

void BM_LoopEndOwed(benchmark::State& state, bool idle) {
  fresh_machine();
  idle_skip_set(idle);
  ++cycle_clock.code_depth;
  uint32_t md = gen::settled(gen::modes(&g_ctx));  // the block's entry
  g_ctx.pending_load_countdown = gen::device_countdown<4>();  // the pass's read took the device way
  gen::Owing ow;
  uint64_t owed = 0;
  for (auto _ : state) {
    if (gen::fresh(md)) md = gen::settled(md);  // host code ran: the block's entry, not the jump to its fast form
    cycle_clock.batch += 6 + gen::owed_cycles<3u>(ow);  // the pass's read, folding what the last end owes
    ++bus_counters.io_accesses;
    md = loop_end_owed(md, ow);
    owed += ow.k != 0 ? 1u : 0u;
  }
  md = gen::end_loop_owing<6u, 3u>(&g_ctx, false, 0x80010040u, 0x80010048u, md, true, 3u, ow);
  --cycle_clock.code_depth;
  timing_flush_pending();
  idle_skip_set(false);
  state.counters["owed"] = static_cast<double>(owed) / static_cast<double>(state.iterations());
  state.counters["fast"] = gen::fast_on(md) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LoopEndOwed, quiet, false)->Name("loop_end_owed/quiet");
BENCHMARK_CAPTURE(BM_LoopEndOwed, quiet_idle, true)->Name("loop_end_owed/quiet_idle");

// A pass of two blocks as translated code makes it, a polling wait's: the head's timeout test (2 cycles, its way
// not taken leading to the second block), the second block's device read (its count and the clock folded to the
// read's cycle, 6 cycles on) and its branch back to the head (3 cycles more). Its two checks made apart, each at
// its own block end, or the head's owed to the second's end (one test of both before the read, both made at the
// end, as gen::repeat_pair_at and gen::end_pair_branch make them).
constexpr uint32_t kPassHead = 0x80010040u, kPassRead = 0x80010048u, kPassOut = 0x80010060u;
__attribute__((always_inline)) inline void pass_read(uint32_t owed) {
  ++bus_counters.io_accesses;
  timing_fold_short(owed + 6);
}
__attribute__((noinline)) uint32_t pass_apart(uint32_t md) {
  md = gen::end_loop_branch(&g_ctx, false, kPassOut, kPassRead, md, true, 2u);
  pass_read(0);
  return gen::end_loop_branch(&g_ctx, true, kPassHead, kPassOut, md, true, 3u);
}
__attribute__((noinline)) uint32_t pass_paired(uint32_t md) {
  if (gen::repeat_pair_at(md, 11u, kPassRead)) {
    pass_read(2);  // the head's cycles, folded with the read's
    return gen::end_pair_branch(&g_ctx, true, kPassHead, kPassOut, md, true, 3u);
  }
  return pass_apart(md);
}

void BM_PassEnds(benchmark::State& state, bool idle, bool paired) {
  fresh_machine();
  idle_skip_set(idle);
  ++cycle_clock.code_depth;
  uint32_t md = gen::modes(&g_ctx);
  uint64_t quiet = 0;
  for (auto _ : state) {
    md = paired ? pass_paired(md) : pass_apart(md);
    quiet += (md & gen::MODE_QUIET_ANY) != 0 ? 1u : 0u;
  }
  --cycle_clock.code_depth;
  timing_flush_pending();
  idle_skip_set(false);
  state.counters["quiet"] = static_cast<double>(quiet) / static_cast<double>(state.iterations());
  state.counters["fast"] = gen::fast_on(md) ? 1 : 0;
  state.counters["checks_per_pass"] = 2;
  state.SetItemsProcessed(2 * state.iterations());  // per check
}
BENCHMARK_CAPTURE(BM_PassEnds, apart_quiet, false, false)->Name("pass_ends/apart_quiet");
BENCHMARK_CAPTURE(BM_PassEnds, apart_quiet_idle, true, false)->Name("pass_ends/apart_quiet_idle");
BENCHMARK_CAPTURE(BM_PassEnds, paired_quiet, false, true)->Name("pass_ends/paired_quiet");
BENCHMARK_CAPTURE(BM_PassEnds, paired_quiet_idle, true, true)->Name("pass_ends/paired_quiet_idle");

void BM_NativeTestEvent(benchmark::State& state) {
  fresh_machine();
  ActiveBiosImage image;
  image.active = true;
  image.deliver_event_ret = 0xBFC0D8F0u;
  bios_active_set_image(image);
  bios_hle_configure(true, false);
  constexpr uint32_t table = 0x80002000u;
  bus_write32(0xA0000120u, table);
  bus_write32(0xA0000124u, 16 * 28);
  bus_write32(table + 3 * 28 + 4, 0x2000);
  g_ctx.gpr[9] = 0x0B;
  g_ctx.gpr[4] = 0xF1000003u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bios_hle_kernel_hook(&g_ctx, 0xB0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeTestEvent)->Name("bios_hle/test_event");

}  // namespace

BENCHMARK_MAIN();
