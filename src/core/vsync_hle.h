// Vsync-query acceleration: a native replica of the query path of the game's vertical-sync routine (first
// argument -1), with the same register effects and cycle charges, and the event horizon: while the CD-ROM
// loads data, the clock first moves to the next event that could raise an enabled interrupt, so each call
// moves the game forward by up to one event.
#pragma once

#include <cstdint>
#include <cstddef>

struct CpuContext;

constexpr uint32_t VSYNC_HLE_MAX_SITES = 48;

void vsync_hle_register(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                        uint32_t timer1_cache_addr);
void vsync_hle_add_site(uint32_t address);
void vsync_hle_add_extra_site(uint32_t address);
bool vsync_hle_enable(bool on);
bool vsync_hle_horizon_enable(bool on);
bool vsync_hle_extra_enable(bool on);
bool vsync_hle_horizon_any(bool on);
// True: the call has been performed and the context's pc is its return address.
bool vsync_hle_try_skip(CpuContext* ctx, uint32_t address);
// Writes the statistics as JSON members; returns the length written (truncated to the buffer).
size_t vsync_hle_stats_json(char* buffer, size_t size);
void vsync_hle_totals(uint64_t* hits, uint64_t* cycles);
// Forgets the routine, the sites and the counters (tests, a new title).
void vsync_hle_reset();

// A word load with the timing of generated code's RAM loads.
uint32_t timing_load_word(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t source_mask);
