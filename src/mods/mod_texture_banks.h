// Texture banks: whole 16-bit images that mods register under a 16-bit bank index (index 0 unused), up to
// 256 MiB in all, kept for the run. The OpenGL renderer looks them up; a provider may fill a missing bank on
// first lookup. Enable switch and provider: mod_runtime.h.
#pragma once

#include <cstdint>

constexpr uint64_t TEXTURE_BANK_BYTE_CAP = 0x10000000u;

// True for a repeated registration of the same image; false for a bad size (width 1..1024, height 1..512),
// index 0, null texels, a different image in a filled slot, the cap or a failed allocation.
bool texture_bank_register(uint32_t index, uint32_t width, uint32_t height, const uint16_t* texels);
// The bank's texels and size (0 x 0 and null when empty); asks the provider once for an empty slot.
const uint16_t* texture_bank_lookup(uint64_t index, uint32_t* width, uint32_t* height);
// True only for selector 0 with the flag set, banks enabled and mode 0, 1 or 3.
bool texture_bank_allows_mode(bool flag, int32_t selector, uint32_t mode);
// Bytes held by all banks.
uint64_t texture_bank_total_bytes();
