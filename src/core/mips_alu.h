// The arithmetic of the instructions whose only effect is their destination register: one definition for the
// interpreter and for generated code's out-of-line paths.
#pragma once

#include <cstdint>

#include "core/mips_decoder.h"

// The SPECIAL functions that write rd (shifts, ADD..SLTU); false for the others.
inline bool mips_special_alu(uint32_t funct, uint32_t s, uint32_t t, uint32_t sa, uint32_t& out) {
  switch (funct) {
    case 0x00: out = t << sa; return true;
    case 0x02: out = t >> sa; return true;
    case 0x03: out = static_cast<uint32_t>(static_cast<int32_t>(t) >> sa); return true;
    case 0x04: out = t << (s & 31); return true;
    case 0x06: out = t >> (s & 31); return true;
    case 0x07: out = static_cast<uint32_t>(static_cast<int32_t>(t) >> (s & 31)); return true;
    case 0x20: case 0x21: out = s + t; return true;
    case 0x22: case 0x23: out = s - t; return true;
    case 0x24: out = s & t; return true;
    case 0x25: out = s | t; return true;
    case 0x26: out = s ^ t; return true;
    case 0x27: out = ~(s | t); return true;
    case 0x2A: out = static_cast<int32_t>(s) < static_cast<int32_t>(t) ? 1u : 0u; return true;
    case 0x2B: out = s < t ? 1u : 0u; return true;
    default: return false;
  }
}

// The two operands an ALU hook is handed for a SPECIAL function: for a shift the value shifted (rt) and the
// amount (the sa field, or rs for the variable shifts), for the others rs and rt.
inline void mips_special_hook_operands(uint32_t funct, uint32_t s, uint32_t t, uint32_t sa, uint32_t& a, uint32_t& b) {
  a = funct < 8 ? t : s;
  b = funct < 4 ? sa : funct < 8 ? s : t;
}

// The immediate instructions (opcodes 8 to 15): the immediate sign-extended for the arithmetic and the
// comparisons, zero-extended for the logic, shifted up for LUI.
inline uint32_t mips_imm_alu(uint32_t op, uint32_t s, uint32_t insn) {
  const uint32_t se = static_cast<uint32_t>(mips_simm(insn)), ze = mips_imm(insn);
  switch (op) {
    case 0x08: case 0x09: return s + se;
    case 0x0A: return static_cast<int32_t>(s) < static_cast<int32_t>(se) ? 1u : 0u;
    case 0x0B: return s < se ? 1u : 0u;
    case 0x0C: return s & ze;
    case 0x0D: return s | ze;
    case 0x0E: return s ^ ze;
    default: return ze << 16;  // LUI
  }
}
