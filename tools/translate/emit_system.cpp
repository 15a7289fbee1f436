// The coprocessors' moves and commands (system control and GTE), system calls, breakpoints and RFE, and the
// words whose outcome the instruction table decides at run time.
#include "core/instruction_outcome.h"
#include "function_emitter.h"

bool FunctionEmitter::system_insn(const InsnText& t) {
  const uint32_t pc = t.pc, w = t.w;
  const MipsInsn& d = t.d;
  const std::string &rs = t.rs, &rt = t.rt, &simm = t.simm;
  const char* off = t.off;
  if (ec.overlay_c && !bios() && (word_decided_at_run_time(word_row(w)) || d.op == MipsOp::MFC0 || d.op == MipsOp::MTC0 ||
                       d.op == MipsOp::RFE || d.op == MipsOp::BREAK)) {
    message = emit_format("the instruction at 0x%08X (word 0x%08X) needs a service overlay code does not reach", pc, w);
    return false;
  }
  if (word_decided_at_run_time(word_row(w))) {
    // Raises its exception (control leaves for the vector, as after a system call) or has no effect.
    const std::string step0 = own_step(t.mask);
    const std::string up = sync();
    out += "    { " + step0 + up +
           emit_format("if (cpu_word_outcome(ctx, 0x%Xu, 0x%Xu, %uu) != 0) goto L_exit; md = gen::modes(ctx); ", pc,
                       w, in_slot ? 1u : 0u) +
           fast_off() + "}\n";
    return true;
  }
  // A COP0 access in user mode with CU0 clear raises Coprocessor Unusable (garbage-register reads aside): the
  // table decides, with the context brought up to date first.
  const std::string cop0_guard =
      emit_format("if (__builtin_expect(gen::cop0_locked(ctx), 0) && cpu_word_outcome(ctx, 0x%Xu, 0x%Xu, %uu) != 0) "
                  "goto L_exit; ",
                  pc, w, in_slot ? 1u : 0u);
  switch (d.op) {
    case MipsOp::MFC0: {
      const std::string step0 = own_step(0);
      const std::string up = sync();
      out += "    { " + step0 + up + cop0_guard + emit_format("const uint32_t v = ctx->cop0[%u]%s; ", d.rd, off) + set_reg(d.rt, "v") +
             emit_format("ctx->pending_load_countdown = 0; ctx->pending_load_reg = %u; if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%Xu, v, 0, 0); }\n",
               d.rt, w);
      if (sim.known) {
        delay_sim_set_pending(sim, d.rt, 0);
        delay_sim_set_pending(synced, d.rt, 0);
      }
      return true;
    }
    case MipsOp::MTC0:
      if (d.rd == 13) {
        const std::string step0 = own_step(0);
        const std::string up = sync();
        out += "    { " + step0 + up + cop0_guard + "gen::mtc0_cause(ctx, " + rt + off + "); }\n";
      } else {
        // SR decides whether stores reach memory or the cache.
        const std::string step0 = own_step(0);
        const std::string up = sync();
        out += "    { " + step0 + up + cop0_guard + emit_format("ctx->cop0[%u] = ", d.rd) + rt + off +
               (d.rd == 12 ? "; md = gen::modes(ctx); f = f && gen::fast_on(md); }\n" : "; }\n");
      }
      return true;
    case MipsOp::RFE:
      {
        const std::string step0 = own_step(0);
        out += "    { " + step0 + sync() + cop0_guard + "gen::rfe(ctx); }\n";
      }
      return true;
    case MipsOp::MFC2: case MipsOp::CFC2: {
      const bool data = d.op == MipsOp::MFC2;
      const bool direct = data ? (d.rd == 0 || d.rd == 2 || d.rd == 4 || d.rd == 6 || (d.rd >= 12 && d.rd <= 14) ||
                                  (d.rd >= 20 && d.rd <= 22) || (d.rd >= 24 && d.rd <= 27))
                               : (d.rd <= 3 || (d.rd >= 5 && d.rd <= 7) || d.rd == 24 || d.rd == 25 || d.rd == 28);
      const std::string src = direct ? emit_format("ctx->%s[%u]", data ? "gte_data" : "gte_ctrl", d.rd)
                                     : emit_format("%s(ctx, %u)", data ? "gte_read_data" : "gte_read_ctrl", d.rd);
      // The wait folds the batch (events may run) and sets a pending countdown of its own.
      const std::string step0 = own_step(0);
      const std::string up = sync();
      out += "    { " + step0 + up + emit_format("timing_gte_read_wait(ctx, %u); md = gen::modes(ctx); ", d.rt) + fast_off() +
             "const uint32_t v = " + src + off + "; " + set_reg(d.rt, "v") +
             emit_format("if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%Xu, v, 0); }\n", w);
      return true;
    }
    case MipsOp::MTC2: case MipsOp::CTC2: {
      const bool data = d.op == MipsOp::MTC2;
      const bool direct = data ? ((d.rd >= 20 && d.rd <= 22) || (d.rd >= 24 && d.rd <= 27))
                               : (d.rd <= 3 || (d.rd >= 5 && d.rd <= 7) || d.rd == 24 || d.rd == 25 || d.rd == 28);
      const std::string store = direct ? emit_format("ctx->%s[%u] = v;", data ? "gte_data" : "gte_ctrl", d.rd)
                                       : emit_format("%s(ctx, %u, v);", data ? "gte_write_data" : "gte_write_ctrl", d.rd);
      const std::string step0 = own_step(0);
      const std::string up = sync();
      out += "    { " + step0 + up + "timing_gte_wait(ctx); md = gen::modes(ctx); f = f && gen::fast_on(md); const uint32_t v = " + rt + off + "; " + store +
             emit_format(" if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%Xu, v, 0); }\n", w);
      return true;
    }
    case MipsOp::LWC2: {
      const bool direct = (d.rt >= 20 && d.rt <= 22) || (d.rt >= 24 && d.rt <= 27);
      const std::string store = direct ? emit_format("ctx->gte_data[%u] = v;", d.rt) : emit_format("gte_write_data(ctx, %u, v);", d.rt);
      // The read prices itself by where it reads, which ends the fast form. Writing a GTE data register does
      // not wait for a command in flight (only reading one, or a new command, does), as in the interpreter.
      const std::string step0 = own_step(0);
      const std::string up = sync();
      out += "    { " + step0 + up + "const uint32_t addr = " + rs + " + " + simm +
             "; const uint32_t v = bus_read32_cop2(ctx, addr)" + off + "; md = gen::modes(ctx); " + fast_off() + store +
             emit_format(" if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%Xu, v, addr); }\n", w);
      return true;
    }
    case MipsOp::SWC2: {
      const bool direct = d.rt == 0 || d.rt == 2 || d.rt == 4 || d.rt == 6 || (d.rt >= 12 && d.rt <= 14) ||
                          (d.rt >= 20 && d.rt <= 22) || (d.rt >= 24 && d.rt <= 27);
      const std::string src = direct ? emit_format("ctx->gte_data[%u]", d.rt) : emit_format("gte_read_data(ctx, %u)", d.rt);
      const std::string step0 = own_step(0);
      const std::string up = sync();
      out += "    { " + step0 + up + "timing_gte_wait(ctx); const uint32_t addr = " + rs + " + " + simm +
             emit_format("; last_store_pc = 0x%Xu; const uint32_t v = ", pc) + src + off +
             emit_format("; ctx->write32(addr, v); gte_swc2_hook(addr, %u); md = gen::modes(ctx); f = f && gen::keeps_fast(md, addr); "
                         "if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%Xu, v, addr); }\n", d.rt, w);
      return true;
    }
    case MipsOp::GTE_CMD:
      {
        const std::string step0 = own_step(0);
        out += "    { " + step0 + sync() + emit_format("gte_command(ctx, 0x%07Xu); md = gen::modes(ctx); f = f && gen::fast_on(md); }\n", w & 0x1FFFFFFu);
      }
      return true;
    case MipsOp::SYSCALL:
      // Both units honour the result: nonzero means the call named the continuation (a thread switch).
      {
        // The call runs host code (and may run guest code) before this function goes on.
        const std::string step0 = own_step(0);
        const std::string up = sync();
        out += "    { " + step0 + up + emit_format("ctx->pc = 0x%Xu; if (cpu_syscall(ctx) != 0) goto L_exit; md = gen::modes(ctx); ", pc) +
               fast_off() + "}\n";
      }
      return true;
    case MipsOp::BREAK:
      {
        const std::string step0 = own_step(0);
        out += "    { " + step0 + sync() + emit_format("cpu_break(ctx, 0x%05Xu, 0x%Xu); goto L_exit; }\n", (w >> 6) & 0xFFFFF, pc);
      }
      return true;
    default:
      return false;
  }
}
