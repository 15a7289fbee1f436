// Translated-code throughput in guest instructions per second on the interpreter benchmark's two loops,
// timing on (load delays, the instruction cache and the cycle clock all charged) and precision geometry
// off, with the interpreter's rate on the same words measured in alternating runs in the same process, and
// the fraction of the same loops' speed as plain C++ on the host (`of_native`).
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
#include "core/trace_rings.h"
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

// The same loops as plain C++ on the host (compiled with the benchmark, -O2 in a release build): the words'
// work on a 256-byte table in host memory, no timing, no interrupt checks. The yardstick of the fraction of
// native speed; each pass counts as the loop's guest words.
__attribute__((noinline)) uint32_t native_mixed(uint8_t* table, uint32_t n) {
  uint32_t t7 = 0;
  for (uint32_t t9 = n; t9 != 0; --t9) {
    const uint32_t t1 = (t9 & 63u) << 2;
    uint32_t t2;
    std::memcpy(&t2, table + t1, 4);
    t2 ^= t9 + 7;
    t2 += t2 >> 3;
    std::memcpy(table + t1, &t2, 4);
    uint16_t t6;
    std::memcpy(&t6, table + t1 + 2, 2);
    t7 = t6 | (0u - t2);
    table[t1 + 1] = static_cast<uint8_t>(t7);
  }
  return t7;
}

__attribute__((noinline)) uint32_t native_alu(uint32_t t0, uint32_t t1, uint32_t n) {
  for (uint32_t t9 = n; t9 != 0; --t9) {
    t0 += t1;
    t1 ^= t0;
    const uint32_t t2 = t0 << 3, t3 = t1 >> 2, t4 = t2 | t3;
    t0 = t4 - t1;
    const uint32_t t5 = t0 & t2;
    t1 += static_cast<uint32_t>(static_cast<int32_t>(t5) < static_cast<int32_t>(t4));
  }
  return t0 ^ t1;
}

// Guest words per second of the native loop: the best of a few timed batches.
double native_rate(bool alu, uint32_t per_iteration) {
  static uint8_t table[256];
  static volatile uint32_t sink = 0;
  volatile uint32_t n = kIterations;
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const double t0 = cpu_seconds();
    for (int k = 0; k < 20; ++k) sink = sink + (alu ? native_alu(sink, 3u, n) : native_mixed(table, n));
    const double s = cpu_seconds() - t0;
    if (s > 0) best = std::max(best, 20.0 * (double(n) * per_iteration + 2) / s);
  }
  return best;
}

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
  const double native = native_rate(alu, per_iteration);
  if (native > 0) {
    state.counters["native_ips"] = native;
    state.counters["of_native"] = (double(translated) / translated_s) / native;
  }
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
