// The game unit's tables and the five lookups the runtime asks it about a guest address (declared by the
// runtime in core/game_lookups.h). The unit registers nothing: the runtime calls the lookups by name.
#pragma once

#include <cstdint>

#include "core/code_ranges.h"
#include "core/code_validity.h"
#include "core/game_lookups.h"
#include "core/irq_delivery.h"
#include "core/vsync_hle.h"

struct CpuContext;

// One entry or resume point of the game unit.
struct GameEntry {
  uint32_t address;      // KSEG0 form
  uint32_t resume_key;   // 0 for a function entry, the address itself for a resume point
  uint32_t first_range;  // first CodeRange row of the containing function
  uint32_t range_count;
  void (*function)(CpuContext* ctx);
};

// Calls into the game unit's compiled code made by `game_dispatch_static`.
extern uint64_t game_static_hits;
