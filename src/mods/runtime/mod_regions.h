// Mod memory regions: guest RAM blocks from the high mod arena whose GPU packets may carry a texture tag and
// an HD parameter header. The GPU asks through core/mod_hooks.h; the bodies are declared in mod_runtime.h.
#pragma once

#include <cstdint>

constexpr uint32_t MOD_REGION_LIMIT = 16;
// "HTP1" read from the most significant byte: the word after a 36-byte packet that starts a header.
constexpr uint32_t MOD_REGION_HD_MAGIC = 0x48545031u;

// A region of `length` bytes (at least 40) with the given alignment; its guest address, or 0 when refused
// (own-view observer, too short, 16 regions in use, arena full).
uint32_t mod_region_alloc(uint32_t length, uint32_t alignment);
// Forgets every region (tests and a fresh run; the arena keeps its bytes).
void mod_regions_clear();
