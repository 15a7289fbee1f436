// The state the BIOS unit's dispatch loop shares with the runtime: its bail and static-call counters.
#include <cstdint>

#include "guest/game_tables.h"
#include "guest/runtime_interface.h"

uint64_t bail_first_count = 0;
uint64_t bail_resolved_count = 0;
uint64_t bios_static_hits = 0;
uint32_t bios_last_static_key = 0;
uint64_t game_static_hits = 0;
