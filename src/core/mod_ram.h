// Guest-visible memory that mods allocate and the game never uses: a 1 MiB arena in expansion region 1
// (physical 0x1F000000) and an 8 MiB arena directly above the largest RAM (physical 0x00800000). Allocation
// only grows; save states carry both arenas as one blob.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MOD_RAM_EXP_CAPACITY = 0x100000u;
constexpr uint32_t MOD_RAM_HIGH_CAPACITY = 0x800000u;

uint32_t mod_ram_alloc_exp(uint32_t length, uint32_t alignment);   // 0x9F000000 | offset, or 0
uint32_t mod_ram_alloc_high(uint32_t length, uint32_t alignment);  // 0x80800000 + offset, or 0
bool mod_ram_high_contains(uint32_t address, uint32_t length);
uint32_t mod_ram_exp_used();
uint32_t mod_ram_high_used();

// Host pointers to `width` bytes at an arena offset, or null when they do not lie wholly in its used part.
uint8_t* mod_ram_exp_span(uint32_t offset, uint32_t width);
uint8_t* mod_ram_high_span(uint32_t offset, uint32_t width);

// Word offsets for lookups by RAM position, honouring the high arena.
uint32_t bus_word_offset(uint32_t address);
uint32_t bus_dma_word_offset(uint32_t address);

uint32_t mod_ram_state_size();
uint32_t mod_ram_layout_tag();
void mod_ram_state_save(uint8_t* out);
bool mod_ram_state_valid(const uint8_t* blob, size_t size);
bool mod_ram_state_load(const uint8_t* blob, size_t size);
uint64_t mod_ram_hash();

// Render-pass page journal: pages are saved before their first write during a pass.
void mod_ram_journal_rollback();
// Writes `width` bytes of `value` at a used arena offset during a pass (journaling first); false when dropped.
bool mod_ram_pass_store(bool high_arena, uint32_t offset, uint32_t value, uint32_t width);

// Empties both arenas (start-up of a fresh run and tests).
void mod_ram_reset();
