// The MIPS R3000A instruction set as the console's CPU executes it: decoding of a 32-bit word into its
// operation and fields, the control-flow and register facts the translator needs, and a disassembly in the
// text form of binutils' objdump (no aliases, numeric register names) for checking and listings.
#pragma once

#include <cstdint>
#include <string>

enum class MipsOp : uint8_t {
  Reserved,  // raises a reserved-instruction exception
  // SPECIAL
  SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, SYSCALL, BREAK, MFHI, MTHI, MFLO, MTLO,
  MULT, MULTU, DIV, DIVU, ADD, ADDU, SUB, SUBU, AND, OR, XOR, NOR, SLT, SLTU,
  // REGIMM
  BLTZ, BGEZ, BLTZAL, BGEZAL,
  // primary
  J, JAL, BEQ, BNE, BLEZ, BGTZ, ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI,
  LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR,
  // coprocessor 0
  MFC0, CFC0, MTC0, CTC0, BC0F, BC0T, RFE, TLBR, TLBWI, TLBWR, TLBP, COP0_CMD,
  // coprocessor 2 (GTE)
  MFC2, CFC2, MTC2, CTC2, BC2F, BC2T, GTE_CMD, LWC2, SWC2,
  // coprocessors the console does not have (1 and 3) and the unused load/store forms of 0, 1 and 3
  COP1, COP3, LWC0, LWC1, LWC3, SWC0, SWC1, SWC3,
};

struct MipsInsn {
  uint32_t word = 0;
  MipsOp op = MipsOp::Reserved;
  uint8_t rs = 0, rt = 0, rd = 0, sa = 0, funct = 0;
  int32_t simm = 0;     // sign-extended low 16 bits
  uint32_t uimm = 0;    // zero-extended low 16 bits
  uint32_t target = 0;  // 26-bit jump index
  // All fields the instruction does not use are zero (the encoding an assembler writes). The CPU ignores
  // them either way; a disassembler shows a non-canonical word as data.
  bool canonical = true;
};

MipsInsn mips_decode(uint32_t word);

const char* mips_op_name(MipsOp op);

// Control flow.
bool mips_is_branch(MipsOp op);        // conditional, PC-relative (with the REGIMM links and BCzF/T)
bool mips_is_jump(MipsOp op);          // J, JAL, JR, JALR
bool mips_has_delay_slot(MipsOp op);   // every branch and jump
bool mips_is_link(MipsOp op);          // JAL, JALR, BLTZAL, BGEZAL
bool mips_is_load(MipsOp op);          // CPU loads with a delayed destination (not LWCz)
bool mips_is_store(MipsOp op);         // CPU stores (not SWCz)
// Instructions the console cannot run usefully: reserved words, TLB operations, coprocessors 1 and 3, the
// LWC/SWC forms of coprocessors 0, 1 and 3 and the coprocessor condition branches.
bool mips_is_unsupported(MipsOp op);

// Branch target (PC-relative) or J/JAL target for the instruction at `pc`.
uint32_t mips_branch_target(const MipsInsn& insn, uint32_t pc);
uint32_t mips_jump_target(const MipsInsn& insn, uint32_t pc);

// General registers the instruction names as operand or destination, for the per-instruction load-delay
// step: loads name only their base; coprocessor moves, LWC2 and SWC2 name none; JAL names r31.
uint32_t mips_reg_mask(const MipsInsn& insn);
// The general register the instruction writes (0 when none, or when it writes r0).
uint32_t mips_dest_reg(const MipsInsn& insn);

// objdump -d -M no-aliases,gpr-names=numeric,cp0-names=numeric text: "mnemonic\toperands", branch and jump
// targets as bare lower-case hex; a non-canonical or reserved word as ".word\t0x...".
std::string mips_format(const MipsInsn& insn, uint32_t pc);
