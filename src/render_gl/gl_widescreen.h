// The OpenGL renderer's widescreen switches as start-up sets them. The renderer is not built yet: the
// switch is only held.
#pragma once

#include <cstdint>

// The fast widescreen path (on unless the game wants the full mirror); on by default.
inline int32_t gl_wide_fast = 1;
// Stores the flag as 0 or 1 and returns it.
inline int32_t set_wide_fast(int32_t on) {
  gl_wide_fast = on != 0 ? 1 : 0;
  return gl_wide_fast;
}
inline int32_t get_wide_fast() { return gl_wide_fast; }
