// The code-range records the code-validity checks read in place from the generated units' tables: the game
// unit's code ranges (text guard) and the BIOS unit's kernel spans and patch ranges (kernel bless).
#pragma once

#include <cstdint>

// The guest bytes one host function was compiled from (KSEG0 address, length in bytes).
struct CodeRange {
  uint32_t address;
  uint32_t length;
};

// A kernel key with the RAM range of the function that holds it; a table of them is sorted by key.
struct KernelSpan {
  uint32_t key;
  uint32_t start;
  uint32_t end;  // exclusive
};

// Kernel RAM the guest may rewrite (the kernel bless skips it; code inside checks its own words).
struct PatchRange {
  uint32_t start;
  uint32_t end;  // exclusive
};
