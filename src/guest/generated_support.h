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

// A run of instructions whose steps are taken together before the first one's work: instructions whose work
// touches neither the load-delay state nor the clock, possibly ending with one whose own work comes after
// its step anyway (a store, or a transfer with its delay slot). `masks` are the instructions' register
// masks; `all` and `k0`-`k3` describe the whole run, `rall` and `r0`-`r3` the run after its first
// instruction: the registers read (r0 left out) and, per register, the index of the first instruction
// reading it as four bit planes over register numbers. The translator computes them from the masks.
struct StepRun {
  uint32_t n, m0, all, k0, k1, k2, k3, rall, r0, r1, r2, r3;
  uint32_t masks[16];
};

// The common case of N steps, inline: no load pending, the tick register's countdown run out, and the batch
// taking every charge, so that each step charges one cycle. Then the steps' commits are made here and the
// caller clears the countdowns of the registers the run names; otherwise nothing changed and the caller
// takes the steps out of line.
__attribute__((always_inline)) inline bool steps_go(CpuContext* ctx, uint32_t n) {
  CycleClock& c = cycle_clock;
  const bool go = (ctx->pending_load_reg == 32) & (ctx->load_countdown[ctx->tick_reg] == 0) & (c.charge_slow == 0) &
                  (c.code_depth > 0) & (c.batch <= 0xFFFFFFFFu - n);
  if (__builtin_expect(!go, 0)) return false;
  ctx->load_countdown[32] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = 32;
  c.batch += n;
  return true;
}

// The other common case, right after a load: that load still pending (p), the tick register 0, and the
// batch taking every charge. The first step commits the load; the countdown it installs absorbs the ticks of
// the following steps until it runs out or until the first of them reading register p (index k, from the
// bit planes r0-r3 over register numbers; `rall` holds every register they read) clears it. Makes the steps
// but for the countdown clears, and returns in `lp` and `lf` the register p and its countdown after the
// steps: the caller clears the run's registers, then stores countdown[lp] = lf. Otherwise changes nothing.
__attribute__((always_inline)) inline bool after_load_go(CpuContext* ctx, uint32_t n, uint32_t rall, uint32_t r0,
                                                         uint32_t r1, uint32_t r2, uint32_t r3, uint32_t& lp,
                                                         uint32_t& lf) {
  CycleClock& c = cycle_clock;
  const uint32_t p = ctx->pending_load_reg;
  const bool go = (p < 32) & (ctx->tick_reg == 0) & (c.charge_slow == 0) & (c.code_depth > 0) &
                  (c.batch <= 0xFFFFFFFFu - n);
  if (__builtin_expect(!go, 0)) return false;
  const uint32_t e = ctx->load_countdown[0];
  ctx->load_countdown[0] = static_cast<uint8_t>(e - (e != 0));
  const uint32_t committed = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->tick_reg = static_cast<uint8_t>(p);
  ctx->pending_load_reg = 32;
  if (n >= 2) {
    ctx->load_countdown[32] = static_cast<uint8_t>(committed);
    ctx->last_load_reg = 32;
  } else {
    ctx->last_load_reg = static_cast<uint8_t>(p);
  }
  const bool hit = ((rall >> p) & 1u) != 0;
  const uint32_t k = ((r0 >> p) & 1u) | (((r1 >> p) & 1u) << 1) | (((r2 >> p) & 1u) << 2) | (((r3 >> p) & 1u) << 3);
  const uint32_t limit = hit ? k + 1 : n - 1;
  const uint32_t absorbed = committed < limit ? committed : limit;
  lp = p;
  lf = hit ? 0 : committed - absorbed;
  c.batch += (e == 0) + (n - 1) - absorbed;
  return true;
}

// The steps out of line: one instruction's, or a run's in every case (a load still pending, a countdown
// still running, scaled charges, replay), with the same result as single steps.
void step_rest(CpuContext* ctx, uint32_t mask);
void steps_rest(CpuContext* ctx, const StepRun& run);

// A run's steps whole (the generated code spells the countdown clears out instead of this loop).
inline void insn_steps(CpuContext* ctx, const StepRun& run) {
  if (!steps_go(ctx, run.n)) {
    steps_rest(ctx, run);
    return;
  }
  for (uint32_t m = run.all; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
}

// The general form's steps as generated code calls them, from the instructions' register masks alone (the
// run's description is worked out here): a run's, or its part in one cache line; and a later part's after
// the fetch of its line. A run over several lines takes its parts line by line, which leaves what folding it
// whole would when every line hits.
StepRun step_run_of(const uint32_t* masks, uint32_t n);
void steps_of(CpuContext* ctx, const uint32_t* masks, uint32_t n);
void line_steps_of(CpuContext* ctx, uint32_t address, const uint32_t* masks, uint32_t n);
void line_step(CpuContext* ctx, uint32_t address, uint32_t mask);

// A run of register-only instructions out of line, for its general form's steps and its precision-geometry
// hooks: `what` is 1 for the steps (the general form) or'ed with MODE_HOOKS for the hooks. `run` holds the
// steps' count and masks (the run's part in its first cache line), then the count and words of the run's
// register-only instructions. The hooks are replayed from the registers the run starts from, with the
// arguments and in the order of the calls after each instruction, before the run's work (they read nothing
// of the machine but their arguments and the shadows they keep).
void run_rest(CpuContext* ctx, uint32_t what, const uint32_t* run);
// One register-only instruction of such a replay on the registers `r`: its result (written to `r`), and the
// hook's operands as generated code passes them (shifts by an immediate: rt and the amount; variable shifts:
// rt and rs; other register forms: rs and rt; immediates: rs and the immediate as used; LUI: 0 and 0).
uint32_t alu_hook_operands(uint32_t* r, uint32_t word, uint32_t& a, uint32_t& b);

// The fast form's stores and charge out of line, where a block leaves it for a call (a load or store that
// is not plain RAM): `zeros` the countdowns that become 0 (registers 0-31), `sets` up to four that become
// another value (a byte each: register in bits 0-4, value in bits 5-7; 0 = none), `sink` the sink's countdown
// (0xFFFF unchanged, 0x100 the pending countdown as it stands, else the value; set first), `fields` the tick
// register, last_load_reg, pending register and pending countdown (a byte each from the low one, 0xFF
// unchanged), then `charge` cycles.
void sync(CpuContext* ctx, uint32_t zeros, uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);

// The RAM load's own step: tick, clear, commit with supersession, then the RAM price.
__attribute__((always_inline)) inline void load_step(CpuContext* ctx, uint32_t dest, uint32_t mask) { load_delay_ram_step(ctx, dest, mask); }

__attribute__((always_inline)) inline bool load_delay_on() {
  if (load_delay_cached < 0) load_delay_enabled();
  return load_delay_cached > 0;
}

// Where a load reads RAM (the inline case of every load).
__attribute__((always_inline)) inline bool ram_address(uint32_t address) { return (address & 0x1FFFFFFFu) < 0x800000u; }
__attribute__((always_inline)) inline uint32_t ram32(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, bus_view.ram + (address & 0x1FFFFFFFu & bus_view.ram_mask), 4);
  return v;
}
__attribute__((always_inline)) inline uint32_t ram16(uint32_t address) {
  uint16_t v;
  std::memcpy(&v, bus_view.ram + (address & 0x1FFFFFFFu & bus_view.ram_mask), 2);
  return v;
}

// Word and halfword loads whole, out of line: the bus for anything but RAM, and the step as the load delay
// says.
uint32_t load32_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t load16_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t load8_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
// The same, and the stores out of line, after bringing the context up to date as `sync` does when `on` (a
// block leaving its fast form there).
uint32_t load32_rest_sync(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, bool on, uint32_t zeros,
                          uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t load16_rest_sync(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, bool on, uint32_t zeros,
                          uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t load8_rest_sync(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask, bool on, uint32_t zeros,
                         uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t sw_rest_sync(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, bool on, uint32_t zeros,
                      uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t sh_rest_sync(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, bool on, uint32_t zeros,
                      uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);
uint32_t sb_rest_sync(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, bool on, uint32_t zeros,
                      uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge);

__attribute__((always_inline)) inline uint32_t load32_inline(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || !ram_address(address)) {
    return bus_read32_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_step(ctx, dest, mask);
  return ram32(address);
}

__attribute__((always_inline)) inline uint32_t load16_inline(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || !ram_address(address)) {
    return bus_read16_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_step(ctx, dest, mask);
  return ram16(address);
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
// The same with last_store_pc set first, out of line.
void sw(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
void sh(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
void sb(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);

// The fast form of a block. A function keeps the machine's modes in a local `md`, read at its start and again
// whenever host code may have run (a device access, an event step, an interrupt, a hook): MODE_FAST when the
// inline common cases hold for the machine (the batch takes every charge plainly, the load delay is on, loads
// and stores reach RAM with nothing observing them, the interrupt check needs nothing of the machine but its
// interrupt state, no lockstep, slice or scaled charges), MODE_HOOKS while the precision-geometry hooks record.
// A block whose load-delay state on entry is the one the translator expects (`quiet_entry` or `load_entry`)
// and whose cache lines all hit then takes its steps as the translator worked them out: the countdowns and the
// cycles the single steps would leave, stored and charged where anything reads them (a call, the block's end).
// Any other entry state takes the out-of-line steps.
// Every fresh reading carries MODE_FRESH, which a block entry clears: a transfer sees from it whether host
// code may have run (and changed the instruction cache) since.
constexpr uint32_t MODE_FAST = 1, MODE_HOOKS = 2, MODE_FRESH = 0x80000000u;
uint32_t modes(const CpuContext* ctx);

// No load pending, the tick register's countdown and register 0's run out, and the batch with room for `room`.
__attribute__((always_inline)) inline bool quiet_entry(const CpuContext* ctx, uint32_t room) {
  return (ctx->pending_load_reg == 32) & (ctx->load_countdown[ctx->tick_reg] == 0) & (ctx->load_countdown[0] == 0) &
         (cycle_clock.batch <= 0xFFFFFFFFu - room);
}
// Right after a RAM load into `dest`: that load pending with its countdown of 5, the tick register 0 and its
// countdown run out, and room in the batch.
__attribute__((always_inline)) inline bool load_entry(const CpuContext* ctx, uint32_t dest, uint32_t room) {
  return (ctx->pending_load_reg == dest) & (ctx->tick_reg == 0) & (ctx->pending_load_countdown == 5) &
         (ctx->load_countdown[0] == 0) & (cycle_clock.batch <= 0xFFFFFFFFu - room);
}
// The cycles of a run of steps worked out by the translator.
__attribute__((always_inline)) inline void charge(uint32_t n) { cycle_clock.batch += n; }
__attribute__((always_inline)) inline bool ram_byte_address(uint32_t address) {
  return address < 0xC0000000u && ram_address(address);
}
__attribute__((always_inline)) inline uint32_t ram8(uint32_t address) {
  return bus_view.ram[address & 0x1FFFFFFFu & bus_view.ram_mask];
}
// The modes after a load out of line: only a device read can have run host code.
__attribute__((always_inline)) inline uint32_t modes_after_load(const CpuContext* ctx, uint32_t address, uint32_t md) {
  return ram_address(address) ? md : modes(ctx);
}
// A store with the modes allowing it inline; the store's own side here.
template <unsigned W> __attribute__((always_inline)) inline bool ram_store(uint32_t md, uint32_t address, uint32_t pc) {
  return (md & MODE_FAST) != 0 && bus_ram_store_address_plain<W>(address, pc);
}
template <unsigned W> __attribute__((always_inline)) inline void ram_put(uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  bus_ram_store_put<W>(address, value);
}
// The stores out of line, returning the modes after them.
uint32_t sw_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
uint32_t sh_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
uint32_t sb_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc);
// Whether a block's fast form goes on after a store out of line: the modes still allow it and the store was not
// to the cache control window (which can change what the block's fetches do).
__attribute__((always_inline)) inline bool keeps_fast(uint32_t md, uint32_t address) {
  return (md & MODE_FAST) != 0 && address < 0xFFFE0000u;
}

// A block end: the batch folds into the clock, then the interrupt check, both with their common case inline.
inline void flush() { timing_flush_inline(); }
inline void check_irq(CpuContext* ctx, uint32_t resume_address) {
  if (!irq_check_inline(ctx)) ::irq_check(ctx, resume_address);
}
// Both, out of line: a transfer out of the function.
void end_block(CpuContext* ctx, uint32_t resume_address);
// Both for a transfer that stays in the function, returning the modes `md` still hold or, when host code ran
// (events, an interrupt), the modes now: out of line, and inline inside a loop, where MODE_FAST (the charge
// path and the interrupt check's side of the machine plain) leaves the fold and the check's quiet part.
uint32_t end_block_on(CpuContext* ctx, uint32_t resume_address, uint32_t md);
// What is left of a block end whose inline part stopped: the interrupt check whole (`folded`: the batch folded
// inline, so the inline check has already failed), then the modes now.
uint32_t end_block_rest(CpuContext* ctx, uint32_t resume_address, bool folded);
__attribute__((always_inline)) inline uint32_t end_loop_block(CpuContext* ctx, uint32_t resume_address, uint32_t md) {
  if (__builtin_expect((md & MODE_FAST) == 0, 0)) return end_block_on(ctx, resume_address, md);
  const bool quiet = timing_flush_plain();
  if (__builtin_expect(quiet && irq_check_quiet(ctx, true), 1)) return md;
  return end_block_rest(ctx, resume_address, quiet);
}

// Whether the instruction cache holds every one of these line addresses now (a fetch there would change
// nothing): a run of instructions over several lines then takes its steps together.
template <uint32_t... Lines> __attribute__((always_inline)) inline bool lines_hit() { return (icache_hit(Lines) && ...); }

// The instruction fetch with the cache's hit test inline: only a miss leaves the generated code.
inline void icache_fetch(CpuContext* ctx, uint32_t address) {
  if (!icache_hit(address)) icache_fetch_miss(ctx, address);
}

// A game block's start duties (the lockstep block hook, a precise slice, the block's fetch): the common case,
// where none but a fetch that hits applies, is one inline test (under MODE_FAST no hook or slice is on);
// block_begin does the duties and returns true when a precise slice ran the block (the function then leaves).
__attribute__((always_inline)) inline bool block_gate(uint32_t md, uint32_t address) {
  return ((md & MODE_FAST) == 0 && (lockstep_block_window_on | precise_slice_armed) != 0) | !icache_hit(address);
}
bool block_begin(CpuContext* ctx, uint32_t address, uint32_t count, uint32_t force);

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
