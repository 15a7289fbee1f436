// The OpenGL renderer's widescreen switch as start-up sets it.
#pragma once

#include <cstdint>

// The fast widescreen path (on unless the game wants the full mirror; on by default): primitives inside the 4:3
// area are not drawn again into the wide surface, whose centre presentation takes from VRAM. Stores the flag as
// 0 or 1 and returns it; the getter reads it without the render-thread gate.
int32_t set_wide_fast(int32_t on);
int32_t get_wide_fast();
