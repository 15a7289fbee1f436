// The heuristic native stack scan of the run report: words on the stack that point just past a call
// instruction in the program's executable segment count as return addresses.
#pragma once

#include <cstdint>

#include "diag/report_writer.h"

// Records the calling thread's stack bounds (for the crash report of that thread); threads we start call it.
void thread_stack_note();
// Bounds of the stack that holds `sp`: the noted bounds of this thread when they hold it, else the memory
// region around it (the process map table must be current). Zeros when unknown.
void thread_stack_bounds(uint64_t sp, uint64_t* limit, uint64_t* base);

// One 8-byte word of a stack, read as the hardware sees it: the scan walks whole stacks, sanitizer red zones
// included, so the read is left out of the address checks.
uint64_t native_stack_word(uint64_t address);

// True when the bytes before `v` form a call (E8 rel32; FF /2 with register, [reg], disp8 or RIP-relative forms).
bool native_is_return_address(const uint8_t* v);

// Appends the "native_stack" member, scanning from `start` upward to the stack's base.
void native_stack_json(FixedText& text, uint64_t start);
