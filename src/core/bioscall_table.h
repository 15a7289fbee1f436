// The BIOS-call count table (core/trace_rings.h keeps the ring and the counts by pair) slot by slot, as the debug
// port lists it.
#pragma once

#include <cstdint>

constexpr uint32_t BIOSCALL_SLOTS = 2048;
// Slot n (below BIOSCALL_SLOTS) as it stands: its count (0: empty) with its table and index.
uint64_t bioscall_slot(uint32_t n, uint32_t* table, uint32_t* index);
