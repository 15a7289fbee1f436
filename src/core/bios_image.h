// Loading the BIOS image is the guest machine's power-on reset of memory: it fixes the RAM size for the run,
// clears RAM, scratchpad, memory-control and interrupt registers and the code-validity bookkeeping, then reads
// the 512 KiB ROM image. A file that cannot be used ends the program.
#pragma once

#include <cstdint>

// Returns only on success; otherwise writes one "FATAL: " line to standard error and exits with status 1.
void bios_load(const char* path);

// Sum modulo 2^32 of the ROM's 131072 little-endian words after the last successful load.
uint32_t bios_loaded_wordsum();
