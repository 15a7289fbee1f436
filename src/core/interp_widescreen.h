// The widescreen engine's culling-site rows and automatic backdrop as the interpreter meets them; their bodies
// read the widescreen engine and live in the machine layer (machine/interp_widescreen.cpp, interp_backdrop.cpp).
#pragma once

#include <cstdint>

// Whether any widescreen row may apply to the instruction at pc (the decoded-block runner leaves such words to
// the single-step path).
bool interp_ws_site(uint32_t pc, uint32_t insn);
// ADDI, ADDIU, SLTI, SLTIU, ORI and LUI: true and the destination's value when a site decides it.
bool interp_ws_imm(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t s, uint32_t* v);
// SUB, SUBU, SLT and SLTU: true and the destination's value when a site decides it.
bool interp_ws_special(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t s, uint32_t t, uint32_t* v);
// A conditional branch's decision after the sites (the console's decision passed in).
bool interp_ws_branch(uint32_t pc, uint32_t insn, uint32_t s, bool taken);
// The halfword an SH at pc stores.
uint32_t interp_ws_store16(uint32_t pc, uint32_t value);
// The value an LW, LH or LHU at pc leaves in its register.
uint32_t interp_ws_load(uint32_t pc, uint32_t op, uint32_t value);
// The screen-code tests of the guest code around pc, cached per address until its code changes.
bool interp_screen_imms_cached(uint32_t pc, uint32_t insn);
bool interp_screen_store_cached(uint32_t pc, uint32_t insn);
// The guest RAM around a physical code address: `after` bytes beyond it at most, `max_words` words at most.
struct InterpWindow {
  uint32_t lo, count, index;
};
InterpWindow interp_code_window(uint32_t p, uint32_t after, uint32_t max_words);
// The code generation of a window; marking it decoded makes a later store into it move the generation.
uint32_t interp_window_generation(const InterpWindow& w);
// Automatic backdrop placement: the offset instructions of a backdrop computation (a scratchpad halfword at
// 0x1F800176 times 0x66666667, SRA 5, then two constant offsets) get the edge the wide view moves outwards.
struct InterpBackdropVerdict {
  uint8_t kind;  // 0 none, 1 left edge, 2 right edge
  int16_t magnitude;
};
InterpBackdropVerdict interp_backdrop_verdict(uint32_t pc, uint32_t insn);
// ADDI, ADDIU, ADDU and OR while the automatic backdrop is active: true and the destination's value when the
// instruction places a backdrop edge (the ring entry recorded).
bool interp_ws_backdrop(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t* v);
// Constant tracking and the derivation test over a window of code words (u: the index to walk back from, lo:
// the lowest index looked at, budget: the steps allowed).
bool interp_const_track(const uint32_t* words, int32_t u, int32_t lo, uint32_t reg, int32_t budget, uint32_t* out);
bool interp_derives_from_176(const uint32_t* words, int32_t u, int32_t lo, uint32_t reg, int32_t budget);
void interp_backdrop_cache_clear();
// Windows of guest code read by those tests so far (each read is a cache miss).
uint64_t interp_screen_window_reads();
