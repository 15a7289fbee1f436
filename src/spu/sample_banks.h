// Replacement sample banks as the mixer reads them.
#pragma once

#include <cstdint>

// Banks 1..31; 0 names SPU RAM.
constexpr int32_t SPU_BANK_COUNT = 31;

// The 16-byte block of `bank` at byte offset `address`, or the empty block (end flag, silent) when the bank
// holds nothing there.
const uint8_t* spu_bank_block(int32_t bank, uint32_t address);
// Frees every bank's data (the SPU reset does this before it clears the device).
void spu_banks_free();
