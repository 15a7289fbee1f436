// Register arithmetic, multiplication and division, HI and LO.
#include <cctype>

#include "function_emitter.h"

// `expr` (over the names a and b) with the operands' text in place of the names.
static std::string with_operands(const std::string& expr, const std::string& a, const std::string& b) {
  std::string o;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    // A letter is an operand only when no word character touches it, so the a in static_cast stays
    // while the one in (a) is replaced. Inserted text goes straight to `o` and is never scanned
    // again, so operands may themselves contain these letters.
    const bool alone = (c == 'a' || c == 'b') && (i == 0 || !word(expr[i - 1])) && (i + 1 == expr.size() || !word(expr[i + 1]));
    o += alone ? (c == 'a' ? a : b) : std::string(1, c);
  }
  return o;
}

// Appends one braced statement to `out` and returns true, or returns false with nothing written
// when the instruction belongs to another family; simple() then tries memory_insn and system_insn.
bool FunctionEmitter::alu_insn(const InsnText& t) {
  const uint32_t pc = t.pc, w = t.w;
  const MipsInsn& d = t.d;
  const std::string &rs = t.rs, &rt = t.rt, &simm = t.simm, &uimm = t.uimm, &sa = t.sa, &step = t.step;
  // Empty except at the miscompiled address, where it is " + 1u". It is pasted behind a result, so
  // a compound expression needs parentheses first: a << b + 1u would shift by b + 1.
  const char* off = t.off;
  const auto alu = [&](const std::string& a, const std::string& b, const std::string& expr, unsigned dest) {
    // Replayed hooks need neither the operands nor the value afterwards, so these forms drop the
    // locals where they can. Each still emits `step`, even when the destination is register 0.
    if (hooks_replayed.count(pc) != 0) {
      // The run calls the hook: only the result, where it has a destination (the test-only miscompiled word
      // one too high, its hook replayed from the right one).
      const std::string v = off[0] != 0 ? "(" + expr + ")" + off : expr;
      if (dest == 0) {
        // Register 0 keeps no result: a miscompiled one is computed and dropped, so only its text differs.
        out += "    { " + step + (off[0] != 0 ? "const uint32_t a = " + a + ", b = " + b + "; (void)(" + v + "); " : "") + "}\n";
      } else if (a == b && a != "0u") {
        // One register twice: through the locals, as a comparison of a register with itself draws the
        // compiler's warning.
        out += "    { " + step + "const uint32_t a = " + a + ", b = " + b + "; " + set_reg(dest, v.c_str()) + "}\n";
      } else {
        // The operands (a register or a constant) stand in the expression itself.
        out += "    { " + step + gpr(dest) + " = " + with_operands(v, a, b) + "; }\n";
      }
      return;
    }
    // The operands are copied before set_reg because the destination may also be a source: in r4 =
    // r4 + r5 the hook must still receive the old r4.
    out += "    { " + step + "const uint32_t a = " + a + ", b = " + b + "; const uint32_t v = " +
           (off[0] != 0 ? "(" + expr + ")" + off : expr) + "; " + set_reg(dest, "v") +
           "if (gen::hooks_on(md)) " + held(emit_format("::pgxp_alu_hook(ctx, 0x%Xu, v, a, b);", w)) + " }\n";
  };
  switch (d.op) {
    case MipsOp::SLL: alu(rt, sa, "a << b", d.rd); return true;
    case MipsOp::SRL: alu(rt, sa, "a >> b", d.rd); return true;
    // The signed cast makes the shift copy the sign bit: 0x80000000 shifted by 4 gives 0xF8000000,
    // where SRL gives 0x08000000.
    case MipsOp::SRA: alu(rt, sa, "static_cast<uint32_t>(static_cast<int32_t>(a) >> b)", d.rd); return true;
    // Variable shifts take the value from rt and the amount from rs. Only the low five bits count,
    // so an amount of 33 shifts by 1; without the mask the generated C++ would have an undefined
    // shift.
    case MipsOp::SLLV: alu(rt, rs, "a << (b & 31u)", d.rd); return true;
    case MipsOp::SRLV: alu(rt, rs, "a >> (b & 31u)", d.rd); return true;
    case MipsOp::SRAV: alu(rt, rs, "static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31u))", d.rd); return true;
    case MipsOp::ADDU: alu(rs, rt, "a + b", d.rd); return true;
    case MipsOp::SUBU: alu(rs, rt, "a - b", d.rd); return true;
    case MipsOp::AND: alu(rs, rt, "a & b", d.rd); return true;
    case MipsOp::OR: alu(rs, rt, "a | b", d.rd); return true;
    case MipsOp::XOR: alu(rs, rt, "a ^ b", d.rd); return true;
    case MipsOp::NOR: alu(rs, rt, "~(a | b)", d.rd); return true;
    case MipsOp::SLT: alu(rs, rt, "static_cast<uint32_t>(static_cast<int32_t>(a) < static_cast<int32_t>(b))", d.rd); return true;
    case MipsOp::SLTU: alu(rs, rt, "static_cast<uint32_t>(a < b)", d.rd); return true;
    case MipsOp::ADDIU: alu(rs, simm, "a + b", d.rt); return true;
    case MipsOp::SLTI: alu(rs, simm, "static_cast<uint32_t>(static_cast<int32_t>(a) < static_cast<int32_t>(b))", d.rt); return true;
    // The immediate is sign-extended and then compared unsigned: with -1 it is 0xFFFFFFFF, and
    // every other value of rs gives 1.
    case MipsOp::SLTIU: alu(rs, simm, "static_cast<uint32_t>(a < b)", d.rt); return true;
    case MipsOp::ANDI: alu(rs, uimm, "a & b", d.rt); return true;
    case MipsOp::ORI: alu(rs, uimm, "a | b", d.rt); return true;
    case MipsOp::XORI: alu(rs, uimm, "a ^ b", d.rt); return true;
    // The value is worked out here and emitted as a constant: 0x8001 becomes 0x80010000. The
    // expression names neither operand; the two "0u" only fill the hook's arguments.
    case MipsOp::LUI: alu("0u", "0u", emit_format("0x%Xu", d.uimm << 16), d.rt); return true;
    case MipsOp::ADD: case MipsOp::SUB: case MipsOp::ADDI: {
      const bool imm = d.op == MipsOp::ADDI;
      const unsigned dest = imm ? d.rt : d.rd;
      const std::string b = imm ? simm : rt;
      const char* op = d.op == MipsOp::SUB ? "sub" : "add";
      // Outside the BIOS these are emitted as their wrapping forms, without an overflow test:
      // 0x7FFFFFFF + 1 gives 0x80000000.
      if (!bios()) {
        alu(rs, b, d.op == MipsOp::SUB ? "a - b" : "a + b", dest);
        return true;
      }
      // On overflow the code sets pc to this instruction, calls cpu_overflow and leaves before
      // set_reg, so the destination keeps its old value.
      out += "    { " + step + "const uint32_t a = " + rs + ", b = " + b + "; int32_t sum; if (__builtin_" + op +
             "_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &sum)) { " +
             sync_on_exit() + emit_format("ctx->pc = 0x%Xu; cpu_overflow(ctx); goto L_exit; } ", pc) +
             "const uint32_t v = static_cast<uint32_t>(sum)" + off + "; " + set_reg(dest, "v") +
             "if (gen::hooks_on(md)) " + held(emit_format("::pgxp_alu_hook(ctx, 0x%Xu, v, a, b);", w)) + " }\n";
      return true;
    }
    case MipsOp::MULT: case MipsOp::MULTU: {
      const bool s = d.op == MipsOp::MULT;
      // Both operands are widened to 64 bits before multiplying, by sign for MULT and by zeros for
      // MULTU. MULT of -2 and 3 gives HI 0xFFFFFFFF and LO 0xFFFFFFFA. The busy time depends on rs
      // alone. The modes are read again after the timing call, and `f` can only go from true to
      // false here.
      out += "    { " + step + "const uint32_t a = " + rs + ", b = " + rt + "; const uint64_t p = " +
             (s ? "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b))"
                : "static_cast<uint64_t>(a) * b") +
             "; ctx->hi = static_cast<uint32_t>(p >> 32); ctx->lo = static_cast<uint32_t>(p)" + off + "; " +
             (s ? "timing_hilo_busy(ctx, timing_mult_cycles(static_cast<int32_t>(a))); "
                : "timing_hilo_busy(ctx, timing_multu_cycles(a)); ") +
             emit_format("md = gen::modes(ctx); f = f && gen::fast_on(md); if (gen::hooks_on(md)) ::pgxp_muldiv_hook(ctx, 0x%Xu, ctx->hi, ctx->lo, a, b); }\n", w);
      return true;
    }
    case MipsOp::DIV:
      // The two cases C++ leaves undefined are answered first. Dividing -7 by 0 gives LO 1 and HI
      // 0xFFFFFFF9; 7 by 0 gives LO 0xFFFFFFFF and HI 7. Otherwise the quotient truncates toward
      // zero: -7 by 2 gives LO -3 and HI -1.
      out += "    { " + step + "const uint32_t a = " + rs + ", b = " + rt +
             "; if (b == 0) { ctx->lo = static_cast<int32_t>(a) >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; } "
             "else if (a == 0x80000000u && b == 0xFFFFFFFFu) { ctx->lo = 0x80000000u; ctx->hi = 0; } "
             "else { ctx->lo = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b)); "
             "ctx->hi = static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b)); } " +
             std::string(*off ? "ctx->lo += 1u; " : "") +
             emit_format("timing_hilo_busy(ctx, 37); md = gen::modes(ctx); f = f && gen::fast_on(md); if (gen::hooks_on(md)) ::pgxp_muldiv_hook(ctx, 0x%Xu, ctx->hi, ctx->lo, a, b); }\n", w);
      return true;
    case MipsOp::DIVU:
      // Unsigned division has only the zero divisor to catch: 7 by 0 gives LO 0xFFFFFFFF and HI 7.
      out += "    { " + step + "const uint32_t a = " + rs + ", b = " + rt +
             "; if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; } else { ctx->lo = a / b; ctx->hi = a % b; } " +
             std::string(*off ? "ctx->lo += 1u; " : "") +
             emit_format("timing_hilo_busy(ctx, 37); md = gen::modes(ctx); f = f && gen::fast_on(md); if (gen::hooks_on(md)) ::pgxp_muldiv_hook(ctx, 0x%Xu, ctx->hi, ctx->lo, a, b); }\n", w);
      return true;
    case MipsOp::MFHI: case MipsOp::MFLO: {
      const char* src = d.op == MipsOp::MFHI ? "ctx->hi" : "ctx->lo";
      // A stall is taken off the tick register's countdown: known only while that countdown is 0.
      const bool stall_known = sim.tick == DelaySim::kUnknown || sim.cd[sim.tick] == 0;
      // When the tracked tick register still has a countdown, the stall makes the block's
      // precomputed state unreliable, so the fast form ends here.
      const std::string ends = stall_known ? std::string() : fast_off();
      // The wait comes first, and the modes are read after it, so that the hook test uses their
      // current state.
      out += "    { " + step + "timing_hilo_wait(ctx); md = gen::modes(ctx); f = f && gen::fast_on(md); " + ends + "const uint32_t v = " + src + off +
             "; " + set_reg(d.rd, "v") + emit_format("if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%Xu, v, %s, 0); }\n", w, src);
      return true;
    }
    case MipsOp::MTHI: case MipsOp::MTLO:
      // The hook gets the moved value as both result and first operand. Unlike a multiplication or
      // division, the move starts no busy time.
      out += "    { " + step + "const uint32_t v = " + rs + off + "; " +
             (d.op == MipsOp::MTHI ? "ctx->hi = v; " : "ctx->lo = v; ") +
             emit_format("if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%Xu, v, v, 0); }\n", w);
      return true;
    default:
      return false;
  }
}
