// Precision hooks of the CPU side: loads, stores, ALU and shift instructions and multiplications carry the
// shadow of a value (and, in CPU mode, its double-precision value) along with it. Every hook returns at once
// while tracking is inactive; the generated code does not even call them then.
#include <cmath>
#include <utility>

#include "gte/pgxp.h"

namespace {

// Registers have a shadow in pgxp.cpu, made of two 16.16 halves with flags and a depth, and a
// double in pgxp.cpu_value. Loads copy memory shadows into registers, pgxp_alu_hook derives the
// target's state from its sources, and stores put the result back into memory. Integer results
// arrive ready-made and are used to check that the precise side still describes the same number;
// where it does not, the shadow is reset to the plain integer and the double is dropped.
// Multiplications and divisions leave their double in Lo, from where MFLO picks it up.
constexpr uint16_t kXY = PGXP_X | PGXP_Y;
const PgxpShadow kZeroShadow{};

uint32_t op_of(uint32_t insn) { return insn >> 26; }
uint32_t rs_of(uint32_t insn) { return insn >> 21 & 31; }
uint32_t rt_of(uint32_t insn) { return insn >> 16 & 31; }
uint32_t rd_of(uint32_t insn) { return insn >> 11 & 31; }
uint32_t low(uint32_t v) { return v & 0xFFFF; }
uint32_t high(uint32_t v) { return v >> 16; }
// Shifting as unsigned avoids shifting a negative number and drops the upper bits: -1 becomes
// -65536, which is -1 in 16.16.
int32_t shl16(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }

// Register 0 always gets the blank shadow, whatever entry 0 holds.
const PgxpShadow& source(uint32_t r) { return r == 0 ? kZeroShadow : pgxp.cpu[r]; }

void stale(PgxpValue& v) { v.generation = 0; }
// The integer is stored alongside so that a later reader can tell whether the register still holds
// the word this value was computed for.
void set_value(uint32_t r, double value, uint32_t integer) {
  pgxp.cpu_value[r] = PgxpValue{value, integer, pgxp.generation};
}

bool has_z(const PgxpShadow& s) { return pgxp_live(s) && (s.flags & PGXP_Z) && s.z != 0; }

// Copies a live source into T and revalidates it with the result, or resets T.
void move_shadow(PgxpShadow& t, const PgxpShadow& s, uint32_t result) {
  if (pgxp_live(s)) {
    // Copying first means that the revalidation touches T alone; the source register keeps its
    // shadow as it was.
    t = s;
    pgxp_revalidate(t, result);
  } else {
    pgxp_reset(t, result);
  }
}

// Whether S's component of `half` (0 low, 1 high) may be carried from v to result.
bool carry_component(PgxpShadow& t, const PgxpShadow& s, uint32_t v, uint32_t result, int half) {
  const uint16_t valid = half ? PGXP_Y : PGXP_X, rounded = half ? PGXP_Y_ROUND : PGXP_X_ROUND;
  if (!pgxp_live(s) || !(s.flags & valid)) return false;
  const uint32_t sh = half ? high(s.value) : low(s.value), vh = half ? high(v) : low(v);
  const uint32_t rh = half ? high(result) : low(result);
  // The half may change only in its top five bits, which lets masking and sign changes through. An
  // operation that alters the lower eleven bits loses the component.
  if (sh != vh || ((vh ^ rh) & 0x7FF) != 0) return false;
  const int32_t c = half ? s.y16 : s.x16, n = static_cast<int16_t>(vh);
  const int64_t f = static_cast<int64_t>(c) - (int64_t{n} << 16);
  bool ok;
  // With n the integer half, a rounded component may lie between n - 1 and n + 2. When projections
  // are preserved, a small n from -1023 to 1022 may even be off by almost 4 below or 5 above.
  if (s.flags & rounded) ok = f > -0x10000 && f < 0x20000;
  else ok = (c >> 16) == n || (pgxp.preserve_projection && n >= -1023 && n <= 1022 && f > -0x40000 && f < 0x50000);
  if (!ok) return false;
  // The component moves by the same amount as the integer half and keeps its fraction: half 0x0123
  // with 291.5 and result 0xF923 gives 291.5 - 2048 = -1756.5. Unsigned arithmetic lets it wrap.
  const int32_t out = static_cast<int32_t>(static_cast<uint32_t>(c) + (static_cast<uint32_t>(rh - vh) << 16));
  (half ? t.y16 : t.x16) = out;
  t.flags |= valid | (s.flags & rounded);
  return true;
}

void logic_shadow(PgxpShadow& t, const PgxpShadow* a, uint32_t av, const PgxpShadow* b, uint32_t bv, uint32_t result) {
  // T is cleared before the sources are read, so the caller must pass copies if T may be one of
  // them.
  pgxp_reset(t, result);
  // The source with a depth goes first, so its halves win when both sources could supply one.
  if (!has_z(*a) && has_z(*b)) {
    std::swap(a, b);
    std::swap(av, bv);
  }
  // 1 and 2 name the source a half came from. A half that neither supplies is still exact when the
  // result's half is zero, but it then stays 0 here and cannot bring in a depth.
  int from_x = 0, from_y = 0;
  if (carry_component(t, *a, av, result, 0)) from_x = 1;
  else if (carry_component(t, *b, bv, result, 0)) from_x = 2;
  else if (low(result) == 0) t.x16 = 0, t.flags |= PGXP_X;
  if (carry_component(t, *a, av, result, 1)) from_y = 1;
  else if (carry_component(t, *b, bv, result, 1)) from_y = 2;
  else if (result <= 0xFFFF) t.y16 = 0, t.flags |= PGXP_Y;
  // A depth belongs to a whole vertex, so both halves must come from one source, and the other
  // must not have a depth of its own.
  if (from_x != 0 && from_x == from_y) {
    const PgxpShadow& s = from_x == 1 ? *a : *b;
    const PgxpShadow& o = from_x == 1 ? *b : *a;
    if (has_z(s) && !has_z(o)) {
      t.z = s.z;
      t.flags |= PGXP_Z;
    }
  }
}

// What the hooks need to know of one source, as bits: its shadow is live; its X (Y) is valid and its low (high)
// half is the operand's (both: X and Y are valid and it describes the whole operand); it has a non-zero depth.
constexpr uint32_t kLive = 1, kFx = 2, kFy = 4, kFull = kFx | kFy, kFz = 16;
[[gnu::always_inline]] inline uint32_t facts_of(const PgxpShadow& s, uint32_t v) {
  if (!pgxp_live(s)) return 0;
  // A zero half in the XOR means agreement: 0x00120034 against 0x00990034 gives 0x008B0000, so kFx
  // is possible and kFy is not.
  const uint32_t d = s.value ^ v, f = s.flags;
  return kLive | ((f & PGXP_X) && (d & 0xFFFF) == 0 ? kFx : 0) | ((f & PGXP_Y) && (d >> 16) == 0 ? kFy : 0) |
         ((f & PGXP_Z) && s.z != 0 ? kFz : 0);
}

// ADD/ADDU/SUB/SUBU with both sources in CPU mode: the halves combine when no carry crosses them. Everything is
// read before the target is written: it may be one of the sources.
void add_shadow(PgxpShadow& target, const PgxpShadow& a, uint32_t fa, uint32_t av, const PgxpShadow& b, uint32_t fb,
                uint32_t bv, uint32_t result, bool subtract) {
  const int64_t lo = subtract ? int64_t{low(av)} - low(bv) : int64_t{low(av)} + low(bv);
  const uint32_t expect = subtract ? av - bv : av + bv;
  // Halves can be combined separately only without a carry or borrow: 0x0001FFFF + 1 has a low sum
  // of 0x10000, so the target is reset.
  if (lo < 0 || lo > 0xFFFF || expect != result || !((fa | fb) & (kFx | kFy))) {
    pgxp_reset(target, result);
    return;
  }
  // A half without a usable component is replaced by its integer. The sums are formed in 64 bits,
  // where they cannot overflow.
  const int64_t x1 = (fa & kFx) ? a.x16 : int64_t{shl16(low(av))}, x2 = (fb & kFx) ? b.x16 : int64_t{shl16(low(bv))};
  const int64_t y1 = (fa & kFy) ? a.y16 : static_cast<int32_t>(av & 0xFFFF0000u);
  const int64_t y2 = (fb & kFy) ? b.y16 : static_cast<int32_t>(bv & 0xFFFF0000u);
  // A used component brings its rounded flag: kFx, kFy shifted up are PGXP_X_ROUND, PGXP_Y_ROUND.
  static_assert(kFx << 3 == PGXP_X_ROUND && kFy << 3 == PGXP_Y_ROUND);
  uint16_t flags =
      static_cast<uint16_t>(kXY | (a.flags & ((fa & (kFx | kFy)) << 3)) | (b.flags & ((fb & (kFx | kFy)) << 3)));
  int16_t z = 0;
  // A depth passes only from an operand whose shadow covers the whole word, and only if the other
  // has none. In a subtraction it can come from the first operand alone.
  if ((fa & (kFull | kFz)) == (kFull | kFz) && !(fb & kFz)) z = a.z;
  else if (!subtract && (fb & (kFull | kFz)) == (kFull | kFz) && !(fa & kFz)) z = b.z;
  if (z != 0) flags |= PGXP_Z;
  // Narrowing wraps like the 16-bit half does: 32767.0 + 1.0 becomes -32768.0.
  target.x16 = static_cast<int32_t>(subtract ? x1 - x2 : x1 + x2);
  target.y16 = static_cast<int32_t>(subtract ? y1 - y2 : y1 + y2);
  target.z = z;
  target.flags = flags;
  target.value = result;
  target.generation = pgxp.generation;
}

// Whether register r holding v has a CPU-mode value (r = 0: never), given r's shadow `s` and its facts for v;
// the value goes to `out` only when it has.
[[gnu::always_inline]] inline bool precise_of(uint32_t r, uint32_t v, const PgxpShadow& s, uint32_t f, double* out) {
  if (r == 0) return false;
  const PgxpValue& pv = pgxp.cpu_value[r];
  // A live double still counts only if the register holds the integer it was made for.
  if (pgxp_value_live(pv) && pv.integer == v) {
    *out = pv.value;
    return true;
  }
  // v fits a signed 16-bit number or lies below 0x10000: v + 0x8000 (wrapping) is below 0x18000.
  const bool small = v + 0x8000u < 0x18000u;
  // Without a double, a small number can be read from X when Y is exactly the high half. X is
  // signed, so for 0x9000 it is about -28672, and adding 65536 gives 36864.
  if ((f & kFull) == kFull && small && static_cast<uint32_t>(s.y16) == (v & 0xFFFF0000u)) {
    *out = s.x16 / 65536.0 + (v >= 0x8000 && v <= 0xFFFF ? 65536.0 : 0.0);
    return true;
  }
  return false;
}

// The CPU-mode value of register r holding v: its precise value, or else v itself (0 for register 0).
bool precise_value(uint32_t r, uint32_t v, double* out) {
  // The output is filled in either case, so a caller can combine one precise operand with one
  // plain integer; the return value tells which it got.
  if (precise_of(r, v, pgxp.cpu[r], facts_of(pgxp.cpu[r], v), out)) return true;
  *out = r == 0 ? 0.0 : static_cast<int32_t>(v);
  return false;
}

// ADD, ADDU, SUB, SUBU into T (not register 0): the CPU value, then the shadow, from sources looked at once.
[[gnu::always_inline]] inline void add_hook(uint32_t insn, uint32_t t, uint32_t result, uint32_t a, uint32_t b,
                                            bool sub) {
  const uint32_t rs = rs_of(insn), rt = rt_of(insn);
  // These refer to live register entries, and t may be rs or rt, so the value and the facts are
  // worked out before the target's shadow is written.
  const PgxpShadow& sa = source(rs);
  const PgxpShadow& sb = source(rt);
  const uint32_t fa = facts_of(sa, a), fb = facts_of(sb, b);
  // The usual case: sources that carry neither a shadow nor a precise value leave neither.
  if (!((fa | fb) & kLive) && !pgxp_value_live(pgxp.cpu_value[rs]) && !pgxp_value_live(pgxp.cpu_value[rt])) {
    pgxp_reset(pgxp.cpu[t], result);
    stale(pgxp.cpu_value[t]);
    return;
  }
  const bool cpu_mode = pgxp.cpu_mode;
  if (cpu_mode) {
    double x = 0.0, y = 0.0;
    const bool px = precise_of(rs, a, sa, fa, &x), py = precise_of(rt, b, sb, fb, &y);
    // One precise operand is enough: 3.4 held as 3, plus a plain 4, gives 7.4 for the integer 7. A
    // result that is not the wrapping sum gets no value.
    if ((px || py) && (sub ? a - b : a + b) == result) {
      // A source without a precise value counts as its integer.
      if (!px) x = rs == 0 ? 0.0 : static_cast<int32_t>(a);
      if (!py) y = rt == 0 ? 0.0 : static_cast<int32_t>(b);
      set_value(t, sub ? x - y : x + y, result);
    } else {
      stale(pgxp.cpu_value[t]);
    }
  }
  PgxpShadow& target = pgxp.cpu[t];
  // Adding register 0 is a plain move and keeps the whole shadow, even outside CPU mode.
  // Subtracting from register 0 negates, so it does not count as one.
  if (rt == 0) move_shadow(target, sa, result);
  else if (rs == 0 && !sub) move_shadow(target, sb, result);
  else if (!cpu_mode) pgxp_reset(target, result);
  else add_shadow(target, sa, fa, a, sb, fb, b, result, sub);
}

void alu_values(uint32_t insn, uint32_t t, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t op = op_of(insn), fn = insn & 0x3F, rs = rs_of(insn), rt = rt_of(insn);
  double x = 0.0;
  bool ok = false;
  if (op == 8 || op == 9) {
    const int32_t i = static_cast<int16_t>(insn);
    // With rs = 0 the instruction loads a constant, for which the integer is already exact.
    ok = rs != 0 && precise_value(rs, a, &x) && a + static_cast<uint32_t>(i) == result;
    x += i;
  } else if (op == 0 && fn <= 7 && fn != 1 && fn != 5) {
    // For shifts, a is the word shifted and b the amount; the variable forms use only its low five
    // bits.
    const uint32_t s = (fn & 4) ? (b & 31) : b;
    const bool right = (fn & 3) != 0;
    ok = precise_value(rt, a, &x);
    // A logical right shift turns a negative word into a large positive one, which scaling the
    // signed double cannot follow.
    if (right && (fn & 3) == 2 && static_cast<int32_t>(a) < 0) ok = false;
    // Shifting back must restore the operand. 0x40000000 << 2 gives 0, so the lost bits rule out a
    // value.
    if (!right && static_cast<uint32_t>(static_cast<int32_t>(result) >> s) != a) ok = false;
    // The double keeps what the integer shift drops: 5.5 held as 5, shifted right by 1, becomes
    // 2.75 for the integer 2.
    x = std::ldexp(x, right ? -static_cast<int>(s) : static_cast<int>(s));
  } else if (op == 0 && (fn == 0x10 || fn == 0x12)) {
    const PgxpValue& v = pgxp.cpu_value[fn == 0x10 ? kPgxpRegHi : kPgxpRegLo];
    ok = pgxp_value_live(v) && v.integer == result;
    x = v.value;
  } else if (op == 0 && (fn == 0x11 || fn == 0x13)) {
    // For MTHI and MTLO, other_alu_hook has already pointed t at the Hi or Lo entry.
    ok = rs != 0 && precise_value(rs, a, &x);
  } else if (op == 0 && fn == 0x25 && (rs == 0 || rt == 0)) {
    ok = rs == 0 ? precise_value(rt, b, &x) : precise_value(rs, a, &x);
  }
  if (ok) set_value(t, x, result);
  else stale(pgxp.cpu_value[t]);
}

// S is taken by value because T may be the same register and is reset first. Only a shift by 16
// moves one half exactly onto the other; other amounts leave a plain reset shadow.
void shift_shadow(PgxpShadow& t, const PgxpShadow s, uint32_t a, uint32_t amount, bool right, uint32_t result) {
  pgxp_reset(t, result);
  if (amount != 16 || !pgxp.cpu_mode || !pgxp_live(s)) return;
  if (right) {
    // The high component becomes X, and its rounded mark moves along as the 0x10 bit, which is
    // PGXP_X_ROUND. A word 0x00050000 with Y at 5.25 yields X at 5.25.
    if ((s.flags & PGXP_Y) && high(a) == high(s.value)) {
      t.x16 = s.y16;
      t.flags = (s.flags & PGXP_Y_ROUND) ? 0x13 : 0x03;
    } else {
      t.flags = PGXP_Y;
    }
    // The upper half now holds only the zero or sign fill, so the integer is exact for it.
    t.y16 = static_cast<int32_t>(result & 0xFFFF0000u);
  } else {
    // The mirror case: X becomes Y, with its rounded mark as the 0x20 bit, and the vacated low
    // half is exactly zero.
    if ((s.flags & PGXP_X) && low(a) == low(s.value)) {
      t.y16 = s.x16;
      t.flags = (s.flags & PGXP_X_ROUND) ? 0x23 : 0x03;
    } else {
      t.flags = PGXP_X;
    }
    t.x16 = 0;
  }
}

void addi_shadow(PgxpShadow& t, const PgxpShadow& a, uint32_t av, int32_t i, uint32_t result) {
  const bool x_ok = pgxp_live(a) && (a.flags & PGXP_X) && low(a.value) == low(av);
  const bool y_ok = pgxp_live(a) && (a.flags & PGXP_Y) && high(a.value) == high(av);
  const int64_t lo = int64_t{low(av)} + i;
  // The immediate may touch only the low half: adding -1 to a word whose low half is 0 borrows
  // from the high half, so the shadow is reset.
  if (!pgxp.cpu_mode || !pgxp_live(a) || lo < 0 || lo > 0xFFFF || av + static_cast<uint32_t>(i) != result ||
      !(x_ok || y_ok)) {
    pgxp_reset(t, result);
    return;
  }
  const PgxpShadow s = a;
  pgxp_reset(t, result);
  // The immediate is scaled to 16.16 before it is added: 10.5 with -4 gives 6.5.
  t.x16 = static_cast<int32_t>((x_ok ? int64_t{s.x16} : int64_t{shl16(low(av))}) + int64_t{i} * 65536);
  t.y16 = y_ok ? s.y16 : static_cast<int32_t>(av & 0xFFFF0000u);
  t.flags = kXY;
  if (x_ok && (s.flags & PGXP_X_ROUND)) t.flags |= PGXP_X_ROUND;
  if (y_ok && (s.flags & PGXP_Y_ROUND)) t.flags |= PGXP_Y_ROUND;
  // The depth needs more than matching halves: the shadow must describe the whole operand with
  // both components valid.
  if ((s.flags & (kXY | PGXP_Z)) == (kXY | PGXP_Z) && s.value == av && s.z != 0) {
    t.z = s.z;
    t.flags |= PGXP_Z;
  }
}

void alu_shadow(uint32_t insn, uint32_t t, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t op = op_of(insn), fn = insn & 0x3F, rs = rs_of(insn), rt = rt_of(insn);
  PgxpShadow& target = pgxp.cpu[t];
  if (op == 0) {
    if (fn <= 7) {
      const uint32_t amount = (fn & 4) ? (b & 31) : b;
      shift_shadow(target, source(rt), a, amount, (fn & 3) != 0, result);
    } else if (fn == 0x10 || fn == 0x12) {
      const PgxpShadow& s = pgxp.cpu[fn == 0x10 ? kPgxpRegHi : kPgxpRegLo];
      if (pgxp.cpu_mode) move_shadow(target, s, result);
      else pgxp_reset(target, result);
    } else if (fn == 0x11 || fn == 0x13) {
      if (rs != 0 && pgxp.cpu_mode) move_shadow(target, pgxp.cpu[rs], a);
      else pgxp_reset(target, a);
    } else if (fn == 0x25 && (rs == 0 || rt == 0)) {
      // OR with register 0 is the usual register move. It has to be tested before the general
      // logic case, which would carry each half separately.
      move_shadow(target, rs == 0 ? source(rt) : source(rs), result);
    } else if (fn >= 0x24 && fn <= 0x27) {
      // Copies, since the target may be a source and logic_shadow resets it first.
      const PgxpShadow sa = source(rs), sb = source(rt);
      logic_shadow(target, &sa, a, &sb, b, result);
    } else {
      pgxp_reset(target, result);
    }
    return;
  }
  const int32_t simm = static_cast<int16_t>(insn);
  const uint32_t zimm = insn & 0xFFFF;
  if (op == 8 || op == 9) {
    // An immediate of 0 is a move and works outside CPU mode, where addi_shadow would reset the
    // target.
    if (simm == 0) move_shadow(target, source(rs), result);
    else addi_shadow(target, PgxpShadow(source(rs)), a, simm, result);
  } else if (op >= 0x0C && op <= 0x0E) {
    const PgxpShadow sa = source(rs);
    logic_shadow(target, &sa, a, &kZeroShadow, zimm, result);
    // ORI onto an empty low half completes a constant, so the immediate is that half exactly:
    // 0x00120000 with 0x0034 gives X = 0x34.
    if (op == 0x0D && low(a) == 0 && !(target.flags & PGXP_X)) {
      target.x16 = shl16(zimm);
      target.flags |= PGXP_X;
    }
  } else if (op == 0x0F) {
    // LUI sets the high half and clears the low one, so both are known exactly.
    pgxp_reset(target, result);
    target.y16 = static_cast<int32_t>(result & 0xFFFF0000u);
    target.flags = kXY;
  } else {
    pgxp_reset(target, result);
  }
}

// Every ALU instruction other than ADD, ADDU, SUB and SUBU.
[[gnu::noinline]] void other_alu_hook(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t op = op_of(insn), fn = insn & 0x3F;
  uint32_t t = op == 0 ? rd_of(insn) : rt_of(insn);
  // MTHI and MTLO do not name their target in rd, so it is set before the check for register 0
  // below.
  if (op == 0 && fn == 0x11) t = kPgxpRegHi;
  if (op == 0 && fn == 0x13) t = kPgxpRegLo;
  if (t == 0) return;
  // The usual case: an addition whose source carries neither a shadow nor a precise value leaves neither.
  if (op == 8 || op == 9) {
    const uint32_t rs = rs_of(insn);
    if (!pgxp_live(source(rs)) && !pgxp_value_live(pgxp.cpu_value[rs]) && !pgxp_value_live(pgxp.cpu_value[0])) {
      pgxp_reset(pgxp.cpu[t], result);
      stale(pgxp.cpu_value[t]);
      return;
    }
  }
  // The values must come first: precise_value may read the shadow of a source that alu_shadow is
  // about to overwrite as its target.
  if (pgxp.cpu_mode) alu_values(insn, t, result, a, b);
  alu_shadow(insn, t, result, a, b);
}

}  // namespace

void pgxp_alu_hook(CpuContext*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!pgxp_cpu_hooks_on) return;
  // Additions, the usual case, are worked out here; every other instruction has its own function.
  const uint32_t fn = insn & 0x3F;
  if (op_of(insn) == 0 && fn >= 0x20 && fn <= 0x23) {
    // A result for register 0 is discarded. The codes 0x22 and 0x23 are the subtractions.
    if (rd_of(insn) != 0) add_hook(insn, rd_of(insn), result, a, b, fn >= 0x22);
    return;
  }
  other_alu_hook(insn, result, a, b);
}

void pgxp_muldiv_hook(CpuContext*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value) {
  if (!pgxp_cpu_hooks_on) return;
  // Hi and Lo start out without precision, so every early return below leaves them that way. Hi
  // never gets a double here.
  pgxp_reset(pgxp.cpu[kPgxpRegHi], hi);
  pgxp_reset(pgxp.cpu[kPgxpRegLo], lo);
  stale(pgxp.cpu_value[kPgxpRegHi]);
  stale(pgxp.cpu_value[kPgxpRegLo]);
  if (!pgxp.cpu_mode) return;
  const bool is_unsigned = (insn & 1) != 0;
  // precise_value reads a plain operand as signed, so an unsigned operation with bit 31 set would
  // get the wrong sign.
  if (is_unsigned && ((rs_value | rt_value) & 0x80000000u)) return;
  const uint32_t rs = rs_of(insn), rt = rt_of(insn);
  double x, y;
  const bool px = precise_value(rs, rs_value, &x), py = precise_value(rt, rt_value, &y);
  if (rt == 0) y = 0.0;
  if (!px && !py) return;
  const bool divide = (insn & 0x3F) >= 0x1A;
  if (!divide) {
    const int64_t product = is_unsigned ? static_cast<int64_t>(uint64_t{rs_value} * rt_value)
                                        : int64_t{static_cast<int32_t>(rs_value)} * static_cast<int32_t>(rt_value);
    // Lo must hold the entire product: 0x10000 * 0x10000 leaves 0 in Lo, so no value is stored.
    if (product != int64_t{static_cast<int32_t>(lo)}) return;
    pgxp.cpu_value[kPgxpRegLo] = PgxpValue{x * y, lo, pgxp.generation};
    return;
  }
  // These divisions have no usable quotient. The last one, -2^31 / -1, would be 2^31 and does not
  // fit in Lo. The double divisor is tested as well as the integer.
  if (rt_value == 0 || y == 0.0 || (rt_value == 0xFFFFFFFFu && rs_value == 0x80000000u)) return;
  // The fraction lost by the integer division is kept: 7.5 / 2 gives 3.75 while Lo holds 3.
  pgxp.cpu_value[kPgxpRegLo] = PgxpValue{x / y, lo, pgxp.generation};
}

void pgxp_load_hook(CpuContext*, uint32_t insn, uint32_t address, uint32_t loaded) {
  if (!pgxp_cpu_hooks_on) return;
  const uint32_t op = op_of(insn), rt = rt_of(insn);
  if (rt == 0) return;
  stale(pgxp.cpu_value[rt]);
  PgxpShadow& t = pgxp.cpu[rt];
  // LWL at byte offset 3 and LWR at offset 0 read the whole word, so they count as LW.
  const bool word = op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0);
  if (word) {
    PgxpShadow* m = pgxp_shadow_for_address(address);
    if (m == nullptr || !pgxp_live(*m)) {
      pgxp_reset(t, loaded);
    } else {
      // The memory shadow is brought in line with the loaded word before the copy, so both agree.
      pgxp_revalidate(*m, loaded);
      t = *m;
    }
    return;
  }
  pgxp_reset(t, loaded);
  // Only LH and LHU can take a component from memory; the other loads keep the reset shadow.
  if (op != 0x21 && op != 0x25) return;
  // The upper half is pure sign or zero extension and therefore exact, even if X finds no source.
  t.y16 = static_cast<int32_t>(loaded & 0xFFFF0000u);
  t.flags = PGXP_Y;
  const int h = (address >> 1) & 1;
  const PgxpShadow* m = pgxp_shadow_peek(address);
  const uint16_t valid = h ? PGXP_Y : PGXP_X, rounded = h ? PGXP_Y_ROUND : PGXP_X_ROUND;
  // Either half of the memory word may supply X, but only if it still equals the half just loaded.
  // Its rounded mark then becomes that of X, and no depth is taken over.
  if (m && pgxp_live(*m) && (m->flags & valid) && ((h ? high(m->value) : low(m->value)) == low(loaded))) {
    t.x16 = h ? m->y16 : m->x16;
    t.flags = (m->flags & rounded) ? 0x13 : 0x03;
  }
}

void pgxp_store_hook(CpuContext*, uint32_t insn, uint32_t address, uint32_t stored) {
  if (!pgxp_cpu_hooks_on) return;
  const uint32_t op = op_of(insn), rt = rt_of(insn);
  PgxpShadow* m = pgxp_shadow_for_address(address);
  if (m == nullptr) return;
  const bool word = op == 0x2B || (op == 0x2A && (address & 3) == 3) || (op == 0x2E && (address & 3) == 0);
  const int h = (address >> 1) & 1;
  // The marks a partial store removes: those of the half it hits, and depth and projection, which
  // describe the vertex as a whole.
  const uint16_t half_flags = PGXP_Z | PGXP_PROJ | (h ? PGXP_Y | PGXP_Y_ROUND : PGXP_X | PGXP_X_ROUND);
  if (word) {
    PgxpShadow& r = pgxp.cpu[rt];
    const bool live = rt != 0 && pgxp_live(r);
    if (live) {
      pgxp_revalidate(r, stored);
      *m = r;
    } else {
      pgxp_reset(*m, stored);
    }
    const PgxpValue& v = pgxp.cpu_value[rt];
    // A live double replaces the shadow just written if the word is a sign-extended 16-bit number,
    // the range that a single 16.16 component can hold.
    if (rt != 0 && pgxp.cpu_mode && pgxp_value_live(v) && v.integer == stored &&
        static_cast<int32_t>(stored) == static_cast<int16_t>(stored)) {
      const double d = v.value - static_cast<int32_t>(stored);
      if (d > -1.0 && d < 2.0) {
        pgxp_reset(*m, stored);
        // The double is rounded down to 1/65536. With 5 stored, 5.75 becomes 376832 without a
        // rounded mark, while 6.25 has a different floor and gets the mark.
        m->x16 = static_cast<int32_t>(std::floor(v.value * 65536.0));
        m->y16 = static_cast<int32_t>(stored & 0xFFFF0000u);
        m->flags = std::floor(v.value) != static_cast<int32_t>(stored) ? 0x13 : 0x03;
      }
    }
    pgxp_store_ring_push(address, stored, 43, static_cast<uint8_t>(rt), live ? &r : nullptr, *m);
  } else if (op == 0x28) {
    if (!pgxp_live(*m)) return;
    const uint32_t shift = (address & 3) * 8;
    // The byte is merged into the recorded word so that the untouched half still matches memory
    // and keeps its component.
    m->value = (m->value & ~(0xFFu << shift)) | ((stored & 0xFF) << shift);
    m->z = 0;
    m->flags &= static_cast<uint16_t>(~half_flags);
  } else if (op == 0x29) {
    const uint32_t s = stored & 0xFFFF;
    // A dead shadow is started afresh with the half in its place; the other half is then unknown
    // and has no valid flag.
    if (!pgxp_live(*m)) pgxp_reset(*m, s << (16 * h));
    m->value = h ? (m->value & 0xFFFFu) | (s << 16) : (m->value & 0xFFFF0000u) | s;
    m->flags &= static_cast<uint16_t>(~half_flags);
    m->z = 0;
    const uint16_t valid = h ? PGXP_Y : PGXP_X, rounded = h ? PGXP_Y_ROUND : PGXP_X_ROUND;
    int32_t& component = h ? m->y16 : m->x16;
    const PgxpValue& v = pgxp.cpu_value[rt];
    const PgxpShadow& r = pgxp.cpu[rt];
    const double d = v.value - static_cast<int16_t>(s);
    // The register's double is the first choice, with the same tolerance as for words. The
    // difference above means nothing until this check has found the value live.
    if (rt != 0 && pgxp.cpu_mode && pgxp_value_live(v) && low(v.integer) == s && d > -1.0 && d < 2.0) {
      component = static_cast<int32_t>(std::floor(v.value * 65536.0));
      m->flags |= valid;
      if (std::floor(v.value) != static_cast<int16_t>(s)) m->flags |= rounded;
    } else if (rt != 0 && pgxp_live(r) && (r.flags & PGXP_X) && low(r.value) == s) {
      // The stored half is the register's low one, so its X goes to whichever half the address
      // selects, and the rounded mark follows under that half's flag.
      component = r.x16;
      m->flags |= valid;
      if (r.flags & PGXP_X_ROUND) m->flags |= rounded;
    }
    pgxp_store_ring_push(address, s, 41, static_cast<uint8_t>(rt), pgxp_live(r) ? &r : nullptr, *m);
  } else {
    // The remaining stores, such as SWL at offset 1, change part of the word in a way not followed
    // here, so the whole shadow is dropped.
    m->generation = 0;
  }
}
