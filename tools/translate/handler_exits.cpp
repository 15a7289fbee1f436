/*
 * Walks guest code from a handler's entry and collects the register jumps that leave it without an
 * exception return. The entry comes from a call table read out of the image; from there a worklist
 * takes up each branch target and each continuation after a call. Words are decoded from the
 * image, but only at addresses that discovery assigned to a function, and that function's block
 * starts limit the backward search for an RFE.
 */
#include "handler_exits.h"

#include <algorithm>
#include <set>

#include "mips_decode.h"

namespace {

constexpr uint32_t kC0Table = 0xC0u;
constexpr uint32_t kExceptionHandlerIndex = 6;

const GuestFunction* function_of(const DiscoveryResult& d, uint32_t pc) {
  // Nearest entries first; functions that share code may hold pc from further back.
  for (auto it = d.functions.upper_bound(pc); it != d.functions.begin();) {
    --it;
    if (it->second.code.count(pc) != 0) return &it->second;
  }
  return nullptr;
}

bool decode_at(const GuestImage& image, uint32_t pc, MipsInsn& out) {
  uint32_t w = 0;
  if (!image_word_at(image, pc, w)) return false;
  out = mips_decode(w);
  return true;
}

// RFE in the jump's delay slot, or earlier in the jump's block (every way into a block enters at its start).
bool returns_from_exception(const GuestImage& image, const GuestFunction& fn, uint32_t jump) {
  MipsInsn d;
  if (decode_at(image, jump + 4, d) && d.op == MipsOp::RFE) return true;
  // If the jump itself starts a block, the loop does not run, so an RFE in the preceding block
  // does not count.
  for (uint32_t a = jump; a != fn.entry && fn.blocks.count(a) == 0;) {
    a -= 4;
    if (fn.code.count(a) == 0) break;
    if (decode_at(image, a, d) && d.op == MipsOp::RFE) return true;
  }
  return false;
}

}  // namespace

uint32_t handler_entry_from_vectors(const GuestImage& image, const BiosProfile& profile) {
  for (const BiosVector& v : profile.bios_vectors) {
    // Entry 6 exists only in a table of at least seven entries.
    if ((v.ram_addr & 0x1FFFFFFFu) != kC0Table || v.table_count <= static_cast<int32_t>(kExceptionHandlerIndex)) continue;
    uint32_t word = 0, run = 0;
    if (!image_word_at(image, v.table_rom_addr + 4 * kExceptionHandlerIndex, word) || word == 0) return 0;
    return image_canonical(image, word, run) ? run : 0;
  }
  return 0;
}

std::vector<uint32_t> find_handler_exits(const GuestImage& image, const DiscoveryResult& discovery, uint32_t entry) {
  std::set<uint32_t> exits;
  std::set<uint32_t> seen;
  std::vector<uint32_t> work{entry};
  // The cap is checked between paths, not within a straight run.
  while (!work.empty() && seen.size() < 0x40000u) {
    uint32_t pc = work.back();
    work.pop_back();
    for (;;) {
      if (!seen.insert(pc).second) break;
      const GuestFunction* fn = function_of(discovery, pc);
      MipsInsn d;
      if (fn == nullptr || !decode_at(image, pc, d)) break;
      if (!mips_has_delay_slot(d.op)) {
        pc += 4;
        continue;
      }
      uint32_t target = 0;
      // Must come before the branch test: BLTZAL and BGEZAL are branches too, and their targets
      // are callees.
      if (mips_is_link(d.op)) {
        work.push_back(pc + 8);  // a call: the path goes on after it returns
      } else if (mips_is_branch(d.op)) {
        if (image_canonical(image, mips_branch_target(d, pc), target)) work.push_back(target);
        work.push_back(pc + 8);
      } else if (d.op == MipsOp::J) {
        if (image_canonical(image, mips_jump_target(d, pc), target)) work.push_back(target);
      } else if (d.op == MipsOp::JR && !returns_from_exception(image, *fn, pc)) {
        exits.insert(pc);
      }
      break;
    }
  }
  return {exits.begin(), exits.end()};
}
