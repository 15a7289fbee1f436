// Instruction semantics shared by the interpreter's single-step path and its decoded-block runner. Internal
// to the core.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/data_shard_tracing.h"
#include "core/interlock.h"
#include "core/interpreter.h"
#include "core/load_delay.h"
#include "core/lockstep.h"
#include "core/mips_alu.h"
#include "core/mips_decoder.h"
#include "core/timing.h"

namespace interp {

constexpr uint32_t kAdEL = 4;
constexpr uint32_t kAdES = 5;

// Exception entry with the EPC already chosen (the branch's address, with CAUSE.BD, for a delay slot). CAUSE.CE
// takes `ce` (the coprocessor of a Coprocessor Unusable exception, else 0).
void raise_at(CpuContext* ctx, uint32_t code, uint32_t epc, uint32_t bad_address, bool delay_slot, uint32_t ce = 0);

// The immediate as the 32-bit value the arithmetic adds (sign-extended) or combines (zero-extended).
inline uint32_t simm(uint32_t i) { return static_cast<uint32_t>(mips_simm(i)); }
inline uint32_t zimm(uint32_t i) { return mips_imm(i); }

inline void set_reg(CpuContext* ctx, uint32_t r, uint32_t v) {
  ctx->gpr[r] = v;
  ctx->gpr[0] = 0;
}

// Tick, clear the countdowns of the instruction's registers, commit the context's pending load.
inline void issue(CpuContext* ctx, uint32_t mask) {
  load_delay_insn_step(ctx, mask, lockstep_cycles_count());
}

// The RAM load's own bookkeeping; the tick charges nothing while lockstep replays uncounted cycles.
inline void ram_load_step(CpuContext* ctx, uint32_t dest, uint32_t mask) {
  load_delay_ram_step(ctx, dest, mask, lockstep_cycles_count());
}

inline bool ram_direct(uint32_t p) {
  return p < 0x800000u && !lockstep_replay_active() && !lockstep_record_active() && shard_slow_loads == 0;
}

// RAM as the hot loads see it, read once per run rather than per access.
struct RamView {
  const uint8_t* base;
  uint32_t mask;
};
inline RamView ram_view() { return RamView{bus_ram_base(), bus_ram_mask()}; }

inline uint32_t load32(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, RamView ram = ram_view()) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (!ram_direct(p)) return bus_read32_delayed(ctx, address, dest, mask);
  if (load_delay_cached > 0 || (load_delay_cached < 0 && load_delay_enabled())) ram_load_step(ctx, dest, mask);
  uint32_t v;
  std::memcpy(&v, ram.base + (p & ram.mask), 4);
  return v;
}

inline uint32_t load16(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, RamView ram = ram_view()) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (!ram_direct(p)) return bus_read16_delayed(ctx, address, dest, mask);
  if (load_delay_cached > 0 || (load_delay_cached < 0 && load_delay_enabled())) ram_load_step(ctx, dest, mask);
  uint16_t v;
  std::memcpy(&v, ram.base + (p & ram.mask), 2);
  return v;
}

// Byte loads take the same path as generated code's, so both charge the same cycles (the polling charge of
// "PSX_POLL_PROOF" included).
inline uint32_t load8(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return bus_read8_delayed(ctx, address, dest, mask);
}

// LWL/LWR merges of the aligned word `w` into the old register value.
inline uint32_t lwl_merge(uint32_t old, uint32_t w, uint32_t address) {
  const uint32_t sh = (3 - (address & 3)) * 8;
  const uint32_t keep = sh == 0 ? 0u : (0xFFFFFFFFu >> (32 - sh));
  return (old & keep) | (w << sh);
}
inline uint32_t lwr_merge(uint32_t old, uint32_t w, uint32_t address) {
  const uint32_t sh = (address & 3) * 8;
  const uint32_t keep = sh == 0 ? 0u : (0xFFFFFFFFu << (32 - sh));
  return (old & keep) | (w >> sh);
}
inline uint32_t swl_merge(uint32_t mem, uint32_t reg, uint32_t address) {
  const uint32_t sh = (3 - (address & 3)) * 8;
  const uint32_t keep = sh == 0 ? 0u : (0xFFFFFFFFu << (32 - sh));
  return (mem & keep) | (reg >> sh);
}
inline uint32_t swr_merge(uint32_t mem, uint32_t reg, uint32_t address) {
  const uint32_t sh = (address & 3) * 8;
  const uint32_t keep = sh == 0 ? 0u : (0xFFFFFFFFu >> (32 - sh));
  return (mem & keep) | (reg << sh);
}

inline void mult(CpuContext* ctx, uint32_t a, uint32_t b) {
  const int64_t r = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
  ctx->lo = static_cast<uint32_t>(r);
  ctx->hi = static_cast<uint32_t>(static_cast<uint64_t>(r) >> 32);
  timing_hilo_busy(ctx, timing_mult_cycles(static_cast<int32_t>(a)));
}
inline void multu(CpuContext* ctx, uint32_t a, uint32_t b) {
  const uint64_t r = static_cast<uint64_t>(a) * b;
  ctx->lo = static_cast<uint32_t>(r);
  ctx->hi = static_cast<uint32_t>(r >> 32);
  timing_hilo_busy(ctx, timing_multu_cycles(a));
}
inline void div(CpuContext* ctx, uint32_t a, uint32_t b) {
  const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
  if (d == 0) {
    ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
    ctx->hi = a;
  } else if (a == 0x80000000u && d == -1) {
    ctx->lo = 0x80000000u;
    ctx->hi = 0;
  } else {
    ctx->lo = static_cast<uint32_t>(n / d);
    ctx->hi = static_cast<uint32_t>(n % d);
  }
  timing_hilo_busy(ctx, TIMING_DIV_CYCLES);
}
inline void divu(CpuContext* ctx, uint32_t a, uint32_t b) {
  if (b == 0) {
    ctx->lo = 0xFFFFFFFFu;
    ctx->hi = a;
  } else {
    ctx->lo = a / b;
    ctx->hi = a % b;
  }
  timing_hilo_busy(ctx, TIMING_DIV_CYCLES);
}

}  // namespace interp
