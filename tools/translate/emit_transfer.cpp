// Branches and jumps with their delay slots: the block's end, its interrupt check and where control goes.
#include <algorithm>
#include <cstring>

#include "function_emitter.h"

bool FunctionEmitter::transfer(uint32_t pc, const MipsInsn& d) {
  const MipsInsn slot = mips_decode(word_at(pc + 4));
  const uint32_t mask = mips_reg_mask(d);
  const uint32_t next = pc + 8;
  out += "    { " + step_for(pc, d, mask) + "\n";
  std::string cond;
  const std::string rs = reg(d.rs), rt = reg(d.rt);
  switch (d.op) {
    // A register compared with itself is decided here (the compiler warns of a comparison it decides itself).
    case MipsOp::BEQ: cond = d.rs == d.rt ? "true" : rs + " == " + rt; break;
    case MipsOp::BNE: cond = d.rs == d.rt ? "false" : rs + " != " + rt; break;
    case MipsOp::BLEZ: cond = "static_cast<int32_t>(" + rs + ") <= 0"; break;
    case MipsOp::BGTZ: cond = "static_cast<int32_t>(" + rs + ") > 0"; break;
    case MipsOp::BLTZ: case MipsOp::BLTZAL: cond = "static_cast<int32_t>(" + rs + ") < 0"; break;
    case MipsOp::BGEZ: case MipsOp::BGEZAL: cond = "static_cast<int32_t>(" + rs + ") >= 0"; break;
    default: break;
  }
  if (!cond.empty()) out += "      const bool tk = " + cond + ";\n";
  if (d.op == MipsOp::JR || d.op == MipsOp::JALR) out += "      const uint32_t tgt = " + rs + ";\n";
  if (d.op == MipsOp::JAL || d.op == MipsOp::BLTZAL || d.op == MipsOp::BGEZAL) {
    out += "      " + gpr(31) + emit_format(" = 0x%Xu;\n", next);
  } else if (d.op == MipsOp::JALR && d.rd != 0) {
    out += "      " + gpr(d.rd) + emit_format(" = 0x%Xu;\n", next);
  }
  fetch(pc + 4, false);
  site_hooks(pc + 4);
  in_slot = true;
  const bool slot_ok = simple(pc + 4, slot);
  in_slot = false;
  if (!slot_ok) return false;
  // The block's end: the flush, then the interrupt check at the address that runs next.
  uint32_t run = 0;
  if (mips_is_branch(d.op)) {
    run = mips_branch_target(d, pc);
    image_canonical(*ec.image, run, run);
  }
  const bool link = mips_is_link(d.op);
  // A branch to its own fall-through in a loop, or a polling pass's first block on its way not taken (poll_pair):
  // while the block end's check only repeats a quiet one, the next block's fast form goes on from here.
  const bool poll = run != next && poll_pair(block_pc) == next;
  if (mips_is_branch(d.op) && !link && (run == next || poll) && pair_next(block_pc) == next && sim.known &&
      !charged_in_block && repeat_arg() == ", f") {
    // With the continuation's end taking both checks (end_pair_branch), the test here covers its whole fold: its
    // end's charge and what its device read folded.
    const bool pair = pair_plain(next, poll);
    const size_t test_at = out.size();
    out += emit_format("      if (f && gen::repeat_quick(md, %uu)) {\n", owed);
    pair_owed = pair;
    pair_poll = poll;
    pair_charge = 0;
    pair_lead = owed;
    pair_flushed = 0;
    pair_settled = pair_late = false;
    const bool ok = continue_into(next);
    pair_owed = pair_poll = false;
    if (!ok) return false;
    if (pair) {
      const size_t end = out.find('\n', test_at);
      const bool budget = defers && holding && pair_charge != 0;
      const uint32_t whole = pair_charge != 0 ? pair_flushed + pair_charge : owed;
      // Either quiet kind where the continuation's ways out pay the owed check before anything is charged or read.
      const bool both = !holding && !pair_late && pair_charge != 0 && poll_block(next);
      const std::string way = poll ? "!tk && " : "";
      out.replace(test_at, end - test_at,
                  budget ? emit_format("      if (f && gen::pair_go(md, %uu, pb, pk)) {", pair_charge)
                  : both ? emit_format("      if (%sf && gen::repeat_pair_at(md, %uu, 0x%Xu)) {", way.c_str(), whole, next)
                         : emit_format("      if (%sf && gen::repeat_pair(md, %uu)) {", way.c_str(), whole));
    }
    // The continuation's end skips its stores on a pass that came straight back through this block's fast form
    // and the continuation; any other way through here makes them again.
    out += "      }\n      rp = false;\n";
  }
  bool repeatable = false;
  const uint32_t again = !mips_is_branch(d.op) || link ? 0u
                         : run == block_pc && !continuing ? run
                         : continuing && run == pair_head ? run
                                                          : 0u;
  // A loop's back edge keeps the block end's common case inline, with the fast form's cycles folded there.
  const bool loop_end = mips_is_branch(d.op) && in_loop(pc) && !ec.overlay_c;
  uint32_t charge = 0;
  const std::string same = loop_end ? repeat_arg() : std::string();
  const std::string up = end_sync(again, repeatable, loop_end ? &charge : nullptr);
  // A loop of one block that reads a device each pass: a pass the budget allows owes its end and goes back to its
  // fast form before the end's stores, which the pass before made the same.
  DeviceLoadSite* const owing = loop_end && !link && run == block_pc && same == ", f" && charge != 0 &&
                                        !chain_to(run).empty()
                                    ? owing_site(pc, run, charge)
                                    : nullptr;
  if (owing != nullptr) out += emit_format("      if (tk && gen::owe_pass(ow)) { ++nf; goto L_%08X_n; }\n", run);
  if (!up.empty()) out += "      " + up + "\n";
  // A continuation that owes the check before it: its end counts both, or the owed one first.
  const bool pair_end = pair_owed && loop_end && same == ", f" && charge != 0;
  if (pair_owed && !pair_end) out += "      " + pay_owed() + "\n";
  // Holding registers in locals, the end's inline part runs on them and only its rest writes them back.
  const auto held_end = [&](const std::string& quick, const std::string& rest) {
    out += "      if (!gen::" + quick + ") " +
           held(emit_format("md = gen::end_loop_rest(ctx, tk ? 0x%Xu : 0x%Xu, ", run, next) + rest + ");") + "\n";
  };
  if (mips_is_branch(d.op)) {
    if (pair_end) {
      pair_charge = charge;
      if (holding) {
        held_end(emit_format(defers ? "end_pair_owed(f, %uu, pk)" : "end_pair_quick(md, f, %uu)", charge),
                 "gen::rest_modes(md, false), 0u");
      } else {
        out += emit_format("      md = gen::end_pair_branch(ctx, tk, 0x%Xu, 0x%Xu, md, f, %uu);\n", run, next, charge);
      }
    } else if (loop_end) {
      const std::string cycles = charge == 0 ? std::string() : emit_format(", f ? %uu : 0u", charge);
      if (holding) {
        const std::string charged = charge == 0 ? std::string(", 0u") : cycles;
        held_end("end_loop_quick(md" + same + charged + ")", "gen::rest_modes(md" + same + ")" + charged);
      } else if (owing != nullptr) {
        out += emit_format("      md = gen::end_loop_owing<%uu, %uu, %d>(ctx, tk, 0x%Xu, 0x%Xu, md, f%s, ow);\n",
                           owing->before, charge, owing->kind, run, next, cycles.c_str());
      } else {
        out += emit_format("      md = gen::end_loop_branch(ctx, tk, 0x%Xu, 0x%Xu, md%s%s);\n", run, next, same.c_str(),
                           cycles.c_str());
      }
    } else {
      out += emit_format("      md = gen::%s(ctx, tk ? 0x%Xu : 0x%Xu, md%s);\n", in_loop(pc) ? "end_loop_block" : "end_block_on",
                         run, next, in_loop(pc) ? repeat_arg().c_str() : "");
    }
    // Overlay code makes a taken linking branch a nested guest call, as it does a JAL (below); a BIOS module
    // leaves to its dispatch loop, as the BIOS unit does.
    std::string taken = link ? emit_format("ctx->pc = 0x%Xu; goto L_exit;", run) : chain_to(run, repeatable) + go(run);
    if (link && ec.overlay_c && !bios() && fn.blocks.count(next) != 0) {
      taken = emit_format("gen::call_guest(ctx, 0x%Xu, 0x%Xu); if (gen::unwinding()) goto L_exit;", run, next);
    }
    const std::string chain_next = chain_to(next);
    out += "      if (tk) { " + taken + " }\n      " + (chain_next.empty() ? "" : chain_next + "\n      ") + go(next) + "\n    }\n";
  } else if (ec.overlay_c && !bios() && (d.op == MipsOp::JAL || d.op == MipsOp::JALR) && fn.blocks.count(next) != 0) {
    // Overlay code makes its calls as nested guest calls and goes on at the return address, so a function
    // runs whole, from its entry to its own return (as the interpreter's comparison of it does).
    const std::string t = d.op == MipsOp::JAL ? emit_format("0x%Xu", mips_jump_target(d, pc)) : std::string("tgt");
    out += "      gen::end_block(ctx, " + t + "); gen::call_guest(ctx, " + t + emit_format(", 0x%Xu); ", next) +
           "if (gen::unwinding()) goto L_exit; " + go(next) + "\n    }\n";
  } else if (d.op == MipsOp::J || d.op == MipsOp::JAL) {
    const uint32_t t = mips_jump_target(d, pc);
    out += emit_format("      gen::end_block(ctx, 0x%Xu); ctx->pc = 0x%Xu; goto L_exit;\n    }\n", t, t);
  } else {
    const bool handler_exit =
        std::find(ec.handler_exits.begin(), ec.handler_exits.end(), pc) != ec.handler_exits.end();
    out += std::string("      gen::end_block(ctx, tgt); ctx->pc = tgt; ") + (handler_exit ? "irq_handler_exit(); " : "") +
           "goto L_exit;\n    }\n";
  }
  return true;
}

bool FunctionEmitter::continue_into(uint32_t next) {
  const DelaySim sim0 = sim, synced0 = synced;
  const uint32_t owed0 = owed, block0 = block_pc;
  const bool stored0 = stored_in_block, charged0 = charged_in_block;
  const std::map<uint32_t, std::string> lines0 = std::move(line_steps);
  line_steps.clear();
  continuing = true;
  pair_head = block_pc;
  block_pc = next;
  // The entry the next block's own fast form would count. Its chain bit is left as it is: only the block end
  // that declines the continuation jumps there.
  out += "    ++nf;\n";
  bool ok = true;
  for (uint32_t pc = next, n = block_length(next); ok && n > 0; --n, pc += 4) {
    fetch(pc, pc == next);
    const MipsInsn d = mips_decode(word_at(pc));
    site_hooks(pc);
    if (mips_has_delay_slot(d.op)) {
      ok = transfer(pc, d);
      break;
    }
    ok = simple(pc, d);
  }
  continuing = false;
  pair_head = 0;
  sim = sim0;
  synced = synced0;
  owed = owed0;
  block_pc = block0;
  stored_in_block = stored0;
  charged_in_block = charged0;
  line_steps = lines0;
  return ok;
}

bool FunctionEmitter::pair_plain(uint32_t next, bool poll) const {
  if ((bios() && !poll) || ec.overlay_c) return false;
  for (uint32_t pc = next, n = block_length(next); n > 0; --n, pc += 4) {
    if (mod_site(pc) || clamp_site(pc)) return false;
    const MipsInsn d = mips_decode(word_at(pc));
    if (mips_has_delay_slot(d.op)) {
      // A branch to its own fall-through would start a continuation of its own before this one's end.
      if (!mips_is_branch(d.op) || mips_is_link(d.op) || n < 2) return false;
      uint32_t run = mips_branch_target(d, pc);
      image_canonical(*ec.image, run, run);
      if (run == pc + 8) return false;
      continue;
    }
    if (!plain_work(d)) return false;
  }
  return true;
}

FunctionEmitter::DeviceLoadSite* FunctionEmitter::owing_site(uint32_t pc, uint32_t target, uint32_t charge) {
  // The detector's check refuses the address 0, which no such head has (it would never repeat there).
  if (ec.overlay_c || holding || continuing || pair_owed || defers || target != block_pc || target == 0) return nullptr;
  DeviceLoadSite* site = nullptr;
  for (DeviceLoadSite& d : device_loads) {
    if (d.block != block_pc) continue;
    if (site != nullptr || !d.ok || d.owing.empty()) return nullptr;
    site = &d;
  }
  if (site == nullptr) return nullptr;
  // Between two reads nothing but the pass's own registers moves: no store, no other load, no trap, no hook.
  for (uint32_t a = block_pc; a <= pc + 4; a += 4) {
    if (mod_site(a) || clamp_site(a)) return nullptr;
    if (a == site->pc || a == pc) continue;
    const MipsInsn d = mips_decode(word_at(a));
    if (!pure(d) || d.op == MipsOp::ADD || d.op == MipsOp::SUB || d.op == MipsOp::ADDI) return nullptr;
  }
  const size_t at = site->owing.find(kOwedCycles);
  if (at == std::string::npos) return nullptr;
  site->owing.replace(at, std::strlen(kOwedCycles), emit_format("%uu", charge));
  site->owes = true;
  owing_used = true;
  return site;
}
