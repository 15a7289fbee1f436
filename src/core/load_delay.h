// Load delay and MMIO wait states: a loaded value is visible at once, but the cycles a real R3000 loses when
// the next instructions consume it too early, and the wait states of the region it reads, are charged to the
// cycle clock. Generated code does the same tick and commit inline; these are its slow paths and the
// interpreter's.
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/data_shard_tracing.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "core/trace_rings.h"

// "PSX_LOAD_DELAY": -1 not read yet, 0 off, 1 on.
extern int32_t load_delay_cached;
bool load_delay_enabled();
// "PSX_MMIO_WAIT" (device wait states) and "PSX_POLL_PROOF" (extra cycles per RAM load, 0 = off; -1 in the
// cache: not read yet). The poll-proof switch is read inline: generated code asks for it whenever it reads
// its modes again (millions of times a run).
bool mmio_wait_enabled();
extern int32_t poll_proof_cached;
uint32_t poll_proof_read();
inline uint32_t poll_proof_cycles() {
  const int32_t v = poll_proof_cached;
  return v >= 0 ? static_cast<uint32_t>(v) : poll_proof_read();
}
// Drops the cached switches so the next use reads the environment again (tests).
void load_delay_reread_env();

// Whether the byte and cop2 reads may read RAM directly: nothing (lockstep, a device store in progress, frame
// recording, data-shard tracing) needs to observe the access. Inline: generated code reads it with its modes
// after every device access.
inline bool load_ram_reads_plain() {
  return !lockstep_replay_active() && !lockstep_record_active() && bus_store_ctx.device_store_depth == 0 &&
         !record_frame_armed() && !datashard_tracing_active();
}

// Wait cycles of a load of `size` bytes at physical address `p` (the scratchpad has no price at all and
// is handled by the caller).
uint32_t load_wait_cycles(uint32_t p, uint32_t size);

// Tick, clear the source countdowns, commit (superseding a load to the same register), then price.
void load_delay_begin(CpuContext* ctx, uint32_t address, uint32_t size, uint32_t dest, uint32_t sources);
void load_timing_price(CpuContext* ctx, uint32_t p, uint32_t size, uint32_t base, uint32_t dest);

uint32_t bus_read32_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
uint32_t bus_read16_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
uint32_t bus_read8_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
// Whether host code ran for the last of those three reads (its price reached the deadline, or the read took the
// whole device path): false when it only read, so that a caller's modes still stand after it.
extern bool load_ran_host_code;
void load_delay_note32(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
uint32_t bus_read32_cop2(CpuContext* ctx, uint32_t address);

// The tick (a countdown on the tick register absorbs it, else it costs a cycle) and the clearing of the
// countdowns of the registers in `mask`: the start of both steps below.
__attribute__((always_inline)) inline void load_delay_tick(CpuContext* ctx, uint32_t mask, bool charge_tick) {
  uint8_t& e = ctx->load_countdown[ctx->tick_reg];
  if (e != 0) {
    e = static_cast<uint8_t>(e - 1);
  } else if (charge_tick) {
    timing_charge(1);
  }
  for (uint32_t m = mask & ~1u; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
}

// Tick, clear the countdowns of the instruction's registers, commit the pending load: the bookkeeping before
// every instruction's own work, one definition for the interpreter and generated code. `charge_tick` is false
// only while lockstep replays recorded cycles.
__attribute__((always_inline)) inline void load_delay_insn_step(CpuContext* ctx, uint32_t mask, bool charge_tick = true) {
  load_delay_tick(ctx, mask, charge_tick);
  const uint8_t p = ctx->pending_load_reg;
  ctx->load_countdown[p] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = p;
  ctx->tick_reg = static_cast<uint8_t>(ctx->tick_reg | (p & 31));
  ctx->pending_load_reg = 32;
}

// The RAM load's own bookkeeping, one definition for the interpreter and generated code: tick, clear the
// countdowns of the registers the instruction reads, commit the pending load (a load to the same register
// supersedes it), then the RAM price, 7 with no load pending and 5 otherwise. `charge_tick` is false only while
// lockstep replays recorded cycles.
__attribute__((always_inline)) inline void load_delay_ram_step(CpuContext* ctx, uint32_t dest, uint32_t mask, bool charge_tick = true) {
  load_delay_tick(ctx, mask, charge_tick);
  const uint8_t p = ctx->pending_load_reg == dest ? 0 : ctx->pending_load_reg;
  ctx->load_countdown[p] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = p;
  const uint8_t t = static_cast<uint8_t>(ctx->tick_reg | (p & 31));
  ctx->pending_load_reg = 32;
  ctx->load_countdown[t] = 0;
  ctx->tick_reg = 0;
  ctx->pending_load_countdown = 5;
  timing_charge(p == 32 ? 7 : 5);
  ctx->pending_load_reg = static_cast<uint8_t>(dest);
}
