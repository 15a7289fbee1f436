// Small routines start-up hands to other subsystems: the guest-RAM probe of the cycle-scale conditions.
#pragma once

#include <cstdint>

// Little-endian value of `width` bytes of guest RAM at `address` (wrapped to the RAM size); 0 before RAM
// exists or for width 0.
uint32_t guest_ram_peek(uint32_t address, uint32_t width);
