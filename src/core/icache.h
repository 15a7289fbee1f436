// Instruction-cache timing model: only the tags of the R3000's 4 KiB direct-mapped instruction cache (256
// lines of 16 bytes), so that fetch stalls can be charged to the cycle clock. Nothing is actually cached.
#pragma once

#include <cstdint>

struct CpuContext;

constexpr uint32_t ICACHE_ENTRIES = 1024;  // one tag per instruction word
constexpr uint32_t ICACHE_STATE_SIZE = 4096;

// One tag per cached word: the full guest address valid there; bit 0 or 1 set matches no fetch.
extern uint32_t icache_tags[ICACHE_ENTRIES];
// "PSX_ICACHE": on unless the value begins with '0'. Read by icache_reset the first time.
extern bool icache_enabled;

void icache_reset();
// The miss path; a hit costs nothing.
void icache_fetch_miss(CpuContext* ctx, uint32_t address);
void icache_fetch(CpuContext* ctx, uint32_t address);
// The interpreter's name for the same fetch.
inline void icache_fetch_block(CpuContext* ctx, uint32_t address) { icache_fetch(ctx, address); }
// Hit test usable inline by hot loops (switch on, no replay, tag equal).
inline bool icache_hit(uint32_t address) { return icache_tags[(address & 0xFFCu) >> 2] == address; }

// A store made while SR isolates the cache rewrites a cache line instead of memory.
void icache_store_isolated(uint32_t cache_control, uint32_t address, uint32_t data);

// Shadow tags for verification runs of native overlay code.
bool icache_snapshot();
bool icache_shadow_begin();
void icache_shadow_end();
void icache_shadow_cancel();
int icache_shadow_state();

// Save-state chunk 16: the live tags, little-endian, index order.
void icache_state_save(uint8_t* out);
bool icache_state_load(const uint8_t* blob, uint32_t size);
