// Instruction-shape tests of the code-site tables, over the core's decoder.
#include "config/code_sites.h"

// Each test decodes its word afresh with mips_decode and answers from the operation and fields
// alone, so nothing is shared between calls and their order is free. The cull table readers use
// several of them to refuse an expected word of the wrong shape before its site is stored.
bool is_slt_family(uint32_t w) {
  const MipsOp op = mips_decode(w).op;
  return op == MipsOp::SLTI || op == MipsOp::SLTIU || op == MipsOp::SLT || op == MipsOp::SLTU;
}

bool is_slt_or_sltu(uint32_t w) {
  const MipsOp op = mips_decode(w).op;
  return op == MipsOp::SLT || op == MipsOp::SLTU;
}

bool is_small_addi(uint32_t w) {
  const MipsInsn d = mips_decode(w);
  return (d.op == MipsOp::ADDI || d.op == MipsOp::ADDIU) && d.rs == 0 && d.simm >= 1 && d.simm <= 1023;
}

bool is_bne_reg_zero(uint32_t w) {
  const MipsInsn d = mips_decode(w);
  return d.op == MipsOp::BNE && d.rt == 0 && d.rs != 0;
}

bool is_signed_slt(uint32_t w) {
  const MipsInsn d = mips_decode(w);
  return d.op == MipsOp::SLTI || (d.op == MipsOp::SLT && d.sa == 0);
}

bool is_screen_edge_constant(uint32_t w) {
  const MipsInsn d = mips_decode(w);
  if (d.op == MipsOp::LUI) return true;
  return (d.op == MipsOp::ADDIU || d.op == MipsOp::ORI) && d.rs == 0 && d.rt != 0 && d.uimm != 0;
}

bool reads_register_alu(uint32_t w, uint32_t reg) {
  // Checked before the shift below, which is undefined for 32 or more; register 0 is refused too,
  // since $zero reads as 0 whatever the program does.
  if (reg < 1 || reg > 31) return false;
  const MipsInsn d = mips_decode(w);
  return mips_is_alu(d.op) && ((mips_read_mask(d) >> reg) & 1u) != 0;
}
