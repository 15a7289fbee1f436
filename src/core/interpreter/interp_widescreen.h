// The widescreen engine's culling-site rows of the interpreter. Internal to the core.
#pragma once

#include <cstdint>

// Whether any widescreen row may apply to the instruction at pc (the decoded-block runner leaves such words to
// the single-step path).
bool interp_ws_site(uint32_t pc, uint32_t insn);
// ADDI, ADDIU, SLTI, SLTIU, ORI and LUI: true and the destination's value when a site decides it.
bool interp_ws_imm(uint32_t pc, uint32_t insn, uint32_t s, uint32_t* v);
// SUB, SUBU, SLT and SLTU: true and the destination's value when a site decides it.
bool interp_ws_special(uint32_t pc, uint32_t insn, uint32_t s, uint32_t t, uint32_t* v);
// A conditional branch's decision after the sites (the console's decision passed in).
bool interp_ws_branch(uint32_t pc, uint32_t insn, uint32_t s, bool taken);
// The value an LW, LH or LHU at pc leaves in its register.
uint32_t interp_ws_load(uint32_t pc, uint32_t op, uint32_t value);
// The screen-code tests of the guest code around pc, cached per address until its code changes.
bool interp_screen_imms_cached(uint32_t pc, uint32_t insn);
bool interp_screen_store_cached(uint32_t pc, uint32_t insn);
// Windows of guest code read by those tests so far (each read is a cache miss).
uint64_t interp_screen_window_reads();
