// Emission of the game unit: the generated functions (in several source files), the entry index, the entry
// and code-range tables, the five lookups and the unit's static initializer.
#pragma once

#include <string>

#include "discovery.h"
#include "guest_image.h"

struct GameUnitInput {
  GuestImage image;  // one segment: the executable's text at its KSEG0 load address
  DiscoveryResult discovery;
  std::string stem = "game";
  uint32_t functions_per_file = 64;
  uint32_t miscompile_at = 0;  // test-only: compile the instruction here wrongly (0 = none)
};

bool game_unit_write(const GameUnitInput& unit, const std::string& out_dir, std::string& message);
