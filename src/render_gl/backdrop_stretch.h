// Horizontal stretch of backdrop primitives in the wide pass, shared by the OpenGL renderer's wide drawing and
// the software rasteriser. Only the debug port's stretch commands change them.
#pragma once

#include <cstdint>

// On by default.
inline int32_t backdrop_stretch_enabled = 1;
// Percent; 0 or below selects the automatic factor wide_width / (wide_width - 2 * margin).
inline int32_t backdrop_stretch_percent = 0;
inline int32_t backdrop_stretch_get_enabled() { return backdrop_stretch_enabled; }
