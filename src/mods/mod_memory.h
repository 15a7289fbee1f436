// Guest memory as plugin code and the runtime's own features reach it: ordinary bus access, except while an
// own-view observer runs in own-view mode (side-effect-free peeks, no stores) or, in own-view mode, for a
// host_output plugin's stores. Allocations come from the mod arenas.
#pragma once

#include <cstdint>

// Side-effect-free reads: the aligned word (0 outside RAM, scratchpad and ROM) shifted to the lane.
uint32_t mod_peek8(uint32_t address);
uint32_t mod_peek16(uint32_t address);
uint32_t mod_peek32(uint32_t address);

uint32_t mod_read8(uint32_t address);
uint32_t mod_read16(uint32_t address);
uint32_t mod_read32(uint32_t address);

// True when a store must be dropped: an own-view observer runs in own-view mode, or own-view mode is on and
// the current mod has the host_output flag.
bool mod_store_refused();
void mod_write8(uint32_t address, uint32_t value);
void mod_write16(uint32_t address, uint32_t value);
void mod_write32(uint32_t address, uint32_t value);
// Stores the word and flags its 4 bytes as changed code.
void mod_write32_code(uint32_t address, uint32_t value);

// A guest address in the 1 MiB expansion arena or the 8 MiB high arena; 0 when refused (own-view observer,
// length 0, alignment not 0 or a power of two up to 4096, arena full).
uint32_t mod_alloc_exp(uint32_t length, uint32_t alignment);
uint32_t mod_alloc_high(uint32_t length, uint32_t alignment);
