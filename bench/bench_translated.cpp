// Translated-code throughput in guest instructions per second on the interpreter benchmark's two loops,
// timing on (load delays, the instruction cache and the cycle clock all charged) and precision geometry
// off, with the interpreter's rate on the same words measured in alternating runs in the same process.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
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
#include "child_process.h"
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

// Every word of a loop runs on each pass, the delay-slot NOP after its closing branch included (the mixed
// loop's forward branch lands on the next word either way).
constexpr uint32_t kMixedLoopWords = 18;
constexpr uint32_t kAluLoopWords = 12;

#ifdef CV_BENCH_QEMU
// qemu-mipsel running the same words as a Linux program (a JIT with no cycle timing): the loop's rate in the
// child's CPU time, with the REPEATS 0 build's time (qemu's start-up) taken off.
constexpr uint32_t kQemuRepeats = 2000;

double qemu_rate(const char* loop, uint32_t per_iteration) {
  const std::string base = std::string(CV_BENCH_QEMU_DIR) + "/" + loop;
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    double idle = 0, busy = 0;
    if (!bench_run_child({CV_BENCH_QEMU, base + "_0"}, &idle) ||
        !bench_run_child({CV_BENCH_QEMU, base + "_" + std::to_string(kQemuRepeats)}, &busy) || busy <= idle)
      return 0;
    const double n = double(kQemuRepeats) * (double(kIterations) * per_iteration + 2);
    best = std::max(best, n / (busy - idle));
  }
  return best;
}
#endif

void set_interpreted(bool on) {
  if (on)
    setenv("PSX_FORCE_INTERP", "1", 1);
  else
    unsetenv("PSX_FORCE_INTERP");
  code_validity_reread_env();
}

// Translated and interpreted runs of the same words alternate in one process, so both meet the same machine
// state (the cores switch between fast and slow states); the ratio is the median of the pairs' ratios.
// `profiler`: the guest cycle profiler as the context binding installs it ("PSX_GCP_PERIOD", 4096 by
// default), or switched off.
void run_loop(benchmark::State& state, bool alu, uint32_t per_iteration, bool profiler = true) {
  uint32_t alu_entry = 0;
  const uint32_t mixed = machine(true, &alu_entry);
  const uint32_t entry = alu ? alu_entry : mixed;
  CpuContext ctx;
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  if (!profiler) timing_set_periodic(0, nullptr);
  const uint64_t samples = gcp_total();
  uint64_t translated = 0, interpreted = 0;
  double translated_s = 0, interpreted_s = 0;
  std::vector<double> ratios;
  bool ran_translated = true;
  for (auto _ : state) {
    set_interpreted(false);
    const uint64_t hits = game_static_hits, before = interp_instruction_count;
    double t0 = cpu_seconds();
    const uint64_t n = run_once(ctx, entry, per_iteration);
    const double ts = cpu_seconds() - t0;
    if (game_static_hits == hits || interp_instruction_count != before) ran_translated = false;

    state.PauseTiming();
    set_interpreted(true);
    const uint64_t i0 = interp_instruction_count;
    t0 = cpu_seconds();
    run_once(ctx, entry, per_iteration);
    const double is = cpu_seconds() - t0;
    const uint64_t m = interp_instruction_count - i0;
    set_interpreted(false);
    state.ResumeTiming();

    translated += n;
    interpreted += m;
    translated_s += ts;
    interpreted_s += is;
    if (ts > 0 && is > 0 && m > 0) ratios.push_back((double(n) / ts) / (double(m) / is));
  }
  timing_flush_pending();
  if (!ran_translated || ratios.empty()) {
    state.SkipWithError("the loop did not run translated");
    return;
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["guest_ips"] = double(translated) / translated_s;
  state.counters["interp_ips"] = double(interpreted) / interpreted_s;
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["cycles"] = static_cast<double>(cycle_clock.cycle);
  state.counters["gcp_rows"] = static_cast<double>(gcp_total() - samples);
#ifdef CV_BENCH_QEMU
  // Measured after the timed pairs, so qemu's threads do not share the CPU with them.
  const double qemu = qemu_rate(alu ? "alu_loop" : "mixed_loop", per_iteration);
  if (qemu > 0) {
    state.counters["qemu_ips"] = qemu;
    state.counters["of_qemu"] = (double(translated) / translated_s) / qemu;
  }
#endif
}


void BM_TranslatedMixedLoop(benchmark::State& state) { run_loop(state, false, kMixedLoopWords); }
void BM_TranslatedAluLoop(benchmark::State& state) { run_loop(state, true, kAluLoopWords); }

void BM_TranslatedMixedLoopProfilerOff(benchmark::State& state) { run_loop(state, false, kMixedLoopWords, false); }
void BM_TranslatedAluLoopProfilerOff(benchmark::State& state) { run_loop(state, true, kAluLoopWords, false); }

BENCHMARK(BM_TranslatedMixedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslatedMixedLoopProfilerOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslatedAluLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslatedAluLoopProfilerOff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
