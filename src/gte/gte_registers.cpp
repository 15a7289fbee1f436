// Register moves (MFC2/MTC2/CFC2/CTC2 and the register half of LWC2/SWC2) and the canonical form they keep.
#include <bit>

#include "core/cpu_context.h"
#include "gte/gte.h"
#include "gte/gte_screen_caches.h"
#include "gte/gte_work.h"
#include "gte/pgxp.h"

namespace {

// Control registers holding one 16-bit value: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
constexpr uint32_t kCtrlHalfMask = 0x6C101010u;

// Only the low half counts: 0x1234FFFF becomes 0xFFFFFFFF.
uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFF))); }

uint32_t packed_colour(const uint32_t* d) {
  return gte_pack_irgb(gte_s16(d[GTE_IR1]), gte_s16(d[GTE_IR1 + 1]), gte_s16(d[GTE_IR1 + 2]));
}

}  // namespace

uint32_t gte_lzcr(uint32_t lzcs) {
  // A negative input is inverted, so its leading ones are counted as zeros: 0xFFFF0000 becomes
  // 0x0000FFFF and gives 16.
  const uint32_t x = lzcs ^ static_cast<uint32_t>(static_cast<int32_t>(lzcs) >> 31);
  return static_cast<uint32_t>(std::countl_zero(x));  // 32 for 0 and for all ones
}

uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3) {
  // Divides by 128 and limits to 5 bits: 0xFF gives 1, 0xF80 and above give 31, negative values
  // give 0.
  auto comp = [](int32_t v) -> uint32_t { return v <= 0 ? 0 : v >= 0xF80 ? 31 : static_cast<uint32_t>(v) >> 7; };
  return comp(ir1) | comp(ir2) << 5 | comp(ir3) << 10;
}

void gte_normalize_regs(CpuContext* ctx) { gte_normalize_file(ctx->gte_data, ctx->gte_ctrl); }

// Brings both register files to one form: halves extended, and SXYP, IRGB, ORGB and LZCR derived
// from their sources. Running it twice changes nothing more, so callers may use it freely.
void gte_normalize_file(uint32_t* d, uint32_t* c) {
  // Field by field: the command results were just stored one word at a time, and wide reloads of them
  // would stall on store forwarding.
  d[1] = sext16(d[1]);
  d[3] = sext16(d[3]);
  d[5] = sext16(d[5]);
  d[GTE_OTZ] &= 0xFFFF;
  const uint32_t ir0 = sext16(d[GTE_IR0]), ir1 = sext16(d[GTE_IR1]), ir2 = sext16(d[GTE_IR1 + 1]),
                 ir3 = sext16(d[GTE_IR1 + 2]);
  d[GTE_IR0] = ir0;
  d[GTE_IR1] = ir1;
  d[GTE_IR1 + 1] = ir2;
  d[GTE_IR1 + 2] = ir3;
  d[GTE_SXYP] = d[GTE_SXY2];
  d[GTE_SZ0] &= 0xFFFF;
  d[GTE_SZ0 + 1] &= 0xFFFF;
  d[GTE_SZ0 + 2] &= 0xFFFF;
  d[GTE_SZ3] &= 0xFFFF;
  d[GTE_IRGB] = d[GTE_ORGB] =
      gte_pack_irgb(static_cast<int32_t>(ir1), static_cast<int32_t>(ir2), static_cast<int32_t>(ir3));
  d[GTE_LZCR] = gte_lzcr(d[GTE_LZCS]);
  c[4] = sext16(c[4]);
  c[12] = sext16(c[12]);
  c[20] = sext16(c[20]);
  // H is stored sign-extended although it is used unsigned; gte_effective_h masks it back to 16
  // bits.
  c[GTE_H] = sext16(c[GTE_H]);
  c[GTE_DQA] = sext16(c[GTE_DQA]);
  c[GTE_ZSF3] = sext16(c[GTE_ZSF3]);
  c[GTE_ZSF4] = sext16(c[GTE_ZSF4]);
}

uint32_t gte_read_data(const CpuContext* ctx, uint32_t n) { return gte_file_read_data(ctx->gte_data, n); }

// Applies the canonical form while reading, so the result is right even when the file has not been
// normalized. Register numbers from 32 to 255 read as 0.
uint32_t gte_file_read_data(const uint32_t* d, uint32_t n) {
  n &= 0xFF;
  if (n >= 32) return 0;
  switch (n) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sext16(d[n]);
    case 7: case 16: case 17: case 18: case 19: return d[n] & 0xFFFF;
    case 15: return d[GTE_SXY2];
    case 28: case 29: return packed_colour(d);
    case 31: return gte_lzcr(d[GTE_LZCS]);
    default: return d[n];
  }
}

void gte_write_data(CpuContext* ctx, uint32_t n, uint32_t value) {
  gte_file_write_data(ctx->gte_data, ctx->gte_ctrl, n, value);
}

void gte_file_write_data(uint32_t* d, uint32_t* c, uint32_t n, uint32_t value) {
  n &= 0xFF;
  if (n >= 32) return;
  // Normalizing comes first so that the cases below need to maintain just the written register and
  // those derived from it.
  gte_normalize_file(d, c);
  switch (n) {
    case 1: case 3: case 5: case 8: d[n] = sext16(value); break;
    case 9: case 10: case 11:
      d[n] = sext16(value);
      // The packed colour mirrors IR1 to IR3, so a write to one of them must refresh it.
      d[GTE_IRGB] = d[GTE_ORGB] = packed_colour(d);
      break;
    case 7: case 16: case 17: case 18: case 19: d[n] = value & 0xFFFF; break;
    case 12: case 13:
      d[n] = value;
      if (!gte_side_effects_suspended()) pgxp_note_sxy_write(n, value);
      break;
    case 14:
      // Replaces the newest point without moving the queue, whereas register 15 below pushes: the
      // oldest point drops out and the value becomes the newest.
      d[GTE_SXY2] = d[GTE_SXYP] = value;
      if (!gte_side_effects_suspended()) pgxp_note_sxy_write(n, value);
      break;
    case 15:
      d[GTE_SXY0] = d[GTE_SXY0 + 1];
      d[GTE_SXY0 + 1] = d[GTE_SXY2];
      d[GTE_SXY2] = d[GTE_SXYP] = value;
      if (!gte_side_effects_suspended()) pgxp_note_sxy_write(n, value);
      break;
    case 28:
      // Each 5-bit field lands seven bits up, the inverse of gte_pack_irgb: 31 becomes 0xF80 and
      // packs to 31 again.
      d[GTE_IR1] = (value & 0x1F) << 7;
      d[GTE_IR1 + 1] = ((value >> 5) & 0x1F) << 7;
      d[GTE_IR1 + 2] = ((value >> 10) & 0x1F) << 7;
      d[GTE_IRGB] = d[GTE_ORGB] = value & 0x7FFF;
      break;
    // The written value is ignored here and in case 31; both registers are recomputed from their
    // sources.
    case 29: d[GTE_IRGB] = d[GTE_ORGB] = packed_colour(d); break;
    case 30:
      d[GTE_LZCS] = value;
      d[GTE_LZCR] = gte_lzcr(value);
      break;
    case 31: d[GTE_LZCR] = gte_lzcr(d[GTE_LZCS]); break;
    default: d[n] = value; break;
  }
}

uint32_t gte_read_ctrl(const CpuContext* ctx, uint32_t n) { return gte_file_read_ctrl(ctx->gte_ctrl, n); }

uint32_t gte_file_read_ctrl(const uint32_t* c, uint32_t n) {
  n &= 0xFF;
  if (n >= 32) return 0;
  const uint32_t v = c[n];
  // Bit n of the mask tells whether register n holds a single half, which is then read with its
  // sign.
  return (kCtrlHalfMask >> n & 1) ? sext16(v) : v;
}

void gte_write_ctrl(CpuContext* ctx, uint32_t n, uint32_t value) {
  gte_file_write_ctrl(ctx->gte_data, ctx->gte_ctrl, n, value);
}

void gte_file_write_ctrl(uint32_t* d, uint32_t* c, uint32_t n, uint32_t value) {
  n &= 0xFF;
  if (n >= 32) return;
  gte_normalize_file(d, c);
  // For FLAG, bit 31 is set whenever the written value contains an error bit, the same summary
  // gte_execute forms after a command.
  if (kCtrlHalfMask >> n & 1) c[n] = sext16(value);
  else if (n == GTE_FLAG) c[n] = (value & GTE_FLAG_WRITABLE) | ((value & GTE_FLAG_ERROR_MASK) ? 0x80000000u : 0);
  else c[n] = value;
}
