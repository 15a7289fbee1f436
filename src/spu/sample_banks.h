// Replacement sample banks as the mixer reads them.
#pragma once

#include <cstdint>

// The 16-byte block of `bank` at byte offset `address`, or the empty block (end flag, silent) when the bank
// holds nothing there.
const uint8_t* spu_bank_block(int32_t bank, uint32_t address);
