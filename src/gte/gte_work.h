// The arithmetic core shared by the GTE command files: the working set and the flag, accumulator and
// saturation rules every command follows.
#pragma once

#include <cstdint>

#include "core/cpu_context.h"

enum : uint32_t {
  GTE_FLAG_MAC1_POS = 1u << 30,
  GTE_FLAG_MAC1_NEG = 1u << 27,
  GTE_FLAG_IR1_SAT = 1u << 24,
  GTE_FLAG_COLOR_R = 1u << 21,
  GTE_FLAG_SZ_OTZ = 1u << 18,
  GTE_FLAG_DIVIDE = 1u << 17,
  GTE_FLAG_MAC0_POS = 1u << 16,
  GTE_FLAG_MAC0_NEG = 1u << 15,
  GTE_FLAG_SX2 = 1u << 14,
  GTE_FLAG_SY2 = 1u << 13,
  GTE_FLAG_IR0 = 1u << 12,
  GTE_FLAG_ERROR_MASK = 0x7F87E000u,
  GTE_FLAG_WRITABLE = 0x7FFFF000u,
};

// Data register numbers.
enum : uint32_t {
  GTE_RGBC = 6, GTE_OTZ = 7, GTE_IR0 = 8, GTE_IR1 = 9, GTE_SXY0 = 12, GTE_SXY2 = 14, GTE_SXYP = 15,
  GTE_SZ0 = 16, GTE_SZ3 = 19, GTE_RGB0 = 20, GTE_RGB2 = 22, GTE_MAC0 = 24, GTE_MAC1 = 25, GTE_IRGB = 28,
  GTE_ORGB = 29, GTE_LZCS = 30, GTE_LZCR = 31,
};
// Control register numbers.
enum : uint32_t {
  GTE_RT = 0, GTE_TR = 5, GTE_LLM = 8, GTE_BK = 13, GTE_LCM = 16, GTE_FC = 21, GTE_OFX = 24, GTE_OFY = 25,
  GTE_H = 26, GTE_DQA = 27, GTE_DQB = 28, GTE_ZSF3 = 29, GTE_ZSF4 = 30, GTE_FLAG = 31,
};

// A command works on the register file in place; results are stored in canonical form and FLAG is
// accumulated here and written at the end.
struct GteWork {
  uint32_t* d;
  uint32_t* c;
  uint32_t flag;
  uint32_t instruction;
  int shift;  // 12 with sf, else 0
  bool lm;
};

inline int32_t gte_s16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int32_t gte_s16_hi(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// 44-bit accumulator: the value sign-extended from bit 43.
inline int64_t gte_wrap44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

// Sets the MAC overflow bits of row 0..2 when v leaves the 44-bit range.
inline void gte_check44(GteWork& w, int row, int64_t v) {
  if (v > 0x7FFFFFFFFFFll) w.flag |= GTE_FLAG_MAC1_POS >> row;
  else if (v < -0x80000000000ll) w.flag |= GTE_FLAG_MAC1_NEG >> row;
}

inline int32_t gte_sat_ir(GteWork& w, int row, int64_t v, bool lm) {
  const int64_t lo = lm ? 0 : -0x8000;
  if (v < lo) {
    w.flag |= GTE_FLAG_IR1_SAT >> row;
    return static_cast<int32_t>(lo);
  }
  if (v > 0x7FFF) {
    w.flag |= GTE_FLAG_IR1_SAT >> row;
    return 0x7FFF;
  }
  return static_cast<int32_t>(v);
}

inline void gte_set_mac(GteWork& w, int row, int32_t mac) { w.d[GTE_MAC1 + row] = static_cast<uint32_t>(mac); }
inline void gte_set_ir(GteWork& w, int row, int32_t ir) { w.d[GTE_IR1 + row] = static_cast<uint32_t>(ir); }
inline int32_t gte_ir(const GteWork& w, int row) { return gte_s16(w.d[GTE_IR1 + row]); }
inline int32_t gte_mac(const GteWork& w, int row) { return static_cast<int32_t>(w.d[GTE_MAC1 + row]); }

// MAC store of row 0..2: 44-bit check, MAC = wrap(v) >> shift, IR = MAC saturated by lm.
inline void gte_mac_store(GteWork& w, int row, int64_t v) {
  gte_check44(w, row, v);
  const int32_t mac = static_cast<int32_t>(gte_wrap44(v) >> w.shift);
  gte_set_mac(w, row, mac);
  gte_set_ir(w, row, gte_sat_ir(w, row, mac, w.lm));
}

// Matrix element (row r, column k, 0..2) of the matrix whose first control word is `base`.
inline int32_t gte_matrix(const GteWork& w, uint32_t base, int r, int k) {
  const int idx = r * 3 + k;
  const uint32_t word = w.c[base + (idx >> 1)];
  return (idx & 1) ? gte_s16_hi(word) : gte_s16(word);
}

// MAC0 flags on a 64-bit result.
inline void gte_check_mac0(GteWork& w, int64_t v) {
  if (v > 0x7FFFFFFFll) w.flag |= GTE_FLAG_MAC0_POS;
  else if (v < -0x80000000ll) w.flag |= GTE_FLAG_MAC0_NEG;
}

// The register moves on a bare register file (32 data words, 32 control words).
void gte_normalize_file(uint32_t* d, uint32_t* c);
uint32_t gte_file_read_data(const uint32_t* d, uint32_t n);
void gte_file_write_data(uint32_t* d, uint32_t* c, uint32_t n, uint32_t value);
uint32_t gte_file_read_ctrl(const uint32_t* c, uint32_t n);
void gte_file_write_ctrl(uint32_t* d, uint32_t* c, uint32_t n, uint32_t value);

// The perspective transform of vertex n (0..2); `last` adds the depth cue.
void gte_rtps_vertex(GteWork& w, int n, bool last);
