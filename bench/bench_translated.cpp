// Translated-code throughput in guest instructions per second on the interpreter benchmark's two loops,
// timing on (load delays, the instruction cache and the cycle clock all charged) and precision geometry
// off, with the interpreter's rate on the same loop measured in the same process for the ratio.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/dma.h"
#include "core/guest_dispatch.h"
#include "core/io_map.h"
#include "core/irq.h"
#include "core/psx_exe.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "diag/trace_rings.h"
#include "guest/game_tables.h"

namespace {

// Seconds of this thread's CPU time: on a shared machine the rates and their ratio do not count the time the
// process waited for a CPU.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint32_t kTable = 0x80120000u;
constexpr uint32_t kReturn = 0x80001000u;
constexpr uint32_t kIterations = 100000;

std::vector<uint8_t> g_reference;

// A powered-on machine with the loops' EXE in RAM; `armed` arms the text guard as start-up does, so the
// dispatcher runs the translated unit; before the first arming, the same words run interpreted.
uint32_t machine(bool armed, uint32_t* alu_entry) {
  bus_request_2mb();
  bus_power_on_memory();
  io_map_power_on();
  code_validity_reset();
  timing_reset();
  cycle_scale_reset();
  irq_reset();
  timers_reset();
  dma_reset();
  PsxExeImage image;
  std::string message;
  if (!psx_exe_load_file(CV_BENCH_LOOPS_EXE, image, message)) return 0;
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD);
  const uint32_t size = static_cast<uint32_t>(image.data.size());
  std::memcpy(bus_ram_base() + (load & 0x1FFFFFu), image.data.data(), size);
  code_dirty_mark(load & 0x1FFFFFu, size);
  g_reference = image.data;
  if (armed) text_guard_arm(load & 0x1FFFFFu, g_reference.data(), size);
  // alu_loop follows mixed_loop's 20 words.
  *alu_entry = load + 20 * 4;
  return load;
}

// One run of a loop from `entry`; returns the guest instructions it executed.
uint64_t run_once(CpuContext& ctx, uint32_t entry, uint32_t per_iteration) {
  ctx.gpr[25] = kIterations;  // t9
  ctx.gpr[24] = kTable;       // t8
  ctx.gpr[31] = kReturn;
  uint32_t pc = entry;
  while (pc != kReturn && pc != 0) {
    if (!dispatch_guest_call(&ctx, pc, kReturn)) break;
    pc = ctx.pc;
  }
  return static_cast<uint64_t>(kIterations) * per_iteration + 2;  // the loop, then JR and its slot
}

double interpreted_rate(bool alu, uint32_t per_iteration) {
  uint32_t alu_entry = 0;
  const uint32_t mixed = machine(false, &alu_entry);
  CpuContext ctx;
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  // The best of several rounds: the reference is the interpreter at its fastest, whatever else the machine
  // was doing during one round.
  double best = 0;
  for (int round = 0; round < 9; ++round) {
    const double t0 = cpu_seconds();
    const uint64_t before = interp_instruction_count;
    run_once(ctx, alu ? alu_entry : mixed, per_iteration);
    const uint64_t n = interp_instruction_count - before;
    const double rate = static_cast<double>(n) / (cpu_seconds() - t0);
    if (rate > best) best = rate;
  }
  return best;
}

// Both interpreted rates, measured once, before anything arms the text guard (nothing disarms it).
struct InterpretedRates {
  double mixed, alu;
};
const InterpretedRates& interpreted_rates() {
  static const InterpretedRates rates{interpreted_rate(false, 17), interpreted_rate(true, 11)};
  return rates;
}

// `profiler`: the guest cycle profiler as the context binding installs it ("PSX_GCP_PERIOD", 4096 by
// default), or switched off.
void run_loop(benchmark::State& state, bool alu, uint32_t per_iteration, bool profiler = true) {
  const double interp = alu ? interpreted_rates().alu : interpreted_rates().mixed;
  uint32_t alu_entry = 0;
  const uint32_t mixed = machine(true, &alu_entry);
  CpuContext ctx;
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  if (!profiler) timing_set_periodic(0, nullptr);
  const uint64_t samples = gcp_total();
  uint64_t instructions = 0;
  const uint64_t hits = game_static_hits;
  const uint64_t interpreted = interp_instruction_count;
  const double t0 = cpu_seconds();
  for (auto _ : state) instructions += run_once(ctx, alu ? alu_entry : mixed, per_iteration);
  const double s = cpu_seconds() - t0;
  timing_flush_pending();
  if (game_static_hits == hits || interp_instruction_count != interpreted) {
    state.SkipWithError("the loop did not run translated");
    return;
  }
  state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["interp_ips"] = interp;
  state.counters["ratio"] = (static_cast<double>(instructions) / s) / interp;
  state.counters["cycles"] = static_cast<double>(cycle_clock.cycle);
  state.counters["gcp_rows"] = static_cast<double>(gcp_total() - samples);
}

void BM_TranslatedMixedLoop(benchmark::State& state) { run_loop(state, false, 17); }
void BM_TranslatedAluLoop(benchmark::State& state) { run_loop(state, true, 11); }

void BM_TranslatedMixedLoopProfilerOff(benchmark::State& state) { run_loop(state, false, 17, false); }
void BM_TranslatedAluLoopProfilerOff(benchmark::State& state) { run_loop(state, true, 11, false); }

BENCHMARK(BM_TranslatedMixedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslatedMixedLoopProfilerOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslatedAluLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslatedAluLoopProfilerOff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
