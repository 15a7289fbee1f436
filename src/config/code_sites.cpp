// Instruction-shape tests of the code-site tables.
#include "config/code_sites.h"

bool is_slt_family(uint32_t w) { return (w & 0xF8000000u) == 0x28000000u || (w & 0xFC00003Eu) == 0x0000002Au; }

bool is_slt_or_sltu(uint32_t w) { return (w & 0xFC00003Eu) == 0x0000002Au; }

bool is_small_addi(uint32_t w) {
  const uint32_t op = mips_op(w);
  const int32_t simm = mips_simm(w);
  return mips_rs(w) == 0 && (op == 0x08 || op == 0x09) && simm >= 1 && simm <= 1023;
}

bool is_bne_reg_zero(uint32_t w) { return (w & 0xFC1F0000u) == 0x14000000u && mips_rs(w) != 0; }

bool is_signed_slt(uint32_t w) {
  return mips_op(w) == 0x0A || (mips_op(w) == 0 && mips_funct(w) == 0x2A && mips_shamt(w) == 0);
}

bool is_screen_edge_constant(uint32_t w) {
  const uint32_t op = mips_op(w);
  if (op == 0x0F) return true;
  return (op == 0x09 || op == 0x0D) && mips_rs(w) == 0 && mips_rt(w) != 0 && mips_imm(w) != 0;
}

bool reads_register_alu(uint32_t w, uint32_t reg) {
  if (reg < 1 || reg > 31) return false;
  const uint32_t op = mips_op(w);
  if (op >= 0x08 && op <= 0x0E) return mips_rs(w) == reg;
  if (op != 0) return false;
  const uint32_t f = mips_funct(w);
  if (f == 0x00 || f == 0x02 || f == 0x03) return mips_rt(w) == reg;
  if (f == 0x04 || f == 0x06 || f == 0x07 || (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B) {
    return mips_rs(w) == reg || mips_rt(w) == reg;
  }
  return false;
}
