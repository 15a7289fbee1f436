// Emission of one generated function. Each instruction becomes a braced statement block so that transfers
// (gotos to labels at function scope) never jump over a live initialisation.
#include "emit_function.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "delay_sim.h"
#include "emit_util.h"
#include "mips_decode.h"

namespace {

std::string reg(unsigned r) { return r == 0 ? std::string("0u") : emit_format("ctx->gpr[%u]", r); }

std::string set_reg(unsigned r, const char* value) {
  return r == 0 ? std::string() : emit_format("ctx->gpr[%u] = %s; ", r, value);
}

bool is_kseg1(uint32_t run) { return (run >> 29) == 5; }

struct Emitter {
  const EmitContext& ec;
  const GuestFunction& fn;
  uint32_t next_entry;
  std::string& result;  // where the finished function goes
  std::string out;      // the function's (or the current piece's) body being written
  std::string message;
  // A long function is compiled as several host functions (pieces), each a run of whole blocks of about
  // kPieceInstructions instructions, so that no host function is large (the compiler's cost grows faster than
  // a function's size). A transfer to a block of another piece returns that block's address to the
  // function's own loop, which calls the piece holding it; 1 means leave.
  static constexpr uint32_t kPieceInstructions = 128;
  std::vector<uint32_t> piece_starts = {};
  size_t piece = 0;                          // the piece being written
  std::set<uint32_t> entered = {};           // blocks entered from outside their piece (switch cases)
  // Loop bodies (from a back edge's target to the back edge): their stores and block ends keep the common
  // case inline, where the time goes; elsewhere those are calls, which cost the compiler less.
  std::vector<std::pair<uint32_t, uint32_t>> loops = {};
  uint32_t fold_left = 0;  // instructions after a folded run's first whose steps are already taken
  bool in_slot = false;    // compiling a delay slot: no run starts there
  // Runs over several cache lines: at each later line start of the run, what runs there unless every line
  // hit at the run's start (the fetch and the steps of the run's part in that line).
  std::map<uint32_t, std::string> line_steps = {};
  // Register-only instructions whose precision-geometry hooks their run replays.
  std::set<uint32_t> hooks_replayed = {};
  // The load-delay state of the current block's fast form, as far as it is known here; the state the context
  // holds (the fast form stores its countdowns and charges its cycles only where something reads them); and the
  // cycles not charged yet.
  DelaySim sim = {};
  DelaySim synced = {};
  uint32_t owed = 0;

  bool bios() const { return ec.unit == UnitKind::Bios; }

  uint32_t word_at(uint32_t pc) const {
    uint32_t w = 0;
    image_word_at(*ec.image, pc, w);
    return w;
  }

  // Where control goes next: a label of this function, or out through the epilogue.
  std::string go(uint32_t target) {
    if (fn.blocks.count(target) != 0) {
      if (piece_of(target) == piece) return emit_format("goto L_%08X;", target);
      entered.insert(target);
      return emit_format("return 0x%08Xu;", target);
    }
    return emit_format("ctx->pc = 0x%08Xu; goto L_exit;", target);
  }

  bool in_loop(uint32_t pc) const {
    for (const auto& [from, to] : loops) {
      if (pc >= from && pc <= to) return true;
    }
    return false;
  }

  void find_loops() {
    for (uint32_t pc : fn.code) {
      const MipsInsn d = mips_decode(word_at(pc));
      if (!mips_is_branch(d.op) || mips_is_link(d.op)) continue;
      uint32_t run = mips_branch_target(d, pc);
      image_canonical(*ec.image, mips_branch_target(d, pc), run);
      if (run <= pc && run >= fn.entry && fn.blocks.count(run) != 0) loops.emplace_back(run, pc + 4);
    }
  }

  size_t piece_of(uint32_t pc) const {
    return static_cast<size_t>(std::upper_bound(piece_starts.begin(), piece_starts.end(), pc) - piece_starts.begin()) - 1;
  }

  // Splits the function at block starts once a piece holds kPieceInstructions instructions.
  void plan_pieces() {
    piece_starts = {fn.entry};
    uint32_t count = 0;
    for (uint32_t pc = fn.entry; pc < fn.end; pc += 4) {
      if (fn.code.count(pc) == 0) continue;
      if (pc != fn.entry && fn.blocks.count(pc) != 0 && count >= kPieceInstructions) {
        piece_starts.push_back(pc);
        count = 0;
      }
      ++count;
    }
  }

  // Drops the label of a block that nothing jumps to (a piece's first block, the entry).
  static void drop_unused_label(std::string& body, uint32_t pc, bool in_switch) {
    const std::string label = emit_format("L_%08X:\n", pc);
    if (in_switch || body.find(emit_format("goto L_%08X;", pc)) != std::string::npos) return;
    const size_t at = body.find(label);
    if (at != std::string::npos) body.erase(at, label.size());
  }

  std::string leave_to(uint32_t target) const {
    return emit_format("gen::check_irq(ctx, 0x%08Xu); ctx->pc = 0x%08Xu; goto L_exit;", target, target);
  }

  void fetch(uint32_t pc, bool block_start) {
    if (block_start) return;
    const auto inside_run = line_steps.find(pc);
    if (inside_run != line_steps.end()) {
      out += "    if (!f) " + inside_run->second + "\n";
      line_steps.erase(inside_run);
      return;
    }
    // In a block's fast form every line of the block hit on entry, so its fetches change nothing.
    if (is_kseg1(pc)) {
      out += emit_format("    gen::icache_fetch(ctx, 0x%08Xu);\n", pc);
    } else if ((pc & 15) == 0) {
      out += emit_format("    if (!f) gen::icache_fetch(ctx, 0x%08Xu);\n", pc);
    }
  }

  void block_start(uint32_t pc) {
    out += emit_format("L_%08X:\n", pc);
    for (const PatchWindow& w : ec.patch_ranges) {
      if (pc < w.start || pc >= w.end) continue;
      std::string cmp;
      for (uint32_t a = w.start; a < w.end; a += 4) {
        cmp += (cmp.empty() ? "" : " ||\n        ") + emit_format("ctx->read32(0x%08Xu) != 0x%08Xu", a, word_at(a));
      }
      out += "    if (" + cmp + ") {\n      timing_flush_pending(); " +
             emit_format("irq_check(ctx, 0x%08Xu); ctx->pc = 0x%08Xu; goto L_exit;\n    }\n", pc, pc);
    }
    if (ec.unit == UnitKind::Game) {
      // The lockstep block hook, a precise slice and the block's fetch, with the common case one test.
      out += emit_format("    if (gen::block_gate(md, 0x%08Xu)) { if (gen::block_begin(ctx, 0x%08Xu, %uu, %uu)) goto L_exit; "
                         "md = gen::modes(ctx); }\n", pc, pc, block_length(pc), block_has_sr_move(pc) ? 1u : 0u);
    } else {
      out += emit_format("    gen::icache_fetch(ctx, 0x%08Xu);\n", pc);
    }
    fast_entry(pc);
  }

  // Whether the block takes its fast form: the modes allow it, the load-delay state is the one expected here
  // (right after the load before it, if there is one; otherwise nothing pending) and every line of the block
  // hits the instruction cache. Uncached code fetches every instruction and has none.
  void fast_entry(uint32_t pc) {
    line_steps.clear();
    owed = 0;
    if (is_kseg1(pc)) {
      sim = synced = {};
      out += "    f = false;\n";
      return;
    }
    const uint32_t n = block_length(pc);
    std::string lines;
    for (uint32_t a = pc & ~15u; a < pc + 4 * n; a += 16) lines += emit_format("%s0x%08Xu", lines.empty() ? "" : ", ", a);
    // A RAM load costs at most 8 cycles, any other step 1.
    const uint32_t room = 8 * n;
    std::string state;
    if (follows_load(pc)) {
      const unsigned dest = mips_decode(word_at(pc - 4)).rt;
      sim = delay_sim_after_load(dest);
      state = emit_format("gen::load_entry(ctx, %uu, %uu)", dest, room);
    } else {
      sim = delay_sim_quiet();
      state = emit_format("gen::quiet_entry(ctx, %uu)", room);
    }
    synced = sim;
    // The blocks verified on the way here stay verified while every block since kept its fast form and no host
    // code ran (which may have changed the cache).
    if (!chain_bit.empty()) out += "    if (!f || gen::fresh(md)) vf = 0;\n    md = gen::settled(md);\n";
    out += "    f = gen::fast_on(md) && " + state + " && gen::lines_hit<" + lines + ">();\n";
    const auto bit = chain_bit.find(pc);
    if (bit != chain_bit.end()) out += emit_format("    if (f) vf |= 0x%08Xu;\nL_%08X_f: __attribute__((unused));\n", 1u << bit->second, pc);
  }

  // A loop's blocks, each with a bit in `vf` while it is verified: a block whose fast form ran (its cache lines
  // hit, the modes allowed it) since host code last ran. A transfer to such a block whose end state is the one
  // the block expects on entry goes straight to its fast form, without the entry checks.
  std::map<uint32_t, unsigned> chain_bit = {};

  void plan_chains() {
    for (const auto& [from, to] : loops) {
      for (auto it = fn.blocks.lower_bound(from); it != fn.blocks.end() && *it <= to && chain_bit.size() < 32; ++it) {
        if (!is_kseg1(*it) && chain_bit.count(*it) == 0) chain_bit.emplace(*it, static_cast<unsigned>(chain_bit.size()));
      }
    }
  }

  // The jump straight to a verified block's fast form, when the state here is the one it expects.
  std::string chain_to(uint32_t target) const {
    const auto bit = chain_bit.find(target);
    if (bit == chain_bit.end() || piece_of(target) != piece || !sim.known || sim.cd[0] != 0) return "";
    if (follows_load(target)) {
      const int dest = static_cast<int>(mips_decode(word_at(target - 4)).rt);
      if (sim.pending != dest || sim.tick != 0 || sim.pend_cd != 5) return "";
    } else if (sim.pending != 32 || (sim.tick != DelaySim::kUnknown && sim.cd[sim.tick] != 0)) {
      return "";
    }
    return emit_format("if (f && !gen::fresh(md) && (vf & 0x%08Xu) != 0) goto L_%08X_f; ", 1u << bit->second, target);
  }

  // The stores and the charge that bring the context to the fast form's state here.
  std::string sync_text() const {
    if (!sim.known) return "";
    std::string o = delay_sim_stores(synced, sim);
    if (owed != 0) o += emit_format("gen::charge(%uu); ", owed);
    return o;
  }
  // The same before something that reads the state or the clock (a call, the block's end); under the fast form
  // only, as the general form keeps the context up to date itself.
  std::string sync() {
    const std::string o = sync_text();
    synced = sim;
    owed = 0;
    return o.empty() ? std::string() : "if (f) { " + o + "} ";
  }
  // The same on a path that leaves the fast form (or the function) right after: one call, as such paths are
  // rare.
  std::string sync_on_exit() const {
    if (!sim.known) return "";
    std::string o = delay_sim_stores(synced, sim);
    if (o.empty() && owed == 0) return "";
    const std::string call = delay_sim_sync_call(synced, sim, owed);
    if (!call.empty()) return "if (f) " + call;
    if (owed != 0) o += emit_format("gen::charge(%uu); ", owed);
    return "if (f) { " + o + "} ";
  }

  // A load's or store's out-of-line call `name(ctx, args)` on a path that leaves the fast form: the variant
  // that brings the context up to date first when the fast form is on, where the state fits its arguments.
  std::string call_leaving(const char* name, const std::string& args) const {
    const std::string plain = emit_format("gen::%s(ctx, ", name) + args + ")";
    if (!sim.known || (delay_sim_stores(synced, sim).empty() && owed == 0)) return plain;
    const std::string sync = delay_sim_sync_args(synced, sim, owed);
    if (sync.empty()) return sync_on_exit() + plain;
    return emit_format("gen::%s_sync(ctx, ", name) + args + ", f, " + sync + ")";
  }

  // Ends the block's fast form here: what follows takes its steps out of line.
  std::string fast_off() {
    if (!sim.known) return "";
    const std::string o = sync();
    sim.known = false;
    return o + "f = false; ";
  }

  // Takes a run's steps in the fast form's state; false when they are not known here (with `ends` then what
  // ends the fast form before them).
  bool sim_steps(const std::vector<uint32_t>& masks, std::string& ends) {
    if (!sim.known) return false;
    DelaySim next = sim;
    uint32_t charge = 0;
    for (uint32_t m : masks) {
      if (!delay_sim_step(next, m, charge)) {
        ends = fast_off();
        return false;
      }
    }
    sim = next;
    owed += charge;
    return true;
  }

  // A step (or a run's steps) in the fast form when it is known here, else `general`.
  std::string fast_or(const std::string& general, const std::vector<uint32_t>& masks) {
    std::string ends;
    if (!sim_steps(masks, ends)) return "{ " + ends + general + " } ";
    return "if (!f) { " + general + " } ";
  }

  // One instruction's own step.
  std::string own_step(uint32_t mask) { return fast_or(emit_format("gen::step_rest(ctx, 0x%08Xu);", mask), {mask}); }

  uint32_t block_length(uint32_t pc) const {
    uint32_t n = 0;
    for (uint32_t a = pc; fn.code.count(a) != 0; a += 4) {
      ++n;
      if (a != pc && fn.blocks.count(a) != 0) return n - 1;
      const MipsInsn d = mips_decode(word_at(a));
      if (mips_has_delay_slot(d.op)) return n + 1;
    }
    return n;
  }

  bool block_has_sr_move(uint32_t pc) const {
    for (uint32_t a = pc, n = block_length(pc); n > 0; --n, a += 4) {
      const MipsInsn d = mips_decode(word_at(a));
      if (d.op == MipsOp::MTC0 && d.rd == 12) return true;
    }
    return false;
  }

  // Instructions whose only side effect on the machine is their destination register: a run of them inside
  // one cache line takes its load-delay steps together (the steps touch nothing these instructions read).
  bool pure(const MipsInsn& d) const {
    switch (d.op) {
      case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA: case MipsOp::SLLV: case MipsOp::SRLV:
      case MipsOp::SRAV: case MipsOp::ADDU: case MipsOp::SUBU: case MipsOp::AND: case MipsOp::OR:
      case MipsOp::XOR: case MipsOp::NOR: case MipsOp::SLT: case MipsOp::SLTU: case MipsOp::ADDIU:
      case MipsOp::SLTI: case MipsOp::SLTIU: case MipsOp::ANDI: case MipsOp::ORI: case MipsOp::XORI:
      case MipsOp::LUI:
        return true;
      case MipsOp::ADD: case MipsOp::SUB: case MipsOp::ADDI:
        return !bios();  // trapping arithmetic in the BIOS unit reports at its own step
      default:
        return false;
    }
  }

  bool mod_site(uint32_t pc) const {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return std::find(ec.mod_sites.begin(), ec.mod_sites.end(), p) != ec.mod_sites.end();
  }

  bool clamp_site(uint32_t pc) const {
    const std::pair<uint32_t, uint32_t> site{pc & 0x1FFFFFFFu, word_at(pc)};
    return std::find(ec.clamp_sites.begin(), ec.clamp_sites.end(), site) != ec.clamp_sites.end();
  }

  // The configuration's hooks before the instruction at pc, where it names that instruction: the mod hook,
  // then the draw-distance clamp while clamping is in effect (the order of the interpreter).
  void site_hooks(uint32_t pc) {
    const uint32_t w = word_at(pc);
    if (mod_site(pc) || clamp_site(pc)) out += "    " + sync() + "\n";
    if (mod_site(pc)) out += emit_format("    mod_hook_instruction_site(ctx, 0x%08Xu, 0x%08Xu);\n", pc, w);
    if (clamp_site(pc)) {
      out += emit_format("    if (draw_clamp_effective()) draw_clamp_apply(ctx->gpr, 0x%08Xu, 0x%08Xu);\n", pc, w);
    }
    // A hook is host code: the modes are read again and the rest of the block takes the general form.
    if (mod_site(pc) || clamp_site(pc)) out += "    md = gen::modes(ctx); " + fast_off() + "\n";
  }

  // A store's work (its write) comes after its own step, so a run may end with one.
  static bool plain_store(const MipsInsn& d) {
    return d.op == MipsOp::SB || d.op == MipsOp::SH || d.op == MipsOp::SW;
  }

  // An instruction at `a` that may join a run begun earlier in the same block (uncached code fetches every
  // instruction, so it has no runs).
  bool joinable(uint32_t a) const {
    // A hooked instruction takes its own step after its hooks, as in the interpreter.
    return a < fn.end && fn.code.count(a) != 0 && fn.blocks.count(a) == 0 && !is_kseg1(a) && !mod_site(a) &&
           !clamp_site(a);
  }

  // The general form's steps of a run's part within one cache line, after the fetch of that line unless it is
  // the run's first part.
  static std::string part_steps(const std::vector<uint32_t>& masks, uint32_t line) {
    if (masks.size() == 1) {
      return line == 0 ? emit_format("gen::step_rest(ctx, 0x%08Xu);", masks[0])
                       : emit_format("gen::line_step(ctx, 0x%08Xu, 0x%08Xu);", line, masks[0]);
    }
    std::string list;
    for (uint32_t m : masks) list += emit_format("%s0x%08Xu", list.empty() ? "" : ", ", m);
    const std::string call = line == 0 ? emit_format("gen::steps_of(ctx, s, %zuu);", masks.size())
                                       : emit_format("gen::line_steps_of(ctx, 0x%08Xu, s, %zuu);", line, masks.size());
    return "{ static constexpr uint32_t s[] = {" + list + "}; " + call + " }";
  }

  // Whether the instruction before pc, run just before it, is a load whose destination is then pending.
  bool follows_load(uint32_t pc) const {
    if (fn.code.count(pc - 4) == 0) return false;
    switch (mips_decode(word_at(pc - 4)).op) {
      case MipsOp::LB: case MipsOp::LBU: case MipsOp::LH: case MipsOp::LHU: case MipsOp::LW: case MipsOp::LWL:
      case MipsOp::LWR:
        return true;
      default:
        return false;
    }
  }

  // The step of the instruction at pc: its own, nothing (a run's first instruction took it), or the steps
  // of the whole run that starts here. A run is register-only instructions, then possibly a store, or a
  // transfer with its delay slot when that slot is register-only or a store; none of them touches the
  // load-delay state or the clock in its own work before its step would have been taken.
  std::string step_for(uint32_t pc, const MipsInsn& d, uint32_t mask) {
    if (fold_left > 0) {
      --fold_left;
      return "";
    }
    constexpr size_t kMaxRun = 16;
    std::vector<uint32_t> masks{mask}, addrs{pc};
    const auto join = [&](uint32_t a, const MipsInsn& n) {
      masks.push_back(mips_reg_mask(n));
      addrs.push_back(a);
    };
    const auto slot_joins = [&](uint32_t a) {
      if (masks.size() >= kMaxRun || !joinable(a)) return;
      const MipsInsn s = mips_decode(word_at(a));
      if (pure(s) || plain_store(s)) join(a, s);
    };
    if (!in_slot && mips_has_delay_slot(d.op)) {
      slot_joins(pc + 4);
    } else if (!in_slot && pure(d)) {
      for (uint32_t a = pc + 4; masks.size() < kMaxRun && joinable(a); a += 4) {
        const MipsInsn n = mips_decode(word_at(a));
        if (pure(n)) {
          join(a, n);
          continue;
        }
        if (plain_store(n)) {
          join(a, n);
        } else if (mips_has_delay_slot(n.op) && masks.size() + 1 < kMaxRun) {
          join(a, n);
          slot_joins(a + 4);
        }
        break;
      }
    }
    fold_left = static_cast<uint32_t>(masks.size()) - 1;
    // The part of the run in each cache line; a run within one line folds whole.
    std::vector<std::vector<uint32_t>> parts{{}};
    std::vector<uint32_t> line_starts;
    for (size_t i = 0; i < masks.size(); ++i) {
      if (i > 0 && (addrs[i] & 15) == 0) {
        parts.emplace_back();
        line_starts.push_back(addrs[i]);
      }
      parts.back().push_back(masks[i]);
    }
    // In the fast form every line of the block hit on entry and the run's steps fold whole. The general form
    // takes them line by line: each later line's fetch, then its part's steps, where that line starts.
    for (size_t i = 1; i < parts.size(); ++i) line_steps[line_starts[i - 1]] = part_steps(parts[i], line_starts[i - 1]);
    // A run of register-only instructions takes its general steps and its hooks in one call: one test and
    // one call for the run rather than a hook call after each instruction.
    std::string words;
    size_t k = 0;
    if (!in_slot && pure(d)) {
      for (; k < addrs.size() && pure(mips_decode(word_at(addrs[k]))); ++k) {
        if (addrs[k] == ec.miscompile_at) return fast_or(part_steps(parts[0], 0), masks);
        words += emit_format(", 0x%08Xu", word_at(addrs[k]));
      }
    }
    if (k == 0) return fast_or(part_steps(parts[0], 0), masks);
    for (size_t i = 0; i < k; ++i) hooks_replayed.insert(addrs[i]);
    std::string list = emit_format("%zuu", parts[0].size());
    for (uint32_t m : parts[0]) list += emit_format(", 0x%08Xu", m);
    list += emit_format(", %zuu", k) + words;
    std::string ends;
    const bool fast = sim_steps(masks, ends);
    return "{ static constexpr uint32_t s[] = {" + list + "}; " + ends +
           (fast ? "if (!f || gen::hooks_on(md)) gen::run_rest(ctx, !f, md, s); } "
                 : "gen::run_rest(ctx, true, md, s); } ");
  }

  // A load into `m` from the address in `var` (bits 8, 16 or 32): in the block's fast form the RAM case inline
  // with its step worked out here; otherwise, and for any other address, out of line, which ends the fast form
  // (the load's price then depends on where it reads) and, for a device, reads the modes again.
  std::string ram_load(int bits, unsigned dest, uint32_t mask, const char* var) {
    const std::string args = emit_format("%s, %u, 0x%08Xu", var, dest, mask);
    const std::string rest = bits == 8 ? "m = bus_read8_delayed(ctx, " + args + "); "
                                       : emit_format("m = gen::load%d_rest(ctx, ", bits) + args + "); ";
    const std::string modes = emit_format("md = gen::modes_after_load(ctx, %s, md); ", var);
    if (!sim.known) return "uint32_t m; " + rest + modes;
    DelaySim next = sim;
    uint32_t charge = 0;
    if (!delay_sim_ram_load(next, dest, mask, charge)) return "uint32_t m; " + fast_off() + rest + modes;
    const std::string leave = "m = " + call_leaving(bits == 8 ? "load8_rest" : bits == 16 ? "load16_rest" : "load32_rest", args) + "; ";
    sim = next;
    owed += charge;
    return emit_format("uint32_t m; if (f && gen::%s(%s)) { m = gen::ram%d(%s); } else { ", bits == 8 ? "ram_byte_address" : "ram_address",
                       var, bits, var) + leave + "f = false; " + modes + "} ";
  }

  // One non-transfer instruction. Returns false when it cannot be compiled.
  bool simple(uint32_t pc, const MipsInsn& d) {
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
    const auto alu = [&](const std::string& a, const std::string& b, const std::string& expr, unsigned dest) {
      if (hooks_replayed.count(pc) != 0) {
        // The run calls the hook: only the result, where it has a destination.
        if (dest == 0) {
          out += "    { " + step + "}\n";
        } else if (d.op == MipsOp::LUI) {
          out += "    { " + step + emit_format("ctx->gpr[%u] = ", dest) + expr + "; }\n";
        } else {
          out += "    { " + step + "const uint32_t a = " + a + ", b = " + b + emit_format("; ctx->gpr[%u] = ", dest) + expr + "; }\n";
        }
        return;
      }
      out += "    { " + step + "const uint32_t a = " + a + ", b = " + b + "; const uint32_t v = " +
             (off[0] != 0 ? "(" + expr + ")" + off : expr) + "; " + set_reg(dest, "v") +
             emit_format("if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%08Xu, v, a, b); }\n", w);
    };
    const std::string simm = emit_format("0x%08Xu", static_cast<uint32_t>(d.simm));
    const std::string uimm = emit_format("0x%04Xu", d.uimm);
    const std::string sa = emit_format("%uu", d.sa);
    switch (d.op) {
      case MipsOp::SLL: alu(rt, sa, "a << b", d.rd); return true;
      case MipsOp::SRL: alu(rt, sa, "a >> b", d.rd); return true;
      case MipsOp::SRA: alu(rt, sa, "static_cast<uint32_t>(static_cast<int32_t>(a) >> b)", d.rd); return true;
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
      case MipsOp::SLTIU: alu(rs, simm, "static_cast<uint32_t>(a < b)", d.rt); return true;
      case MipsOp::ANDI: alu(rs, uimm, "a & b", d.rt); return true;
      case MipsOp::ORI: alu(rs, uimm, "a | b", d.rt); return true;
      case MipsOp::XORI: alu(rs, uimm, "a ^ b", d.rt); return true;
      case MipsOp::LUI: alu("0u", "0u", emit_format("0x%08Xu", d.uimm << 16), d.rt); return true;
      case MipsOp::ADD: case MipsOp::SUB: case MipsOp::ADDI: {
        const bool imm = d.op == MipsOp::ADDI;
        const unsigned dest = imm ? d.rt : d.rd;
        const std::string b = imm ? simm : rt;
        const char* op = d.op == MipsOp::SUB ? "sub" : "add";
        if (!bios()) {
          alu(rs, b, d.op == MipsOp::SUB ? "a - b" : "a + b", dest);
          return true;
        }
        out += "    { " + step + "const uint32_t a = " + rs + ", b = " + b + "; int32_t r; if (__builtin_" + op +
               "_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &r)) { " +
               sync_on_exit() + emit_format("ctx->pc = 0x%08Xu; cpu_overflow(ctx); goto L_exit; } ", pc) +
               "const uint32_t v = static_cast<uint32_t>(r)" + off + "; " + set_reg(dest, "v") +
               emit_format("if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%08Xu, v, a, b); }\n", w);
        return true;
      }
      case MipsOp::MULT: case MipsOp::MULTU: {
        const bool s = d.op == MipsOp::MULT;
        out += "    { " + step + "const uint32_t a = " + rs + ", b = " + rt + "; const uint64_t p = " +
               (s ? "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b))"
                  : "static_cast<uint64_t>(a) * b") +
               "; ctx->hi = static_cast<uint32_t>(p >> 32); ctx->lo = static_cast<uint32_t>(p)" + off + "; " +
               (s ? "timing_hilo_busy(ctx, timing_mult_cycles(static_cast<int32_t>(a))); "
                  : "timing_hilo_busy(ctx, timing_multu_cycles(a)); ") +
               emit_format("md = gen::modes(ctx); f = f && gen::fast_on(md); if (gen::hooks_on(md)) ::pgxp_muldiv_hook(ctx, 0x%08Xu, ctx->hi, ctx->lo, a, b); }\n", w);
        return true;
      }
      case MipsOp::DIV:
        out += "    { " + step + "const uint32_t a = " + rs + ", b = " + rt +
               "; if (b == 0) { ctx->lo = static_cast<int32_t>(a) >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; } "
               "else if (a == 0x80000000u && b == 0xFFFFFFFFu) { ctx->lo = 0x80000000u; ctx->hi = 0; } "
               "else { ctx->lo = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b)); "
               "ctx->hi = static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b)); } " +
               std::string(*off ? "ctx->lo += 1u; " : "") +
               emit_format("timing_hilo_busy(ctx, 37); md = gen::modes(ctx); f = f && gen::fast_on(md); if (gen::hooks_on(md)) ::pgxp_muldiv_hook(ctx, 0x%08Xu, ctx->hi, ctx->lo, a, b); }\n", w);
        return true;
      case MipsOp::DIVU:
        out += "    { " + step + "const uint32_t a = " + rs + ", b = " + rt +
               "; if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; } else { ctx->lo = a / b; ctx->hi = a % b; } " +
               std::string(*off ? "ctx->lo += 1u; " : "") +
               emit_format("timing_hilo_busy(ctx, 37); md = gen::modes(ctx); f = f && gen::fast_on(md); if (gen::hooks_on(md)) ::pgxp_muldiv_hook(ctx, 0x%08Xu, ctx->hi, ctx->lo, a, b); }\n", w);
        return true;
      case MipsOp::MFHI: case MipsOp::MFLO: {
        const char* src = d.op == MipsOp::MFHI ? "ctx->hi" : "ctx->lo";
        // A stall is taken off the tick register's countdown: known only while that countdown is 0.
        const bool stall_known = sim.tick == DelaySim::kUnknown || sim.cd[sim.tick] == 0;
        const std::string ends = stall_known ? std::string() : fast_off();
        out += "    { " + step + "timing_hilo_wait(ctx); md = gen::modes(ctx); f = f && gen::fast_on(md); " + ends + "const uint32_t v = " + src + off +
               "; " + set_reg(d.rd, "v") + emit_format("if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%08Xu, v, %s, 0); }\n", w, src);
        return true;
      }
      case MipsOp::MTHI: case MipsOp::MTLO:
        out += "    { " + step + "const uint32_t v = " + rs + off + "; " +
               (d.op == MipsOp::MTHI ? "ctx->hi = v; " : "ctx->lo = v; ") +
               emit_format("if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%08Xu, v, v, 0); }\n", w);
        return true;
      case MipsOp::LB: case MipsOp::LBU: case MipsOp::LH: case MipsOp::LHU: case MipsOp::LW: {
        const bool half = d.op == MipsOp::LH || d.op == MipsOp::LHU;
        std::string check;
        if (bios() && (half || d.op == MipsOp::LW)) {
          check = emit_format("if ((addr & %uu) != 0) { ", half ? 1u : 3u) + sync_on_exit() +
                  emit_format("cpu_address_error(ctx, addr, 0x%08Xu); goto L_exit; } ", pc);
        }
        std::string load;
        switch (d.op) {
          case MipsOp::LB: load = ram_load(8, d.rt, mask, "addr") + "const uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(m))"; break;
          case MipsOp::LBU: load = ram_load(8, d.rt, mask, "addr") + "const uint32_t v = (m & 0xFFu)"; break;
          case MipsOp::LH: load = ram_load(16, d.rt, mask, "addr") + "const uint32_t v = static_cast<uint32_t>(static_cast<int16_t>(m))"; break;
          case MipsOp::LHU: load = ram_load(16, d.rt, mask, "addr") + "const uint32_t v = (m & 0xFFFFu)"; break;
          default: load = ram_load(32, d.rt, mask, "addr") + "const uint32_t v = m"; break;
        }
        out += "    { const uint32_t addr = " + rs + " + " + simm + "; " + check + load + off +
               "; " + set_reg(d.rt, "v") + emit_format("if (gen::hooks_on(md)) ::pgxp_load_hook(ctx, 0x%08Xu, addr, v); }\n", w);
        return true;
      }
      case MipsOp::LWL: case MipsOp::LWR: {
        const char* merge = d.op == MipsOp::LWL
                                ? "(old & (0x00FFFFFFu >> (sh * 8))) | (m << (24 - sh * 8))"
                                : "(old & (0xFFFFFF00u << ((3 - sh) * 8))) | (m >> (sh * 8))";
        out += "    { const uint32_t addr = " + rs + " + " + simm + "; const uint32_t old = " + rt +
               "; const uint32_t sh = addr & 3u; " +
               "const uint32_t wa = addr & ~3u; " + ram_load(32, d.rt, mask, "wa") +
               "const uint32_t v = (" + merge + ")" + off + "; " + set_reg(d.rt, "v") +
               emit_format("if (gen::hooks_on(md)) ::pgxp_load_hook(ctx, 0x%08Xu, addr, v); }\n", w);
        return true;
      }
      case MipsOp::SB: case MipsOp::SH: case MipsOp::SW: {
        const bool half = d.op == MipsOp::SH;
        std::string check;
        if (bios() && d.op != MipsOp::SB) {
          check = emit_format("if ((addr & %uu) != 0) { ", half ? 1u : 3u) + sync_on_exit() +
                  emit_format("cpu_address_error(ctx, addr, 0x%08Xu); goto L_exit; } ", pc);
        }
        const char* value = d.op == MipsOp::SB ? "& 0xFFu" : half ? "& 0xFFFFu" : "";
        const char* call = d.op == MipsOp::SB ? "sb_rest" : half ? "sh_rest" : "sw_rest";
        const unsigned width = d.op == MipsOp::SB ? 1 : half ? 2 : 4;
        // The plain RAM case inline; out of line the context is brought up to date first, the modes are read
        // again after, and the rest of the block takes the general form.
        out += "    { " + step + "const uint32_t addr = " + rs + " + " + simm + "; " + check + "const uint32_t v = (" + rt +
               off + ")" + value +
               emit_format("; if (gen::ram_store<%u>(md, addr, 0x%08Xu)) gen::ram_put<%u>(addr, v, 0x%08Xu); "
                           "else { md = %s; f = false; } "
                           "if (gen::hooks_on(md)) ::pgxp_store_hook(ctx, 0x%08Xu, addr, v); }\n",
                           width, pc, width, pc, call_leaving(call, emit_format("addr, v, 0x%08Xu", pc)).c_str(), w);
        return true;
      }
      case MipsOp::SWL: case MipsOp::SWR: {
        const char* merge = d.op == MipsOp::SWL
                                ? "(m & (0xFFFFFF00u << (sh * 8))) | (r >> (24 - sh * 8))"
                                : "(m & (0x00FFFFFFu >> ((3 - sh) * 8))) | (r << (sh * 8))";
        out += "    { " + step + "const uint32_t addr = " + rs + " + " + simm + "; const uint32_t r = " + rt + off +
               emit_format("; const uint32_t sh = addr & 3u; last_store_pc = 0x%08Xu; const uint32_t m = ctx->read32(addr & ~3u); ", pc) +
               "ctx->write32(addr & ~3u, " + merge +
               emit_format("); md = gen::modes(ctx); f = f && gen::keeps_fast(md, addr); if (gen::hooks_on(md)) ::pgxp_store_hook(ctx, 0x%08Xu, addr, r); }\n", w);
        return true;
      }
      case MipsOp::MFC0: {
        const std::string step0 = own_step(0);
        const std::string up = sync();
        out += "    { " + step0 + up + emit_format("const uint32_t v = ctx->cop0[%u]%s; ", d.rd, off) + set_reg(d.rt, "v") +
               emit_format("ctx->pending_load_countdown = 0; ctx->pending_load_reg = %u; if (gen::hooks_on(md)) ::pgxp_alu_hook(ctx, 0x%08Xu, v, 0, 0); }\n",
                 d.rt, w);
        if (sim.known) {
          delay_sim_set_pending(sim, d.rt, 0);
          delay_sim_set_pending(synced, d.rt, 0);
        }
        return true;
      }
      case MipsOp::MTC0:
        if (d.rd == 13) {
          out += "    { " + own_step(0) + "gen::mtc0_cause(ctx, " + rt + off + "); }\n";
        } else {
          // SR decides whether stores reach memory or the cache.
          const std::string step0 = own_step(0);
          const std::string up = d.rd == 12 ? sync() : std::string();
          out += "    { " + step0 + up + emit_format("ctx->cop0[%u] = ", d.rd) + rt + off +
                 (d.rd == 12 ? "; md = gen::modes(ctx); f = f && gen::fast_on(md); }\n" : "; }\n");
        }
        return true;
      case MipsOp::RFE:
        {
          const std::string step0 = own_step(0);
          out += "    { " + step0 + sync() + "gen::rfe(ctx); }\n";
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
               emit_format("if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%08Xu, v, 0); }\n", w);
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
               emit_format(" if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%08Xu, v, 0); }\n", w);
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
               emit_format(" if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%08Xu, v, addr); }\n", w);
        return true;
      }
      case MipsOp::SWC2: {
        const bool direct = d.rt == 0 || d.rt == 2 || d.rt == 4 || d.rt == 6 || (d.rt >= 12 && d.rt <= 14) ||
                            (d.rt >= 20 && d.rt <= 22) || (d.rt >= 24 && d.rt <= 27);
        const std::string src = direct ? emit_format("ctx->gte_data[%u]", d.rt) : emit_format("gte_read_data(ctx, %u)", d.rt);
        const std::string step0 = own_step(0);
        const std::string up = sync();
        out += "    { " + step0 + up + "timing_gte_wait(ctx); const uint32_t addr = " + rs + " + " + simm +
               emit_format("; last_store_pc = 0x%08Xu; const uint32_t v = ", pc) + src + off +
               emit_format("; ctx->write32(addr, v); gte_swc2_hook(addr, %u); md = gen::modes(ctx); f = f && gen::keeps_fast(md, addr); "
                           "if (gen::hooks_on(md)) ::pgxp_cop2_hook(ctx, 0x%08Xu, v, addr); }\n", d.rt, w);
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
          out += "    { " + step0 + up + emit_format("ctx->pc = 0x%08Xu; if (cpu_syscall(ctx) != 0) goto L_exit; md = gen::modes(ctx); ", pc) +
                 fast_off() + "}\n";
        }
        return true;
      case MipsOp::BREAK:
        {
          const std::string step0 = own_step(0);
          out += "    { " + step0 + sync() + emit_format("cpu_break(ctx, 0x%05Xu, 0x%08Xu); goto L_exit; }\n", (w >> 6) & 0xFFFFF, pc);
        }
        return true;
      default:
        message = emit_format("cannot compile the instruction at 0x%08X (word 0x%08X)", pc, w);
        return false;
    }
  }

  // A branch or jump at pc with its delay slot.
  bool transfer(uint32_t pc, const MipsInsn& d) {
    const MipsInsn slot = mips_decode(word_at(pc + 4));
    const uint32_t mask = mips_reg_mask(d);
    const uint32_t next = pc + 8;
    out += "    { " + step_for(pc, d, mask) + "\n";
    std::string cond;
    const std::string rs = reg(d.rs), rt = reg(d.rt);
    switch (d.op) {
      case MipsOp::BEQ: cond = rs + " == " + rt; break;
      case MipsOp::BNE: cond = rs + " != " + rt; break;
      case MipsOp::BLEZ: cond = "static_cast<int32_t>(" + rs + ") <= 0"; break;
      case MipsOp::BGTZ: cond = "static_cast<int32_t>(" + rs + ") > 0"; break;
      case MipsOp::BLTZ: case MipsOp::BLTZAL: cond = "static_cast<int32_t>(" + rs + ") < 0"; break;
      case MipsOp::BGEZ: case MipsOp::BGEZAL: cond = "static_cast<int32_t>(" + rs + ") >= 0"; break;
      default: break;
    }
    if (!cond.empty()) out += "      const bool tk = " + cond + ";\n";
    if (d.op == MipsOp::JR || d.op == MipsOp::JALR) out += "      const uint32_t tgt = " + rs + ";\n";
    if (d.op == MipsOp::JAL || d.op == MipsOp::BLTZAL || d.op == MipsOp::BGEZAL) {
      out += emit_format("      ctx->gpr[31] = 0x%08Xu;\n", next);
    } else if (d.op == MipsOp::JALR && d.rd != 0) {
      out += emit_format("      ctx->gpr[%u] = 0x%08Xu;\n", d.rd, next);
    }
    fetch(pc + 4, false);
    site_hooks(pc + 4);
    in_slot = true;
    const bool slot_ok = simple(pc + 4, slot);
    in_slot = false;
    if (!slot_ok) return false;
    // The block's end: the flush, then the interrupt check at the address that runs next.
    const std::string up = sync();
    if (!up.empty()) out += "      " + up + "\n";
    if (mips_is_branch(d.op)) {
      const uint32_t t = mips_branch_target(d, pc);
      uint32_t run = t;
      image_canonical(*ec.image, t, run);
      const bool link = mips_is_link(d.op);
      // A loop's back edge keeps the block end's common case inline.
      out += emit_format("      md = gen::%s(ctx, tk ? 0x%08Xu : 0x%08Xu, md);\n", in_loop(pc) ? "end_loop_block" : "end_block_on", run, next);
      const std::string taken = link ? emit_format("ctx->pc = 0x%08Xu; goto L_exit;", run) : chain_to(run) + go(run);
      const std::string chain_next = chain_to(next);
      out += "      if (tk) { " + taken + " }\n      " + (chain_next.empty() ? "" : chain_next + "\n      ") + go(next) + "\n    }\n";
    } else if (d.op == MipsOp::J || d.op == MipsOp::JAL) {
      const uint32_t t = mips_jump_target(d, pc);
      out += emit_format("      gen::end_block(ctx, 0x%08Xu); ctx->pc = 0x%08Xu; goto L_exit;\n    }\n", t, t);
    } else {
      const bool handler_exit =
          std::find(ec.handler_exits.begin(), ec.handler_exits.end(), pc) != ec.handler_exits.end();
      out += std::string("      gen::end_block(ctx, tgt); ctx->pc = tgt; ") + (handler_exit ? "irq_handler_exit(); " : "") +
             "goto L_exit;\n    }\n";
    }
    return true;
  }

  // The instructions of the function in address order, closing a piece at each piece start.
  bool body(std::vector<std::string>& pieces) {
    bool after_transfer = false;
    for (uint32_t pc = fn.entry; pc < fn.end; pc += 4) {
      if (fn.code.count(pc) == 0) {
        after_transfer = true;
        continue;
      }
      const bool starts = pc == fn.entry || fn.blocks.count(pc) != 0;
      if (starts && !after_transfer && pc != fn.entry) {
        // Straight-line flow into the next block: its entry reads the context.
        const std::string up = sync();
        if (!up.empty()) out += "    " + up + "\n";
      }
      if (piece + 1 < piece_starts.size() && pc == piece_starts[piece + 1]) {
        // Straight-line flow into the next piece continues there.
        if (!after_transfer) {
          out += emit_format("    return 0x%08Xu;\n", pc);
          entered.insert(pc);
        }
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
      if (mips_is_unsupported(d.op)) {
        message = emit_format("cannot compile the instruction at 0x%08X (word 0x%08X)", pc, d.word);
        return false;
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
      const std::string up = sync();
      if (!up.empty()) out += "    " + up + "\n";
      const uint32_t next = fn.end;
      if (bios()) {
        out += emit_format("    timing_flush_pending(); %s\n", leave_to(next).c_str());
      } else if (next_entry == next) {
        out += emit_format("    if (game_entry_intact(0x%08Xu)) { %s(ctx); goto L_exit; }\n    ctx->pc = 0x%08Xu; goto L_exit;\n",
                 next, emit_function_name(*ec.image, next).c_str(), next);
      } else {
        out += emit_format("    ctx->pc = 0x%08Xu; goto L_exit;\n", next);
      }
    }
    pieces.push_back(std::move(out));
    out.clear();
    return true;
  }

  bool run() {
    const std::string name = emit_function_name(*ec.image, fn.entry);
    const ImageSegment* seg = image_segment_of(*ec.image, fn.entry);
    const uint32_t key = image_key_of(*seg, fn.entry);
    plan_pieces();
    find_loops();
    plan_chains();
    for (uint32_t r : fn.resume_points) entered.insert(r);
    std::vector<std::string> pieces;
    if (!body(pieces)) return false;
    std::string& o = result;
    o += emit_format("// %s 0x%08X-0x%08X\n", fn.name.empty() ? "function" : fn.name.c_str(), fn.entry, fn.end);
    if (pieces.size() == 1) {
      o += "void " + name + "(CpuContext* ctx) {\n  gen::enter();\n  uint32_t md = gen::modes(ctx);\n  bool f = false;\n  uint32_t vf = 0;\n"
           "  (void)md;\n  (void)f;\n  (void)vf;\n";
      if (bios()) o += emit_format("  current_function = 0x%08Xu;\n", key);
      o += "  const uint32_t k = ctx->pc;\n  if (k != 0) {\n    ctx->pc = 0;\n    switch (k) {\n";
      for (uint32_t r : fn.resume_points) o += emit_format("      case 0x%08Xu: goto L_%08X;\n", emit_resume_key(ec, r), r);
      o += "      default: break;\n    }\n  }\n";
      if (!bios()) o += emit_format("  current_function = 0x%08Xu;\n", key);
      // The entry needs its label only when a branch comes back to it.
      drop_unused_label(pieces[0], fn.entry, false);
      o += pieces[0] + "L_exit:\n  gen::leave();\n}\n\n";
      return true;
    }
    // Pieces: each enters at its first block or, through its switch, at a block entered from outside.
    for (size_t i = 0; i < pieces.size(); ++i) {
      const uint32_t first = piece_starts[i];
      const uint32_t last = i + 1 < piece_starts.size() ? piece_starts[i + 1] : fn.end;
      o += emit_format("static uint32_t %s_p%zu(CpuContext* ctx, uint32_t at) {\n  uint32_t md = gen::modes(ctx);\n  bool f = false;\n"
                       "  uint32_t vf = 0;\n  (void)md;\n  (void)f;\n  (void)vf;\n",
                       name.c_str(), i);
      o += "  switch (at) {\n";
      for (auto it = entered.lower_bound(first); it != entered.end() && *it < last; ++it) {
        if (*it != first) o += emit_format("    case 0x%08Xu: goto L_%08X;\n", *it, *it);
      }
      o += "    default: break;\n  }\n";
      drop_unused_label(pieces[i], first, false);
      o += pieces[i] + "L_exit: __attribute__((unused));\n  return 1u;\n}\n\n";
    }
    o += "void " + name + "(CpuContext* ctx) {\n  gen::enter();\n";
    if (bios()) o += emit_format("  current_function = 0x%08Xu;\n", key);
    o += emit_format("  uint32_t at = 0x%08Xu;\n  bool resumed = false;\n", fn.entry);
    o += "  const uint32_t k = ctx->pc;\n  if (k != 0) {\n    ctx->pc = 0;\n    switch (k) {\n";
    for (uint32_t r : fn.resume_points) {
      o += emit_format("      case 0x%08Xu: at = 0x%08Xu; resumed = true; break;\n", emit_resume_key(ec, r), r);
    }
    o += "      default: break;\n    }\n  }\n";
    if (!bios()) o += emit_format("  if (!resumed) current_function = 0x%08Xu;\n", key);
    o += "  (void)resumed;\n  do {\n";
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      o += emit_format("    %sif (at < 0x%08Xu) at = %s_p%zu(ctx, at);\n", i == 0 ? "" : "else ", piece_starts[i + 1],
                       name.c_str(), i);
    }
    o += emit_format("    else at = %s_p%zu(ctx, at);\n  } while (at != 1u);\n  gen::leave();\n}\n\n", name.c_str(),
                     pieces.size() - 1);
    return true;
  }
};

}  // namespace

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
  Emitter e{ec, fn, next_entry, out, {}, {}};
  if (!e.run()) {
    message = e.message;
    return false;
  }
  return true;
}
