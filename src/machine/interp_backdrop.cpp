// The automatic backdrop's classification of interpreted code: a backdrop's screen X is a scratchpad halfword
// (0x1F800176) divided by a constant through a multiply by 0x66666667 and SRA 5, plus two constant offsets.
// The offset instructions found around a MULT become left and right edges that the wide view moves apart.
#include <algorithm>
#include <cstdint>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/interp_widescreen.h"
#include "gpu/widescreen.h"

namespace {

constexpr uint32_t kScratchInput = 0x1F800176u;
// The high word of a product with this is 0.4 of the input, and SRA 5 divides by 32 more, which
// makes a division by 80. An input of 800 gives a high word of 320, then 10.
constexpr uint32_t kReciprocal = 0x66666667u;
constexpr uint32_t kVerdicts = 8192;
constexpr int kMaxPatches = 32;

// One cached verdict, good only while address, generation and word all match. Kind 0 means no
// backdrop offset, 1 the left edge and 2 the right edge; magnitude is the distance between the two
// offsets.
struct BackdropEntry {
  uint32_t address, generation, word;
  uint8_t kind;
  int16_t magnitude;
};
BackdropEntry g_cache[kVerdicts];

uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
uint32_t fn_of(uint32_t w) { return w & 0x3Fu; }
int32_t imm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }

bool is_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
// JAL and JALR. J is left out because the backward walk treats it separately.
bool is_call(uint32_t w) { return op_of(w) == 3 || (op_of(w) == 0 && fn_of(w) == 9); }
// ADDU or OR with exactly one nonzero operand: the register it copies, or 0.
uint32_t copy_source(uint32_t w) {
  if (op_of(w) != 0 || (fn_of(w) != 0x21 && fn_of(w) != 0x25)) return 0;
  const uint32_t a = rs_of(w), b = rt_of(w);
  // Two zero operands also give 0, so a result of 0 means "not a copy" and can't be mistaken for a
  // copy of r0.
  if ((a == 0) == (b == 0)) return 0;
  return a != 0 ? a : b;
}

// Covers the loads, the immediate arithmetic, the moves from coprocessors 0 and 2, JAL's link
// register and the SPECIAL forms with a destination in rd. An instruction outside these groups
// counts as writing nothing, so a walk passes over it.
bool writes(uint32_t w, uint32_t r) {
  const uint32_t op = op_of(w);
  if (op >= 0x20 && op <= 0x26) return rt_of(w) == r;
  if (op >= 0x08 && op <= 0x0F) return rt_of(w) == r;
  if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return rt_of(w) == r;
  if (op == 0x03) return r == 31;
  if (op == 0) {
    const uint32_t f = fn_of(w);
    if (f <= 7 || f == 9 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B)) return rd_of(w) == r;
  }
  return false;
}

// The nearest writer of r walking back from u - 1 to lo; -1 when none is found on the straight path.
int32_t find_writer(const uint32_t* words, int32_t u, int32_t lo, uint32_t r, int32_t* budget) {
  int32_t i = u - 1;
  while (i >= lo && i >= 0) {
    if (i >= 1 && op_of(words[i - 1]) == 0x02) {
      // i is a J's delay slot: the code after it is reached only by one branch before the J.
      int32_t from = -1, found = 0;
      for (int32_t b = lo; b < i - 1; ++b) {
        // A branch's target is counted from its delay slot. With the J at word 10 and its delay
        // slot at 11, a branch at word 5 with offset 6 lands on 12. The walk then resumes at word
        // 6, the branch's own delay slot, and skips words 7 to 11.
        if (is_branch(words[b]) && b + 1 + imm_of(words[b]) == i + 1) {
          from = b;
          ++found;
        }
      }
      // With no such branch, or with several, the path into this code is unknown, so the walk
      // gives up. Each jump taken also uses up the caller's budget.
      if (found != 1 || *budget <= 0) return -1;
      --*budget;
      i = from + 1;
      continue;
    }
    if (writes(words[i], r)) return i;
    // Registers 16 to 23 are the ones a called function preserves by convention. Another register
    // may come back changed, so its earlier writer proves nothing.
    if (is_call(words[i]) && (r < 16 || r > 23)) return -1;
    --i;
  }
  return -1;
}

}  // namespace

// Rebuilds the constant in reg as it stands before word u, going from writer to writer until it
// meets a LUI or r0. LUI 0x6666 followed by ORI 0x6667 gives 0x66666667. The budget bounds the
// depth of the chain, and out is written only when the result is true.
bool interp_const_track(const uint32_t* words, int32_t u, int32_t lo, uint32_t reg, int32_t budget, uint32_t* out) {
  if (reg == 0) {
    *out = 0;
    return true;
  }
  if (budget <= 0) return false;
  const int32_t i = find_writer(words, u, lo, reg, &budget);
  if (i < 0) return false;
  const uint32_t w = words[i];
  uint32_t v = 0;
  switch (op_of(w)) {
    case 0x0F: *out = (w & 0xFFFFu) << 16; return true;
    case 0x0D:
      if (!interp_const_track(words, i, lo, rs_of(w), budget - 1, &v)) return false;
      *out = v | (w & 0xFFFFu);
      return true;
    case 0x09:
      if (!interp_const_track(words, i, lo, rs_of(w), budget - 1, &v)) return false;
      *out = v + static_cast<uint32_t>(imm_of(w));
      return true;
    default: break;
  }
  const uint32_t from = copy_source(w);
  return from != 0 && interp_const_track(words, i, lo, from, budget - 1, out);
}

// Follows reg back through additions, subtractions and copies to a halfword load from the
// scratchpad input. The constants added on the way are ignored, since only the origin matters
// here.
bool interp_derives_from_176(const uint32_t* words, int32_t u, int32_t lo, uint32_t reg, int32_t budget) {
  if (reg == 0 || budget <= 0) return false;
  const int32_t i = find_writer(words, u, lo, reg, &budget);
  if (i < 0) return false;
  const uint32_t w = words[i];
  const uint32_t op = op_of(w);
  // LH or LHU. The base register must itself be a traceable constant: LUI 0x1F80 with a load
  // offset of 0x176 gives the wanted address.
  if (op == 0x21 || op == 0x25) {
    uint32_t base = 0;
    return interp_const_track(words, i, lo, rs_of(w), 4, &base) &&
           base + static_cast<uint32_t>(imm_of(w)) == kScratchInput;
  }
  if (op == 0x08 || op == 0x09) return rs_of(w) != 0 && interp_derives_from_176(words, i, lo, rs_of(w), budget - 1);
  if (op != 0) return false;
  // The input may be in either operand of an ADDU. An r0 operand fails at once, so the other one
  // decides.
  if (fn_of(w) == 0x21) {
    return interp_derives_from_176(words, i, lo, rs_of(w), budget - 1) ||
           interp_derives_from_176(words, i, lo, rt_of(w), budget - 1);
  }
  // Only the value subtracted from is followed, so an input that is being subtracted does not
  // count.
  if (fn_of(w) == 0x23) return interp_derives_from_176(words, i, lo, rs_of(w), budget - 1);
  if (fn_of(w) == 0x25 && copy_source(w) != 0) return interp_derives_from_176(words, i, lo, copy_source(w), budget - 1);
  return false;
}

namespace {

struct Offset {
  bool set;
  int32_t index, constant;
};
struct Patch {
  uint32_t address;
  uint8_t kind;
  int16_t magnitude;
};
// The offsets found in one window. The first entry for an address wins, so a later MULT can't
// change the edge already given to an instruction, and additions past the 32nd are dropped.
struct Patches {
  Patch list[kMaxPatches];
  int count;
  void add(uint32_t address, uint8_t kind, int16_t magnitude) {
    if (count >= kMaxPatches) return;
    for (int i = 0; i < count; ++i) {
      if (list[i].address == address) return;
    }
    list[count++] = Patch{address, kind, magnitude};
  }
};

bool ends_quotient_search(uint32_t w) {
  return op_of(w) == 0x02 || op_of(w) == 0x03 || is_branch(w) || (op_of(w) == 0 && (fn_of(w) == 8 || fn_of(w) == 9));
}

// The five words a sign fix-up leaves after the copy of q into d, which the offset scan steps over.
bool sign_fixup_follows(const uint32_t* w, int32_t at, int32_t n, uint32_t q, uint32_t d) {
  if (n - at - 1 < 6) return false;
  // SLL q, q, 16 brings the halfword's sign to bit 31 for the BGEZ that follows. That branch skips
  // three words past its delay slot, landing just after the fix-up. The delay slot sets q from d
  // plus a constant; on the negative path d is cleared and the same ADDIU runs again.
  const uint32_t sll = (q << 16) | (q << 11) | (16u << 6);
  const uint32_t bgez = (1u << 26) | (q << 21) | (1u << 16) | 3u;
  const uint32_t addu = (d << 11) | 0x21u;
  const uint32_t addiu = w[at + 3];
  return w[at + 1] == sll && w[at + 2] == bgez && op_of(addiu) == 0x09 && rs_of(addiu) == d && rt_of(addiu) == q &&
         w[at + 4] == addu && w[at + 5] == addiu;
}

// One MULT with its constant in register c and its input in x: true when it placed a pair of offsets.
bool try_role(const uint32_t* w, int32_t n, int32_t j, uint32_t lo_base, uint32_t c, uint32_t x, Patches* out) {
  // The constant and the input are searched for at most 48 words before the MULT.
  const int32_t lo = std::max(0, j - 48);
  uint32_t k = 0;
  if (!interp_const_track(w, j, lo, c, 4, &k) || k != kReciprocal) return false;
  if (!interp_derives_from_176(w, j, lo, x, 8)) return false;
  int32_t h = -1, sra = -1;
  uint32_t q = 0;
  // The quotient must appear within 16 words of the MULT, on a straight path: an MFHI, then an SRA
  // by 5 of that same register.
  for (int32_t i = j + 1; i < std::min(j + 17, n); ++i) {
    const uint32_t v = w[i];
    if (ends_quotient_search(v)) return false;
    if (op_of(v) == 0 && fn_of(v) == 0x10) h = static_cast<int32_t>(rd_of(v));
    if (op_of(v) == 0 && fn_of(v) == 0x03 && ((v >> 6) & 31u) == 5 && h >= 0 && rt_of(v) == static_cast<uint32_t>(h)) {
      if (i == n - 1) return false;
      sra = i;
      q = rd_of(v);
      break;
    }
  }
  if (sra < 0) return false;
  Offset first{false, 0, 0}, second{false, 0, 0};
  uint32_t d1 = 0;
  // The two offsets must be found within eight words of the SRA, unless a sign fix-up moves the
  // limit.
  int32_t limit = std::min(sra + 9, n);
  for (int32_t i = sra + 1; i < limit && !(first.set && second.set); ++i) {
    const uint32_t v = w[i], op = op_of(v);
    if (op == 0x02) {
      // A J still executes its delay slot, so one more word is examined before the scan ends.
      limit = std::min(limit, i + 2);
      continue;
    }
    if (op == 0x03 || is_branch(v) || (op == 0 && (fn_of(v) == 8 || fn_of(v) == 9))) break;
    // An addition that overwrites the first offset's result is no second edge. It falls through to
    // the last test of the loop, which ends the scan.
    if ((op == 0x08 || op == 0x09) && rs_of(v) == q && !(first.set && rt_of(v) == d1)) {
      if (!first.set) {
        // Writing the first sum over q destroys the quotient that the second offset would need.
        if (rt_of(v) == q) return false;
        first = Offset{true, i, imm_of(v)};
        d1 = rt_of(v);
      } else if (!second.set) {
        second = Offset{true, i, imm_of(v)};
      }
      continue;
    }
    if (copy_source(v) == q) {
      const uint32_t d = rd_of(v);
      if (d == q) break;
      if (first.set) {
        if (d != d1) second = Offset{true, i, 0};
      } else if (sign_fixup_follows(w, i, n, q, d)) {
        limit = std::min(i + 14, n);
        i += 5;
      } else {
        // A plain copy is an edge with an offset of zero.
        first = Offset{true, i, 0};
        d1 = d;
      }
      continue;
    }
    if (op == 0 && (fn_of(v) == 0x23 || fn_of(v) == 0x21) && rs_of(v) != 0 && rt_of(v) != 0 &&
        (rs_of(v) == q || rt_of(v) == q)) {
      // The quotient may be combined with another register only before the first offset.
      // Afterwards the two edges would no longer share one base.
      if (first.set) break;
      q = rd_of(v);
      continue;
    }
    // Once q or the first result is overwritten by something else, later uses of that register are
    // unrelated.
    if (op == 0 && (rd_of(v) == q || (first.set && rd_of(v) == d1))) break;
    if (op >= 0x08 && op <= 0x0F && (rt_of(v) == q || (first.set && rt_of(v) == d1))) break;
  }
  if (!first.set || !second.set || first.constant == second.constant) return false;
  const int32_t a = first.constant, b = second.constant;
  // The smaller constant is the left edge and the larger the right. Offsets of -160 and 160 give
  // kinds 1 and 2, both with magnitude 320.
  const int16_t m = static_cast<int16_t>(a > b ? a - b : b - a);
  out->add(lo_base + 4u * static_cast<uint32_t>(first.index), a > b ? 2 : 1, m);
  out->add(lo_base + 4u * static_cast<uint32_t>(second.index), b > a ? 2 : 1, m);
  return true;
}

// Analyses each MULT in the window and then looks p up among the offsets found, because the
// instruction asked about is an offset and not the MULT itself.
InterpBackdropVerdict classify(const uint32_t* w, const InterpWindow& win, uint32_t p) {
  Patches patches{};
  const int32_t n = static_cast<int32_t>(win.count);
  for (int32_t j = 0; j + 1 < n; ++j) {
    const uint32_t v = w[j];
    // A register multiplied by itself can't hold both the constant and the input.
    if (op_of(v) != 0 || fn_of(v) != 0x18 || rs_of(v) == rt_of(v)) continue;
    // The constant may be in either operand, so the second order is tried when the first places
    // nothing.
    if (!try_role(w, n, j, win.lo, rs_of(v), rt_of(v), &patches)) try_role(w, n, j, win.lo, rt_of(v), rs_of(v), &patches);
  }
  for (int i = 0; i < patches.count; ++i) {
    if (patches.list[i].address == p) return {patches.list[i].kind, patches.list[i].magnitude};
  }
  return {0, 0};
}

}  // namespace

InterpBackdropVerdict interp_backdrop_verdict(uint32_t pc, uint32_t insn) {
  // Drops the segment bits, so 0x80010000 and 0xA0010000 share one verdict.
  const uint32_t p = pc & 0x1FFFFFFCu;
  if (p >= bus_ram_size()) return {0, 0};
  const InterpWindow win = interp_code_window(p, 516, 258);
  // The slot comes from address bits 2 to 14, so instructions 32 KB apart share it and replace
  // each other. The stored address tells them apart.
  BackdropEntry& e = g_cache[(p & 0x7FFCu) / 4];
  if (e.address == p && e.generation == interp_window_generation(win) && e.word == insn) return {e.kind, e.magnitude};
  InterpBackdropVerdict v{0, 0};
  if (win.count != 0) v = classify(reinterpret_cast<const uint32_t*>(bus_ram_base() + win.lo), win, p);
  // Marking comes before the generation is read for the entry, so that a later store into these
  // words makes the entry stale.
  code_decoded_mark(win.lo, win.count);
  e = BackdropEntry{p, interp_window_generation(win), insn, v.kind, v.magnitude};
  return v;
}

void interp_backdrop_cache_clear() { std::fill_n(g_cache, kVerdicts, BackdropEntry{}); }

bool interp_ws_backdrop(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t* v) {
  if (!ws_auto_backdrop_configured() || !ws_auto_backdrop_active()) return false;
  const InterpBackdropVerdict verdict = interp_backdrop_verdict(pc, insn);
  if (verdict.kind == 0) return false;
  const uint32_t rs = rs_of(insn), rt = rt_of(insn);
  const bool immediate = op_of(insn) == 0x08 || op_of(insn) == 0x09;
  // The offset instruction's ordinary result: the sum for ADDI or ADDIU, otherwise the one nonzero
  // operand of a copy.
  const uint32_t source =
      immediate ? regs[rs] + static_cast<uint32_t>(imm_of(insn)) : (rt != 0 ? regs[rt] : regs[rs]);
  ws_backdrop_note_interpreter();
  const int32_t result = ws_auto_backdrop_x(static_cast<int32_t>(source), verdict.kind == 2, verdict.magnitude);
  uint32_t scratch = 0, object = 0;
  // The input halfword is the upper half of the aligned word at 0x1F800174, hence the shift by 16
  // below.
  bus_peek32(kScratchInput & ~3u, &scratch);
  bus_peek32((regs[16] + 3) & ~3u, &object);
  // The object byte is picked from its aligned word by the low address bits: an address ending in
  // 3 shifts by 24.
  ws_backdrop_ring_push(pc, verdict.kind, verdict.magnitude, static_cast<int32_t>(source), result,
                        static_cast<int16_t>(regs[23]), static_cast<int16_t>(scratch >> 16),
                        static_cast<int32_t>((object >> (((regs[16] + 3) & 3u) * 8)) & 0xFFu), regs[20], regs[16]);
  const int32_t index = static_cast<int16_t>(regs[23]);
  // An index outside 1 to 256 sets no range, but the widened X is still returned.
  if (index >= 1 && index <= 256) {
    uint32_t w = 0;
    bus_peek32(regs[20] + 4u * static_cast<uint32_t>(index), &w);
    ws_auto_backdrop_range_set(regs[20], regs[20] + w + 1024u);
  }
  *v = static_cast<uint32_t>(result);
  return true;
}
