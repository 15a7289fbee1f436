// Decoding of R3000A instruction words, as the console's CPU reads them: unused fields are ignored by the
// CPU (they only make a word non-canonical), REGIMM decodes rt's bit 0 and its link bits.
#include "mips_decode.h"

namespace {

// Indexed by the six-bit funct field, so 64 entries cover every value and the lookup needs no
// range check. For example, funct 0x21 selects slot 33, ADDU.
constexpr MipsOp kSpecial[64] = {
    MipsOp::SLL,      MipsOp::Reserved, MipsOp::SRL,      MipsOp::SRA,      MipsOp::SLLV,    MipsOp::Reserved,
    MipsOp::SRLV,     MipsOp::SRAV,     MipsOp::JR,       MipsOp::JALR,     MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::SYSCALL,  MipsOp::BREAK,    MipsOp::Reserved, MipsOp::Reserved, MipsOp::MFHI,    MipsOp::MTHI,
    MipsOp::MFLO,     MipsOp::MTLO,     MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::MULT,     MipsOp::MULTU,    MipsOp::DIV,      MipsOp::DIVU,     MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::ADD,      MipsOp::ADDU,     MipsOp::SUB,     MipsOp::SUBU,
    MipsOp::AND,      MipsOp::OR,       MipsOp::XOR,      MipsOp::NOR,      MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::SLT,      MipsOp::SLTU,     MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
    MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved, MipsOp::Reserved,
};

// Indexed by the top six bits of the word. Slots 0, 1, 16 and 18 are never read, because
// mips_decode sends those values to the decoders above.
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

void decode_special(MipsInsn& d) {
  d.op = kSpecial[d.funct];
  // The op is already settled; the cases only check that the fields it ignores are zero. Each
  // group leaves out the fields it uses: JALR, for instance, does not test rd, since any register
  // may take the link. The all-zero word comes out as a canonical SLL on register 0, the usual
  // NOP.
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
    // The bits between opcode and funct are a free code for software, so no value of them makes
    // the word non-canonical.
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

void decode_regimm(MipsInsn& d) {
  // Only rt 16 and 17 link. For example, 0x11 masks to 0x10 and has bit 0 set, giving BGEZAL,
  // while 0x12 masks to 0x12 and decodes as a plain BLTZ that is marked non-canonical.
  const bool link = (d.rt & 0x1E) == 0x10;
  const bool ge = (d.rt & 1) != 0;
  d.op = link ? (ge ? MipsOp::BGEZAL : MipsOp::BLTZAL) : (ge ? MipsOp::BGEZ : MipsOp::BLTZ);
  d.canonical = d.rt == 0 || d.rt == 1 || d.rt == 16 || d.rt == 17;
}

// Coprocessor 0 and 2 share their move and branch encodings.
void decode_cop(MipsInsn& d, unsigned cop) {
  const bool low_clear = (d.word & 0x7FF) == 0;
  // Bit 25 is the top bit of rs and separates commands from moves and branches, so the switch on
  // rs further down only sees values below 16.
  if (d.word & (1u << 25)) {
    if (cop == 2) {
      d.op = MipsOp::GTE_CMD;
      return;
    }
    // Covers bits 6 to 24, everything between the command bit and funct. The word 0x42000010 has
    // them clear and is the canonical RFE.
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
      // Only rt 0 (branch if false) and 1 (branch if true) are accepted here, unlike REGIMM, where
      // each rt value decodes to some branch.
      if (d.rt > 1) {
        d.op = MipsOp::Reserved;
      } else {
        d.op = two ? (d.rt ? MipsOp::BC2T : MipsOp::BC2F) : (d.rt ? MipsOp::BC0T : MipsOp::BC0F);
      }
      break;
    default: d.op = MipsOp::Reserved; break;
  }
}

}  // namespace

// All fields are extracted whatever the format, so a field means something only for ops that use
// it. For example, 0x27BDFFE8 has primary opcode 9, ADDIU, with rs and rt both 29 and simm -24;
// its uimm, rd and funct are filled from the same bits but play no part.
MipsInsn mips_decode(uint32_t word) {
  MipsInsn d;
  d.word = word;
  d.rs = static_cast<uint8_t>((word >> 21) & 31);
  d.rt = static_cast<uint8_t>((word >> 16) & 31);
  d.rd = static_cast<uint8_t>((word >> 11) & 31);
  d.sa = static_cast<uint8_t>((word >> 6) & 31);
  d.funct = static_cast<uint8_t>(word & 63);
  d.uimm = word & 0xFFFF;
  d.simm = static_cast<int16_t>(word & 0xFFFF);
  d.target = word & 0x03FFFFFF;
  const unsigned primary = word >> 26;
  switch (primary) {
    case 0: decode_special(d); break;
    case 1: decode_regimm(d); break;
    case 16: decode_cop(d, 0); break;
    case 18: decode_cop(d, 2); break;
    default:
      d.op = kPrimary[primary];
      if (d.op == MipsOp::LUI) d.canonical = d.rs == 0;
      if (d.op == MipsOp::BLEZ || d.op == MipsOp::BGTZ) d.canonical = d.rt == 0;
      break;
  }
  // Runs last because decode_special's default case may have marked a reserved word canonical when
  // its sa is zero.
  if (d.op == MipsOp::Reserved) d.canonical = false;
  return d;
}

const char* mips_op_name(MipsOp op) {
  // Indexed by the enumerator's value, so the names must stand in the order of MipsOp.
  static const char* const kNames[] = {
      "reserved", "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "syscall", "break", "mfhi", "mthi",
      "mflo", "mtlo", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu", "and", "or", "xor", "nor",
      "slt", "sltu", "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "beq", "bne", "blez", "bgtz", "addi",
      "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui", "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "sb",
      "sh", "swl", "sw", "swr", "mfc0", "cfc0", "mtc0", "ctc0", "bc0f", "bc0t", "rfe", "tlbr", "tlbwi",
      "tlbwr", "tlbp", "c0", "mfc2", "cfc2", "mtc2", "ctc2", "bc2f", "bc2t", "c2", "lwc2", "swc2", "c1", "c3",
      "lwc0", "lwc1", "lwc3", "swc0", "swc1", "swc3",
  };
  // Catches a missing or extra name, but not two names in the wrong order.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(MipsOp::SWC3) + 1);
  return kNames[static_cast<size_t>(op)];
}

// Includes the linking branches and the coprocessor condition branches. Callers that want only
// branches staying within the function also exclude mips_is_link, as the loop search does.
bool mips_is_branch(MipsOp op) {
  switch (op) {
    case MipsOp::BEQ: case MipsOp::BNE: case MipsOp::BLEZ: case MipsOp::BGTZ: case MipsOp::BLTZ:
    case MipsOp::BGEZ: case MipsOp::BLTZAL: case MipsOp::BGEZAL: case MipsOp::BC0F: case MipsOp::BC0T:
    case MipsOp::BC2F: case MipsOp::BC2T:
      return true;
    default:
      return false;
  }
}

bool mips_is_jump(MipsOp op) {
  return op == MipsOp::J || op == MipsOp::JAL || op == MipsOp::JR || op == MipsOp::JALR;
}

bool mips_has_delay_slot(MipsOp op) { return mips_is_branch(op) || mips_is_jump(op); }

bool mips_is_link(MipsOp op) {
  return op == MipsOp::JAL || op == MipsOp::JALR || op == MipsOp::BLTZAL || op == MipsOp::BGEZAL;
}

// A range test on enumerator values: the loads from LB to LWR must stay contiguous in MipsOp, and
// anything inserted between them would count as a load. LWC2 is not included, so it needs its own
// handling where coprocessor loads matter.
bool mips_is_load(MipsOp op) { return op >= MipsOp::LB && op <= MipsOp::LWR; }

// Depends on the enum order in the same way, from SB to SWR; SWC2 is outside the range.
bool mips_is_store(MipsOp op) { return op >= MipsOp::SB && op <= MipsOp::SWR; }

// Independent of the other predicates: BC0F, BC0T, BC2F and BC2T are listed here and still count
// as branches with a delay slot. MFC0, MTC0 and RFE are not listed, nor are the coprocessor 2
// moves, commands, LWC2 and SWC2.
bool mips_is_unsupported(MipsOp op) {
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

uint32_t mips_branch_target(const MipsInsn& insn, uint32_t pc) {
  // The offset counts words from the delay slot, not from the branch. At 0x80010010 a simm of -3
  // gives 0x80010014 - 12 = 0x80010008, and -1 makes the branch target itself. The cast makes a
  // negative offset wrap modulo 2^32 instead of shifting a signed value.
  return pc + 4 + (static_cast<uint32_t>(insn.simm) << 2);
}

uint32_t mips_jump_target(const MipsInsn& insn, uint32_t pc) {
  // The 26-bit field gives 28 address bits, and the top four come from the delay slot's address. A
  // J at 0x8FFFFFFC therefore lands in the 0x9 region, not the 0x8 one.
  return ((pc + 4) & 0xF0000000u) | (insn.target << 2);
}

// One bit per general register, reads and writes mixed. Bit 0 may be set when register 0 is named,
// so callers that track values have to clear it. Ops in the default case return 0, the coprocessor
// moves among them, so 0 does not prove that an instruction names no register.
uint32_t mips_reg_mask(const MipsInsn& d) {
  const auto bit = [](unsigned r) { return 1u << r; };
  switch (d.op) {
    case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA:
      return bit(d.rt) | bit(d.rd);
    case MipsOp::SLLV: case MipsOp::SRLV: case MipsOp::SRAV: case MipsOp::ADD: case MipsOp::ADDU:
    case MipsOp::SUB: case MipsOp::SUBU: case MipsOp::AND: case MipsOp::OR: case MipsOp::XOR: case MipsOp::NOR:
    case MipsOp::SLT: case MipsOp::SLTU:
      return bit(d.rs) | bit(d.rt) | bit(d.rd);
    case MipsOp::JR: case MipsOp::MTHI: case MipsOp::MTLO:
      return bit(d.rs);
    case MipsOp::JALR:
      return bit(d.rs) | bit(d.rd);
    case MipsOp::MFHI: case MipsOp::MFLO:
      return bit(d.rd);
    case MipsOp::MULT: case MipsOp::MULTU: case MipsOp::DIV: case MipsOp::DIVU: case MipsOp::BEQ:
    case MipsOp::BNE:
      return bit(d.rs) | bit(d.rt);
    case MipsOp::BLTZ: case MipsOp::BGEZ: case MipsOp::BLEZ: case MipsOp::BGTZ:
      return bit(d.rs);
    case MipsOp::BLTZAL: case MipsOp::BGEZAL:
      return bit(d.rs) | bit(31);
    case MipsOp::JAL:
      return bit(31);
    case MipsOp::ADDI: case MipsOp::ADDIU: case MipsOp::SLTI: case MipsOp::SLTIU: case MipsOp::ANDI:
    case MipsOp::ORI: case MipsOp::XORI:
      return bit(d.rs) | bit(d.rt);
    case MipsOp::LUI:
      return bit(d.rt);
    case MipsOp::LB: case MipsOp::LH: case MipsOp::LWL: case MipsOp::LW: case MipsOp::LBU: case MipsOp::LHU:
    case MipsOp::LWR:
      // The loaded register rt is left out, and a caller that needs it adds it itself, as
      // held_choice does.
      return bit(d.rs);
    case MipsOp::SB: case MipsOp::SH: case MipsOp::SWL: case MipsOp::SW: case MipsOp::SWR:
      return bit(d.rs) | bit(d.rt);
    default:
      return 0;
  }
}

// Returns 0 both when nothing is written and when register 0 is the target; the two can be treated
// alike because writes to register 0 are discarded. MULT and DIV give 0, since their results go to
// HI and LO. For a load this is the register written, but its value arrives only after the next
// instruction.
uint32_t mips_dest_reg(const MipsInsn& d) {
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
      // The linking branches write register 31 whether or not they are taken.
      return 31;
    default:
      return 0;
  }
}
