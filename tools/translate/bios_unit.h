// Emission of the BIOS unit: the generated functions with their entry stubs, the sorted function table, the
// kernel span and patch range tables, the image descriptor, the backend record and its registration.
#pragma once

#include <string>

#include "config/bios_profile.h"
#include "discovery.h"
#include "guest_image.h"

struct BiosUnitInput {
  BiosProfile profile;
  GuestImage image;
  DiscoveryResult discovery;
  uint32_t miscompile_at = 0;  // test-only: compile the instruction here wrongly (0 = none)
};

// Writes the unit's sources into `out_dir` (created when missing); each file is written to a temporary name
// and renamed into place, so a failed run never leaves a half-written source behind.
bool bios_unit_write(const BiosUnitInput& unit, const std::string& out_dir, std::string& message);
