// The plan of a generated function: its pieces, loop bodies and verified chains, and what each block and
// instruction is (length, runs, hook sites, loads before it).
#include <algorithm>

#include "function_emitter.h"

uint32_t FunctionEmitter::word_at(uint32_t pc) const {
  uint32_t w = 0;
  image_word_at(*ec.image, pc, w);
  return w;
}

bool FunctionEmitter::in_loop(uint32_t pc) const {
  for (const auto& [from, to] : loops) {
    if (pc >= from && pc <= to) return true;
  }
  return false;
}

bool FunctionEmitter::in_polling_loop(uint32_t a, uint32_t b) const {
  for (const auto& [from, to] : loops) {
    if (a < from || a > to || b < from || b > to || to - from >= 4 * kPollingLoopInstructions) continue;
    uint32_t blocks = 0;
    for (auto it = fn.blocks.lower_bound(from); it != fn.blocks.end() && *it <= to; ++it) ++blocks;
    if (blocks > kPollingLoopBlocks) continue;
    for (uint32_t pc = from; pc <= to; pc += 4) {
      const MipsInsn d = mips_decode(word_at(pc));
      if (fn.code.count(pc) != 0 && mips_is_load(d.op) && device_load_here(pc, d.rs)) return true;
    }
  }
  return false;
}

void FunctionEmitter::find_loops() {
  for (uint32_t pc : fn.code) {
    const MipsInsn d = mips_decode(word_at(pc));
    if (!mips_is_branch(d.op) || mips_is_link(d.op)) continue;
    uint32_t run = mips_branch_target(d, pc);
    image_canonical(*ec.image, mips_branch_target(d, pc), run);
    if (run <= pc && run >= fn.entry && fn.blocks.count(run) != 0) loops.emplace_back(run, pc + 4);
  }
}

size_t FunctionEmitter::piece_of(uint32_t pc) const {
  return static_cast<size_t>(std::upper_bound(piece_starts.begin(), piece_starts.end(), pc) - piece_starts.begin()) - 1;
}

void FunctionEmitter::plan_pieces() {
  piece_starts = {fn.entry};
  uint32_t count = 0;
  for (uint32_t pc = fn.entry; pc < fn.end; pc += 4) {
    if (fn.code.count(pc) == 0) continue;
    if (pc != fn.entry && fn.blocks.count(pc) != 0 && count >= kPieceInstructions && !ec.overlay_c) {
      piece_starts.push_back(pc);
      count = 0;
    }
    ++count;
  }
}

void FunctionEmitter::plan_chains() {
  for (const auto& [from, to] : loops) {
    for (auto it = fn.blocks.lower_bound(from); it != fn.blocks.end() && *it <= to && chain_bit.size() < 32; ++it) {
      if (!is_kseg1(*it) && chain_bit.count(*it) == 0) chain_bit.emplace(*it, static_cast<unsigned>(chain_bit.size()));
    }
  }
}

// The registers of a held loop kept in host locals, from its instructions in the order a pass runs them (its
// blocks run on into each other). Every register the loop names while they fit the host's registers beside
// what the pass itself needs (the loads' and stores' addresses and RAM base take some); otherwise the ones a
// pass carries to the next (read before it writes them) and, while room is left, the most read of the rest:
// held beyond the room, the locals are spilled to the host stack by the compiler, where a register left in the
// context costs one store to it a pass and a reload after each store to RAM.
static uint32_t held_choice(const std::vector<MipsInsn>& pass) {
  constexpr int kRoom = 8, kAccessRoom = 5;
  uint32_t named = 0, carried = 0, written = 0, loaded = 0;
  bool access = false;
  int reads[32] = {}, first_write[32] = {};
  for (size_t i = 0; i < pass.size(); ++i) {
    const MipsInsn& d = pass[i];
    const uint32_t read = mips_read_mask(d), dest = 1u << mips_dest_reg(d);
    named |= mips_reg_mask(d) | dest | (mips_is_load(d.op) ? 1u << d.rt : 0u);
    access = access || mips_is_load(d.op) || d.op == MipsOp::SB || d.op == MipsOp::SH || d.op == MipsOp::SW;
    carried |= read & ~written;
    for (unsigned r = 1; r < 32; ++r) {
      if ((read >> r) & 1u) ++reads[r];
      if (((dest >> r) & 1u) && ((written >> r) & 1u) == 0) first_write[r] = static_cast<int>(i);
    }
    // A load's register takes its value after the next instruction, which still reads the old one.
    written |= loaded | (mips_is_load(d.op) ? 0u : dest);
    loaded = mips_is_load(d.op) ? dest : 0u;
  }
  named &= ~1u;
  carried &= ~1u;
  const int room = access ? kAccessRoom : kRoom;
  if (__builtin_popcount(named) <= room) return named;
  uint32_t held = carried;
  while (__builtin_popcount(held) < room) {
    unsigned best = 0;
    for (unsigned r = 1; r < 32; ++r) {
      if ((((named & ~held) >> r) & 1u) != 0 &&
          (best == 0 || reads[r] > reads[best] || (reads[r] == reads[best] && first_write[r] > first_write[best]))) {
        best = r;
      }
    }
    if (best == 0) break;
    held |= 1u << best;
  }
  return held;
}

void FunctionEmitter::plan_held() {
  held_regs.clear();
  held_loops.clear();
  if (ec.unit != UnitKind::Game || ec.overlay_c || piece_starts.size() != 1) return;
  uint32_t used = 0;
  for (const auto& loop : loops) {
    uint32_t blocks = 0;
    bool plain = true;
    std::vector<MipsInsn> pass;
    for (uint32_t pc = loop.first; plain && pc <= loop.second; pc += 4) {
      if (fn.code.count(pc) == 0) continue;
      if (fn.blocks.count(pc) != 0) ++blocks;
      const MipsInsn d = mips_decode(word_at(pc));
      plain = !is_kseg1(pc) && !mod_site(pc) && !clamp_site(pc) &&
              (plain_work(d) || (mips_is_branch(d.op) && !mips_is_link(d.op)));
      pass.push_back(d);
    }
    // Every way between blocks other than a jump to a fast form writes the registers back and reads them
    // again: a loop of one block, or of a block and the one whose fast form it runs on into, passes through none.
    const uint32_t next = blocks == 2 ? fall_pair(loop.first) : 0u;
    if (!plain || (blocks != 1 && (next == 0 || !pair_plain(next)))) continue;
    held_loops.push_back(loop);
    used |= held_choice(pass);
  }
  for (unsigned r = 1; r < 32; ++r) {
    if ((used >> r) & 1u) held_regs.push_back(r);
  }
  for (uint32_t b : fn.blocks) {
    const uint32_t next = holds(b) ? fall_pair(b) : 0u;
    if (next != 0 && pair_plain(next)) defers = true;
  }
}

bool FunctionEmitter::holds(uint32_t pc) const {
  for (const auto& [from, to] : held_loops) {
    if (pc >= from && pc <= to) return true;
  }
  return false;
}

bool FunctionEmitter::plain_work(const MipsInsn& d) {
  switch (d.op) {
    case MipsOp::ADDU: case MipsOp::ADDIU: case MipsOp::SUBU: case MipsOp::AND: case MipsOp::OR: case MipsOp::XOR:
    case MipsOp::NOR: case MipsOp::ANDI: case MipsOp::ORI: case MipsOp::XORI: case MipsOp::LUI: case MipsOp::SLL:
    case MipsOp::SRL: case MipsOp::SRA: case MipsOp::SLLV: case MipsOp::SRLV: case MipsOp::SRAV: case MipsOp::SLT:
    case MipsOp::SLTU: case MipsOp::SLTI: case MipsOp::SLTIU: case MipsOp::LB: case MipsOp::LBU: case MipsOp::LH:
    case MipsOp::LHU: case MipsOp::LW: case MipsOp::SB: case MipsOp::SH: case MipsOp::SW:
      return true;
    default:
      return false;
  }
}

bool FunctionEmitter::held_reg(unsigned r) const {
  return holding && std::find(held_regs.begin(), held_regs.end(), r) != held_regs.end();
}

uint32_t FunctionEmitter::block_length(uint32_t pc) const {
  uint32_t n = 0;
  for (uint32_t a = pc; fn.code.count(a) != 0; a += 4) {
    ++n;
    if (a != pc && fn.blocks.count(a) != 0) return n - 1;
    const MipsInsn d = mips_decode(word_at(a));
    if (mips_has_delay_slot(d.op)) return n + 1;
  }
  return n;
}

bool FunctionEmitter::block_has_sr_move(uint32_t pc) const {
  for (uint32_t a = pc, n = block_length(pc); n > 0; --n, a += 4) {
    const MipsInsn d = mips_decode(word_at(a));
    if (d.op == MipsOp::MTC0 && d.rd == 12) return true;
  }
  return false;
}

bool FunctionEmitter::pure(const MipsInsn& d) const {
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

bool FunctionEmitter::mod_site(uint32_t pc) const {
  const uint32_t p = pc & 0x1FFFFFFFu;
  return std::find(ec.mod_sites.begin(), ec.mod_sites.end(), p) != ec.mod_sites.end();
}

bool FunctionEmitter::clamp_site(uint32_t pc) const {
  const std::pair<uint32_t, uint32_t> site{pc & 0x1FFFFFFFu, word_at(pc)};
  return std::find(ec.clamp_sites.begin(), ec.clamp_sites.end(), site) != ec.clamp_sites.end();
}

bool FunctionEmitter::plain_store(const MipsInsn& d) {
  return d.op == MipsOp::SB || d.op == MipsOp::SH || d.op == MipsOp::SW;
}

bool FunctionEmitter::joinable(uint32_t a) const {
  if (ec.overlay_c) return false;
  // A hooked instruction takes its own step after its hooks, as in the interpreter.
  return a < fn.end && fn.code.count(a) != 0 && fn.blocks.count(a) == 0 && !is_kseg1(a) && !mod_site(a) &&
         !clamp_site(a);
}

bool FunctionEmitter::follows_load(uint32_t pc) const {
  if (fn.code.count(pc - 4) == 0) return false;
  switch (mips_decode(word_at(pc - 4)).op) {
    case MipsOp::LB: case MipsOp::LBU: case MipsOp::LH: case MipsOp::LHU: case MipsOp::LW: case MipsOp::LWL:
    case MipsOp::LWR:
      return true;
    default:
      return false;
  }
}

bool FunctionEmitter::load_entry_at(uint32_t pc) const {
  if (!follows_load(pc)) return false;
  for (const auto& [from, slot] : loops) {
    // The back edge's delay slot at `slot` is the last step before the jump: unless it loads, the jump arrives
    // with no load pending, and the fall-in from the load takes the general form once.
    if (from == pc && !follows_load(slot + 4)) return false;
  }
  return true;
}

uint32_t FunctionEmitter::fall_pair(uint32_t pc, bool poll) const {
  // The BIOS unit's polling passes too: its drive waits.
  if ((ec.unit != UnitKind::Game && !(poll && bios())) || ec.overlay_c || continuing || is_kseg1(pc)) return 0;
  const uint32_t n = block_length(pc);
  if (n < 2) return 0;
  const uint32_t at = pc + 4 * (n - 2);
  const MipsInsn d = mips_decode(word_at(at));
  if (!mips_is_branch(d.op) || mips_is_link(d.op) || !mips_has_delay_slot(d.op) || !in_loop(at)) return 0;
  uint32_t run = mips_branch_target(d, at);
  image_canonical(*ec.image, run, run);
  const uint32_t next = at + 8;
  if ((run != next && !poll) || fn.blocks.count(next) == 0 || fn.code.count(next) == 0 || is_kseg1(next) ||
      piece_of(next) != piece_of(pc) || block_has_sr_move(next)) {
    return 0;
  }
  for (const PatchWindow& w : ec.patch_ranges) {
    if (next >= w.start && next < w.end) return 0;
  }
  const uint32_t m = block_length(next);
  if (m < 2 || !mips_has_delay_slot(mips_decode(word_at(next + 4 * (m - 2))).op)) return 0;
  return next;
}

uint32_t FunctionEmitter::poll_pair(uint32_t pc) const {
  const uint32_t next = fall_pair(pc, true);
  if (next == 0 || holds(pc) || holds(next) || !in_loop(next) || !pair_plain(next, true) || !poll_block(next) ||
      back_edge(next) != pc) {
    return 0;
  }
  return next;
}

uint32_t FunctionEmitter::back_edge(uint32_t next) const {
  const uint32_t at = next + 4 * (block_length(next) - 2);
  uint32_t run = mips_branch_target(mips_decode(word_at(at)), at);
  image_canonical(*ec.image, run, run);
  return run;
}

bool FunctionEmitter::poll_block(uint32_t next) const {
  uint32_t loads = 0;
  for (uint32_t pc = next, n = block_length(next); n > 0; --n, pc += 4) {
    const MipsInsn d = mips_decode(word_at(pc));
    if (mips_is_store(d.op)) return false;
    if (mips_is_load(d.op)) ++loads;
  }
  const uint32_t run = back_edge(next);
  return loads <= 1 && run != next && run != next + 4 * block_length(next);
}
