// Instruction patches of the game configuration's [recompiler] table, as the interpreter applies them: a
// patch's replacement runs only while the RAM word at its address still equals the expected word, so that
// interpreted and translated runs of patched code agree.
#pragma once

#include <cstdint>

struct InstructionPatch {
  uint32_t address;  // any segment; compared in physical form
  uint32_t expected;
  uint32_t replacement;
};

// Start-up hands the table over once; a null table or count 0 clears it. At most 4096 patches are kept.
void interp_set_instruction_patches(const InstructionPatch* patches, uint32_t count);
uint32_t interp_instruction_patch_count();

extern uint32_t interp_patch_count;
uint32_t interp_patch_lookup(uint32_t pc, uint32_t word);
// The word the interpreter runs at pc, given the word in memory.
inline uint32_t interp_patched_word(uint32_t pc, uint32_t word) {
  return interp_patch_count == 0 ? word : interp_patch_lookup(pc, word);
}
