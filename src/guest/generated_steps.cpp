// The out-of-line parts of generated code's duties: the load-delay steps and loads outside their common case,
// the stores, a block's start duties and its end (generated code inlines only the common cases).
#include "guest/generated_support.h"

#include <cstring>

#include "core/load_delay_run.h"
#include "core/mips_alu.h"
#include "core/mips_decoder.h"
#include "guest/generated_steps.h"

namespace gen {

uint64_t block_entries[2] = {0, 0};

namespace {

bool load_delay_on() {
  if (load_delay_cached < 0) load_delay_enabled();
  return load_delay_cached > 0;
}

// Word and halfword loads with their RAM case: the bus for anything but RAM, or while slow loads are forced.
// `Here`: the delayed read made in this frame (load_rest's word load, which every polled device read takes).
template <bool Here = false>
__attribute__((always_inline)) inline uint32_t load32_whole(CpuContext* ctx, uint32_t address, uint32_t dest,
                                                            uint32_t mask) {
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || !ram_address(address)) {
    return Here ? bus_read32_delayed_inline(ctx, address, dest, mask) : bus_read32_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_delay_ram_step(ctx, dest, mask);
  return ram32(address);
}
uint32_t load16_whole(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  if (lockstep_slow_loads != 0 || shard_slow_loads != 0 || !ram_address(address)) {
    return bus_read16_delayed(ctx, address, dest, mask);
  }
  if (load_delay_on()) load_delay_ram_step(ctx, dest, mask);
  return ram16(address);
}

// Stores through the context's writers with last_store_pc set first, the bus's plain-RAM case inline (only
// while the writer is the bus's own).
void sw(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  if (ctx->write32 != bus_write32 || !bus_ram_store_inline<4>(address, value, pc)) ctx->write32(address, value);
}
void sh(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  if (ctx->write16 != bus_write16 || !bus_ram_store_inline<2>(address, value, pc)) ctx->write16(address, value);
}
void sb(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  if (ctx->write8 != bus_write8 || !bus_ram_store_inline<1>(address, value, pc)) ctx->write8(address, value);
}

// The steps of n instructions with no load pending, t the tick register (below 32) and `left` its countdown:
// only that countdown decides which steps charge a cycle. It absorbs ticks until it runs out or until the
// first instruction that reads register t (index k, its four bits given as the bit planes k0-k3 over register
// numbers; `all` holds every register read, r0 left out) clears it. Leaves the countdowns, the sink and
// last_load_reg as the single steps would and returns the cycles they charge.
__attribute__((always_inline)) inline uint32_t fold_steps(CpuContext* ctx, uint32_t n, uint32_t all, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3,
                    uint32_t t, uint32_t left) {
  for (uint32_t m = all; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
  ctx->load_countdown[32] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = 32;
  if (left == 0) return n;
  const bool hit = ((all >> t) & 1u) != 0;
  const uint32_t k = ((k0 >> t) & 1u) | (((k1 >> t) & 1u) << 1) | (((k2 >> t) & 1u) << 2) | (((k3 >> t) & 1u) << 3);
  const uint32_t limit = hit ? k + 1 : n;
  const uint32_t absorbed = left < limit ? left : limit;
  ctx->load_countdown[t] = static_cast<uint8_t>(hit ? 0 : left - absorbed);
  return n - absorbed;
}

// Whether n steps may charge through the batch alone.
bool batch_takes(uint32_t n) {
  const CycleClock& c = cycle_clock;
  return c.charge_slow == 0 && c.code_depth > 0 && c.batch <= 0xFFFFFFFFu - n;
}

}  // namespace

void step_rest(CpuContext* ctx, uint32_t mask) { insn_step(ctx, mask); }

// A run's steps from its description (core/load_delay_run.h). A load still pending commits in the first step:
// right after a load (tick register 0) that step is worked out here and the rest folds from the committed
// countdown; otherwise it is a single step. Scaled charges or replay take single steps throughout.
// The two folds without a single step (nothing pending, or right after a load) are inline in the callers and
// call nothing; the rest, which makes single steps, is steps_single, in tail position.
__attribute__((noinline)) static void steps_single(CpuContext* ctx, const uint32_t* r) {
  const uint32_t n = r[RUN_N];
  const uint32_t* masks = r + RUN_MASKS;
  const uint32_t* rk = r + RUN_R0;
  if (ctx->pending_load_reg == 32) {
    for (uint32_t i = 0; i < n; ++i) insn_step(ctx, masks[i]);
    return;
  }
  insn_step(ctx, masks[0]);
  if (n < 2) return;
  const uint32_t t = ctx->tick_reg;
  if (t < 32 && batch_takes(n - 1)) {
    cycle_clock.batch += fold_steps(ctx, n - 1, r[RUN_RALL], rk[0], rk[1], rk[2], rk[3], t, ctx->load_countdown[t]);
    return;
  }
  for (uint32_t i = 1; i < n; ++i) insn_step(ctx, masks[i]);
}

__attribute__((always_inline)) static inline void steps_rest(CpuContext* ctx, const uint32_t* r) {
  const uint32_t n = r[RUN_N];
  const uint32_t p = ctx->pending_load_reg;
  if (p == 32) {
    const uint32_t t = ctx->tick_reg;
    if (t < 32 && batch_takes(n)) {
      const uint32_t* k = r + RUN_K0;
      cycle_clock.batch += fold_steps(ctx, n, r[RUN_ALL], k[0], k[1], k[2], k[3], t, ctx->load_countdown[t]);
      return;
    }
  } else if (n >= 2 && ctx->tick_reg == 0 && p < 32 && batch_takes(n)) {
    const uint32_t* rk = r + RUN_R0;
    uint8_t& e = ctx->load_countdown[0];
    uint32_t charged = 1;
    if (e != 0) {
      e = static_cast<uint8_t>(e - 1);
      charged = 0;
    }
    for (uint32_t m = r[RUN_MASKS] & ~1u; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
    const uint8_t committed = static_cast<uint8_t>(ctx->pending_load_countdown);
    ctx->load_countdown[p] = committed;
    ctx->tick_reg = static_cast<uint8_t>(p);
    ctx->pending_load_reg = 32;
    cycle_clock.batch += charged + fold_steps(ctx, n - 1, r[RUN_RALL], rk[0], rk[1], rk[2], rk[3], p, committed);
    return;
  }
  steps_single(ctx, r);
}

void steps_of(CpuContext* ctx, const uint32_t* run) { steps_rest(ctx, run); }

void line_steps_of(CpuContext* ctx, uint32_t address, const uint32_t* run) {
  gen::icache_fetch(ctx, address);
  steps_rest(ctx, run);
}

void line_step(CpuContext* ctx, uint32_t address, uint32_t mask) {
  gen::icache_fetch(ctx, address);
  insn_step(ctx, mask);
}

uint32_t alu_hook_operands(uint32_t* r, uint32_t w, uint32_t& a, uint32_t& b) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, funct = w & 63u, sa = (w >> 6) & 31u;
  uint32_t v = 0, dest = rt;
  a = b = 0;
  if (op == 0) {
    mips_special_alu(funct, r[rs], r[rt], sa, v);
    dest = (w >> 11) & 31u;
    mips_special_hook_operands(funct, r[rs], r[rt], sa, a, b);
  } else if (op == 0x0F) {
    v = mips_imm_alu(op, 0, w);
  } else {
    a = r[rs];
    b = op >= 0x0C ? mips_imm(w) : static_cast<uint32_t>(mips_simm(w));
    v = mips_imm_alu(op, a, w);
  }
  if (dest != 0) r[dest] = v;
  return v;
}

// The hooks of `n` register-only instructions replayed on a copy of the registers.
static void replay_alu_hooks(CpuContext* ctx, const uint32_t* words, uint32_t n) {
  uint32_t r[32];
  std::memcpy(r, ctx->gpr, sizeof r);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a, b;
    const uint32_t v = alu_hook_operands(r, words[i], a, b);
    ::pgxp_alu_hook(ctx, words[i], v, a, b);
  }
}

void run_rest(CpuContext* ctx, uint32_t md, const uint32_t* run) {
  // Without the hooks the steps are the whole of it (their single steps a tail call).
  if (!hooks_on(md)) {
    steps_rest(ctx, run);
    return;
  }
  steps_rest(ctx, run);
  const uint32_t* hooked = run + RUN_MASKS + run[RUN_N];
  replay_alu_hooks(ctx, hooked + 1, hooked[0]);
}

void step_hook(CpuContext* ctx, uint32_t mask, uint32_t word, uint32_t md) {
  insn_step(ctx, mask);
  if (hooks_on(md)) replay_alu_hooks(ctx, &word, 1);
}
void sync(CpuContext* ctx, uint32_t zeros, uint32_t sets, uint32_t sink, uint32_t fields, uint32_t charge) {
  if (sink != SYNC_SINK_KEEP) {
    ctx->load_countdown[32] = static_cast<uint8_t>(sink == SYNC_SINK_PENDING ? ctx->pending_load_countdown : sink);
  }
  for (uint32_t m = zeros; m != 0; m &= m - 1) ctx->load_countdown[__builtin_ctz(m)] = 0;
  for (; sets != 0; sets >>= 8) {
    if ((sets & 0xFFu) != 0) ctx->load_countdown[sync_set_reg(sets)] = static_cast<uint8_t>(sync_set_value(sets));
  }
  const uint32_t tick = sync_field(fields, SYNC_TICK), last = sync_field(fields, SYNC_LAST);
  const uint32_t pending = sync_field(fields, SYNC_PENDING), countdown = sync_field(fields, SYNC_PENDING_COUNTDOWN);
  if (tick != SYNC_FIELD_KEEP) ctx->tick_reg = static_cast<uint8_t>(tick);
  if (last != SYNC_FIELD_KEEP) ctx->last_load_reg = static_cast<uint8_t>(last);
  if (pending != SYNC_FIELD_KEEP) ctx->pending_load_reg = static_cast<uint8_t>(pending);
  if (countdown != SYNC_FIELD_KEEP) ctx->pending_load_countdown = countdown;
  cycle_clock.batch += charge;
}

void address_error_sync(CpuContext* ctx, uint32_t address, bool on, const uint32_t* site) {
  if (on) sync(ctx, site[1], site[2], site[3], site[4], site[5]);
  cpu_address_error(ctx, address, site[0]);
}

uint32_t load32_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return load32_whole(ctx, address, dest, mask);
}
uint32_t load16_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return load16_whole(ctx, address, dest, mask);
}
uint32_t load8_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return bus_read8_delayed(ctx, address, dest, mask);
}

namespace {

// The loads other than LW (the common one), apart so that load_rest's own path keeps few values live across
// its call: the byte and halfword loads extend their value, LWL and LWR merge the word into the register's old
// value. `op` is the primary opcode.
__attribute__((noinline)) uint32_t load_other(CpuContext* ctx, uint32_t address, uint32_t op, uint32_t rt,
                                              uint32_t mask) {
  switch (op) {
    case 0x20u: return static_cast<uint32_t>(static_cast<int8_t>(load8_rest(ctx, address, rt, mask)));     // LB
    case 0x24u: return load8_rest(ctx, address, rt, mask) & 0xFFu;                                        // LBU
    case 0x21u: return static_cast<uint32_t>(static_cast<int16_t>(load16_whole(ctx, address, rt, mask)));  // LH
    case 0x25u: return load16_whole(ctx, address, rt, mask) & 0xFFFFu;                                    // LHU
    default: {                                                                                            // LWL, LWR
      const uint32_t old = ctx->gpr[rt], sh = address & 3u;
      const uint32_t m = load32_whole(ctx, address & ~3u, rt, mask);
      return op == 0x22u ? (old & (0x00FFFFFFu >> (sh * 8))) | (m << (24 - sh * 8))
                         : (old & (0xFFFFFF00u << ((3 - sh) * 8))) | (m >> (sh * 8));
    }
  }
}

}  // namespace

uint32_t load_rest(CpuContext* ctx, uint32_t address, uint32_t word, uint32_t md) {
  // The word is a load (the translator passes no other): its primary opcode names the kind, and a load reads
  // one register, its base, so the step's register mask is that bit alone. Decoded here by its fields, since
  // this runs for every load outside the fast form.
  const uint32_t op = word >> 26, rt = (word >> 16) & 31u, rs = (word >> 21) & 31u, mask = 1u << rs;
  // A polled device word with the fast modes (every busy-wait on a register): the step's and the read's tests
  // that those modes settle are left out.
  const bool device = op == 0x23u && fast_on(md) && load_device_word_ready(address);
  const uint32_t v = device        ? load_device_word_fast(ctx, address, rt, rs)
                     : op == 0x23u ? load32_whole<true>(ctx, address, rt, mask)
                                   : load_other(ctx, address, op, rt, mask);
  if (rt != 0) ctx->gpr[rt] = v;
  const uint32_t now = modes_after_load(ctx, address, md);
  if (hooks_on(now)) ::pgxp_load_hook(ctx, word, address, v);
  return now;
}

bool device_word(uint32_t address, uint32_t before, uint32_t& value) {
  // The clock where the load's price leaves it (a fold that reaches no deadline runs nothing), then the read
  // as io_read32 would make it there, of a register with DEVICE_WORD_WAIT wait cycles only; where it would not
  // be quiet nothing has changed, and the load is load_rest's.
  return address < 0xC0000000u && io_read32_quiet_after(address & 0x1FFFFFFFu, before, &value);
}

bool device_byte(uint32_t address, uint32_t before, uint32_t& value) {
  // The same for a byte of a register with DEVICE_BYTE_WAIT wait cycles (the drive's polled ones).
  return address < 0xC0000000u && io_read8_quiet_after(address & 0x1FFFFFFFu, before, &value);
}

// A site's sync from its five words.
static void sync_site(CpuContext* ctx, const uint32_t* s) { sync(ctx, s[0], s[1], s[2], s[3], s[4]); }

uint32_t load_rest_sync(CpuContext* ctx, uint32_t address, uint32_t md, bool on, const uint32_t* site) {
  if (on) sync_site(ctx, site + 1);
  return load_rest(ctx, address, site[0], md);
}

bool store32(uint32_t md, uint32_t address, uint32_t value, uint32_t pc) { return store<4>(md, address, value, pc); }
bool store16(uint32_t md, uint32_t address, uint32_t value, uint32_t pc) { return store<2>(md, address, value, pc); }
bool store8(uint32_t md, uint32_t address, uint32_t value, uint32_t pc) { return store<1>(md, address, value, pc); }

#define CV_STORE_REST(name, store)                                                                          \
  uint32_t name(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc, uint32_t word) {             \
    store(ctx, address, value, pc);                                                                         \
    const uint32_t md = modes(ctx);                                                                         \
    if (hooks_on(md)) ::pgxp_store_hook(ctx, word, address, value);                                         \
    return md;                                                                                              \
  }                                                                                                         \
  uint32_t name##_sync(CpuContext* ctx, uint32_t address, uint32_t value, bool on, const uint32_t* site) {     \
    if (on) sync_site(ctx, site + 2);                                                                       \
    return name(ctx, address, value, site[0], site[1]);                                                     \
  }
CV_STORE_REST(sw_rest, sw)
CV_STORE_REST(sh_rest, sh)
CV_STORE_REST(sb_rest, sb)
#undef CV_STORE_REST

#define CV_REST_SYNC(name, rest, a3, a4)                                                                              \
  uint32_t name(CpuContext* ctx, uint32_t address, uint32_t a3, uint32_t a4, bool on, uint32_t zeros, uint32_t sets, \
                uint32_t sink, uint32_t fields, uint32_t charge) {                                                    \
    if (on) sync(ctx, zeros, sets, sink, fields, charge);                                                             \
    return rest(ctx, address, a3, a4);                                                                                \
  }
CV_REST_SYNC(load32_rest_sync, load32_rest, dest, mask)
CV_REST_SYNC(load16_rest_sync, load16_rest, dest, mask)
CV_REST_SYNC(load8_rest_sync, load8_rest, dest, mask)
#undef CV_REST_SYNC

void end_block(CpuContext* ctx, uint32_t resume_address) {
  timing_flush_inline();
  check_irq(ctx, resume_address);
}

// Neither returns a quiet check's kind: only a loop block's end (end_loop_rest, end_loop_branch) leaves one.
uint32_t end_block_rest(CpuContext* ctx, uint32_t resume_address, bool folded, uint32_t md) {
  if (folded) {
    if (::irq_check(ctx, resume_address)) return md & ~MODE_QUIET_ANY;
  } else {
    check_irq(ctx, resume_address);
  }
  return modes(ctx);
}

uint32_t end_block_on(CpuContext* ctx, uint32_t resume_address, uint32_t md) {
  const bool quiet = timing_flush_inline();
  if (quiet && irq_check_inline(ctx)) return md & ~MODE_QUIET_ANY;
  return end_block_rest(ctx, resume_address, quiet, md);
}

// The fold reached the deadline: the events, then the whole check. Apart, so that end_loop_rest calls nothing
// but in tail position and keeps no frame (a busy-wait loop with idle skipping on ends every pass there).
__attribute__((noinline)) static uint32_t end_loop_due(CpuContext* ctx, uint32_t resume_address, uint32_t md) {
  timing_deadline_reached();
  return end_block_rest(ctx, resume_address, false, md);
}

// The check with idle skipping on (or its switch not read yet), the batch folded: a busy-wait loop that reads a
// device or writes memory each pass finds the detector only moving its record on, pass after pass (repeated
// from md's MODE_QUIET_IDLE, which stands only where the detector's guards hold, so that its inline repeat
// moves the record as this check does); anything else is the whole check. Apart, as end_loop_due.
__attribute__((noinline)) static uint32_t end_loop_idle(CpuContext* ctx, uint32_t resume_address, uint32_t md) {
  if ((md & MODE_QUIET_IDLE) != 0) {
    if (irq_check_idle_repeat(ctx, resume_address)) return md;
  } else if (const uint32_t kind = irq_check_quiet_kind(ctx, irq_idle_plain()); kind != 0) {
    return md | (kind & MODE_QUIET);
  } else if (const uint32_t idle = irq_check_idle_moves_on(ctx, resume_address); idle != 0) {
    return md | (irq_idle_quick_held() ? idle & MODE_QUIET_IDLE : 0u);
  }
  return end_block_rest(ctx, resume_address, true, md);
}

uint32_t end_loop_rest(CpuContext* ctx, uint32_t resume_address, uint32_t md, uint32_t cycles) {
  if (!fast_on(md)) {
    charge(cycles);
    return end_block_on(ctx, resume_address, md);
  }
  if (timing_fold_due(cycles)) return end_loop_due(ctx, resume_address, md);
  if ((md & MODE_QUIET) != 0) {
    if (irq_check_repeat(md)) return md;
  } else if ((md & MODE_QUIET_IDLE) != 0 || !irq_idle_plain()) {
    if ((md & MODE_IDLE_HELD) != 0) {
      if (const uint32_t idle = irq_check_idle_pass(ctx, resume_address); idle != 0) return md | (idle & MODE_QUIET_IDLE);
    } else if ((irq_delivery.in_exception | irq_delivery.deferred_switch) != 0) {
      // Inside a handler (or with a switch deferred) no check is quiet and the detector does not look: the whole
      // check, as end_loop_idle would find.
      return end_block_rest(ctx, resume_address, true, md);
    } else if (const uint32_t idle = irq_check_idle_quick(ctx, resume_address); idle != 0) {
      return md | (idle & MODE_QUIET_IDLE);
    }
    return end_loop_idle(ctx, resume_address, md);
  } else if (const uint32_t kind = irq_check_quiet_kind(ctx, true); kind != 0) {
    return md | (kind & MODE_QUIET);
  }
  return end_block_rest(ctx, resume_address, true, md);
}

uint32_t modes(const CpuContext* ctx) {
  const CycleClock& c = cycle_clock;
  const uint32_t hooks = pgxp_cpu_hooks_active() ? MODE_HOOKS : 0u;
  // What the inline loads (word and byte), stores and block ends need of the machine.
  const bool fast = c.charge_slow == 0 && c.code_depth > 0 && load_delay_on() &&
                    (lockstep_slow_loads | shard_slow_loads | lockstep_block_window_on | precise_slice_armed) == 0 &&
                    load_ram_reads_plain() && poll_proof_cycles() == 0 && ctx->write32 == bus_write32 && ctx->write16 == bus_write16 &&
                    ctx->write8 == bus_write8 && bus_ram_store_modes_plain() && irq_check_modes_plain();
  return (fast && hooks == 0 ? MODE_FAST | (irq_idle_quick_held() ? MODE_IDLE_HELD : 0u) : hooks) | MODE_FRESH;
}

uint32_t sw_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  sw(ctx, address, value, pc);
  return modes(ctx);
}
uint32_t sh_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  sh(ctx, address, value, pc);
  return modes(ctx);
}
uint32_t sb_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  sb(ctx, address, value, pc);
  return modes(ctx);
}

bool block_begin(CpuContext* ctx, uint32_t address, uint32_t count, uint32_t force) {
  if (lockstep_block_window_on != 0) lockstep_block_hook(address, ctx);
  if (precise_slice_armed != 0 && precise_slice_run(ctx, address, count, force) != 0) return true;
  gen::icache_fetch(ctx, address);
  return false;
}

// The lines a block's fast form runs over: its first word's (where a mid-line entry fills its line from),
// then each later line's first word, up to `covered` instructions on.
static bool covered_lines_hit(uint32_t address, uint32_t covered) {
  if (!icache_hit(address)) return false;
  for (uint32_t a = (address & ~15u) + 16; a < address + 4 * covered; a += 16) {
    if (!icache_hit(a)) return false;
  }
  return true;
}

uint32_t enter_rest(CpuContext* ctx, uint32_t md, const uint32_t* block) {
  const uint32_t address = block[0], covered = block[4], dest = block[5];
  uint32_t e = md;
  if (block[3] != 0) {
    // Under MODE_FAST no lockstep block hook and no precise slice is on: only a fetch that misses is a duty.
    const bool duty = (!fast_on(md) && (lockstep_block_window_on | precise_slice_armed) != 0) || !icache_hit(address);
    if (!duty) {
      ++block_entries[0];
      return md;
    }
    if (block_begin(ctx, address, block[1], block[2])) return ENTRY_LEAVE;
    e = modes(ctx);
  } else if (!icache_hit(address)) {
    icache_fetch_miss(ctx, address);
  } else {
    ++block_entries[0];
    return md;
  }
  // The inline test failed before the duties; after them it may hold (the fetch filled the first line).
  const uint32_t room = 8 * covered;
  const bool state = dest == 32 ? quiet_entry(ctx, room) : load_entry(ctx, dest, room);
  const bool f = covered != 0 && fast_on(e) && state && covered_lines_hit(address, covered);
  if (!f) ++block_entries[0];
  return f ? e | ENTRY_FAST : e;
}

}  // namespace gen
