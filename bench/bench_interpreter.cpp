// Interpreter throughput in guest instructions per second, timing on (load delays, wait states, the
// instruction cache and the cycle clock all charged): a mixed ALU/load/store/branch loop and an ALU-only
// loop, both run through the guest-call dispatcher from RAM that needs interpretation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/mips_encode.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/dma.h"
#include "core/guest_dispatch.h"
#include "core/io_map.h"
#include "core/irq.h"
#include "core/root_counters.h"
#include "core/timing.h"

namespace {

using namespace mips;

// Times the interpreter on two small guest loops and reports guest instructions per host second.
// run_loop resets the machine, copies a loop to this address and marks it dirty, then enters it
// through the dispatcher until its jr ra brings pc to kReturn.
constexpr uint32_t kCode = 0x80100000u;
// The mixed loop masks its index to 0..63, so its accesses stay within 256 bytes from here and
// never overwrite the code.
constexpr uint32_t kTable = 0x80120000u;
constexpr uint32_t kReturn = 0x80001000u;

// Branch offsets count from the delay slot: -17 from the nop at index 17 returns to index 0. The
// beq lands just past its own delay slot, so a pass is 18 instructions whether or not it is taken.
// Recount both offsets after adding or removing an instruction.
const std::vector<uint32_t> kMixed = {
    andi(t0, t9, 63), sll(t0, t0, 2), addu(t1, t8, t0), lw(t2, 0, t1), addiu(t3, t9, 7), xor_(t2, t2, t3),
    srl(t4, t2, 3), addu(t2, t2, t4), sw(t2, 0, t1), slt(t5, t2, zero), beq(t5, zero, 1), lhu(t6, 2, t1),
    subu(t2, zero, t2), or_(t7, t6, t2), sb(t7, 1, t1), addiu(t9, t9, -1), bne(t9, zero, -17), nop(),
    jr(ra), nop(),
};

const std::vector<uint32_t> kAlu = {
    addu(t0, t0, t1), xor_(t1, t1, t0), sll(t2, t0, 3), srl(t3, t1, 2), or_(t4, t2, t3), subu(t0, t4, t1),
    and_(t5, t0, t2), slt(t6, t5, t4), addu(t1, t1, t6), addiu(t9, t9, -1), bne(t9, zero, -11), nop(),
    jr(ra), nop(),
};

void machine() {
  bus_request_2mb();
  bus_power_on_memory();
  io_map_power_on();
  code_validity_reset();
  timing_reset();
  cycle_scale_reset();
  irq_reset();
  timers_reset();
  dma_reset();
}

void run_loop(benchmark::State& state, const std::vector<uint32_t>& code) {
  machine();
  for (size_t k = 0; k < code.size(); ++k) {
    std::memcpy(bus_ram_base() + (kCode & 0x1FFFFFu) + 4 * k, &code[k], 4);
  }
  code_dirty_mark(kCode & 0x1FFFFFu, static_cast<uint32_t>(code.size() * 4));
  CpuContext ctx;
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  constexpr uint32_t kIterations = 100000;
  uint64_t instructions = 0;
  for (auto _ : state) {
    // The loop counts t9 down to zero, so it must be reloaded for each run; a start of 0 would
    // wrap and run 2^32 passes.
    ctx.gpr[t9] = kIterations;
    ctx.gpr[t8] = kTable;
    ctx.gpr[ra] = kReturn;
    const uint64_t before = interp_instruction_count;
    uint32_t pc = kCode;
    // A dispatch may come back before the loop has finished, so it is resumed from ctx.pc until
    // the return address is reached.
    while (pc != kReturn && pc != 0) {
      if (!dispatch_guest_call(&ctx, pc, kReturn)) break;
      pc = ctx.pc;
    }
    instructions += interp_instruction_count - before;
  }
  timing_flush_pending();
  state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  // This is the clock's total over all iterations, not the cycles of one.
  state.counters["cycles"] = static_cast<double>(cycle_clock.cycle);
}

void BM_InterpreterMixedLoop(benchmark::State& state) { run_loop(state, kMixed); }
void BM_InterpreterAluLoop(benchmark::State& state) { run_loop(state, kAlu); }

BENCHMARK(BM_InterpreterMixedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterAluLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
