// Code sites: guest instructions named in "game.toml" by address and expected instruction word. The
// KUSEG, KSEG0 and KSEG1 views of one address are one site; each table proves its entries' shapes here.
#pragma once

#include <cstdint>
#include <set>

#include "core/mips_decoder.h"

// The 29-bit physical form of a site address; word-aligned tables also drop the low two bits.
constexpr uint32_t code_site_key(uint32_t address, bool word_aligned) {
  return address & (word_aligned ? 0x1FFFFFFCu : 0x1FFFFFFFu);
}

// The sites of one table while it is read.
struct CodeSiteSet {
  std::set<uint32_t> keys;
  // False when the key was already there.
  bool add(uint32_t key) { return keys.insert(key).second; }
};

// Instruction shapes, over the core's decoder (its field accessors are used by the tables' readers too).
// SLTI, SLTIU, SLT or SLTU; registers and shift field not examined.
bool is_slt_family(uint32_t w);
// SLT or SLTU.
bool is_slt_or_sltu(uint32_t w);
// ADDI or ADDIU from $zero with an immediate in 1..1023.
bool is_small_addi(uint32_t w);
// BNE rs,$zero with rs not $zero.
bool is_bne_reg_zero(uint32_t w);
// SLTI, or SLT with shift field 0.
bool is_signed_slt(uint32_t w);
// LUI, or ADDIU/ORI rt,$zero,imm with rt not $zero and imm not 0.
bool is_screen_edge_constant(uint32_t w);
// An ALU instruction that reads register `reg` (1..31); false for any register outside 1..31.
bool reads_register_alu(uint32_t w, uint32_t reg);
