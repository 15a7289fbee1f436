// Disassembly text in binutils' objdump form (-M no-aliases,gpr-names=numeric,cp0-names=numeric), so that
// the decoder can be checked against a disassembler nobody here wrote.
#include "mips_decode.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The format attribute lets the compiler check the arguments of every call against its format
// string, which matters because a variadic call has no other type checking.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

std::string fmt(const char* f, ...) {
  // vsnprintf writes at most 95 characters and the terminator here, and the lines built below are
  // a mnemonic with at most three short operands.
  char buf[96];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string word_text(uint32_t w) { return fmt(".word\t0x%x", w); }

}  // namespace

std::string mips_format(const MipsInsn& d, uint32_t pc) {
  const char* n = mips_op_name(d.op);
  // Tested before the canonical check, so that a non-canonical word in the RFE to TLBP range
  // prints as a raw command and not as .word. The range comparison needs those enumerators to stay
  // next to each other in MipsOp.
  if (d.op == MipsOp::COP0_CMD || (d.op >= MipsOp::RFE && d.op <= MipsOp::TLBP && !d.canonical)) {
    return fmt("c0\t0x%x", d.word & 0x1FFFFFF);
  }
  // The cases below can leave out fields they do not print, because a word that is not canonical
  // has already left here with all its bits shown.
  if (!d.canonical) return word_text(d.word);
  switch (d.op) {
    case MipsOp::SLL: case MipsOp::SRL: case MipsOp::SRA:
      return fmt("%s\t$%u,$%u,0x%x", n, d.rd, d.rt, d.sa);
    case MipsOp::SLLV: case MipsOp::SRLV: case MipsOp::SRAV:
      // Variable shifts print the shifted register rt before the amount rs, the reverse of the
      // source order in the three-register arithmetic below.
      return fmt("%s\t$%u,$%u,$%u", n, d.rd, d.rt, d.rs);
    case MipsOp::JR: case MipsOp::MTHI: case MipsOp::MTLO:
      return fmt("%s\t$%u", n, d.rs);
    case MipsOp::JALR:
      // Register 31 is the implied link register, so it is printed only when another one is named.
      return d.rd == 31 ? fmt("jalr\t$%u", d.rs) : fmt("jalr\t$%u,$%u", d.rd, d.rs);
    case MipsOp::SYSCALL: {
      // The code is the 20 bits between opcode and function field: the word 0x0000004C gives 0x4C
      // >> 6 = 1, so "syscall 0x1". A zero code prints no operand.
      const uint32_t code = (d.word >> 6) & 0xFFFFF;
      return code ? fmt("syscall\t0x%x", code) : std::string("syscall");
    }
    case MipsOp::BREAK: {
      // The same 20 bits are shown as two 10-bit halves. The word 0x0007000D has hi 7 and lo 0 and
      // prints "break 0x7"; 0x000001CD has hi 0 and lo 7 and prints "break 0x0,0x7", since hi must
      // be kept whenever lo is shown.
      const uint32_t hi = (d.word >> 16) & 0x3FF, lo = (d.word >> 6) & 0x3FF;
      if (lo) return fmt("break\t0x%x,0x%x", hi, lo);
      return hi ? fmt("break\t0x%x", hi) : std::string("break");
    }
    case MipsOp::MFHI: case MipsOp::MFLO:
      return fmt("%s\t$%u", n, d.rd);
    case MipsOp::MULT: case MipsOp::MULTU:
      return fmt("%s\t$%u,$%u", n, d.rs, d.rt);
    case MipsOp::DIV: case MipsOp::DIVU:
      // The leading $0 is fixed text and no field of the word: the quotient and remainder go to LO
      // and HI.
      return fmt("%s\t$0,$%u,$%u", n, d.rs, d.rt);
    case MipsOp::SUB: case MipsOp::SUBU:
      // objdump keeps its negate names even without aliases.
      if (d.rs == 0) return fmt("%s\t$%u,$%u", d.op == MipsOp::SUB ? "neg" : "negu", d.rd, d.rt);
      return fmt("%s\t$%u,$%u,$%u", n, d.rd, d.rs, d.rt);
    case MipsOp::ADD: case MipsOp::ADDU: case MipsOp::AND: case MipsOp::OR:
    case MipsOp::XOR: case MipsOp::NOR: case MipsOp::SLT: case MipsOp::SLTU:
      return fmt("%s\t$%u,$%u,$%u", n, d.rd, d.rs, d.rt);
    case MipsOp::BLTZ: case MipsOp::BGEZ: case MipsOp::BLTZAL: case MipsOp::BGEZAL: case MipsOp::BLEZ:
    case MipsOp::BGTZ:
      return fmt("%s\t$%u,%x", n, d.rs, mips_branch_target(d, pc));
    case MipsOp::BEQ: case MipsOp::BNE:
      return fmt("%s\t$%u,$%u,%x", n, d.rs, d.rt, mips_branch_target(d, pc));
    case MipsOp::BC0F: case MipsOp::BC0T: case MipsOp::BC2F: case MipsOp::BC2T:
      return fmt("%s\t%x", n, mips_branch_target(d, pc));
    case MipsOp::J: case MipsOp::JAL:
      return fmt("%s\t%x", n, mips_jump_target(d, pc));
    case MipsOp::ADDI: case MipsOp::ADDIU: case MipsOp::SLTI: case MipsOp::SLTIU:
      // Printed signed, for the unsigned-named forms too: an immediate of 0xFFFF shows as -1 here,
      // but as 0xffff in the logical operations below, which zero-extend it.
      return fmt("%s\t$%u,$%u,%d", n, d.rt, d.rs, d.simm);
    case MipsOp::ANDI: case MipsOp::ORI: case MipsOp::XORI:
      return fmt("%s\t$%u,$%u,0x%x", n, d.rt, d.rs, d.uimm);
    case MipsOp::LUI:
      return fmt("lui\t$%u,0x%x", d.rt, d.uimm);
    case MipsOp::LB: case MipsOp::LH: case MipsOp::LWL: case MipsOp::LW: case MipsOp::LBU: case MipsOp::LHU:
    case MipsOp::LWR: case MipsOp::SB: case MipsOp::SH: case MipsOp::SWL: case MipsOp::SW: case MipsOp::SWR:
    case MipsOp::LWC0: case MipsOp::LWC2: case MipsOp::LWC3: case MipsOp::SWC0: case MipsOp::SWC2:
    case MipsOp::SWC3:
      return fmt("%s\t$%u,%d($%u)", n, d.rt, d.simm, d.rs);
    case MipsOp::LWC1: case MipsOp::SWC1:
      return fmt("%s\t$f%u,%d($%u)", n, d.rt, d.simm, d.rs);
    case MipsOp::MFC0: case MipsOp::MTC0: case MipsOp::CFC0: case MipsOp::CTC0: case MipsOp::MFC2:
    case MipsOp::MTC2: case MipsOp::CFC2: case MipsOp::CTC2:
      return fmt("%s\t$%u,$%u", n, d.rt, d.rd);
    case MipsOp::RFE: case MipsOp::TLBR: case MipsOp::TLBWI: case MipsOp::TLBWR: case MipsOp::TLBP:
      return n;
    case MipsOp::GTE_CMD:
      return fmt("c2\t0x%x", d.word & 0x1FFFFFF);
    case MipsOp::COP1: case MipsOp::COP3:
      // Bit 25 marks a coprocessor command, whose low 25 bits are its operand; without it the word
      // is printed raw.
      if (d.word & (1u << 25)) return fmt("%s\t0x%x", n, d.word & 0x1FFFFFF);
      return word_text(d.word);
    default:
      return word_text(d.word);
  }
}
