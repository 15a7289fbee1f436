/*
 * Runs one guest instruction word and reports either the next address or that ctx->pc already
 * holds it. interp_execute settles the interpreter's own load delay, runs hooks and timing, lets
 * the instruction table judge special encodings, then hands the word to the handler of its opcode
 * group. Branches run their delay slot by calling interp_execute again, with shared flags naming
 * the transfer that owns the slot. Calls linked through register 31 may run nested on the host
 * stack and continue at the link. On these call paths a zero ctx->pc means that control has not
 * moved.
 */
#include <cstdio>

#include "core/bios_backend_dispatch.h"
#include "core/code_validity.h"
#include "core/cop2.h"
#include "core/draw_clamp.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/icache.h"
#include "core/instruction_outcome.h"
#include "core/instruction_patches.h"
#include "core/interp_widescreen.h"
#include "core/interpreter/interp_ops.h"
#include "core/irq_delivery.h"
#include "core/mod_hooks.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"
#include "core/precision_hooks.h"
#include "core/trace_rings.h"

using namespace interp;

// interp_execute does not clear the latch itself, and one left set makes the next delay slot look
// as if control had moved.
InterpAbort interp_abort;
InterpPendingLoad interp_pending_load;
uint32_t interp_delay_slots_run = 0;

namespace {

// Set while the instruction being run is a branch's delay slot, so an exception it raises is reported
// against the branch (EPC) with CAUSE.BD and wins over the branch's own continuation.
bool g_in_delay_slot = false;
uint32_t g_delay_branch_pc = 0;
// Set by interp_raise_exception for the slot and used up by delay_slot_left, which makes the
// branch give up its own target.
bool g_delay_exception = false;

uint32_t g_watch_lo = 0, g_watch_hi = 0;

// Tests the address of the load instruction, not the address it reads: the first 64 KB, or the 512
// KB from 0x1FC00000. Segment bits are dropped, so 0xBFC00100 counts as 0x1FC00100.
inline bool delayed_region(uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  return p < 0x10000u || (p >= 0x1FC00000u && p < 0x1FC80000u);
}

inline bool is_control_transfer(uint32_t insn) { return mips_has_delay_slot(mips_decode(insn).op); }

void set_abort(uint32_t pc, uint32_t insn, const char* reason) {
  interp_abort.set = true;
  interp_abort.address = pc;
  interp_abort.word = insn;
  interp_abort.reason = reason;
  ++interp_abort.count;
}

inline int address_error(CpuContext* ctx, uint32_t code, uint32_t pc, uint32_t address) {
  interp_raise_exception(ctx, code, pc, address);
  return 1;
}

// The software interrupt a COP0 write may have made pending is taken at once, resuming (EPC) at the next
// instruction as a block end's check resumes at its own address.
int after_cop0_write(CpuContext* ctx, uint32_t next) {
  const uint32_t sr = ctx->cop0[COP0_SR];
  // A software interrupt (bits 8 and 9) must be pending and unmasked, with SR bit 0 set. CAUSE
  // 0x100 with SR 0x101 goes on to the check; SR 0x100 does not.
  if ((ctx->cop0[COP0_CAUSE] & sr & 0x300u) == 0 || (sr & 1u) == 0) return 0;
  ctx->pc = next;
  dispatch_site_pc = next;
  irq_check(ctx, next);
  dispatch_site_pc = 0;
  // An unchanged pc means no interrupt was taken. The compare ignores segment bits, and pc goes
  // back to zero so that later tests of it see no transfer.
  if ((ctx->pc & 0x1FFFFFFFu) != (next & 0x1FFFFFFFu)) return 1;
  ctx->pc = 0;
  return 0;
}

// After a call run on the host stack came back: check interrupts at the return address and continue
// there unless the check moved control.
int continue_after_call(CpuContext* ctx, uint32_t link, uint32_t* next) {
  ctx->pc = link;
  if (!irq_checked_here(link)) {
    const uint32_t ks = dispatch_site, kp = dispatch_site_pc;
    dispatch_site = 5;
    dispatch_site_pc = link;
    irq_check(ctx, link);
    dispatch_site = ks;
    dispatch_site_pc = kp;
  }
  if (bail_pending != 0 || (ctx->pc & 0x1FFFFFFFu) != (link & 0x1FFFFFFFu)) return 1;
  ctx->pc = 0;
  *next = link;
  return 0;
}

// Carries out a linked call whose delay slot has already run. It tries a plain jump where nesting
// is ruled out, then translated or overlay code, then a plain jump into code that must be
// interpreted, and last a nested dispatch until the link. A plain jump returns 1 with pc at the
// target.
int call_inner(CpuContext* ctx, uint32_t pc, uint32_t target, uint32_t link, bool is_jal, uint32_t* next) {
  const uint32_t call_site = pc & 0x1FFFFFFFu;
  if (lockstep_replay_active() || precise_slice_running() || dispatch_range_contains(call_site)) {
    ctx->pc = target;
    return 1;
  }
  const uint32_t r29_before = ctx->gpr[29];
  // Zeroed first so that a nonzero pc afterwards shows the callee left control elsewhere.
  ctx->pc = 0;
  if (interp_handoff_to_compiled(ctx, target) || overlay_native_try_indirect(ctx, target) != 0) {
    if (bail_pending != 0 || ctx->pc != 0) return 1;
    // A callee that comes back with a different register 29 or 31 has not made a plain return to
    // this call, so a bail is flagged and control goes on at whatever register 31 now holds.
    if (ctx->gpr[29] != r29_before || ctx->gpr[31] != link) {
      bail_pending = 1;
      ++bail_flattened_count;
      bail_record(link, r29_before, ctx->gpr[31], ctx->gpr[29]);
      ctx->pc = ctx->gpr[31];
      return 1;
    }
    return continue_after_call(ctx, link, next);
  }
  const uint32_t tp = target & 0x1FFFFFFFu;
  // Targets in the first 64 KB go to the dispatcher instead. For JAL the word at the target must
  // also look like an instruction; JALR skips that test.
  if (tp > 0xFFFFu && code_interp_required(target) &&
      (!is_jal || dispatch_plausible_instruction(dispatch_read_code_word(target)))) {
    ctx->pc = target;
    return 1;
  }
  const uint32_t mode = dispatch_exec_mode;
  dispatch_exec_mode = 3;
  bios_backend_dispatch_until(ctx, target, link);
  dispatch_exec_mode = mode;
  if (bail_pending != 0 || ctx->pc != 0) return 1;
  return continue_after_call(ctx, link, next);
}

// Nested dispatches run their own interpreted calls; the caller's delay-slot count survives them.
int call(CpuContext* ctx, uint32_t pc, uint32_t target, uint32_t link, bool is_jal, uint32_t* next) {
  const uint32_t slots = interp_delay_slots_run;
  const int r = call_inner(ctx, pc, target, link, is_jal, next);
  interp_delay_slots_run = slots;
  return r;
}

// The guard of every delay slot: a control transfer there is not run; the run aborts with the slot's word.
bool delay_slot_refused(uint32_t slot, uint32_t w) {
  if (!is_control_transfer(w)) return false;
  set_abort(slot, w, "control-transfer in delay slot");
  return true;
}

// Runs the word `w` at `slot` as the delay slot of the transfer before it (an exception it raises names that
// transfer, with CAUSE.BD); the slot's own result.
int run_delay_slot(CpuContext* ctx, uint32_t slot, uint32_t w) {
  g_delay_exception = false;
  // The flag goes back to its outer value, not to false, since interp_execute can be entered again
  // while a slot is running.
  const bool outer = g_in_delay_slot;
  g_in_delay_slot = true;
  g_delay_branch_pc = slot - 4;
  uint32_t n = 0;
  ++interp_delay_slots_run;
  const int r = interp_execute(ctx, slot, w, &n);
  g_in_delay_slot = outer;
  return r;
}

// After a delay slot: true when it raised an exception or the run aborted, so control has already moved.
bool delay_slot_left() {
  // The exception flag is used up here, while the abort latch stays set for the caller to read.
  if (!g_delay_exception && !interp_abort.set) return false;
  g_delay_exception = false;
  return true;
}

// Conditional branches and J: delay slot, then the target or the fall-through.
int branch(CpuContext* ctx, uint32_t pc, bool taken, uint32_t target) {
  const uint32_t slot = pc + 4;
  const uint32_t w = interp_fetch(ctx, slot);
  if (delay_slot_refused(slot, w)) {
    ctx->pc = pc;
    return 1;
  }
  const int r = run_delay_slot(ctx, slot, w);
  if (delay_slot_left()) return 1;
  if (r == 1 && ctx->pc != 0) return 1;  // the slot's SYSCALL or interrupt moved control
  // The condition was decided before the slot ran, so a slot that changes the tested register does
  // not alter it. Untaken at 0x80010000, the run resumes at 0x80010008.
  ctx->pc = taken ? target : pc + 8;
  return 1;
}

void trace_indirect(CpuContext*, uint32_t pc) {
  if (g_watch_lo == 0 && g_watch_hi == 0) return;
  if (pc < g_watch_lo || pc >= g_watch_hi) return;
  // The indirect-jump trace ring belongs to diagnostics, which keep no ring in this build.
}

int exec_special(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next) {
  const uint32_t funct = insn & 0x3F;
  const uint32_t s = ctx->gpr[mips_rs(insn)], t = ctx->gpr[mips_rt(insn)];
  uint32_t out;
  const bool site_kind = funct == 0x22 || funct == 0x23 || funct == 0x2A || funct == 0x2B;
  if ((funct == 0x21 || funct == 0x25) && interp_ws_backdrop(ctx->gpr, pc, insn, &out)) {
    set_reg(ctx, mips_rd(insn), out);  // a placed backdrop edge: the instruction's own sum does not run
    return 0;
  }
  if ((site_kind && interp_ws_special(ctx->gpr, pc, insn, s, t, &out)) ||
      mips_special_alu(funct, s, t, mips_shamt(insn), out)) {
    set_reg(ctx, mips_rd(insn), out);
    uint32_t a, b;
    mips_special_hook_operands(funct, s, t, mips_shamt(insn), a, b);
    pgxp_alu_hook(ctx, insn, out, a, b);
    return 0;
  }
  switch (funct) {
    case 0x08:  // JR
    case 0x09: {  // JALR
      const uint32_t target = s;
      // A misaligned target faults on the jump itself, before the link is written or the slot
      // runs.
      if (target & 3u) return address_error(ctx, kAdEL, pc, target);
      trace_indirect(ctx, pc);
      const uint32_t rd = mips_rd(insn);
      // The target was read above, so JALR with rd equal to rs still jumps to the old value, and
      // the delay slot already sees the link.
      if (funct == 0x09) set_reg(ctx, rd, pc + 8);
      interp_exec_delay_slot(ctx, pc + 4);
      if (delay_slot_left()) return 1;
      // Only a link in register 31 is treated as a call that may nest; JALR with another rd goes
      // on as a plain jump.
      if (funct == 0x09 && rd == 31) return call(ctx, pc, target, pc + 8, false, next);
      ctx->pc = target;
      return 1;
    }
    case 0x0C:  // SYSCALL
      // cpu_syscall starts with pc at the instruction. A zero pc afterwards means carry on at
      // *next; another value is the continuation.
      ctx->pc = pc;
      cpu_syscall(ctx);
      return ctx->pc != 0 ? 1 : 0;
    case 0x0D:  // BREAK
      cpu_break(ctx, (insn >> 6) & 0xFFFFFu, pc);
      return 1;
    case 0x10: timing_hilo_wait(ctx); set_reg(ctx, mips_rd(insn), ctx->hi); return 0;
    case 0x11: ctx->hi = s; return 0;
    case 0x12: timing_hilo_wait(ctx); set_reg(ctx, mips_rd(insn), ctx->lo); return 0;
    case 0x13: ctx->lo = s; return 0;
    case 0x18: mult(ctx, s, t); break;
    case 0x19: multu(ctx, s, t); break;
    case 0x1A: div(ctx, s, t); break;
    case 0x1B: divu(ctx, s, t); break;
    default: return 0;  // unassigned functions raise before they get here
  }
  pgxp_muldiv_hook(ctx, insn, ctx->hi, ctx->lo, s, t);
  return 0;
}

int exec_cop0(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next) {
  const uint32_t rs = mips_rs(insn), rt = mips_rt(insn), rd = mips_rd(insn);
  switch (rs) {
    case 0:
    case 2:
      set_reg(ctx, rt, ctx->cop0[rd]);
      ctx->pending_load_reg = static_cast<uint8_t>(rt);
      ctx->pending_load_countdown = 0;
      return 0;
    case 4:
    case 6: {
      const uint32_t v = ctx->gpr[rt];
      if (rd == COP0_CAUSE) {
        // A write can change only bits 8 and 9 of CAUSE: writing 0xFFFFFFFF raises both and leaves
        // the exception code as it was.
        ctx->cop0[rd] = (ctx->cop0[rd] & ~0x300u) | (v & 0x300u);
      } else {
        ctx->cop0[rd] = v;
      }
      if (rd == COP0_SR || rd == COP0_CAUSE) return after_cop0_write(ctx, *next);
      return 0;
    }
    default:
      if (rs == 16 && (insn & 0x3F) == 16) {
        uint32_t& sr = ctx->cop0[COP0_SR];
        // RFE pops the SR stack: bits 5 to 2 are copied down to 3 to 0, and bits 5 and 4 stay. Low
        // bits 0x14 become 0x15, which turns interrupts on again.
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        irq_note_rfe();
        return 0;
      }
      set_abort(pc, insn, "COP0 op");
      ctx->pc = pc;
      return 1;
  }
}

int exec_cop2(CpuContext* ctx, uint32_t pc, uint32_t insn) {
  const uint32_t rs = mips_rs(insn), rt = mips_rt(insn), rd = mips_rd(insn);
  if (rs >= 16) {
    cop2_command(ctx, insn & 0x1FFFFFFu);
    pgxp_cop2_hook(ctx, insn, 0, 0);
    return 0;
  }
  switch (rs) {
    case 0: {
      // The wait comes before the register access, so that a GTE command still running is
      // accounted for in the clock.
      timing_gte_read_wait(ctx, rt);
      const uint32_t v = cop2_read_data(ctx, rd);
      set_reg(ctx, rt, v);
      pgxp_cop2_hook(ctx, insn, v, 0);
      return 0;
    }
    case 2: {
      timing_gte_read_wait(ctx, rt);
      const uint32_t v = cop2_read_ctrl(ctx, rd);
      set_reg(ctx, rt, v);
      pgxp_cop2_hook(ctx, insn, v, 0);
      return 0;
    }
    case 4:
      timing_gte_wait(ctx);
      cop2_write_data(ctx, rd, ctx->gpr[rt]);
      pgxp_cop2_hook(ctx, insn, ctx->gpr[rt], 0);
      return 0;
    case 6:
      timing_gte_wait(ctx);
      cop2_write_ctrl(ctx, rd, ctx->gpr[rt]);
      pgxp_cop2_hook(ctx, insn, ctx->gpr[rt], 0);
      return 0;
    default:
      set_abort(pc, insn, "COP2 op");
      ctx->pc = pc;
      return 1;
  }
}

int exec_load(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t op) {
  const uint32_t rs = mips_rs(insn), rt = mips_rt(insn);
  const uint32_t a = ctx->gpr[rs] + simm(insn);
  const uint32_t mask = 1u << rs;
  uint32_t v = 0;
  switch (op) {
    case 0x20: v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(load8(ctx, a, rt, mask)))); break;
    case 0x24: v = load8(ctx, a, rt, mask); break;
    case 0x21:
      if (a & 1u) return address_error(ctx, kAdEL, pc, a);
      v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(interp_load16(ctx, a, rt, mask))));
      v = interp_ws_load(pc, op, v);
      break;
    case 0x25:
      if (a & 1u) return address_error(ctx, kAdEL, pc, a);
      v = interp_ws_load(pc, op, interp_load16(ctx, a, rt, mask) & 0xFFFFu);
      break;
    case 0x23:
      if (a & 3u) return address_error(ctx, kAdEL, pc, a);
      v = interp_ws_load(pc, op, interp_load32(ctx, a, rt, mask));
      break;
    // LWL and LWR raise no address error: they read the aligned word around the address and merge
    // it with the current rt. For address 0x80010001 both read 0x80010000.
    case 0x22: v = lwl_merge(ctx->gpr[rt], interp_load32(ctx, a & ~3u, rt, mask), a); break;
    case 0x26: v = lwr_merge(ctx->gpr[rt], interp_load32(ctx, a & ~3u, rt, mask), a); break;
    default: break;
  }
  set_reg(ctx, rt, v);
  pgxp_load_hook(ctx, insn, a, v);
  return 0;
}

int exec_store(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t op) {
  const uint32_t rs = mips_rs(insn), rt = mips_rt(insn);
  const uint32_t a = ctx->gpr[rs] + simm(insn);
  const uint32_t t = ctx->gpr[rt];
  switch (op) {
    case 0x28:
      last_store_pc = pc;
      ctx->write8(a, t & 0xFFu);
      break;
    case 0x29:
      if (a & 1u) return address_error(ctx, kAdES, pc, a);
      last_store_pc = pc;
      ctx->write16(a, interp_ws_store16(pc, t & 0xFFFFu));
      break;
    case 0x2B:
      if (a & 3u) return address_error(ctx, kAdES, pc, a);
      last_store_pc = pc;
      ctx->write32(a, t);
      break;
    case 0x2A:
    case 0x2E: {
      // The unaligned stores read the aligned word, merge the register into it and write the whole
      // word back.
      const uint32_t mem = ctx->read32(a & ~3u);
      last_store_pc = pc;
      ctx->write32(a & ~3u, op == 0x2A ? swl_merge(mem, t, a) : swr_merge(mem, t, a));
      break;
    }
    default: break;
  }
  pgxp_store_hook(ctx, insn, a, t);
  return 0;
}

}  // namespace

void interp_raise_exception(CpuContext* ctx, uint32_t code, uint32_t pc, uint32_t bad_address, uint32_t ce) {
  // Inside a delay slot the exception is charged to the branch and the pc argument is ignored; the
  // flag then tells delay_slot_left to drop the branch's target.
  if (g_in_delay_slot) {
    g_delay_exception = true;
    interp::raise_at(ctx, code, g_delay_branch_pc, bad_address, true, ce);
  } else {
    interp::raise_at(ctx, code, pc, bad_address, false, ce);
  }
}

void interp::raise_at(CpuContext* ctx, uint32_t code, uint32_t epc, uint32_t bad_address, bool delay_slot,
                      uint32_t ce) {
  if (code == kAdEL || code == kAdES) ctx->cop0[COP0_BADVADDR] = bad_address;
  // The mask clears the code in bits 6 to 2, the coprocessor number in 29 and 28, and the
  // branch-delay bit 31, but keeps pending interrupts. From zero, code 4 in a delay slot gives
  // 0x80000010.
  uint32_t cause = (ctx->cop0[COP0_CAUSE] & 0x4FFFFF83u) | (code << 2) | ((ce & 3u) << 28);
  if (delay_slot) cause |= 0x80000000u;
  ctx->cop0[COP0_CAUSE] = cause;
  uint32_t& sr = ctx->cop0[COP0_SR];
  // Pushes the SR stack: the low four bits move up two and zeros enter below, so interrupts go off
  // in kernel mode. Low bits 0x03 become 0x0C; the oldest pair is lost.
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  ctx->cop0[COP0_EPC] = epc;
  // Bit 22 of SR selects the ROM vector.
  ctx->pc = (sr & 0x400000u) ? 0xBFC00180u : 0x80000080u;
}

uint32_t interp_fetch(CpuContext* ctx, uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFCu;
  uint32_t w = 0;
  if (p < 0x800000u) {
    // Addresses below 8 MB are RAM seen through its mirrors; the mask folds them onto the
    // configured size.
    std::memcpy(&w, bus_ram_base() + (p & bus_ram_mask() & ~3u), 4);
  } else if (!bus_peek32(pc & ~3u, &w)) {
    // The context read is the last resort, for addresses that bus_peek32 does not serve.
    w = ctx->read32(pc & ~3u);
  }
  return interp_patched_word(pc, w);
}

void interp_pending_load_clear() { interp_pending_load = InterpPendingLoad{false, false, 0, 0}; }
void interp_pending_load_save(InterpPendingLoad* out) {
  if (out) *out = interp_pending_load;
}
void interp_pending_load_restore(const InterpPendingLoad* in) {
  if (in) interp_pending_load = *in;
}
void interp_pending_load_settle(CpuContext* ctx) {
  if (!interp_pending_load.pending) return;
  set_reg(ctx, interp_pending_load.reg, interp_pending_load.value);
  interp_pending_load.pending = false;
}

// The clock's charge already takes the scaled path under a speed multiplier.
void interp_timing_charge(uint32_t cycles) { timing_charge(cycles); }

uint32_t interp_load16(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return load16(ctx, address, dest, mask);
}
uint32_t interp_load32(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return load32(ctx, address, dest, mask);
}

void interp_callret_watch(uint32_t lo, uint32_t hi) {
  g_watch_lo = lo;
  g_watch_hi = hi;
}

void interp_exec_delay_slot(CpuContext* ctx, uint32_t address) {
  const uint32_t w = interp_fetch(ctx, address);
  if (!delay_slot_refused(address, w)) run_delay_slot(ctx, address, w);
}

int interp_execute(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next) {
  *next = pc + 4;
  const MipsInsn d = mips_decode(insn);
  const uint32_t op = mips_op(insn);
  InterpPendingLoad& pl = interp_pending_load;
  // The interpreter's own load delay.
  if (pl.pending) {
    // A delayed load leaves pending set, the next instruction marks it passed and still sees the
    // old register, and the one after that commits the value before it runs.
    if (pl.passed) {
      set_reg(ctx, pl.reg, pl.value);
      pl.pending = false;
    } else if ((d.op == MipsOp::LWL || d.op == MipsOp::LWR) && d.rt == pl.reg) {
      // LWL and LWR merge into the in-flight value, so a pair loading one register works without a
      // gap.
      set_reg(ctx, pl.reg, pl.value);
      pl.pending = false;
    } else {
      pl.passed = true;
    }
  }
  // Hooks, the old value of a delayed load's register, the draw-distance clamp.
  mod_hook_instruction_site(ctx, pc, insn);
  const bool is_load = mips_is_load(d.op);
  const bool delayed_load = is_load && d.rt != 0 && delayed_region(pc);
  // Read after the commit above, so it is the value the following instruction must still see.
  const uint32_t old_value = delayed_load ? ctx->gpr[mips_rt(insn)] : 0;
  if (draw_clamp_effective()) {
    if (const DrawClampSite* site = draw_clamp_find(pc, insn)) {
      const int32_t v = static_cast<int32_t>(ctx->gpr[site->reg & 31]);
      if (v > site->max) set_reg(ctx, site->reg & 31, static_cast<uint32_t>(site->max));
    }
  }
  // Execution bitmaps, instruction fetch, issue.
  const uint32_t p = pc & 0x1FFFFFFFu;
  if (p < 0x800000u) code_exec_mark_interp(p & bus_ram_mask(), 1);
  if (lockstep_cycles_count() && !icache_hit(pc)) icache_fetch_miss(ctx, pc);
  // Loads skip this and hand a mask of their base register to the load helpers instead.
  if (!is_load) issue(ctx, mips_reg_mask(d));
  // Reserved encodings, coprocessors 0, 1 and 3 and their loads and stores follow the instruction table.
  if (d.op == MipsOp::Reserved || mips_is_unsupported(d.op) || op == 0x10) {
    const WordRow& row = word_row(insn);
    const WordOutcome o = word_outcome(row, ctx->cop0[COP0_SR]);
    switch (o.action) {
      case WordAction::Run: break;
      case WordAction::Skip: return 0;
      case WordAction::Raise: interp_raise_exception(ctx, o.code, pc, 0, o.ce); return 1;
      case WordAction::Stop:
        set_abort(pc, insn, row.name);
        ctx->pc = pc;
        return 1;
    }
  }

  int r = 0;
  switch (op) {
    case 0x00: r = exec_special(ctx, pc, insn, next); break;
    case 0x01: {  // every rt is a branch: the condition is rt bit 0, the link rt AND 0x1E = 0x10
      const int32_t s = static_cast<int32_t>(ctx->gpr[d.rs]);
      const bool ge = d.op == MipsOp::BGEZ || d.op == MipsOp::BGEZAL;
      // The condition is taken before register 31 is written, so BLTZAL on register 31 tests the
      // old value. The link is written even when the branch is not taken.
      const bool taken = interp_ws_branch(pc, insn, ctx->gpr[d.rs], ge ? s >= 0 : s < 0);
      if (mips_is_link(d.op)) set_reg(ctx, 31, pc + 8);
      return branch(ctx, pc, taken, mips_branch_target(d, pc));
    }
    // The top four bits come from the slot's address. At pc 0x80020000 a field of 0x4000 gives
    // 0x00010000 and the target 0x80010000.
    case 0x02: return branch(ctx, pc, true, ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFFu) << 2));
    case 0x03: {
      const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFFu) << 2);
      set_reg(ctx, 31, pc + 8);
      const uint32_t slot = pc + 4;
      const uint32_t w = interp_fetch(ctx, slot);
      if (delay_slot_refused(slot, w)) {
        ctx->pc = pc;
        return 1;
      }
      run_delay_slot(ctx, slot, w);
      if (delay_slot_left()) return 1;
      return call(ctx, pc, target, pc + 8, true, next);
    }
    case 0x04: case 0x05: case 0x06: case 0x07: {
      const uint32_t s = ctx->gpr[mips_rs(insn)], t = ctx->gpr[mips_rt(insn)];
      bool taken;
      if (op == 0x04) taken = s == t;
      else if (op == 0x05) taken = s != t;
      else if (op == 0x06) taken = static_cast<int32_t>(s) <= 0;
      else taken = static_cast<int32_t>(s) > 0;
      // The offset counts words from the slot: an immediate of 0xFFFF adds minus 4 to pc + 4, a
      // branch to itself.
      return branch(ctx, pc, interp_ws_branch(pc, insn, s, taken), pc + 4 + (simm(insn) << 2));
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
      const uint32_t s = ctx->gpr[mips_rs(insn)];
      uint32_t v = 0;
      if ((op == 0x08 || op == 0x09) && interp_ws_backdrop(ctx->gpr, pc, insn, &v)) {
        set_reg(ctx, mips_rt(insn), v);  // a placed backdrop edge: the instruction's own sum does not run
        break;
      }
      v = mips_imm_alu(op, s, insn);
      // ANDI and XORI are the two immediate forms not offered to the widescreen rows, which may
      // change v before it reaches the register.
      if (op != 0x0C && op != 0x0E) interp_ws_imm(ctx->gpr, pc, insn, s, &v);
      set_reg(ctx, mips_rt(insn), v);
      pgxp_alu_hook(ctx, insn, v, s, 0);
      break;
    }
    case 0x10: r = exec_cop0(ctx, pc, insn, next); break;
    case 0x12: r = exec_cop2(ctx, pc, insn); break;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
      r = exec_load(ctx, pc, insn, op);
      break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: r = exec_store(ctx, pc, insn, op); break;
    case 0x32: {  // LWC2
      const uint32_t a = ctx->gpr[mips_rs(insn)] + simm(insn);
      if (a & 3u) return address_error(ctx, kAdEL, pc, a);
      const uint32_t v = bus_read32_cop2(ctx, a);
      cop2_write_data(ctx, mips_rt(insn), v);
      pgxp_cop2_hook(ctx, insn, v, a);
      break;
    }
    case 0x3A: {  // SWC2
      const uint32_t a = ctx->gpr[mips_rs(insn)] + simm(insn);
      if (a & 3u) return address_error(ctx, kAdES, pc, a);
      // The wait comes first so that the store is timed after a GTE command still running.
      timing_gte_wait(ctx);
      const uint32_t v = cop2_read_data(ctx, mips_rt(insn));
      last_store_pc = pc;
      ctx->write32(a, v);
      gte_swc2_hook(a, static_cast<uint8_t>(mips_rt(insn)));
      pgxp_cop2_hook(ctx, insn, v, a);
      break;
    }
    default:
      set_abort(pc, insn, "primary opcode");
      ctx->pc = pc;
      return 1;
  }
  // Values loaded from the kernel area or the ROM arrive one instruction late.
  if (delayed_load && r == 0) {
    const uint32_t rt = mips_rt(insn);
    const uint32_t v = ctx->gpr[rt];
    // The handler already wrote rt, so the old value is put back and the new one parked. When both
    // are equal there is nothing to delay.
    if (v != old_value) {
      // Only one load can be in flight. An older one for another register is due before the next
      // instruction anyway and is written now; one for the same register is superseded.
      if (pl.pending && pl.reg != rt) set_reg(ctx, pl.reg, pl.value);
      ctx->gpr[rt] = old_value;
      pl = InterpPendingLoad{true, false, static_cast<uint8_t>(rt), v};
    }
  }
  return r;
}
