/*
 * Holds the single 64-bit guest cycle count, zero at program start.
 */
#include "core/cycle_clock.h"

uint64_t psx_cycle_count = 0;
