// Load delay and MMIO wait states: a loaded value is visible at once, but the cycles a real R3000 loses when
// the next instructions consume it too early, and the wait states of the region it reads, are charged to the
// cycle clock. Generated code does the same tick and commit inline; these are its slow paths and the
// interpreter's.
#pragma once

#include <array>
#include <cstdint>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/data_shard_tracing.h"
#include "core/io_map.h"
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
// "PSX_MMIO_WAIT": -1 not read yet, 0 off, 1 on.
extern int32_t mmio_wait_cached;
// Whether device reads cost their wait cycles at all (the cached switch, read on first use).
inline bool load_device_waits_on() { return mmio_wait_cached >= 0 ? mmio_wait_cached > 0 : mmio_wait_enabled(); }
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

// The price of a load and the delayed reads themselves, inline where every device read passes (the delayed
// reads below and generated code's word load): one frame from the load's step to the device's register.

// Device registers that answer with one wait cycle, as one bit per word of the window 0x1F801000-0x1F802FFF
// (every range starts and ends on a word), so a device read finds its price without walking them.
struct LoadWaitRange {
  uint32_t lo, hi;  // inclusive
};
inline constexpr LoadWaitRange kLoadOneCycle[] = {{0x1F801000u, 0x1F801023u}, {0x1F801040u, 0x1F80105Fu},
                                                  {0x1F801070u, 0x1F801077u}, {0x1F801080u, 0x1F8010FFu},
                                                  {0x1F801100u, 0x1F80113Fu}, {0x1F801810u, 0x1F801817u},
                                                  {0x1F801820u, 0x1F801827u}};
inline constexpr uint32_t kLoadWaitWindow = 0x1F801000u;
inline constexpr std::array<uint32_t, 64> kLoadOneCycleWords = [] {
  std::array<uint32_t, 64> bits{};
  for (const LoadWaitRange& r : kLoadOneCycle) {
    for (uint32_t a = r.lo; a <= r.hi; a += 4) {
      bits[(a - kLoadWaitWindow) >> 7] |= 1u << (((a - kLoadWaitWindow) >> 2) & 31);
    }
  }
  return bits;
}();
static_assert([] {
  for (const LoadWaitRange& r : kLoadOneCycle) {
    if ((r.lo & 3u) != 0 || (r.hi & 3u) != 3u || r.lo < kLoadWaitWindow || r.hi > 0x1F802FFFu) return false;
  }
  return true;
}(), "a one-cycle range that is not whole words of the window");
// Whether the word of the window at `p` (0x1F801000-0x1F802FFF) answers with one wait cycle where waits are on.
constexpr bool load_one_cycle_word(uint32_t p) {
  const uint32_t w = (p - kLoadWaitWindow) >> 2;
  return ((kLoadOneCycleWords[w >> 5] >> (w & 31)) & 1u) != 0;
}

// The drive's registers (0x1F801800-0x1F80180F) answer with this many wait cycles a byte.
inline constexpr uint32_t kLoadDriveWaitPerByte = 6;

__attribute__((always_inline)) inline uint32_t load_wait_cycles_inline(uint32_t p, uint32_t size) {
  if (p < 0x00800000u) return 3;
  if (p < 0x1F801000u || p > 0x1F802FFFu) return 0;
  if (!load_device_waits_on()) return 0;
  if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return size == 4 ? 36 : 16;
  if (p >= 0x1F801800u && p <= 0x1F80180Fu) return kLoadDriveWaitPerByte * size;
  return load_one_cycle_word(p) ? 1u : 0u;
}

// load_timing_price, with `tick` cycles of the step before it (0 or 1, only where load_tick_joins_price holds)
// charged in the same fold.
__attribute__((always_inline)) inline void load_price_inline(CpuContext* ctx, uint32_t p, uint32_t size, uint32_t base,
                                                             uint32_t dest, uint32_t tick = 0) {
  ctx->load_countdown[ctx->tick_reg] = 0;
  ctx->tick_reg = 0;
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
    if (tick != 0) timing_charge(tick);
    ctx->pending_load_countdown = 0;
    ctx->pending_load_reg = static_cast<uint8_t>(dest);
    return;
  }
  const uint32_t w = load_wait_cycles_inline(p, size);
  ctx->pending_load_countdown = w + base;
  const uint32_t n = w + base + (ctx->last_load_reg == 32 ? 2u : 0u);
  timing_charge_scaled(n + tick);
  ctx->pending_load_reg = static_cast<uint8_t>(dest);
  if (p > 0x7FFFFFu) return;
  const uint32_t proof = poll_proof_cycles();
  if (proof == 0 || !lockstep_cycles_count()) return;
  CycleClock& cc = cycle_clock;
  if (cycle_scale.step != 0x10000u) {
    timing_charge_scaled(proof);
  } else if (!cc.conservative && cc.poll_deadline != 0 && cc.cycle + proof >= cc.cycle &&
             cc.cycle + proof <= cc.poll_deadline) {
    cc.cycle += proof;
  } else {
    timing_add_flushed(proof);
  }
}

// Whether the step's tick may wait for the price's fold: inside translated code on the plain charge path a
// charge only adds to the batch (no event can run between the two), and the price folds the batch at once, so
// one fold of both leaves the clock where the two charges would. Elsewhere the tick is charged on its own.
__attribute__((always_inline)) inline bool load_tick_joins_price() {
  const CycleClock& c = cycle_clock;
  return c.charge_slow == 0 && c.code_depth > 0 && c.batch <= 0xFFFFFF00u;
}

// load_delay_begin: the step, the commit, the price.
__attribute__((always_inline)) inline void load_begin_inline(CpuContext* ctx, uint32_t address, uint32_t size,
                                                             uint32_t dest, uint32_t sources) {
  if (!(load_delay_cached >= 0 ? load_delay_cached > 0 : load_delay_enabled())) return;
  uint8_t& e = ctx->load_countdown[ctx->tick_reg];
  uint32_t tick = 0;
  if (e != 0) {
    e = static_cast<uint8_t>(e - 1);
  } else if (load_tick_joins_price()) {
    tick = 1;
  } else {
    timing_charge(1);
  }
  for (uint32_t m = sources & ~1u; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
  const uint8_t r = ctx->pending_load_reg == dest ? 0 : ctx->pending_load_reg;
  ctx->load_countdown[r] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = r;
  ctx->tick_reg = static_cast<uint8_t>(ctx->tick_reg | (r & 31));
  ctx->pending_load_reg = 32;
  load_price_inline(ctx, address & 0x1FFFFFFFu, size, 2, dest, tick);
}

// A read of the device window with nothing observing the bus (no lockstep replay or recording, no data-shard
// tracing): what the bus's wrapper and region decode come to is the I/O map's read of the physical address.
__attribute__((always_inline)) inline bool load_device_read_plain(uint32_t address) {
  return address < 0xC0000000u && (address & 0x1FFFFFFFu) - 0x1F801000u <= 0x1F803FFFu - 0x1F801000u &&
         !lockstep_replay_active() && !lockstep_record_active() && !datashard_tracing_active();
}

// Whether a word load of `address` may take load_device_word_fast: the device window, and the plain charge path
// with room in the batch for the load's step and price. Only for a caller whose modes are translated code's fast
// ones (no lockstep, slow loads, observers or poll proof; the load delay on; code_depth above 0).
__attribute__((always_inline)) inline bool load_device_word_ready(uint32_t address) {
  const CycleClock& c = cycle_clock;
  return address < 0xC0000000u && (address & 0x1FFFFFFFu) - 0x1F801000u <= 0x1F803FFFu - 0x1F801000u &&
         c.charge_slow == 0 && c.batch <= 0xFFFFFF00u;
}

// bus_read32_delayed_inline where load_device_word_ready holds: what its tests come to there (the step's tick
// joins the price, nothing of the bus observes the read, no poll proof above RAM), with the base register
// `source` the instruction's only source. The context's fields are read once before the stores (a countdown's
// byte store would make the compiler read them again after each).
__attribute__((always_inline)) inline uint32_t load_device_word_fast(CpuContext* ctx, uint32_t address, uint32_t dest,
                                                                     uint32_t source) {
  const uint32_t runs = cycle_clock.host_runs;
  uint8_t* const cd = ctx->load_countdown;
  const uint32_t t = ctx->tick_reg, pending = ctx->pending_load_reg, committed = ctx->pending_load_countdown;
  const uint8_t e = cd[t];
  if (e != 0) cd[t] = static_cast<uint8_t>(e - 1);
  if (source != 0) cd[source] = 0;
  const uint32_t r = pending == dest ? 0 : pending;
  cd[r] = static_cast<uint8_t>(committed);
  ctx->last_load_reg = static_cast<uint8_t>(r);
  cd[t | (r & 31)] = 0;
  ctx->tick_reg = 0;
  ctx->pending_load_reg = 32;
  const uint32_t p = address & 0x1FFFFFFFu;
  const uint32_t w = load_wait_cycles_inline(p, 4);
  ctx->pending_load_countdown = w + 2;
  timing_charge_scaled(w + 2 + (r == 32 ? 2u : 0u) + (e == 0 ? 1u : 0u));
  ctx->pending_load_reg = static_cast<uint8_t>(dest);
  const uint32_t v = io_read32(p);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}

// bus_read32_delayed, a device word straight to the I/O map.
__attribute__((always_inline)) inline uint32_t bus_read32_delayed_inline(CpuContext* ctx, uint32_t address,
                                                                         uint32_t dest, uint32_t source_mask) {
  const uint32_t runs = cycle_clock.host_runs;
  load_begin_inline(ctx, address, 4, dest, source_mask);
  const uint32_t v = load_device_read_plain(address) ? io_read32(address & 0x1FFFFFFFu) : bus_read32(address);
  load_ran_host_code = cycle_clock.host_runs != runs;
  return v;
}
