// Draw-distance clamp sites and the segment-alias log. The tables are not built yet: no site is ever
// effective and no alias is logged.
#pragma once

#include <cstdint>

struct DrawClampSite {
  uint32_t address;
  uint32_t expected;
  uint32_t reg;
  int32_t max;
};

inline bool draw_clamp_effective() { return false; }
inline const DrawClampSite* draw_clamp_find(uint32_t /*address*/, uint32_t /*word*/) { return nullptr; }
inline uint32_t segment_alias_note(uint32_t /*address*/, bool (*/*accepts*/)(uint32_t), uint32_t /*r31*/,
                                   uint32_t /*r29*/, uint32_t /*frame*/) {
  return 0;
}
