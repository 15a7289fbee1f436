// Precision tracking through the GTE: the screen FIFO shadows (data registers 12-15), the COP2 moves between
// CPU registers, GTE registers and memory, the precise NCLIP cross product, the double-precision MVMVA of the
// CPU mode and the values a command makes stale.
#include <cstring>
#include <initializer_list>

#include "gte/gte_screen_caches.h"
#include "gte/gte_work.h"
#include "gte/pgxp.h"

namespace {

// Screen positions enter through pgxp_record_projection, which shifts the FIFO and fills its
// newest entry; pgxp_record_projection_data then completes that same entry. From there a shadow
// leaves through cop2_move or an SWC2 hook, or is read in place by pgxp_sxy_lookup and
// pgxp_nclip_precise. In CPU mode, moves into the GTE also leave operands that pgxp_mvmva turns
// into double results for MAC1-3 and IR1-3. Shadows and values carry the integer they describe and
// a generation stamp, and most readers compare both before they trust the extra precision.
constexpr uint32_t kFifo = 12;

// Only the stamp is cleared; the old number and integer stay behind, so a reader has to test
// pgxp_value_live before using them.
void stale(PgxpValue& v) { v.generation = 0; }

// Entry 12 has to take entry 13 before 13 is overwritten. Entry 14 keeps its old contents until
// the caller fills it.
void push_fifo() {
  pgxp.data[12] = pgxp.data[13];
  pgxp.data[13] = pgxp.data[14];
}

// MTC2/LWC2 to SXY2 keeps SXYP's shadow equal and to SXYP copies back.
void mirror_sxyp(uint32_t rd) {
  // Entries 12 and 13 are left alone here; the shift for a write to 15 is done by
  // pgxp_note_sxy_write.
  if (rd == 15) pgxp.data[14] = pgxp.data[15];
  else if (rd == 14) pgxp.data[15] = pgxp.data[14];
}

// Copies `from` (revalidated with value when live) into `to`, or resets `to`.
void carry(PgxpShadow& from, PgxpShadow& to, uint32_t value) {
  if (pgxp_live(from)) {
    // Revalidation happens in the source, before the copy, so that both sides end up tied to the
    // same integer.
    pgxp_revalidate(from, value);
    to = from;
  } else {
    pgxp_reset(to, value);
  }
}

// The CPU-mode value of a GTE register moved into CPU register rt.
void move_value_to_cpu(const PgxpValue& src, uint32_t rt, uint32_t value) {
  PgxpValue& dst = pgxp.cpu_value[rt];
  // The integer comparison catches a GTE register that changed after the value was recorded. The
  // callers have already excluded rt = 0.
  if (pgxp.cpu_mode && pgxp_value_live(src) && src.integer == value) dst = src;
  else stale(dst);
}

// op is the instruction's rs field. rt is the target in MFC2 and CFC2 and the source in MTC2 and
// CTC2. GTE commands have op 16 or above and fall through to the default.
void cop2_move(uint32_t op, uint32_t rt, uint32_t rd, uint32_t value) {
  switch (op) {
    case 0:  // MFC2
      // CPU register 0 always reads as zero, so a move into it must leave no tracking state.
      if (rt == 0) return;
      carry(pgxp.data[rd], pgxp.cpu[rt], value);
      move_value_to_cpu(pgxp.data_value[rd], rt, value);
      return;
    case 2:  // CFC2
      if (rt == 0) return;
      if (pgxp.cpu_mode) {
        carry(pgxp.ctrl[rd], pgxp.cpu[rt], value);
        move_value_to_cpu(pgxp.ctrl_value[rd], rt, value);
      } else {
        pgxp_reset(pgxp.cpu[rt], value);
        stale(pgxp.cpu_value[rt]);
      }
      return;
    case 4: {  // MTC2
      if (rt != 0) carry(pgxp.cpu[rt], pgxp.data[rd], value);
      else pgxp_reset(pgxp.data[rd], value);
      // Any write ends the previous value first; below, only IR0 to IR3 (8 to 11) can receive a
      // new one. They hold signed 16-bit numbers, so the word must be sign-extended: 0xFFFF8000
      // qualifies, 0x00008000 does not.
      stale(pgxp.data_value[rd]);
      const PgxpValue& v = pgxp.cpu_value[rt];
      if (rt != 0 && rd >= 8 && rd <= 11 && pgxp.cpu_mode && pgxp_value_live(v) &&
          static_cast<int32_t>(value) == static_cast<int16_t>(value) && v.integer == value)
        pgxp.data_value[rd] = PgxpValue{v.value, value, pgxp.generation};
      mirror_sxyp(rd);
      return;
    }
    case 6: {  // CTC2
      // Tells the code below that carry has already set the shadow, so that a missing CPU value
      // ends only the double and does not reset the shadow too.
      bool done = false;
      if (rt != 0 && pgxp.cpu_mode) {
        carry(pgxp.cpu[rt], pgxp.ctrl[rd], value);
        done = true;
        const PgxpValue& v = pgxp.cpu_value[rt];
        if (pgxp_value_live(v) && v.integer == value) {
          pgxp.ctrl_value[rd] = v;
          return;
        }
      }
      if (!done) pgxp_reset(pgxp.ctrl[rd], value);
      stale(pgxp.ctrl_value[rd]);
      return;
    }
    default: return;
  }
}

}  // namespace

void pgxp_cop2_hook(CpuContext*, uint32_t insn, uint32_t value, uint32_t address) {
  if (!pgxp_cpu_hooks_on) return;
  // For SWC2 and LWC2 the rt field names a GTE data register, not a CPU register.
  const uint32_t opcode = insn >> 26, rt = insn >> 16 & 31, rd = insn >> 11 & 31;
  if (opcode == 0x12) {
    cop2_move(insn >> 21 & 31, rt, rd, value);
  } else if (opcode == 0x3A) {  // SWC2
    PgxpShadow* m = pgxp_shadow_for_address(address);
    if (m == nullptr) return;
    PgxpShadow& r = pgxp.data[rt];
    // Liveness for the store ring is sampled before carry can change r.
    const bool live = pgxp_live(r);
    carry(r, *m, value);
    pgxp_store_ring_push(address, value, 58, static_cast<uint8_t>(rt), live ? &r : nullptr, *m);
  } else if (opcode == 0x32) {  // LWC2
    PgxpShadow* m = pgxp_shadow_for_address(address);
    if (m != nullptr && pgxp_live(*m)) {
      pgxp_revalidate(*m, value);
      pgxp.data[rt] = *m;
    } else {
      pgxp_reset(pgxp.data[rt], value);
    }
    // A load brings only a shadow, never a double. pgxp_mvmva can still fall back on that shadow
    // for IR1 to IR3.
    stale(pgxp.data_value[rt]);
    mirror_sxyp(rt);
  }
}

void gte_swc2_hook(uint32_t address, uint8_t reg) {
  // Only the screen registers 12 to 15 are handled. The shadow is copied as it stands, without
  // revalidation, and a dead one leaves the memory shadow untouched.
  if (reg < 12 || reg > 15 || gte_side_effects_suspended() || !pgxp_cpu_hooks_on) return;
  const PgxpShadow& r = pgxp.data[reg];
  if (!pgxp_live(r)) return;
  PgxpShadow* m = pgxp_shadow_for_address(address);
  if (m == nullptr) return;
  ++pgxp_stats[PGXP_SWC2_STORES];
  *m = r;
}

void pgxp_record_projection(int32_t x, int32_t y, uint32_t z, uint32_t sxy) {
  if (!pgxp_cpu_hooks_on) return;
  ++pgxp_stats[PGXP_PRODUCED];
  // The shift must come before entry 14 is filled, or the previous vertex would be lost.
  push_fifo();
  PgxpShadow& s = pgxp.data[14];
  s.x16 = x;
  s.y16 = y;
  s.z = static_cast<int16_t>(z);
  // A depth of 0 counts as no depth. Assigning the whole field also drops a PGXP_PROJ left from
  // the entry's previous vertex.
  s.flags = z != 0 ? PGXP_X | PGXP_Y | PGXP_Z : PGXP_X | PGXP_Y;
  s.value = sxy;
  s.generation = pgxp.generation;
  pgxp.data[15] = s;
}

// Must follow pgxp_record_projection for the same vertex: called before it, the data would be
// shifted into entry 13 and the new entry 14 would lack PGXP_PROJ.
void pgxp_record_projection_data(const float data[4]) {
  if (!pgxp_cpu_hooks_on || !pgxp.projection_correction) return;
  PgxpShadow& s = pgxp.data[14];
  std::memcpy(s.projection, data, sizeof s.projection);
  s.flags |= PGXP_PROJ;
  pgxp.data[15] = s;
}

void pgxp_note_sxy_write(uint32_t n, uint32_t value) {
  if (!pgxp_cpu_hooks_on || n > 31 || pgxp.freeze_depth != 0) return;
  // Writing SXYP pushes the FIFO, so the new word lands in entry 14 and is then copied to 15
  // below.
  if (n == 15) {
    push_fifo();
    pgxp_reset(pgxp.data[14], value);
  } else {
    pgxp_reset(pgxp.data[n], value);
  }
  if (n == 14 || n == 15) pgxp.data[15] = pgxp.data[14];
}

// Indices 0 to 2 are the FIFO entries and 3 is the SXYP copy. Without check, a shadow is accepted
// even if its word differs from value. Either output pointer may be null.
bool pgxp_sxy_lookup(uint32_t i, uint32_t value, bool check, int32_t* x, int32_t* y) {
  if (i > 3) return false;
  const PgxpShadow& s = pgxp.data[kFifo + i];
  if (!pgxp_live(s) || (s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || (check && s.value != value))
    return false;
  if (x) *x = s.x16;
  if (y) *y = s.y16;
  return true;
}

bool pgxp_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* out) {
  if (!pgxp_cpu_hooks_on) return false;
  const uint32_t words[3] = {sxy0, sxy1, sxy2};
  int64_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const PgxpShadow& s = pgxp.data[kFifo + i];
    // One unusable vertex rejects the whole triangle, and *out is then left unwritten.
    if (!pgxp_live(s) || (s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || s.value != words[i]) return false;
    const int32_t sx = static_cast<int16_t>(words[i]), sy = static_cast<int16_t>(words[i] >> 16);
    if (pgxp_plausible(s.x16, s.y16, sx, sy, words[i], s.flags) != 0) return false;
    // Coordinates stay in 16.16, so the products carry 32 fraction bits: the points (0,0), (1,0),
    // (0,1) give 65536 * 65536 = 2^32, where integer coordinates would give 1.
    x[i] = s.x16;
    y[i] = s.y16;
  }
  *out = (y[2] - y[0]) * (x[1] - x[0]) + (x[0] - x[2]) * (y[1] - y[0]);
  ++pgxp_stats[PGXP_NCLIP_PRECISE];
  return true;
}

void pgxp_after_gte_command(uint32_t function_code) {
  if (!pgxp_cpu_hooks_on) return;
  stale(pgxp.data_value[GTE_MAC0]);
  // NCLIP, AVSZ3 and AVSZ4 leave IR and MAC1-3 alone, and the values MVMVA (0x12) has there come
  // from pgxp_mvmva and must survive.
  if (function_code == 0x06 || function_code == 0x12 || function_code == 0x2D || function_code == 0x2E) return;
  for (uint32_t r : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) stale(pgxp.data_value[r]);
}

namespace {

// A component of a shadow as a precise stand-in for the 16-bit element `element`.
bool precise_half(const PgxpShadow& s, bool high, int32_t element, double* out) {
  const uint16_t valid = high ? PGXP_Y : PGXP_X, rounded = high ? PGXP_Y_ROUND : PGXP_X_ROUND;
  if (!pgxp_live(s) || !(s.flags & valid)) return false;
  if (static_cast<int16_t>(high ? s.value >> 16 : s.value) != element) return false;
  const int32_t c = high ? s.y16 : s.x16;
  // The difference is taken in 64 bits since it may exceed 32. A rounded component may lie between
  // element - 1 and element + 2, others must have element as their floor: for element 5, 5.75
  // passes either way and 6.25 only with the rounded flag.
  const int64_t f = static_cast<int64_t>(c) - (static_cast<int64_t>(element) << 16);
  if ((s.flags & rounded) ? !(f > -0x10000 && f < 0x20000) : (c >> 16) != element) return false;
  *out = c / 65536.0;
  return true;
}

void reset_results(const GteMvmvaRecord& r) {
  for (int i = 0; i < 3; ++i) {
    pgxp_reset(pgxp.data[9 + i], static_cast<uint32_t>(r.ir[i]));
    pgxp_reset(pgxp.data[25 + i], static_cast<uint32_t>(r.mac[i]));
    stale(pgxp.data_value[9 + i]);
    stale(pgxp.data_value[25 + i]);
  }
}

}  // namespace

void pgxp_mvmva(const GteMvmvaRecord& r) {
  if (!pgxp_cpu_hooks_on) return;
  // The register arithmetic below covers neither selection: mx 3 would read the matrix at 16, and
  // cv 2 the translation at 13.
  if (!pgxp.cpu_mode || r.mx == 3 || r.cv == 2) {
    reset_results(r);
    return;
  }
  bool any = false;
  double m[9], v[3], t[3];
  const uint32_t base = r.mx == 0 ? 0 : r.mx == 1 ? 8 : 16;
  for (int k = 0; k < 9; ++k) {
    // Elements are packed two to a register, even ones in the low half: element 3 is the high half
    // of base + 1, and element 8 stands alone in base + 4.
    const PgxpShadow& s = pgxp.ctrl[base + (k == 8 ? 4 : k / 2)];
    if (precise_half(s, k != 8 && (k & 1), r.matrix[k], &m[k])) any = true;
    else m[k] = r.matrix[k];
  }
  for (int i = 0; i < 3; ++i) {
    bool ok;
    if (r.v < 3) {
      // A vector's X and Y share register 2v as low and high half; Z is the low half of the next
      // register.
      ok = precise_half(pgxp.data[2 * r.v + (i == 2 ? 1 : 0)], i == 1, r.vector[i], &v[i]);
    } else {
      const PgxpValue& pv = pgxp.data_value[9 + i];
      const PgxpShadow& s = pgxp.data[9 + i];
      // A double is preferred. Otherwise the shadow's X serves, provided its Y is exactly the sign
      // extension and the whole word matches.
      ok = pgxp_value_live(pv) && static_cast<int32_t>(pv.integer) == r.vector[i];
      if (ok) v[i] = pv.value;
      else if ((ok = pgxp_live(s) && (s.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) &&
                     static_cast<uint32_t>(s.y16) == (static_cast<uint32_t>(r.vector[i]) & 0xFFFF0000u) &&
                     s.value == static_cast<uint32_t>(r.vector[i])))
        v[i] = s.x16 / 65536.0;
    }
    if (ok) any = true;
    else v[i] = r.vector[i];
  }
  for (int i = 0; i < 3; ++i) {
    t[i] = static_cast<double>(r.translation[i]);
    if (r.cv == 3) {
      t[i] = 0.0;
      continue;
    }
    // r.translation holds the register shifted left by 12, so it is shifted back for the
    // comparison and the precise value is multiplied by 4096.
    const uint32_t n = (r.cv == 0 ? 5 : 13) + i, reg = static_cast<uint32_t>(r.translation[i] >> 12);
    const PgxpValue& pv = pgxp.ctrl_value[n];
    const PgxpShadow& s = pgxp.ctrl[n];
    if (pgxp_value_live(pv) && pv.integer == reg) {
      t[i] = pv.value * 4096.0;
      any = true;
    } else if (pgxp_live(s) && (s.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && s.value == reg &&
               static_cast<uint32_t>(s.y16) == (reg & 0xFFFF0000u)) {
      // X is a signed half, so the signed low half is taken off first. For 0x00018000, 98304 +
      // 32768 = 131072, and an X of -32768 brings it back to 98304.
      t[i] = (static_cast<int32_t>(reg) - static_cast<int16_t>(reg) + s.x16 / 65536.0) * 4096.0;
      any = true;
    }
  }
  // Must wait until the operands are read: with r.v of 3 the vector itself lies in IR1 to IR3,
  // which this clears.
  reset_results(r);
  if (!any) return;
  for (int i = 0; i < 3; ++i) {
    // The flags of the three components are adjacent bits, so shifting by i selects the right
    // pair. An overflowed sum gets no value.
    if (r.flag & ((GTE_FLAG_MAC1_POS | GTE_FLAG_MAC1_NEG) >> i)) continue;
    const int64_t sum = r.translation[i] + int64_t{r.matrix[3 * i]} * r.vector[0] +
                        int64_t{r.matrix[3 * i + 1]} * r.vector[1] + int64_t{r.matrix[3 * i + 2]} * r.vector[2];
    // The integer sum must reproduce the recorded MAC, or the double would describe a different
    // number.
    if ((sum >> r.shift) != r.mac[i]) continue;
    const double p = (t[i] + m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2]) / (r.shift ? 4096.0 : 1.0);
    pgxp.data_value[25 + i] = PgxpValue{p, static_cast<uint32_t>(r.mac[i]), pgxp.generation};
    // IR can be clamped: a MAC of 40000 gives an IR of 32767, for which p would be wrong.
    if (!(r.flag & (GTE_FLAG_IR1_SAT >> i)) && r.ir[i] == r.mac[i])
      pgxp.data_value[9 + i] = PgxpValue{p, static_cast<uint32_t>(r.ir[i]), pgxp.generation};
  }
}
