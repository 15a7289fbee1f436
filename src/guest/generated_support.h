// The support routines every generated source file carries (each file gets its own inline copies): the
// per-instruction load-delay step, the inline RAM loads, and the prologue and epilogue of a generated
// function. The charge family itself comes from the cycle clock's header.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/icache.h"
#include "core/load_delay.h"
#include "core/timing.h"
#include "gte/pgxp_hooks.h"
#include "guest/runtime_interface.h"

namespace gen {

// Tick, clear, commit: the load-delay bookkeeping before each instruction's own work.
inline void insn_step(CpuContext* ctx, uint32_t mask) { load_delay_insn_step(ctx, mask); }

// The steps of a run of instructions that only write their destination registers, taken together. With no
// load pending or ticking and the charge batching plainly, the run's steps add up to one charge, one clear
// and one commit; otherwise they run one by one.
inline void insn_steps(CpuContext* ctx, const uint32_t* masks, uint32_t n, uint32_t all) {
  CycleClock& c = cycle_clock;
  const uint8_t t = ctx->tick_reg;
  if (ctx->pending_load_reg == 32 && t != 32 && ctx->load_countdown[t] == 0 && c.charge_slow == 0 &&
      c.code_depth > 0 && c.batch <= 0xFFFFFFFFu - n) {
    c.batch += n;
    for (uint32_t m = all & ~1u; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
    ctx->load_countdown[32] = static_cast<uint8_t>(ctx->pending_load_countdown);
    ctx->last_load_reg = 32;
    return;
  }
  for (uint32_t i = 0; i < n; ++i) insn_step(ctx, masks[i]);
}

// The RAM load's own step: tick, clear, commit with supersession, then the RAM price.
inline void load_step(CpuContext* ctx, uint32_t dest, uint32_t mask) { load_delay_ram_step(ctx, dest, mask); }

inline bool load_delay_on() {
  if (load_delay_cached < 0) load_delay_enabled();
  return load_delay_cached > 0;
}

inline uint32_t load32_inline(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || p >= 0x800000u) {
    return bus_read32_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_step(ctx, dest, mask);
  uint32_t v;
  std::memcpy(&v, bus_ram_base() + (p & bus_ram_mask()), 4);
  return v;
}

inline uint32_t load16_inline(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || p >= 0x800000u) {
    return bus_read16_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_step(ctx, dest, mask);
  uint16_t v;
  std::memcpy(&v, bus_ram_base() + (p & bus_ram_mask()), 2);
  return v;
}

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
