// Emission of one generated function: its prologue with the resume switch, its pieces, every block's start,
// each instruction through its family's writer, and the epilogue. Each instruction becomes a braced statement
// block so that transfers (gotos to labels at function scope) never jump over a live initialisation.
#include "emit_function.h"

#include "core/instruction_outcome.h"
#include "function_emitter.h"

std::string FunctionEmitter::go(uint32_t target) {
  // Wherever this goes, the context is read first: a block's entry, the function's way out.
  const std::string back = holding ? spill() : std::string();
  if (fn.blocks.count(target) != 0) {
    if (piece_of(target) == piece) return back + emit_format("goto L_%08X;", target);
    entered.insert(target);
    return back + emit_format("return gen::counted(nf, 0x%Xu);", target);
  }
  return back + emit_format("ctx->pc = 0x%Xu; goto L_exit;", target);
}

void FunctionEmitter::drop_unused_label(std::string& body, uint32_t pc, bool in_switch) {
  const std::string label = emit_format("L_%08X:\n", pc);
  if (in_switch || body.find(emit_format("goto L_%08X;", pc)) != std::string::npos) return;
  const size_t at = body.find(label);
  if (at != std::string::npos) body.erase(at, label.size());
}

std::string FunctionEmitter::leave_to(uint32_t target) const {
  return emit_format("gen::check_irq(ctx, 0x%Xu); ctx->pc = 0x%Xu; goto L_exit;", target, target);
}

void FunctionEmitter::fetch(uint32_t pc, bool block_start) {
  if (block_start) return;
  const auto inside_run = line_steps.find(pc);
  if (inside_run != line_steps.end()) {
    out += "    if (!f) " + inside_run->second + "\n";
    line_steps.erase(inside_run);
    return;
  }
  // In a block's fast form every line of the block hit on entry, so its fetches change nothing.
  if (is_kseg1(pc)) {
    out += emit_format("    gen::icache_fetch(ctx, 0x%Xu);\n", pc);
  } else if ((pc & 15) == 0) {
    out += "    if (!f) " + held(emit_format("gen::icache_fetch(ctx, 0x%Xu);", pc)) + "\n";
  }
}

void FunctionEmitter::block_start(uint32_t pc) {
  out += emit_format("L_%08X:\n", pc);
  for (const PatchWindow& w : ec.patch_ranges) {
    if (pc < w.start || pc >= w.end) continue;
    std::string cmp;
    for (uint32_t a = w.start; a < w.end; a += 4) {
      cmp += (cmp.empty() ? "" : " ||\n        ") + emit_format("ctx->read32(0x%Xu) != 0x%Xu", a, word_at(a));
    }
    out += "    if (" + cmp + ") {\n      timing_flush_pending(); " +
           emit_format("irq_check(ctx, 0x%Xu); ctx->pc = 0x%Xu; goto L_exit;\n    }\n", pc, pc);
  }
  // Overlay code fetches each block's first word; everywhere else the fetch and a game block's other start
  // duties come with the entry test (fast_entry).
  if (ec.overlay_c) out += emit_format("    gen::icache_fetch(ctx, 0x%Xu);\n", pc);
  fast_entry(pc);
}

void FunctionEmitter::site_hooks(uint32_t pc) {
  const uint32_t w = word_at(pc);
  if (mod_site(pc) || clamp_site(pc)) out += "    " + sync() + "\n";
  if (mod_site(pc)) out += emit_format("    mod_hook_instruction_site(ctx, 0x%Xu, 0x%Xu);\n", pc, w);
  if (clamp_site(pc)) {
    out += emit_format("    if (draw_clamp_effective()) draw_clamp_apply(ctx->gpr, 0x%Xu, 0x%Xu);\n", pc, w);
  }
  // A hook is host code: the modes are read again and the rest of the block takes the general form.
  if (mod_site(pc) || clamp_site(pc)) out += "    md = gen::modes(ctx); " + fast_off() + "\n";
}

bool FunctionEmitter::body(std::vector<std::string>& pieces) {
  bool after_transfer = false;
  for (uint32_t pc = fn.entry; pc < fn.end; pc += 4) {
    if (fn.code.count(pc) == 0) {
      after_transfer = true;
      continue;
    }
    const bool starts = pc == fn.entry || fn.blocks.count(pc) != 0;
    if (starts && !after_transfer && pc != fn.entry) {
      // Straight-line flow into the next block: its entry reads the context.
      const std::string up = sync() + (holding ? spill() : std::string());
      if (!up.empty()) out += "    " + up + "\n";
    }
    if (piece + 1 < piece_starts.size() && pc == piece_starts[piece + 1]) {
      // Straight-line flow into the next piece continues there.
      if (!after_transfer) {
        out += emit_format("    return gen::counted(nf, 0x%Xu);\n", pc);
        entered.insert(pc);
      }
      settle_device_loads();
      pieces.push_back(std::move(out));
      out.clear();
      ++piece;
    }
    if (starts) {
      block_start(pc);
    } else if (after_transfer) {
      // Only a block start can follow a transfer; anything else is the delay slot already compiled.
      continue;
    }
    fetch(pc, starts);
    after_transfer = false;
    const MipsInsn d = mips_decode(word_at(pc));
    if (!word_translatable(d.word)) {
      message = emit_format("cannot compile the instruction at 0x%08X (word 0x%08X)", pc, d.word);
      return false;
    }
    // A block's repeat label stands before its first instruction's hooks and transfer (simple places it after the
    // step of a first instruction of its own).
    if (!repeat_label.empty() && (mod_site(pc) || clamp_site(pc) || mips_has_delay_slot(d.op))) {
      out += repeat_label + "\n";
      repeat_label.clear();
    }
    site_hooks(pc);
    if (mips_has_delay_slot(d.op)) {
      if (!transfer(pc, d)) return false;
      after_transfer = true;
      continue;
    }
    if (!simple(pc, d)) return false;
  }
  if (!after_transfer) {
    // Straight-line code runs on into the next function.
    const std::string up = sync() + (holding ? spill() : std::string());
    if (!up.empty()) out += "    " + up + "\n";
    const uint32_t next = fn.end;
    if (bios()) {
      out += emit_format("    timing_flush_pending(); %s\n", leave_to(next).c_str());
    } else if (next_entry == next && !ec.overlay_c) {
      out += emit_format("    if (game_entry_intact(0x%Xu)) { %s(ctx); goto L_exit; }\n    ctx->pc = 0x%Xu; goto L_exit;\n",
               next, emit_function_name(*ec.image, next).c_str(), next);
    } else {
      out += emit_format("    ctx->pc = 0x%Xu; goto L_exit;\n", next);
    }
  }
  settle_device_loads();
  pieces.push_back(std::move(out));
  out.clear();
  return true;
}

bool FunctionEmitter::run() {
  const std::string name = emit_function_name(*ec.image, fn.entry);
  const ImageSegment* seg = image_segment_of(*ec.image, fn.entry);
  const uint32_t key = image_key_of(*seg, fn.entry);
  consts_name = emit_format("S_%08X", key);
  plan_pieces();
  find_loops();
  plan_chains();
  plan_held();
  plan_spans();
  for (uint32_t r : fn.resume_points) entered.insert(r);
  std::vector<std::string> pieces;
  if (!body(pieces)) return false;
  std::string& o = result;
  o += emit_format("// %s 0x%08X-0x%08X\n", fn.name.empty() ? "function" : fn.name.c_str(), fn.entry, fn.end);
  o += consts_text();
  // The locals of every host function of generated code: the modes, the fast form, the chain bits, the fast
  // entries, the repeat mark and, outside overlay C, the short names of the register and countdown arrays.
  const std::string locals = std::string("  uint32_t md = gen::modes(ctx), vf = 0;\n  bool f = false, rp = false;\n") +
                             "  uint64_t nf = 0;\n  (void)md, (void)f, (void)vf, (void)rp;\n" +
                             (has_known_stores() ? "  [[maybe_unused]] bool ks = false;\n" : "") +
                             (owing_used ? "  [[maybe_unused]] gen::Owing ow;\n" : "") +
                             (ec.overlay_c ? "" : "  [[maybe_unused]] uint32_t* const r = ctx->gpr;\n"
                                                  "  [[maybe_unused]] uint8_t* const cd = ctx->load_countdown;\n") +
                             (consts.empty() || ec.overlay_c ? "" : "  [[maybe_unused]] const uint32_t* const S = " + consts_name + ";\n");
  if (pieces.size() == 1) {
    o += "void " + name + "(CpuContext* ctx) {\n  gen::enter();\n" + locals;
    if (!held_regs.empty()) {
      std::string names;
      for (unsigned g : held_regs) names += emit_format("%sg%u = 0", names.empty() ? "" : ", ", g);
      o += "  uint32_t " + names + ";\n";
    }
    if (defers) o += "  uint32_t pb = 0, pk = 0;\n";
    if (bios()) o += emit_format("  current_function = 0x%Xu;\n", key);
    // A function with no resume point only clears the resume address it may have been called with.
    if (fn.resume_points.empty()) {
      o += "  ctx->pc = 0;\n";
    } else {
      o += "  const uint32_t k = ctx->pc;\n  if (k != 0) {\n    ctx->pc = 0;\n    switch (k) {\n";
      for (uint32_t r : fn.resume_points) o += emit_format("      case 0x%Xu: goto L_%08X;\n", emit_resume_key(ec, r), r);
      o += "      default: break;\n    }\n  }\n";
    }
    if (!bios()) o += emit_format("  current_function = 0x%Xu;\n", key);
    // The entry needs its label only when a branch comes back to it.
    drop_unused_label(pieces[0], fn.entry, false);
    o += pieces[0] + "L_exit:\n  gen::count_fast(nf);\n  gen::leave();\n}\n\n";
    return true;
  }
  // Pieces: each enters at its first block or, through its switch, at a block entered from outside.
  for (size_t i = 0; i < pieces.size(); ++i) {
    const uint32_t first = piece_starts[i];
    const uint32_t last = i + 1 < piece_starts.size() ? piece_starts[i + 1] : fn.end;
    o += emit_format("static uint32_t %s_p%zu(CpuContext* ctx, uint32_t at) {\n", name.c_str(), i) + locals;
    o += "  switch (at) {\n";
    for (auto it = entered.lower_bound(first); it != entered.end() && *it < last; ++it) {
      if (*it != first) o += emit_format("    case 0x%Xu: goto L_%08X;\n", *it, *it);
    }
    o += "    default: break;\n  }\n";
    drop_unused_label(pieces[i], first, false);
    o += pieces[i] + "L_exit: __attribute__((unused));\n  return gen::counted(nf, 1u);\n}\n\n";
  }
  o += "void " + name + "(CpuContext* ctx) {\n  gen::enter();\n";
  if (bios()) o += emit_format("  current_function = 0x%Xu;\n", key);
  // Only a game function asks whether it was resumed (the BIOS's names its function at every entry), and a game
  // unit's resume points are their own keys.
  o += emit_format("  uint32_t at = 0x%Xu;\n", fn.entry) + (bios() ? "" : "  bool resumed = false;\n");
  o += "  const uint32_t k = ctx->pc;\n  if (k != 0) {\n    ctx->pc = 0;\n    switch (k) {\n";
  std::string same;  // the cases whose key is the resume point, sharing one statement after the others
  for (uint32_t r : fn.resume_points) {
    const uint32_t key_r = emit_resume_key(ec, r);
    if (bios() || key_r != r) {
      o += emit_format("      case 0x%Xu: at = 0x%Xu;%s break;\n", key_r, r, bios() ? "" : " resumed = true;");
    } else {
      same += emit_format("      case 0x%Xu:\n", r);
    }
  }
  if (!same.empty()) o += same + "        at = k; resumed = true; break;\n";
  o += "      default: break;\n    }\n  }\n";
  if (!bios()) o += emit_format("  if (!resumed) current_function = 0x%Xu;\n", key);
  o += "  do {\n";
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    o += emit_format("    %sif (at < 0x%Xu) at = %s_p%zu(ctx, at);\n", i == 0 ? "" : "else ", piece_starts[i + 1],
                     name.c_str(), i);
  }
  o += emit_format("    else at = %s_p%zu(ctx, at);\n  } while (at != 1u);\n  gen::leave();\n}\n\n", name.c_str(),
                   pieces.size() - 1);
  return true;
}

bool FunctionEmitter::simple(uint32_t pc, const MipsInsn& d) {
  const uint32_t w = d.word;
  const uint32_t mask = mips_reg_mask(d);
  const std::string rs = reg(d.rs), rt = reg(d.rt);
  // The step of the instructions that take theirs through step_for (loads take theirs with the load, the
  // coprocessor and system instructions their own).
  bool by_run = pure(d) || (!bios() && (d.op == MipsOp::ADD || d.op == MipsOp::SUB || d.op == MipsOp::ADDI));
  switch (d.op) {
    case MipsOp::ADD: case MipsOp::SUB: case MipsOp::ADDI: case MipsOp::MULT: case MipsOp::MULTU: case MipsOp::DIV:
    case MipsOp::DIVU: case MipsOp::MFHI: case MipsOp::MFLO: case MipsOp::MTHI: case MipsOp::MTLO: case MipsOp::SB:
    case MipsOp::SH: case MipsOp::SW: case MipsOp::SWL: case MipsOp::SWR:
      by_run = true;
      break;
    default:
      break;
  }
  std::string step = by_run ? step_for(pc, d, mask) : std::string();
  // A block's jump back to its own fast form (where f holds) skips the general-form step of its first
  // instruction, which does nothing there: its label goes right after that step, where the step is the fast
  // form's (the general one is taken only when f does not hold), before the instruction otherwise.
  const bool after_step = by_run && sim.known && !ec.overlay_c && (step.empty() || step.rfind("if (!f) { ", 0) == 0);
  if (!repeat_label.empty() && after_step) step += repeat_label;
  if (!repeat_label.empty() && !after_step) out += "   " + repeat_label + "\n";
  repeat_label.clear();
  // Work that reads the clock or calls out comes after the context is brought up to date.
  switch (d.op) {
    case MipsOp::MULT: case MipsOp::MULTU: case MipsOp::DIV: case MipsOp::DIVU: case MipsOp::MFHI: case MipsOp::MFLO:
    case MipsOp::SWL: case MipsOp::SWR:
      step += sync();
      break;
    default:
      break;
  }
  const char* off = ec.miscompile_at == pc ? " + 1u" : "";
  const std::string simm = emit_format("0x%Xu", static_cast<uint32_t>(d.simm));
  const std::string uimm = emit_format("0x%Xu", d.uimm);
  const std::string sa = emit_format("%uu", d.sa);
  const InsnText t{pc, w, mask, d, rs, rt, simm, uimm, sa, off, step};
  if (alu_insn(t) || memory_insn(t) || system_insn(t)) return true;
  if (message.empty()) message = emit_format("cannot compile the instruction at 0x%08X (word 0x%08X)", pc, w);
  return false;
}

const char* emit_source_options() { return "#pragma GCC optimize(\"no-tree-slp-vectorize\")\n"; }

std::string emit_function_name(const GuestImage& image, uint32_t entry) {
  const ImageSegment* seg = image_segment_of(image, entry);
  return emit_format("guest_fn_%08X", seg ? image_key_of(*seg, entry) : entry);
}

uint32_t emit_resume_key(const EmitContext& ec, uint32_t run) {
  if (ec.unit == UnitKind::Game) return run;
  const ImageSegment* seg = image_segment_of(*ec.image, run);
  return seg ? (image_home_of(*seg, run) & 0x1FFFFFFFu) | 0xA0000000u : run;
}

bool emit_function(const EmitContext& ec, const GuestFunction& fn, uint32_t next_entry, std::string& out,
                   std::string& message) {
  FunctionEmitter e{ec, fn, next_entry, out, {}, {}};
  if (!e.run()) {
    message = e.message;
    return false;
  }
  return true;
}
