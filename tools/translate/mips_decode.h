// The translator's view of the instruction set: the runtime core's decoder (fields, operations, classes and
// register facts) and a disassembly in the text form of binutils' objdump (no aliases, numeric register
// names) for checking and listings.
#pragma once

#include <cstdint>
#include <string>

#include "core/mips_decoder.h"

// objdump -d -M no-aliases,gpr-names=numeric,cp0-names=numeric text: "mnemonic\toperands", branch and jump
// targets as bare lower-case hex; a non-canonical or reserved word as ".word\t0x...".
std::string mips_format(const MipsInsn& insn, uint32_t pc);
