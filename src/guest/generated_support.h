// The support routines every generated source file carries (each file gets its own inline copies): the
// per-instruction load-delay step, the inline RAM loads, and the prologue and epilogue of a generated
// function. The charge family itself comes from the cycle clock's header.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bus_ram_store.h"
#include "core/icache.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/timing.h"
#include "gte/pgxp_hooks.h"
#include "guest/runtime_interface.h"

namespace gen {

// Tick, clear, commit: the load-delay bookkeeping before each instruction's own work.
__attribute__((always_inline)) inline void insn_step(CpuContext* ctx, uint32_t mask) { load_delay_insn_step(ctx, mask); }

// Clears the load-delay countdowns of the registers in M (a constant: one store per register).
template <uint32_t M> __attribute__((always_inline)) inline void clear_countdowns(CpuContext* ctx) {
  if constexpr (M != 0) {
    ctx->load_countdown[__builtin_ctz(M)] = 0;
    clear_countdowns<M & (M - 1)>(ctx);
  }
}

// Whether N steps may charge through the batch alone.
template <uint32_t N> __attribute__((always_inline)) inline bool batch_takes() {
  const CycleClock& c = cycle_clock;
  return c.charge_slow == 0 && c.code_depth > 0 && c.batch <= 0xFFFFFFFFu - N;
}

// The steps of N instructions with no load pending, t the tick register (below 32) and `left` its countdown:
// only that countdown decides which steps charge a cycle. It absorbs ticks until it runs out or until the
// first instruction that reads register t (index K, its four bits given as the bit planes K0-K3 over
// register numbers; ALL holds every register read, r0 left out) clears it. Leaves the countdowns, the sink
// and last_load_reg as the single steps would and returns the cycles they charge.
template <uint32_t N, uint32_t ALL, uint32_t K0, uint32_t K1, uint32_t K2, uint32_t K3>
__attribute__((always_inline)) inline uint32_t fold_steps(CpuContext* ctx, uint32_t t, uint32_t left) {
  clear_countdowns<ALL>(ctx);
  ctx->load_countdown[32] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = 32;
  // Usually the countdown has run out: every step charges and it stays 0, with no store that the next steps'
  // loads would wait for.
  if (__builtin_expect(left == 0, 1)) return N;
  const bool hit = ((ALL >> t) & 1u) != 0;
  const uint32_t k = ((K0 >> t) & 1u) | (((K1 >> t) & 1u) << 1) | (((K2 >> t) & 1u) << 2) | (((K3 >> t) & 1u) << 3);
  const uint32_t limit = hit ? k + 1 : N;
  const uint32_t absorbed = left < limit ? left : limit;
  ctx->load_countdown[t] = static_cast<uint8_t>(hit ? 0 : left - absorbed);
  return N - absorbed;
}

// The steps of a run of instructions taken together, out of line: the cases other than the common one of
// insn_steps below (a load still pending, scaled charges, replay), with insn_steps' parameters.
void insn_steps_rest(CpuContext* ctx, const uint32_t* masks, uint32_t n, uint32_t m0, uint32_t rall, uint32_t r0,
                     uint32_t r1, uint32_t r2, uint32_t r3);

// The steps of a run of instructions taken together before the first one's work: instructions whose work
// touches neither the load-delay state nor the clock, possibly ending with one whose own work comes after
// its step anyway (a store, or a transfer with its delay slot). M0 is the first instruction's mask; ALL and
// K0-K3 describe the whole run, RALL and R0-R3 the run after its first instruction (for fold_steps). A load
// still pending commits in the first step: right after a load (tick register 0) that step is worked out
// and the rest folds from the committed countdown; otherwise it is a single step. Scaled charges or replay
// take single steps throughout. The two common cases (no load pending, or right after a load, with the
// batch taking the run) are inline; the rest is one shared function. The translator computes the parameters from the masks.
template <uint32_t N, uint32_t M0, uint32_t ALL, uint32_t K0, uint32_t K1, uint32_t K2, uint32_t K3, uint32_t RALL,
          uint32_t R0, uint32_t R1, uint32_t R2, uint32_t R3>
__attribute__((always_inline)) inline void insn_steps(CpuContext* ctx, const uint32_t (&masks)[N]) {
  static_assert(N >= 2 && N <= 16);
  const uint32_t p = ctx->pending_load_reg;
  if (__builtin_expect(p == 32, 1)) {
    const uint32_t t = ctx->tick_reg;
    if (t < 32 && batch_takes<N>()) {
      cycle_clock.batch += fold_steps<N, ALL, K0, K1, K2, K3>(ctx, t, ctx->load_countdown[t]);
      return;
    }
  } else if (ctx->tick_reg == 0 && p < 32 && batch_takes<N>()) {
    // Right after a load: its commit is worked out here and the rest folds from the committed countdown.
    uint8_t& e = ctx->load_countdown[0];
    uint32_t charged = 1;
    if (e != 0) {
      e = static_cast<uint8_t>(e - 1);
      charged = 0;
    }
    clear_countdowns<M0 & ~1u>(ctx);
    const uint8_t committed = static_cast<uint8_t>(ctx->pending_load_countdown);
    ctx->load_countdown[p] = committed;
    ctx->tick_reg = static_cast<uint8_t>(p);
    ctx->pending_load_reg = 32;
    cycle_clock.batch += charged + fold_steps<N - 1, RALL, R0, R1, R2, R3>(ctx, p, committed);
    return;
  }
  insn_steps_rest(ctx, masks, N, M0, RALL, R0, R1, R2, R3);
}

// The RAM load's own step: tick, clear, commit with supersession, then the RAM price.
__attribute__((always_inline)) inline void load_step(CpuContext* ctx, uint32_t dest, uint32_t mask) { load_delay_ram_step(ctx, dest, mask); }

__attribute__((always_inline)) inline bool load_delay_on() {
  if (load_delay_cached < 0) load_delay_enabled();
  return load_delay_cached > 0;
}

__attribute__((always_inline)) inline uint32_t load32_inline(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || p >= 0x800000u) {
    return bus_read32_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_step(ctx, dest, mask);
  uint32_t v;
  std::memcpy(&v, bus_view.ram + (p & bus_view.ram_mask), 4);
  return v;
}

__attribute__((always_inline)) inline uint32_t load16_inline(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || p >= 0x800000u) {
    return bus_read16_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_step(ctx, dest, mask);
  uint16_t v;
  std::memcpy(&v, bus_view.ram + (p & bus_view.ram_mask), 2);
  return v;
}

// Stores through the context's writers, with the bus's plain-RAM case inline (only while the writer is the
// bus's own). `pc` is the store's address, already in last_store_pc.
inline void store32(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  if (ctx->write32 != bus_write32 || !bus_ram_store_inline<4>(address, value, pc)) ctx->write32(address, value);
}
inline void store16(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  if (ctx->write16 != bus_write16 || !bus_ram_store_inline<2>(address, value, pc)) ctx->write16(address, value);
}
inline void store8(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  if (ctx->write8 != bus_write8 || !bus_ram_store_inline<1>(address, value, pc)) ctx->write8(address, value);
}

// A block end: the batch folds into the clock, then the interrupt check, both with their common case inline.
inline void flush() { timing_flush_inline(); }
inline void check_irq(CpuContext* ctx, uint32_t resume_address) {
  if (!irq_check_inline(ctx)) ::irq_check(ctx, resume_address);
}

// Whether the instruction cache holds every one of these line addresses now (a fetch there would change
// nothing): a run of instructions over several lines then takes its steps together.
template <uint32_t... Lines> __attribute__((always_inline)) inline bool lines_hit() { return (icache_hit(Lines) && ...); }

// The instruction fetch with the cache's hit test inline: only a miss leaves the generated code.
inline void icache_fetch(CpuContext* ctx, uint32_t address) {
  if (!icache_hit(address)) icache_fetch_miss(ctx, address);
}

// The precision-geometry hooks, called only while one of them records anything.
inline void pgxp_alu_hook(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2) {
  if (pgxp_cpu_hooks_active()) ::pgxp_alu_hook(ctx, insn, result, op1, op2);
}
inline void pgxp_load_hook(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value) {
  if (pgxp_cpu_hooks_active()) ::pgxp_load_hook(ctx, insn, address, value);
}
inline void pgxp_store_hook(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value) {
  if (pgxp_cpu_hooks_active()) ::pgxp_store_hook(ctx, insn, address, value);
}
inline void pgxp_muldiv_hook(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
  if (pgxp_cpu_hooks_active()) ::pgxp_muldiv_hook(ctx, insn, hi, lo, rs, rt);
}
inline void pgxp_cop2_hook(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address) {
  if (pgxp_cpu_hooks_active()) ::pgxp_cop2_hook(ctx, insn, value, address);
}

// Prologue and epilogue of a generated function: code_depth counts generated functions on the host stack;
// the outermost one's return folds the batch into the clock.
inline void enter() { ++cycle_clock.code_depth; }

inline void leave() {
  int32_t d = cycle_clock.code_depth;
  if (d > 0) {
    d -= 1;
    cycle_clock.code_depth = d;
  }
  if (d == 0) timing_flush_pending();
}

// RFE: pop the interrupt-enable and kernel-mode stack of SR.
inline void rfe(CpuContext* ctx) {
  uint32_t& sr = ctx->cop0[COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  irq_note_rfe();
}

}  // namespace gen
