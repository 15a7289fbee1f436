// Known accesses: loads and stores of a loop block's fast form whose addresses the translator bounds, so that the
// spans they reach are tested once where the fast form starts (gen::ram_span, gen::store_span) and the fast form
// makes them with no test of its own. An address is known when it is a register that the fast form does not
// write (its value at the test is its value at every pass that comes back by the block's own jump; a jump from
// another block tests the spans again) plus an offset the block's own instructions bound: a masked index shifted
// and added, an immediate, a constant built with LUI. Every access the spans cover lies in at most two pages.
#include "function_emitter.h"

#include "core/title_profile.h"

namespace {

// A register's value along the block, as far as it is known: `base` (a register that nothing in the function
// writes; 0 for a constant) plus an offset from lo to hi in steps of `step` (0: exactly lo). base -1: unknown.
struct SpanValue {
  int base = -1;
  int64_t lo = 0, hi = 0;
  uint32_t step = 0;
};

constexpr int64_t kOffsetBound = int64_t(1) << 36;

SpanValue unknown() { return {}; }
SpanValue constant(int64_t v) { return {0, v, v, 0}; }

uint32_t gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

SpanValue bounded(int base, int64_t lo, int64_t hi, uint32_t step) {
  if (lo < -kOffsetBound || hi > kOffsetBound || lo > hi) return unknown();
  return {base, lo, hi, lo == hi ? 0u : step};
}

// a + b (sign 1) or a - b (sign -1): at most one of them has a base, and the subtrahend none.
SpanValue sum(const SpanValue& a, const SpanValue& b, int sign) {
  if (sign > 0 && a.base == 0 && b.base > 0) return sum(b, a, 1);
  if (a.base < 0 || b.base != 0) return unknown();
  const int64_t lo = sign > 0 ? a.lo + b.lo : a.lo - b.hi, hi = sign > 0 ? a.hi + b.hi : a.hi - b.lo;
  return bounded(a.base, lo, hi, gcd(a.step, b.step));
}

// A value with no base and a non-negative range (an index).
bool index_value(const SpanValue& v) { return v.base == 0 && v.lo >= 0 && v.hi <= 0xFFFFFFFFll; }

int64_t floor_mod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

}  // namespace

void FunctionEmitter::plan_spans() {
  block_spans.clear();
  known_access.clear();
  if (ec.unit != UnitKind::Game || ec.overlay_c) return;
  // Registers the function points at the scratchpad and device page (a LUI of 0x1F80, 0x9F80 or 0xBF80): their
  // accesses never read RAM, and a loop polling a device through one keeps its fast form through the device way.
  uint32_t device_bases = 0;
  for (uint32_t a : fn.code) {
    const MipsInsn d = mips_decode(word_at(a));
    if (d.op == MipsOp::LUI && (d.uimm & 0x1FFFu) == 0x1F80u) device_bases |= 1u << d.rt;
  }
  for (uint32_t b : fn.blocks) {
    if (!in_loop(b) || is_kseg1(b) || fn.code.count(b) == 0) continue;
    // The block's fast form, and the next block's where it runs on into it (its entry tests that block's lines
    // too): only plain work, so nothing but the host's code can run while the fast form holds.
    std::vector<uint32_t> pcs;
    const uint32_t next = fall_pair(b);
    bool plain = true;
    for (uint32_t start : {b, next}) {
      if (start == 0) continue;
      for (uint32_t pc = start, n = block_length(start); plain && n > 0; --n, pc += 4) {
        const MipsInsn d = mips_decode(word_at(pc));
        plain = !mod_site(pc) && !clamp_site(pc) && (plain_work(d) || (mips_is_branch(d.op) && !mips_is_link(d.op)));
        pcs.push_back(pc);
      }
    }
    if (!plain) continue;
    // The registers the fast form itself writes: any other keeps its value from the entry test through every
    // pass that comes back to the fast form by the block's own jump. A jump to it from another block tests the
    // spans there (chain_to).
    uint32_t written = 0;
    for (uint32_t pc : pcs) written |= 1u << mips_dest_reg(mips_decode(word_at(pc)));
    SpanValue v[32];
    for (unsigned r = 0; r < 32; ++r) v[r] = r == 0 ? constant(0) : ((written >> r) & 1u) == 0 ? SpanValue{int(r), 0, 0, 0} : unknown();
    std::vector<RamSpan> spans;
    std::vector<uint32_t> known;
    for (uint32_t pc : pcs) {
      const MipsInsn d = mips_decode(word_at(pc));
      const bool load = d.op == MipsOp::LB || d.op == MipsOp::LBU || d.op == MipsOp::LH || d.op == MipsOp::LHU ||
                        d.op == MipsOp::LW;
      if ((load && d.rt != 0) || plain_store(d)) {
        const unsigned width = d.op == MipsOp::LW || d.op == MipsOp::SW ? 4 : d.op == MipsOp::LH || d.op == MipsOp::LHU || d.op == MipsOp::SH ? 2 : 1;
        const SpanValue& a = v[d.rs];
        const int64_t lo = a.lo + d.simm, end = a.hi + d.simm + width;
        const bool store = !load;
        bool ok = a.base > 0 ? ((device_bases >> a.base) & 1u) == 0
                             : a.base == 0 && ((lo & 0x1FFFFFFFll) < 0x800000 && lo >= 0 && end <= 0xFFFFFFFFll);
        // A store is plain only where it is aligned: every offset the same multiple of its width past a base
        // that the entry test finds aligned; and never the card event's store (its own rule).
        if (ok && store && width > 1) ok = (a.step % width == 0) && floor_mod(lo, width) == 0;
        if (ok && store && width == 4) ok = pc != kCoreTitleProfile.card_event_store_pc;
        if (ok) {
          auto it = spans.begin();
          for (; it != spans.end(); ++it) {
            if (it->base == static_cast<unsigned>(a.base) && it->store == store) break;
          }
          RamSpan s = it != spans.end() ? *it : RamSpan{static_cast<unsigned>(a.base), lo, end, 1, store, false};
          s.lo = std::min(s.lo, lo);
          s.end = std::max(s.end, end);
          if (store) s.align = std::max(s.align, width);
          if (store && width == 4) s.words = true;
          // Within two pages.
          if (s.end - s.lo <= 0x1000) {
            if (it != spans.end()) *it = s;
            else spans.push_back(s);
            known.push_back(pc);
          }
        }
      }
      // The instruction's register, as far as it is known after it.
      const uint32_t dest = mips_dest_reg(d);
      if (dest == 0) continue;
      SpanValue r = unknown();
      switch (d.op) {
        case MipsOp::ADDIU: case MipsOp::ADDI: r = sum(v[d.rs], constant(d.simm), 1); break;
        case MipsOp::ADDU: case MipsOp::ADD: r = sum(v[d.rs], v[d.rt], 1); break;
        case MipsOp::SUBU: case MipsOp::SUB: r = sum(v[d.rs], v[d.rt], -1); break;
        case MipsOp::LUI: r = constant(int64_t(d.uimm) << 16); break;
        case MipsOp::ORI:
          if (v[d.rs].base == 0 && v[d.rs].step == 0 && index_value(v[d.rs])) r = constant(v[d.rs].lo | d.uimm);
          break;
        case MipsOp::ANDI: {
          const uint32_t low = d.uimm & (0u - d.uimm);
          r = bounded(0, 0, d.uimm, low);
          break;
        }
        case MipsOp::AND:
          if (index_value(v[d.rt])) r = bounded(0, 0, v[d.rt].hi, 1);
          if (index_value(v[d.rs])) r = bounded(0, 0, r.base == 0 ? std::min(r.hi, v[d.rs].hi) : v[d.rs].hi, 1);
          break;
        case MipsOp::SLL:
          if (index_value(v[d.rt]) && (v[d.rt].hi << d.sa) <= 0x7FFFFFFFll) {
            r = bounded(0, v[d.rt].lo << d.sa, v[d.rt].hi << d.sa, v[d.rt].step << d.sa);
          }
          break;
        case MipsOp::SRL:
          if (index_value(v[d.rt])) r = bounded(0, v[d.rt].lo >> d.sa, v[d.rt].hi >> d.sa, 1);
          break;
        default: break;
      }
      v[dest] = r;
    }
    if (known.empty()) continue;
    block_spans[b] = spans;
    for (uint32_t pc : known) known_access.insert({b, pc});
  }
}

bool FunctionEmitter::known_here(uint32_t pc) const {
  // Stores too: theirs is the span test of the block whose fast form this is, in `ks`.
  return sim.known && known_access.count({continuing ? pair_head : block_pc, pc}) != 0;
}

std::string FunctionEmitter::spans_of(uint32_t pc, bool stores, bool locals) const {
  const auto it = block_spans.find(pc);
  if (it == block_spans.end()) return "";
  std::string t;
  for (const RamSpan& s : it->second) {
    if (s.store != stores) continue;
    // Where the test stands the context holds the register, or (between two blocks that hold it) the local.
    const std::string v = s.base == 0 ? std::string("0u") : locals && held_reg(s.base) ? gpr(s.base) : emit_format("r[%u]", s.base);
    const uint32_t length = static_cast<uint32_t>(s.end - s.lo);
    // The offset modulo 2^32, as the address arithmetic takes it.
    const int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(s.lo & 0xFFFFFFFFll));
    if (!t.empty()) t += " && ";
    t += s.store ? emit_format("gen::store_span<%d, %uu, %uu, %s>(%s)", lo, length, s.align, s.words ? "true" : "false", v.c_str())
                 : emit_format("gen::ram_span<%d, %uu>(%s)", lo, length, v.c_str());
  }
  return t;
}

std::string FunctionEmitter::loads_known(uint32_t pc) const {
  const std::string t = spans_of(pc, false, true);
  return t.empty() ? t : " && " + t;
}

std::string FunctionEmitter::spans_test(uint32_t pc) const {
  const std::string t = spans_of(pc, false, false);
  return t.empty() ? t : ", [&] { return " + t + "; }";
}

std::string FunctionEmitter::stores_known(uint32_t pc, bool locals) const {
  const std::string t = spans_of(pc, true, locals);
  return t.empty() ? t : "ks = " + t + "; ";
}

bool FunctionEmitter::has_known_stores() const {
  for (const auto& [pc, spans] : block_spans) {
    for (const RamSpan& s : spans) {
      if (s.store) return true;
    }
  }
  return false;
}
