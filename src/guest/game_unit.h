// The stand-in for the game unit's five lookups (declared in game_tables.h). The generated game unit defines
// them over its tables; until one is linked, the stand-in answers "no translated code" so every game address
// runs interpreted. Tests may install a hand-made table of host functions in its place.
#pragma once

#include <cstdint>

#include "guest/game_tables.h"

struct CpuContext;

// A stand-in for the generated unit: one function pointer per lookup (null answers false / 0).
struct GameUnitStandIn {
  bool (*image_contains)(uint32_t address);
  bool (*is_entry)(uint32_t address);
  bool (*entry_intact)(uint32_t address);
  bool (*entry_intact_handoff)(uint32_t address);
  int (*dispatch_static)(CpuContext* ctx, uint32_t address);
};
void game_unit_set_stand_in(const GameUnitStandIn* stand_in);
