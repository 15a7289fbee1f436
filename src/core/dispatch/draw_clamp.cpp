/*
 * Limits a register's value at listed guest instructions. Setting the sites masks and sorts them
 * so that lookup can use a binary search, and applying one changes the register only when both
 * address and instruction word match.
 */
#include "core/draw_clamp.h"

#include <algorithm>
#include <cstdio>

namespace {

DrawClampSite g_sites[DRAW_CLAMP_MAX_SITES];
int g_count = 0;
bool g_requested = false;
bool g_effective = false;

// Must run after either input changes, or the cached answer goes stale.
void refresh() { g_effective = g_requested && g_count > 0; }

}  // namespace

int draw_clamp_sites_set(const DrawClampSite* sites, int count) {
  g_count = 0;
  if (sites != nullptr && count > 0) {
    if (count > DRAW_CLAMP_MAX_SITES) {
      std::fprintf(stderr, "corvaline: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                   DRAW_CLAMP_MAX_SITES);
      count = DRAW_CLAMP_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
      g_sites[i] = sites[i];
      g_sites[i].address &= 0x1FFFFFFFu;
    }
    g_count = count;
    // Stable, so among equal addresses the first one listed is the one found.
    std::stable_sort(g_sites, g_sites + g_count,
                     [](const DrawClampSite& a, const DrawClampSite& b) { return a.address < b.address; });
  }
  refresh();
  return g_count;
}

void draw_clamp_enable(bool enable) {
  g_requested = enable;
  refresh();
}

bool draw_clamp_enabled() { return g_requested; }
int draw_clamp_site_count() { return g_count; }
bool draw_clamp_effective() { return g_effective; }

const DrawClampSite* draw_clamp_find(uint32_t address, uint32_t word) {
  const uint32_t p = address & 0x1FFFFFFFu;
  const DrawClampSite* it = std::lower_bound(g_sites, g_sites + g_count, p,
                                             [](const DrawClampSite& s, uint32_t a) { return s.address < a; });
  if (it == g_sites + g_count || it->address != p) return nullptr;
  // A different word means other code now occupies the address, so no clamp applies.
  return it->expected == word ? it : nullptr;
}

void draw_clamp_apply(uint32_t* gpr, uint32_t address, uint32_t word) {
  const DrawClampSite* site = draw_clamp_find(address, word);
  if (site == nullptr) return;
  const uint32_t r = site->reg & 31u;
  // Signed comparison: with a maximum of 100, 150 becomes 100 but -5 stays.
  if (static_cast<int32_t>(gpr[r]) > site->max) gpr[r] = static_cast<uint32_t>(site->max);
  // A site naming r0 with a negative maximum would otherwise leave it nonzero.
  gpr[0] = 0;
}
