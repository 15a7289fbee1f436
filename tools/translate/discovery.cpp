// Function discovery by walking the code from known entries. A function's code is the stretch from its entry
// up to the next entry; a transfer out of that stretch (a call, a jump, a branch into another function)
// makes its target an entry of its own, so the walk repeats until no new entry appears.
#include "discovery.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/instruction_outcome.h"
#include "mips_decode.h"

namespace {

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

struct Walker {
  const GuestImage& image;
  const DiscoveryInput& input;
  std::set<uint32_t> entries;
  std::set<uint32_t> rejected;
  std::set<uint32_t> external;
  std::set<uint32_t> speculative;  // whole-image guesses: dropped, never an error, when they do not decode
  std::vector<std::string> warnings;
  // Walking a guess (a whole-image candidate or what it reaches): words ordinary code never holds mark data.
  bool guessing = false;

  // Adds a transfer target; true when it is a new entry.
  bool add_entry(uint32_t address) {
    uint32_t run = 0;
    if ((address & 3) != 0 || !image_canonical(image, address, run)) {
      external.insert(address);
      return false;
    }
    if (rejected.count(run) != 0) {
      external.insert(run);
      return false;
    }
    return entries.insert(run).second;
  }

  uint32_t limit_of(uint32_t entry) const {
    const ImageSegment* seg = image_segment_of(image, entry);
    uint32_t limit = seg->run + seg->size;
    auto it = entries.upper_bound(entry);
    if (it != entries.end() && image_segment_of(image, *it) == seg && *it < limit) limit = *it;
    return limit;
  }

  bool decode_at(uint32_t pc, MipsInsn& d, std::string& why) const {
    uint32_t word = 0;
    if (!image_word_at(image, pc, word)) {
      why = "code at " + hex32(pc) + " runs off the image";
      return false;
    }
    d = mips_decode(word);
    // Words that end the run are never compiled; the words that raise an exception are, where code is known.
    if (!word_translatable(word) || (guessing && mips_is_unsupported(d.op))) {
      why = "cannot decode the instruction at " + hex32(pc) + " (word " + hex32(word) + ")";
      return false;
    }
    return true;
  }

  // Constant value of register r as computed by the instructions just before `at` (LUI, ADDIU, ORI chains).
  bool constant_before(uint32_t at, uint32_t lo, unsigned r, uint32_t& value, int depth = 0) const {
    for (uint32_t pc = at; pc > lo && depth < 4;) {
      pc -= 4;
      uint32_t word = 0;
      if (!image_word_at(image, pc, word)) return false;
      const MipsInsn d = mips_decode(word);
      if (mips_dest_reg(d) != r) continue;
      if (d.op == MipsOp::LUI) {
        value = d.uimm << 16;
        return true;
      }
      uint32_t base = 0;
      if ((d.op == MipsOp::ADDIU || d.op == MipsOp::ORI) && constant_before(pc, lo, d.rs, base, depth + 1)) {
        value = d.op == MipsOp::ADDIU ? base + static_cast<uint32_t>(d.simm) : base | d.uimm;
        return true;
      }
      return false;
    }
    return false;
  }

  // The instruction that last wrote register r before `at`, within 24 instructions and not before `lo`.
  bool def_before(uint32_t at, uint32_t lo, unsigned r, MipsInsn& d, uint32_t& where) const {
    for (uint32_t pc = at, n = 0; pc > lo && n < 24; ++n) {
      pc -= 4;
      uint32_t word = 0;
      if (!image_word_at(image, pc, word)) return false;
      const MipsInsn x = mips_decode(word);
      if (mips_dest_reg(x) == r) {
        d = x;
        where = pc;
        return true;
      }
    }
    return false;
  }

  // A JR through a bounded table: sltiu t, i, N / sll s, i, 2 / lui b / addu a, s, b / lw r, off(a) / jr r.
  bool jump_table(uint32_t jr_pc, uint32_t lo, const MipsInsn& jr, JumpTable& out) const {
    MipsInsn lw;
    uint32_t lw_at = 0;
    if (!def_before(jr_pc, lo, jr.rs, lw, lw_at) || lw.op != MipsOp::LW) return false;
    MipsInsn add;
    uint32_t add_at = 0;
    if (!def_before(lw_at, lo, lw.rs, add, add_at) || add.op != MipsOp::ADDU) return false;
    for (int order = 0; order < 2; ++order) {
      const unsigned base_reg = order == 0 ? add.rs : add.rt;
      const unsigned index_reg = order == 0 ? add.rt : add.rs;
      uint32_t base = 0;
      MipsInsn scale;
      uint32_t scale_at = 0;
      if (!constant_before(add_at, lo, base_reg, base)) continue;
      if (!def_before(add_at, lo, index_reg, scale, scale_at) || scale.op != MipsOp::SLL || scale.sa != 2) continue;
      for (uint32_t pc = scale_at + 4, n = 0; pc > lo && n < 8; ++n) {
        pc -= 4;
        uint32_t word = 0;
        if (!image_word_at(image, pc, word)) break;
        const MipsInsn s = mips_decode(word);
        if (s.op == MipsOp::SLTIU && s.rs == scale.rt && s.simm > 0) {
          out.jr_address = jr_pc;
          out.table = base + static_cast<uint32_t>(lw.simm);
          out.count = static_cast<uint32_t>(s.simm);
          out.targets.clear();
          for (uint32_t k = 0; k < out.count; ++k) {
            uint32_t t = 0;
            if (!image_word_at(image, out.table + 4 * k, t)) return false;
            out.targets.push_back(t);
          }
          return true;
        }
      }
    }
    return false;
  }

  // Walks one function. The code after a call is walked as its own attempt: when it does not decode (the
  // callee never returns and data follows), the return address is simply not a resume point.
  bool walk(uint32_t entry, GuestFunction& f, std::vector<uint32_t>& targets, std::string& why) const {
    const uint32_t limit = limit_of(entry);
    f = GuestFunction{};
    f.entry = entry;
    f.end = entry;
    f.blocks.insert(entry);
    std::set<uint32_t> visited;
    std::vector<uint32_t> returns;  // return addresses still to try
    if (!walk_from(entry, limit, f, visited, targets, returns, why)) return false;
    while (!returns.empty()) {
      const uint32_t r = returns.back();
      returns.pop_back();
      if (visited.count(r) != 0) {
        f.blocks.insert(r);
        continue;
      }
      if (r >= limit) {
        targets.push_back(r);  // the call returns into the next function's entry
        continue;
      }
      GuestFunction saved_f = f;
      std::set<uint32_t> saved_visited = visited;
      const size_t saved_targets = targets.size();
      const size_t saved_returns = returns.size();
      f.blocks.insert(r);
      std::string ignored;
      if (!walk_from(r, limit, f, visited, targets, returns, ignored)) {
        f = std::move(saved_f);
        visited = std::move(saved_visited);
        targets.resize(saved_targets);
        returns.resize(saved_returns);
      }
    }
    for (uint32_t b : f.blocks) {
      if (b != entry) f.resume_points.insert(b);
    }
    f.code = std::move(visited);
    return true;
  }

  bool walk_from(uint32_t start, uint32_t limit, GuestFunction& f, std::set<uint32_t>& visited,
                 std::vector<uint32_t>& targets, std::vector<uint32_t>& returns, std::string& why) const {
    const uint32_t entry = f.entry;
    const auto inside = [&](uint32_t a) {
      uint32_t run = 0;
      return (a & 3) == 0 && image_canonical(image, a, run) && run >= entry && run < limit;
    };
    const auto to_run = [&](uint32_t a) {
      uint32_t run = a;
      image_canonical(image, a, run);
      return run;
    };
    std::vector<uint32_t> work{start};
    while (!work.empty()) {
      uint32_t pc = work.back();
      work.pop_back();
      while (visited.count(pc) == 0) {
        if (pc >= limit) {
          const ImageSegment* seg = image_segment_of(image, entry);
          if (pc == limit && limit != seg->run + seg->size) {
            f.falls_through = true;
            targets.push_back(limit);
            break;
          }
          why = "code at " + hex32(pc - 4) + " runs off the image";
          return false;
        }
        MipsInsn d;
        if (!decode_at(pc, d, why)) return false;
        visited.insert(pc);
        f.end = std::max(f.end, pc + 4);
        if (!mips_has_delay_slot(d.op)) {
          // A system call may leave the function (a thread switch, an exception taken by the BIOS's handler);
          // the handler's return lands on the next instruction, so that is a resume point.
          // So does a word that raises its exception (its handler may resume after it).
          if ((d.op == MipsOp::SYSCALL || word_decided_at_run_time(word_row(d.word))) && pc + 4 < limit) {
            f.blocks.insert(pc + 4);
          }
          pc += 4;
          continue;
        }
        MipsInsn slot;
        if (pc + 4 >= limit) {
          why = "the delay slot of the branch at " + hex32(pc) + " lies outside its function";
          return false;
        }
        if (!decode_at(pc + 4, slot, why)) return false;
        if (mips_has_delay_slot(slot.op)) {
          why = "the delay slot at " + hex32(pc + 4) + " holds another branch";
          return false;
        }
        visited.insert(pc + 4);
        f.end = std::max(f.end, pc + 8);
        const uint32_t next = pc + 8;
        bool continues = true;
        bool call = false;
        if (mips_is_branch(d.op)) {
          const uint32_t t = to_run(mips_branch_target(d, pc));
          const bool always = (d.op == MipsOp::BEQ && d.rs == d.rt) || (d.op == MipsOp::BGEZ && d.rs == 0) ||
                              (d.op == MipsOp::BLEZ && d.rs == 0);
          if (mips_is_link(d.op)) {
            targets.push_back(t);
            call = true;
          } else if (inside(t)) {
            f.blocks.insert(t);
            work.push_back(t);
          } else {
            targets.push_back(t);
          }
          continues = !always || mips_is_link(d.op);
        } else if (d.op == MipsOp::J || d.op == MipsOp::JAL) {
          const uint32_t t = to_run(mips_jump_target(d, pc));
          if (d.op == MipsOp::J && inside(t)) {
            f.blocks.insert(t);
            work.push_back(t);
          } else {
            targets.push_back(t);
          }
          continues = d.op == MipsOp::JAL;
          call = d.op == MipsOp::JAL;
        } else if (d.op == MipsOp::JALR) {
          call = true;
        } else if (d.op == MipsOp::JR) {
          JumpTable table;
          if (d.rs != 31 && jump_table(pc, entry > 96 ? std::max(entry, pc - 96) : entry, d, table)) {
            for (uint32_t t : table.targets) {
              if (t == 0) continue;
              const uint32_t run = to_run(t);
              if (inside(run)) {
                f.blocks.insert(run);
                work.push_back(run);
              } else {
                targets.push_back(run);
              }
            }
            f.jump_tables.push_back(std::move(table));
          }
          continues = false;
        }
        if (call) {
          returns.push_back(next);
          break;
        }
        if (!continues) break;
        f.blocks.insert(next);
        pc = next;
      }
    }
    return true;
  }
};

}  // namespace

std::vector<uint32_t> discovery_vector_entries(const GuestImage& image, uint32_t table_rom_addr, uint32_t count) {
  std::vector<uint32_t> out;
  const uint32_t phys = guest_phys(table_rom_addr);
  for (const ImageSegment& s : image.segments) {
    if (s.name != "rom" || phys - guest_phys(s.home) >= s.size) continue;
    for (uint32_t k = 0; k < count; ++k) {
      const size_t at = s.file_offset + (phys - guest_phys(s.home)) + 4 * k;
      if (at + 4 > image.bytes.size()) break;
      const uint8_t* b = image.bytes.data() + at;
      const uint32_t w = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
      if (w != 0) out.push_back(w);
    }
  }
  return out;
}

bool discovery_read_seeds(const std::string& path, std::vector<uint32_t>& out, std::string& message) {
  std::ifstream in(path);
  if (!in) {
    message = "cannot open seed list " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) continue;
    char* end = nullptr;
    const unsigned long v = std::strtoul(first.c_str(), &end, 16);
    if (end == first.c_str() || *end != 0 || v > 0xFFFFFFFFul) {
      message = path + ":" + std::to_string(number) + ": expected a hexadecimal address, got '" + first + "'";
      return false;
    }
    out.push_back(static_cast<uint32_t>(v));
  }
  return true;
}

bool discover_functions(const GuestImage& image, const DiscoveryInput& input, DiscoveryResult& out,
                        std::string& message) {
  Walker w{image, input, {}, {}, {}, {}, {}};
  for (uint32_t s : input.seeds) w.add_entry(s);
  for (const auto& [address, name] : input.symbols) w.add_entry(address);
  std::map<uint32_t, GuestFunction> functions;
  // Each pass walks every entry with the limits the entry set gives at its start, then adds every new
  // target at once; the next pass walks again with the tighter limits, until nothing new appears.
  for (;;) {
    functions.clear();
    std::set<uint32_t> added;
    std::vector<uint32_t> dropped;
    for (const uint32_t entry : w.entries) {
      GuestFunction f;
      std::vector<uint32_t> targets;
      std::string why;
      w.guessing = w.speculative.count(entry) != 0;
      if (!w.walk(entry, f, targets, why)) {
        if (input.strict && w.speculative.count(entry) == 0) {
          message = why;
          return false;
        }
        if (w.speculative.count(entry) == 0) {
          w.warnings.push_back(why + "; " + hex32(entry) + " is left to the interpreter");
        }
        dropped.push_back(entry);
        continue;
      }
      for (const uint32_t t : targets) {
        uint32_t run = 0;
        if ((t & 3) != 0 || !image_canonical(image, t, run) || w.rejected.count(run) != 0) {
          w.external.insert(t);
          continue;
        }
        if (w.entries.count(run) != 0 || !added.insert(run).second) continue;
        if (w.speculative.count(entry) != 0) w.speculative.insert(run);
      }
      const auto name = input.symbols.find(entry);
      if (name != input.symbols.end()) f.name = name->second;
      functions[entry] = std::move(f);
    }
    for (const uint32_t d : dropped) {
      w.rejected.insert(d);
      w.entries.erase(d);
      functions.erase(d);
    }
    for (const uint32_t a : added) {
      if (w.rejected.count(a) == 0) w.entries.insert(a);
    }
    if (!added.empty() || !dropped.empty()) continue;
    if (input.mode != DiscoveryMode::WholeImage) break;
    // Whole image: the first non-zero word of every uncovered stretch of a code range starts a function.
    bool found = false;
    for (const auto& [lo, hi] : input.code_ranges) {
      uint32_t pc = lo;
      bool in_gap_with_candidate = false;
      while (pc < hi) {
        auto next = functions.upper_bound(pc);
        if (next != functions.begin()) {
          const GuestFunction& prev = std::prev(next)->second;
          if (pc < prev.end) {
            pc = prev.end;
            in_gap_with_candidate = false;
            continue;
          }
        }
        uint32_t word = 0;
        if (!image_word_at(image, pc, word)) break;
        if (!in_gap_with_candidate && word != 0 && w.rejected.count(pc) == 0 && w.entries.count(pc) == 0 &&
            !mips_is_unsupported(mips_decode(word).op)) {
          // Try the guess at once: data that does not walk as code is passed over in this same scan.
          GuestFunction trial;
          std::vector<uint32_t> ignored_targets;
          std::string ignored_why;
          w.guessing = true;
          if (w.walk(pc, trial, ignored_targets, ignored_why)) {
            w.entries.insert(pc);
            w.speculative.insert(pc);
            in_gap_with_candidate = true;
            found = true;
          } else {
            w.rejected.insert(pc);
            w.speculative.insert(pc);
          }
        }
        pc += 4;
      }
    }
    if (!found) break;
  }
  out.functions = std::move(functions);
  out.external_targets.assign(w.external.begin(), w.external.end());
  out.warnings = std::move(w.warnings);
  for (uint32_t r : w.rejected) {
    if (w.speculative.count(r) == 0) out.rejected.push_back(r);
  }
  return true;
}
