// Emission of the game unit: the generated functions (in several source files), the entry index, the entry
// and code-range tables, the five lookups and the unit's static initializer.
#pragma once

#include <string>
#include <vector>

#include "config/game_config.h"

#include "discovery.h"
#include "guest_image.h"

struct GameUnitInput {
  GuestImage image;  // one segment: the executable's text at its KSEG0 load address
  DiscoveryResult discovery;
  std::string stem = "game";
  uint32_t functions_per_file = 64;
  // When set, exactly this many function files, packed in address order to about equal sizes (a build names
  // them before the translation runs and compiles them in parallel); functions_per_file is then unused.
  uint32_t shards = 0;
  uint32_t miscompile_at = 0;  // test-only: compile the instruction here wrongly (0 = none)
  // The game configuration's hook sites (any segment form of main RAM).
  std::vector<uint32_t> mod_sites;
  std::vector<DrawClampSite> clamp_sites;
};

// One notice per configured site that the unit cannot carry: no instruction of the translated code is there
// (the interpreter alone applies it), or the word there is not the one the clamp site expects (the clamp
// never applies there). Empty when every site is carried.
std::vector<std::string> game_unit_site_notices(const GameUnitInput& unit);

// The function files' texts, each opening with the include of the unit's declarations.
std::vector<std::string> game_unit_pack_files(const GameUnitInput& unit, const std::vector<std::string>& bodies);

bool game_unit_write(const GameUnitInput& unit, const std::string& out_dir, std::string& message);
