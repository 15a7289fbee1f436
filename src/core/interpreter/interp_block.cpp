// The interpreter's decoded-block cache: straight-line code is decoded once and run from a table of small
// records until its words change (a store or a load into a decoded word bumps its page's generation).
#include "core/code_validity.h"
#include "core/draw_clamp.h"
#include "core/icache.h"
#include "core/instruction_patches.h"
#include "core/interp_widescreen.h"
#include "core/interpreter/interp_ops.h"
#include "core/mod_hooks.h"
#include "core/precision_hooks.h"

using namespace interp;

namespace {

enum Kind : uint8_t {
  K_SLL, K_SRL, K_SRA, K_SLLV, K_SRLV, K_SRAV, K_MFHI, K_MTHI, K_MFLO, K_MTLO, K_MULT, K_MULTU, K_DIV, K_DIVU,
  K_ADDU, K_SUBU, K_AND, K_OR, K_XOR, K_NOR, K_SLT, K_SLTU,
  K_ADDIU, K_SLTI, K_SLTIU, K_ANDI, K_ORI, K_XORI, K_LUI,
  K_LB, K_LH, K_LWL, K_LW, K_LBU, K_LHU, K_LWR, K_SB, K_SH, K_SWL, K_SW, K_SWR,
  K_BEQ, K_BNE, K_BLEZ, K_BGTZ, K_BLTZ, K_BGEZ, K_J, K_JR,
  K_SLOW,
};

struct Op {
  uint8_t kind;
  uint8_t rs, rt, rd;
  uint32_t imm;      // immediate (sign- or zero-extended, LUI pre-shifted), shift amount, or branch target
  uint32_t mask;     // registers whose countdowns the issue clears
  uint32_t word;
};

constexpr uint32_t kMaxOps = 48;
constexpr uint32_t kSlots = 8192;

struct Block {
  uint32_t pc;
  uint32_t generation;
  uint32_t count;
  uint32_t ram_mask;
  uint32_t marked_epoch;  // execution-bitmap epoch of the page when this block last set its bits
  Op ops[kMaxOps];
};

Block g_blocks[kSlots];

inline bool is_branch(uint8_t k) { return k >= K_BEQ && k <= K_JR; }
inline bool is_load(uint8_t k) { return k >= K_LB && k <= K_LWR; }
inline bool is_store(uint8_t k) { return k >= K_SB && k <= K_SWR; }

Op decode(uint32_t pc, uint32_t w) {
  const MipsInsn d = mips_decode(w);
  Op o{};
  o.kind = K_SLOW;
  o.rs = d.rs;
  o.rt = d.rt;
  o.rd = d.rd;
  o.mask = mips_reg_mask(d);
  o.word = w;
  if (interp_ws_site(pc, w)) return o;  // the single-step path applies the widescreen rows
  switch (d.op) {
    // Reserved words raise their exception on the single-step path. ADD, SUB and ADDI run as their unsigned
    // forms there too.
    case MipsOp::SLL: o.kind = K_SLL; o.imm = d.sa; break;
    case MipsOp::SRL: o.kind = K_SRL; o.imm = d.sa; break;
    case MipsOp::SRA: o.kind = K_SRA; o.imm = d.sa; break;
    case MipsOp::SLLV: o.kind = K_SLLV; break;
    case MipsOp::SRLV: o.kind = K_SRLV; break;
    case MipsOp::SRAV: o.kind = K_SRAV; break;
    case MipsOp::JR: o.kind = K_JR; break;
    case MipsOp::MFHI: o.kind = K_MFHI; break;
    case MipsOp::MTHI: o.kind = K_MTHI; break;
    case MipsOp::MFLO: o.kind = K_MFLO; break;
    case MipsOp::MTLO: o.kind = K_MTLO; break;
    case MipsOp::MULT: o.kind = K_MULT; break;
    case MipsOp::MULTU: o.kind = K_MULTU; break;
    case MipsOp::DIV: o.kind = K_DIV; break;
    case MipsOp::DIVU: o.kind = K_DIVU; break;
    case MipsOp::ADD: case MipsOp::ADDU: o.kind = K_ADDU; break;
    case MipsOp::SUB: case MipsOp::SUBU: o.kind = K_SUBU; break;
    case MipsOp::AND: o.kind = K_AND; break;
    case MipsOp::OR: o.kind = K_OR; break;
    case MipsOp::XOR: o.kind = K_XOR; break;
    case MipsOp::NOR: o.kind = K_NOR; break;
    case MipsOp::SLT: o.kind = K_SLT; break;
    case MipsOp::SLTU: o.kind = K_SLTU; break;
    case MipsOp::BLTZ: case MipsOp::BGEZ:
      o.kind = d.op == MipsOp::BLTZ ? K_BLTZ : K_BGEZ;
      o.imm = mips_branch_target(d, pc);
      break;
    case MipsOp::J: o.kind = K_J; o.imm = mips_jump_target(d, pc); break;
    case MipsOp::BEQ: case MipsOp::BNE: case MipsOp::BLEZ: case MipsOp::BGTZ:
      o.kind = static_cast<uint8_t>(K_BEQ + (static_cast<int>(d.op) - static_cast<int>(MipsOp::BEQ)));
      o.imm = mips_branch_target(d, pc);
      break;
    case MipsOp::ADDI: case MipsOp::ADDIU: o.kind = K_ADDIU; o.imm = simm(w); break;
    case MipsOp::SLTI: o.kind = K_SLTI; o.imm = simm(w); break;
    case MipsOp::SLTIU: o.kind = K_SLTIU; o.imm = simm(w); break;
    case MipsOp::ANDI: o.kind = K_ANDI; o.imm = zimm(w); break;
    case MipsOp::ORI: o.kind = K_ORI; o.imm = zimm(w); break;
    case MipsOp::XORI: o.kind = K_XORI; o.imm = zimm(w); break;
    case MipsOp::LUI: o.kind = K_LUI; o.imm = zimm(w) << 16; break;
    case MipsOp::LB: case MipsOp::LH: case MipsOp::LWL: case MipsOp::LW: case MipsOp::LBU: case MipsOp::LHU:
    case MipsOp::LWR:
      o.kind = static_cast<uint8_t>(K_LB + (static_cast<int>(d.op) - static_cast<int>(MipsOp::LB)));
      o.imm = simm(w);
      break;
    case MipsOp::SB: case MipsOp::SH: case MipsOp::SWL: case MipsOp::SW: case MipsOp::SWR:
      o.kind = static_cast<uint8_t>(K_SB + (static_cast<int>(d.op) - static_cast<int>(MipsOp::SB)));
      o.imm = simm(w);
      break;
    default: break;
  }
  return o;
}

// Decodes the straight-line run at pc (RAM offset `off`) into `b`; stops before anything the cached path
// does not run, at the page end, or after a branch and its delay slot.
void build(Block& b, uint32_t pc, uint32_t off) {
  const uint8_t* ram = bus_ram_base();
  const uint32_t page_end = (off | 0xFFFu) + 1;
  uint32_t n = 0;
  uint32_t a = off;
  while (n < kMaxOps && a < page_end) {
    uint32_t w;
    std::memcpy(&w, ram + a, 4);
    w = interp_patched_word(pc + 4 * n, w);
    const Op o = decode(pc + 4 * n, w);
    if (o.kind == K_SLOW) break;
    if (is_branch(o.kind)) {
      if (n + 2 > kMaxOps || a + 4 >= page_end) break;
      uint32_t ws;
      std::memcpy(&ws, ram + a + 4, 4);
      ws = interp_patched_word(pc + 4 * n + 4, ws);
      const Op slot = decode(pc + 4 * n + 4, ws);
      if (slot.kind == K_SLOW || is_branch(slot.kind)) break;
      b.ops[n++] = o;
      b.ops[n++] = slot;
      break;
    }
    b.ops[n++] = o;
    a += 4;
  }
  b.pc = pc;
  b.count = n;
  b.ram_mask = bus_ram_mask();
  b.generation = code_decode_generation[off >> 12];
  b.marked_epoch = code_exec_epoch[off >> 12] - 1;
  if (n != 0) code_decoded_mark(off, n);
}

// The issue of a decoded op: tick, clear its registers' countdowns, commit the pending load.
// Ticks collect in `ticks` and join the clock's batch before anything that reads or moves the clock.
__attribute__((always_inline)) inline void issue_op(CpuContext* ctx, const Op& o, uint32_t& ticks) {
  uint8_t* lc = ctx->load_countdown;
  uint8_t& e = lc[ctx->tick_reg];
  if (e != 0) {
    e = static_cast<uint8_t>(e - 1);
  } else {
    ++ticks;
  }
  for (uint32_t m = o.mask; m != 0; m &= m - 1) lc[__builtin_ctz(m)] = 0;
  const uint8_t p = ctx->pending_load_reg;
  lc[p] = static_cast<uint8_t>(ctx->pending_load_countdown);
  ctx->last_load_reg = p;
  ctx->tick_reg = static_cast<uint8_t>(ctx->tick_reg | (p & 31));
  ctx->pending_load_reg = 32;
}

// Runs one non-branch op at pc. 1 when it raised an exception (ctx->pc holds the vector).
inline void join_ticks(uint32_t& ticks) {
  if (ticks != 0) {
    timing_charge(ticks);
    ticks = 0;
  }
}

// Ops that call into the clock, the bus or the interlocks see the clock with every tick so far.
inline bool touches_clock(uint8_t k) { return k >= K_LB || (k >= K_MFHI && k <= K_DIVU); }

__attribute__((always_inline)) inline int run_op(CpuContext* ctx, const Op& o, uint32_t pc, bool delay_slot,
                                                 uint32_t branch_pc, RamView ram, uint32_t& ticks) {
  if (!icache_hit(pc)) {
    join_ticks(ticks);
    icache_fetch_miss(ctx, pc);
  }
  mod_hook_instruction_site(ctx, pc, o.word);
  uint32_t* r = ctx->gpr;
  const uint8_t k = o.kind;
  if (touches_clock(k)) join_ticks(ticks);
  if (!is_load(k)) issue_op(ctx, o, ticks);
  if (touches_clock(k)) join_ticks(ticks);
  switch (k) {
    case K_SLL: r[o.rd] = r[o.rt] << o.imm; break;
    case K_SRL: r[o.rd] = r[o.rt] >> o.imm; break;
    case K_SRA: r[o.rd] = static_cast<uint32_t>(static_cast<int32_t>(r[o.rt]) >> o.imm); break;
    case K_SLLV: r[o.rd] = r[o.rt] << (r[o.rs] & 31); break;
    case K_SRLV: r[o.rd] = r[o.rt] >> (r[o.rs] & 31); break;
    case K_SRAV: r[o.rd] = static_cast<uint32_t>(static_cast<int32_t>(r[o.rt]) >> (r[o.rs] & 31)); break;
    case K_MFHI: timing_hilo_wait(ctx); r[o.rd] = ctx->hi; break;
    case K_MTHI: ctx->hi = r[o.rs]; break;
    case K_MFLO: timing_hilo_wait(ctx); r[o.rd] = ctx->lo; break;
    case K_MTLO: ctx->lo = r[o.rs]; break;
    case K_MULT: mult(ctx, r[o.rs], r[o.rt]); break;
    case K_MULTU: multu(ctx, r[o.rs], r[o.rt]); break;
    case K_DIV: div(ctx, r[o.rs], r[o.rt]); break;
    case K_DIVU: divu(ctx, r[o.rs], r[o.rt]); break;
    case K_ADDU: r[o.rd] = r[o.rs] + r[o.rt]; break;
    case K_SUBU: r[o.rd] = r[o.rs] - r[o.rt]; break;
    case K_AND: r[o.rd] = r[o.rs] & r[o.rt]; break;
    case K_OR: r[o.rd] = r[o.rs] | r[o.rt]; break;
    case K_XOR: r[o.rd] = r[o.rs] ^ r[o.rt]; break;
    case K_NOR: r[o.rd] = ~(r[o.rs] | r[o.rt]); break;
    case K_SLT: r[o.rd] = static_cast<int32_t>(r[o.rs]) < static_cast<int32_t>(r[o.rt]) ? 1u : 0u; break;
    case K_SLTU: r[o.rd] = r[o.rs] < r[o.rt] ? 1u : 0u; break;
    case K_ADDIU: r[o.rt] = r[o.rs] + o.imm; break;
    case K_SLTI: r[o.rt] = static_cast<int32_t>(r[o.rs]) < static_cast<int32_t>(o.imm) ? 1u : 0u; break;
    case K_SLTIU: r[o.rt] = r[o.rs] < o.imm ? 1u : 0u; break;
    case K_ANDI: r[o.rt] = r[o.rs] & o.imm; break;
    case K_ORI: r[o.rt] = r[o.rs] | o.imm; break;
    case K_XORI: r[o.rt] = r[o.rs] ^ o.imm; break;
    case K_LUI: r[o.rt] = o.imm; break;
    case K_LB: case K_LBU: {
      const uint32_t a = r[o.rs] + o.imm;
      const uint32_t v = load8(ctx, a, o.rt, 1u << o.rs);
      r[o.rt] = k == K_LB ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))) : v;
      break;
    }
    case K_LH: case K_LHU: {
      const uint32_t a = r[o.rs] + o.imm;
      if (a & 1u) {
        raise_at(ctx, kAdEL, delay_slot ? branch_pc : pc, a, delay_slot);
        return 1;
      }
      const uint32_t v = load16(ctx, a, o.rt, 1u << o.rs, ram);
      r[o.rt] = k == K_LH ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))) : (v & 0xFFFFu);
      break;
    }
    case K_LW: {
      const uint32_t a = r[o.rs] + o.imm;
      if (a & 3u) {
        raise_at(ctx, kAdEL, delay_slot ? branch_pc : pc, a, delay_slot);
        return 1;
      }
      r[o.rt] = load32(ctx, a, o.rt, 1u << o.rs, ram);
      break;
    }
    case K_LWL: case K_LWR: {
      const uint32_t a = r[o.rs] + o.imm;
      const uint32_t w = load32(ctx, a & ~3u, o.rt, 1u << o.rs, ram);
      r[o.rt] = k == K_LWL ? lwl_merge(r[o.rt], w, a) : lwr_merge(r[o.rt], w, a);
      break;
    }
    case K_SB: {
      const uint32_t a = r[o.rs] + o.imm;
      last_store_pc = pc;
      ctx->write8(a, r[o.rt] & 0xFFu);
      break;
    }
    case K_SH: {
      const uint32_t a = r[o.rs] + o.imm;
      if (a & 1u) {
        raise_at(ctx, kAdES, delay_slot ? branch_pc : pc, a, delay_slot);
        return 1;
      }
      last_store_pc = pc;
      ctx->write16(a, r[o.rt] & 0xFFFFu);
      break;
    }
    case K_SW: {
      const uint32_t a = r[o.rs] + o.imm;
      if (a & 3u) {
        raise_at(ctx, kAdES, delay_slot ? branch_pc : pc, a, delay_slot);
        return 1;
      }
      last_store_pc = pc;
      ctx->write32(a, r[o.rt]);
      break;
    }
    case K_SWL: case K_SWR: {
      const uint32_t a = r[o.rs] + o.imm;
      const uint32_t mem = ctx->read32(a & ~3u);
      last_store_pc = pc;
      ctx->write32(a & ~3u, k == K_SWL ? swl_merge(mem, r[o.rt], a) : swr_merge(mem, r[o.rt], a));
      break;
    }
    default: break;
  }
  r[0] = 0;
  return 0;
}

int run_block(CpuContext* ctx, const Block& b, uint32_t pc, uint32_t* next, uint32_t* executed, uint32_t page,
              uint32_t& ticks);

}  // namespace

void interp_block_cache_flush() {
  for (Block& b : g_blocks) b.pc = 1;  // no fetch address is odd
}

int interp_run_block(CpuContext* ctx, uint32_t pc, uint32_t budget, uint32_t* next, uint32_t* executed) {
  *executed = 0;
  const uint32_t p = pc & 0x1FFFFFFFu;
  if (p < 0x10000u || p >= 0x800000u || (pc & 3u) != 0 || interp_pending_load.pending || draw_clamp_effective() ||
      pgxp_cpu_hooks_active() || lockstep_replay_active()) {
    return -1;
  }
  const uint32_t off = p & bus_ram_mask();
  Block& b = g_blocks[(pc >> 2) & (kSlots - 1)];
  if (b.pc != pc || b.generation != code_decode_generation[off >> 12] || b.ram_mask != bus_ram_mask()) {
    build(b, pc, off);
  }
  const uint32_t n = b.count;
  if (n == 0 || n > budget) return -1;
  const uint32_t page = off >> 12;
  if (b.marked_epoch != code_exec_epoch[page]) {
    code_exec_mark_interp(off, n);
    b.marked_epoch = code_exec_epoch[page];
  }
  // Like a translated block, the run batches its cycles; device time advances at the next interrupt check,
  // at I/O accesses and at interlock waits.
  ++cycle_clock.code_depth;
  uint32_t ticks = 0;
  const int r = run_block(ctx, b, pc, next, executed, page, ticks);
  join_ticks(ticks);
  // The batch is left for the transfer's interrupt check, which flushes it anyway.
  --cycle_clock.code_depth;
  return r;
}

namespace {

int run_block(CpuContext* ctx, const Block& b, uint32_t pc, uint32_t* next, uint32_t* executed, uint32_t page,
              uint32_t& ticks) {
  const uint32_t n = b.count;
  const RamView ram = ram_view();
  const uint32_t gen = b.generation;
  uint32_t a = pc;
  for (uint32_t i = 0; i < n; ++i, a += 4) {
    const Op& o = b.ops[i];
    if (is_branch(o.kind)) {
      // The branch: issue, decide on the registers before the delay slot, run the slot, go.
      if (!icache_hit(a)) {
        join_ticks(ticks);
        icache_fetch_miss(ctx, a);
      }
      mod_hook_instruction_site(ctx, a, o.word);
      issue_op(ctx, o, ticks);
      const uint32_t s = ctx->gpr[o.rs], t = ctx->gpr[o.rt];
      bool taken = true;
      uint32_t target = o.imm;
      switch (o.kind) {
        case K_BEQ: taken = s == t; break;
        case K_BNE: taken = s != t; break;
        case K_BLEZ: taken = static_cast<int32_t>(s) <= 0; break;
        case K_BGTZ: taken = static_cast<int32_t>(s) > 0; break;
        case K_BLTZ: taken = static_cast<int32_t>(s) < 0; break;
        case K_BGEZ: taken = static_cast<int32_t>(s) >= 0; break;
        case K_JR:
          target = s;
          if (target & 3u) {
            raise_at(ctx, kAdEL, a, target, false);
            *executed = i + 1;
            return 1;
          }
          break;
        default: break;
      }
      *executed = i + 2;
      if (run_op(ctx, b.ops[i + 1], a + 4, true, a, ram, ticks) != 0) return 1;
      ctx->pc = taken ? target : a + 8;
      return 1;
    }
    if (run_op(ctx, o, a, false, 0, ram, ticks) != 0) {
      *executed = i + 1;
      return 1;
    }
    // A store, or a device woken by an I/O access, may have rewritten what follows.
    if (touches_clock(o.kind) && code_decode_generation[page] != gen) {
      *executed = i + 1;
      *next = a + 4;
      return 0;
    }
  }
  *executed = n;
  *next = a;
  return 0;
}

}  // namespace
