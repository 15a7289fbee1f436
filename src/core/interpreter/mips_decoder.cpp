#include "core/mips_decoder.h"

#include <cstddef>

const char* mips_op_name(MipsOp op) {
  static const char* const kNames[] = {
      "reserved", "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "syscall", "break", "mfhi", "mthi",
      "mflo", "mtlo", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu", "and", "or", "xor", "nor",
      "slt", "sltu", "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "beq", "bne", "blez", "bgtz", "addi",
      "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui", "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "sb",
      "sh", "swl", "sw", "swr", "mfc0", "cfc0", "mtc0", "ctc0", "bc0f", "bc0t", "rfe", "tlbr", "tlbwi",
      "tlbwr", "tlbp", "c0", "mfc2", "cfc2", "mtc2", "ctc2", "bc2f", "bc2t", "c2", "lwc2", "swc2", "c1", "c3",
      "lwc0", "lwc1", "lwc3", "swc0", "swc1", "swc3",
  };
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(MipsOp::SWC3) + 1);
  return kNames[static_cast<size_t>(op)];
}
