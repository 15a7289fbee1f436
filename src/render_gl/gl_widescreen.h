// The OpenGL renderer's widescreen switches as start-up sets them. The renderer is not built yet: the
// switch is only held.
#pragma once

// The fast widescreen path (on unless the game wants the full mirror); on by default.
inline bool gl_wide_fast = true;
inline void set_wide_fast(bool flag) { gl_wide_fast = flag; }
