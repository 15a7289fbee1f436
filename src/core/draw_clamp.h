// Draw-distance clamp sites: at each configured guest instruction one register is limited to a maximum
// before the instruction runs, so the game's draw distance stays within what this port renders. The
// interpreter applies them; translated code carries the same clamp from the translator.
#pragma once

#include <cstdint>

#include "core/segment_alias.h"

// One site: at guest `address`, when the instruction word there is `expected`, general register `reg` is
// limited to `max` before the instruction runs. The game configuration lists these; the core owns the type.
struct DrawClampSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reg = 0;
  int32_t max = 0;
};

constexpr int DRAW_CLAMP_MAX_SITES = 256;

// Copies up to 256 sites (a longer list is cut, with a notice), addresses made physical and sorted.
// Returns the number stored.
int draw_clamp_sites_set(const DrawClampSite* sites, int count);
void draw_clamp_enable(bool enable);
bool draw_clamp_enabled();
int draw_clamp_site_count();
// Requested and at least one site.
bool draw_clamp_effective();
// The site at this address whose expected word is `word`; null when none.
const DrawClampSite* draw_clamp_find(uint32_t address, uint32_t word);
// Applies a site found for (address, word) to the registers: the register becomes min(value, max).
void draw_clamp_apply(uint32_t* gpr, uint32_t address, uint32_t word);
