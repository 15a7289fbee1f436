// The guest cycle clock as devices read it.
#pragma once

#include <cstdint>

// Guest cycles since reset (33 868 800 per second); devices read it as the current time.
extern uint64_t psx_cycle_count;
