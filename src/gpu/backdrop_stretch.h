// Horizontal stretch of backdrop primitives in the wide pass: the widescreen engine's setting, read by the
// OpenGL renderer's wide drawing and the software rasteriser. Only the debug port's stretch commands change it,
// through the engine's setters.
#pragma once

#include <cstdint>

// On by default.
inline int32_t backdrop_stretch_enabled = 1;
// Percent; below 1 selects the automatic factor wide_width / (wide_width - 2 * margin).
inline int32_t backdrop_stretch_percent = 0;
// Mode 1 takes the widescreen engine's draw class; mode 0 stretches untagged primitives within `thresh` columns of
// the 4:3 area.
inline int32_t backdrop_stretch_thresh = 24;
inline int32_t backdrop_stretch_mode = 1;
inline int32_t backdrop_stretch_get_enabled() { return backdrop_stretch_enabled; }
