// The MIPS R3000A instruction set as the console's CPU decodes it: the fields of a 32-bit word, its
// operation, the classes the runtime and the translator ask about (branch, jump, link, load, store), and the
// general registers an instruction reads, writes and names for the load-delay step. One decoder serves the
// interpreter, the dispatchers' pattern tests, the configuration's site checks and the translator.
//
// Decoding follows the CPU, not the assembler: fields an operation does not use are ignored (they only make
// the word non-canonical); REGIMM takes its condition from rt bit 0 and links only when rt AND 0x1E is 0x10.
#pragma once

#include <cstdint>

// Fields.
constexpr uint32_t mips_op(uint32_t w) { return w >> 26; }
constexpr uint32_t mips_rs(uint32_t w) { return (w >> 21) & 31u; }
constexpr uint32_t mips_rt(uint32_t w) { return (w >> 16) & 31u; }
constexpr uint32_t mips_rd(uint32_t w) { return (w >> 11) & 31u; }
constexpr uint32_t mips_shamt(uint32_t w) { return (w >> 6) & 31u; }
constexpr uint32_t mips_funct(uint32_t w) { return w & 63u; }
constexpr uint32_t mips_imm(uint32_t w) { return w & 0xFFFFu; }
constexpr int32_t mips_simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
constexpr uint32_t mips_target(uint32_t w) { return w & 0x03FFFFFFu; }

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

namespace mips_detail {

constexpr MipsOp kSpecial[64] = {
    MipsOp::SLL,      MipsOp::Reserved, MipsOp::SRL,      MipsOp::SRA,      MipsOp::SLLV,     MipsOp::Reserved,
    MipsOp::SRLV,     MipsOp::SRAV,     MipsOp::JR,       MipsOp::JALR,     MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::SYSCALL,  MipsOp::BREAK,    MipsOp::Reserved, MipsOp::Reserved, MipsOp::MFHI,     MipsOp::MTHI,
    MipsOp::MFLO,     MipsOp::MTLO,     MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::MULT,     MipsOp::MULTU,    MipsOp::DIV,      MipsOp::DIVU,     MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::ADD,      MipsOp::ADDU,     MipsOp::SUB,      MipsOp::SUBU,
    MipsOp::AND,      MipsOp::OR,       MipsOp::XOR,      MipsOp::NOR,      MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::SLT,      MipsOp::SLTU,     MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
};

constexpr MipsOp kPrimary[64] = {
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::J,        MipsOp::JAL,      MipsOp::BEQ,      MipsOp::BNE,
    MipsOp::BLEZ,     MipsOp::BGTZ,     MipsOp::ADDI,     MipsOp::ADDIU,    MipsOp::SLTI,     MipsOp::SLTIU,
    MipsOp::ANDI,     MipsOp::ORI,      MipsOp::XORI,     MipsOp::LUI,      MipsOp::Reserved, MipsOp::COP1,
    MipsOp::Reserved, MipsOp::COP3,     MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::LB,       MipsOp::LH,       MipsOp::LWL,      MipsOp::LW,
    MipsOp::LBU,      MipsOp::LHU,      MipsOp::LWR,      MipsOp::Reserved, MipsOp::SB,       MipsOp::SH,
    MipsOp::SWL,      MipsOp::SW,       MipsOp::Reserved, MipsOp::Reserved, MipsOp::SWR,      MipsOp::Reserved,
    MipsOp::LWC0,     MipsOp::LWC1,     MipsOp::LWC2,     MipsOp::LWC3,     MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::SWC0,     MipsOp::SWC1,     MipsOp::SWC2,     MipsOp::SWC3,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
};

constexpr void decode_special(MipsInsn& d) {
  d.op = kSpecial[d.funct];
  switch (d.op) {
    case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA:
      d.canonical = d.rs == 0;
      break;
    case MipsOp::JR:
      d.canonical = d.rt == 0 && d.rd == 0 && d.sa == 0;
      break;
    case MipsOp::JALR:
      d.canonical = d.rt == 0 && d.sa == 0;
      break;
    case MipsOp::SYSCALL: case MipsOp::BREAK:
      break;
    case MipsOp::MFHI: case MipsOp::MFLO:
      d.canonical = d.rs == 0 && d.rt == 0 && d.sa == 0;
      break;
    case MipsOp::MTHI: case MipsOp::MTLO:
      d.canonical = d.rt == 0 && d.rd == 0 && d.sa == 0;
      break;
    case MipsOp::MULT: case MipsOp::MULTU: case MipsOp::DIV: case MipsOp::DIVU:
      d.canonical = d.rd == 0 && d.sa == 0;
      break;
    default:
      d.canonical = d.sa == 0;
      break;
  }
}

// The condition is rt bit 0 (set: >= 0); the link needs rt bits 4..1 = 1000. Every rt value is a branch.
constexpr void decode_regimm(MipsInsn& d) {
  const bool link = (d.rt & 0x1E) == 0x10;
  const bool ge = (d.rt & 1) != 0;
  d.op = link ? (ge ? MipsOp::BGEZAL : MipsOp::BLTZAL) : (ge ? MipsOp::BGEZ : MipsOp::BLTZ);
  d.canonical = d.rt == 0 || d.rt == 1 || d.rt == 16 || d.rt == 17;
}

// Coprocessor 0 and 2 share their move and branch encodings.
constexpr void decode_cop(MipsInsn& d, unsigned cop) {
  const bool low_clear = (d.word & 0x7FF) == 0;
  if (d.word & (1u << 25)) {
    if (cop == 2) {
      d.op = MipsOp::GTE_CMD;
      return;
    }
    const bool middle_clear = (d.word & 0x01FFFFC0) == 0;
    switch (d.funct) {
      case 0x01: d.op = MipsOp::TLBR; break;
      case 0x02: d.op = MipsOp::TLBWI; break;
      case 0x06: d.op = MipsOp::TLBWR; break;
      case 0x08: d.op = MipsOp::TLBP; break;
      case 0x10: d.op = MipsOp::RFE; break;
      default: d.op = MipsOp::COP0_CMD; return;
    }
    d.canonical = middle_clear;
    return;
  }
  const bool two = cop == 2;
  switch (d.rs) {
    case 0: d.op = two ? MipsOp::MFC2 : MipsOp::MFC0; d.canonical = low_clear; break;
    case 2: d.op = two ? MipsOp::CFC2 : MipsOp::CFC0; d.canonical = low_clear; break;
    case 4: d.op = two ? MipsOp::MTC2 : MipsOp::MTC0; d.canonical = low_clear; break;
    case 6: d.op = two ? MipsOp::CTC2 : MipsOp::CTC0; d.canonical = low_clear; break;
    case 8:
      if (d.rt > 1) {
        d.op = MipsOp::Reserved;
      } else {
        d.op = two ? (d.rt ? MipsOp::BC2T : MipsOp::BC2F) : (d.rt ? MipsOp::BC0T : MipsOp::BC0F);
      }
      break;
    default: d.op = MipsOp::Reserved; break;
  }
}

}  // namespace mips_detail

constexpr MipsInsn mips_decode(uint32_t word) {
  MipsInsn d;
  d.word = word;
  d.rs = static_cast<uint8_t>(mips_rs(word));
  d.rt = static_cast<uint8_t>(mips_rt(word));
  d.rd = static_cast<uint8_t>(mips_rd(word));
  d.sa = static_cast<uint8_t>(mips_shamt(word));
  d.funct = static_cast<uint8_t>(mips_funct(word));
  d.uimm = mips_imm(word);
  d.simm = mips_simm(word);
  d.target = mips_target(word);
  const uint32_t primary = mips_op(word);
  switch (primary) {
    case 0: mips_detail::decode_special(d); break;
    case 1: mips_detail::decode_regimm(d); break;
    case 16: mips_detail::decode_cop(d, 0); break;
    case 18: mips_detail::decode_cop(d, 2); break;
    default:
      d.op = mips_detail::kPrimary[primary];
      if (d.op == MipsOp::LUI) d.canonical = d.rs == 0;
      if (d.op == MipsOp::BLEZ || d.op == MipsOp::BGTZ) d.canonical = d.rt == 0;
      break;
  }
  if (d.op == MipsOp::Reserved) d.canonical = false;
  return d;
}

// The lower-case mnemonic of an operation ("reserved" for Reserved, "c0"/"c2" for coprocessor commands).
const char* mips_op_name(MipsOp op);

// Classes.
// Conditional, PC-relative (with the REGIMM links and BCzF/T).
constexpr bool mips_is_branch(MipsOp op) {
  switch (op) {
    case MipsOp::BEQ: case MipsOp::BNE: case MipsOp::BLEZ: case MipsOp::BGTZ: case MipsOp::BLTZ:
    case MipsOp::BGEZ: case MipsOp::BLTZAL: case MipsOp::BGEZAL: case MipsOp::BC0F: case MipsOp::BC0T:
    case MipsOp::BC2F: case MipsOp::BC2T:
      return true;
    default:
      return false;
  }
}
// J, JAL, JR, JALR.
constexpr bool mips_is_jump(MipsOp op) {
  return op == MipsOp::J || op == MipsOp::JAL || op == MipsOp::JR || op == MipsOp::JALR;
}
// Every branch and jump.
constexpr bool mips_has_delay_slot(MipsOp op) { return mips_is_branch(op) || mips_is_jump(op); }
// JAL, JALR, BLTZAL, BGEZAL.
constexpr bool mips_is_link(MipsOp op) {
  return op == MipsOp::JAL || op == MipsOp::JALR || op == MipsOp::BLTZAL || op == MipsOp::BGEZAL;
}
// CPU loads with a delayed destination (not LWCz).
constexpr bool mips_is_load(MipsOp op) { return op >= MipsOp::LB && op <= MipsOp::LWR; }
// CPU stores (not SWCz).
constexpr bool mips_is_store(MipsOp op) { return op >= MipsOp::SB && op <= MipsOp::SWR; }
// Register and immediate arithmetic, logic, shifts and set-on-less-than (LUI reads nothing and is not here).
constexpr bool mips_is_alu(MipsOp op) {
  return (op >= MipsOp::SLL && op <= MipsOp::SRAV) || (op >= MipsOp::ADD && op <= MipsOp::SLTU) ||
         (op >= MipsOp::ADDI && op <= MipsOp::XORI);
}
// Instructions the console cannot run usefully: reserved words, TLB operations, coprocessors 1 and 3, the
// LWC/SWC forms of coprocessors 0, 1 and 3 and the coprocessor condition branches.
constexpr bool mips_is_unsupported(MipsOp op) {
  switch (op) {
    case MipsOp::Reserved: case MipsOp::TLBR: case MipsOp::TLBWI: case MipsOp::TLBWR: case MipsOp::TLBP:
    case MipsOp::COP0_CMD: case MipsOp::CFC0: case MipsOp::CTC0: case MipsOp::BC0F: case MipsOp::BC0T:
    case MipsOp::BC2F: case MipsOp::BC2T: case MipsOp::COP1: case MipsOp::COP3: case MipsOp::LWC0:
    case MipsOp::LWC1: case MipsOp::LWC3: case MipsOp::SWC0: case MipsOp::SWC1: case MipsOp::SWC3:
      return true;
    default:
      return false;
  }
}

// Branch target (PC-relative) or J/JAL target for the instruction at `pc`.
constexpr uint32_t mips_branch_target(const MipsInsn& insn, uint32_t pc) {
  return pc + 4 + (static_cast<uint32_t>(insn.simm) << 2);
}
constexpr uint32_t mips_jump_target(const MipsInsn& insn, uint32_t pc) {
  return ((pc + 4) & 0xF0000000u) | (insn.target << 2);
}

// The general registers the instruction reads (r0 included when named: it reads as zero).
constexpr uint32_t mips_read_mask(const MipsInsn& d) {
  const uint32_t s = 1u << d.rs, t = 1u << d.rt;
  switch (d.op) {
    case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA: case MipsOp::MTC0: case MipsOp::MTC2:
    case MipsOp::CTC2: case MipsOp::CTC0:
      return t;
    case MipsOp::SLLV: case MipsOp::SRLV: case MipsOp::SRAV: case MipsOp::ADD: case MipsOp::ADDU:
    case MipsOp::SUB: case MipsOp::SUBU: case MipsOp::AND: case MipsOp::OR: case MipsOp::XOR: case MipsOp::NOR:
    case MipsOp::SLT: case MipsOp::SLTU: case MipsOp::MULT: case MipsOp::MULTU: case MipsOp::DIV:
    case MipsOp::DIVU: case MipsOp::BEQ: case MipsOp::BNE: case MipsOp::SB: case MipsOp::SH: case MipsOp::SW:
    case MipsOp::SWL: case MipsOp::SWR: case MipsOp::LWL: case MipsOp::LWR:
      return s | t;
    case MipsOp::JR: case MipsOp::JALR: case MipsOp::MTHI: case MipsOp::MTLO: case MipsOp::BLTZ:
    case MipsOp::BGEZ: case MipsOp::BLTZAL: case MipsOp::BGEZAL: case MipsOp::BLEZ: case MipsOp::BGTZ:
    case MipsOp::ADDI: case MipsOp::ADDIU: case MipsOp::SLTI: case MipsOp::SLTIU: case MipsOp::ANDI:
    case MipsOp::ORI: case MipsOp::XORI: case MipsOp::LB: case MipsOp::LH: case MipsOp::LW: case MipsOp::LBU:
    case MipsOp::LHU: case MipsOp::LWC2: case MipsOp::SWC2:
      return s;
    default:
      return 0;
  }
}

// The general register the instruction writes (0 when none, or when it writes r0).
constexpr uint32_t mips_dest_reg(const MipsInsn& d) {
  switch (d.op) {
    case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA: case MipsOp::SLLV: case MipsOp::SRLV:
    case MipsOp::SRAV: case MipsOp::ADD: case MipsOp::ADDU: case MipsOp::SUB: case MipsOp::SUBU:
    case MipsOp::AND: case MipsOp::OR: case MipsOp::XOR: case MipsOp::NOR: case MipsOp::SLT: case MipsOp::SLTU:
    case MipsOp::MFHI: case MipsOp::MFLO: case MipsOp::JALR:
      return d.rd;
    case MipsOp::ADDI: case MipsOp::ADDIU: case MipsOp::SLTI: case MipsOp::SLTIU: case MipsOp::ANDI:
    case MipsOp::ORI: case MipsOp::XORI: case MipsOp::LUI: case MipsOp::LB: case MipsOp::LH: case MipsOp::LWL:
    case MipsOp::LW: case MipsOp::LBU: case MipsOp::LHU: case MipsOp::LWR: case MipsOp::MFC0:
    case MipsOp::MFC2: case MipsOp::CFC2:
      return d.rt;
    case MipsOp::JAL: case MipsOp::BLTZAL: case MipsOp::BGEZAL:
      return 31;
    default:
      return 0;
  }
}

// The registers whose load-delay countdowns the instruction's issue clears: the general registers it names
// as operand or destination. Loads name only their base (their destination is the load's own business);
// coprocessor moves, LWC2 and SWC2 name none; the links name r31; reserved words name nothing. r0 is never
// in the mask: it holds no load.
constexpr uint32_t mips_reg_mask(const MipsInsn& d) {
  const uint32_t s = 1u << d.rs, t = 1u << d.rt, rd = 1u << d.rd;
  uint32_t m = 0;
  switch (d.op) {
    case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA:
      m = t | rd;
      break;
    case MipsOp::SLLV: case MipsOp::SRLV: case MipsOp::SRAV: case MipsOp::ADD: case MipsOp::ADDU:
    case MipsOp::SUB: case MipsOp::SUBU: case MipsOp::AND: case MipsOp::OR: case MipsOp::XOR: case MipsOp::NOR:
    case MipsOp::SLT: case MipsOp::SLTU:
      m = s | t | rd;
      break;
    case MipsOp::JR: case MipsOp::MTHI: case MipsOp::MTLO: case MipsOp::BLTZ: case MipsOp::BGEZ:
    case MipsOp::BLEZ: case MipsOp::BGTZ: case MipsOp::LB: case MipsOp::LH: case MipsOp::LWL: case MipsOp::LW:
    case MipsOp::LBU: case MipsOp::LHU: case MipsOp::LWR:
      m = s;
      break;
    case MipsOp::JALR:
      m = s | rd;
      break;
    case MipsOp::MFHI: case MipsOp::MFLO:
      m = rd;
      break;
    case MipsOp::MULT: case MipsOp::MULTU: case MipsOp::DIV: case MipsOp::DIVU: case MipsOp::BEQ:
    case MipsOp::BNE: case MipsOp::ADDI: case MipsOp::ADDIU: case MipsOp::SLTI: case MipsOp::SLTIU:
    case MipsOp::ANDI: case MipsOp::ORI: case MipsOp::XORI: case MipsOp::SB: case MipsOp::SH: case MipsOp::SWL:
    case MipsOp::SW: case MipsOp::SWR:
      m = s | t;
      break;
    case MipsOp::BLTZAL: case MipsOp::BGEZAL:
      m = s | (1u << 31);
      break;
    case MipsOp::JAL:
      m = 1u << 31;
      break;
    case MipsOp::LUI:
      m = t;
      break;
    default:
      break;
  }
  return m & ~1u;
}
