// 60 FPS smoothing of 30 FPS content on the software present path. Not built yet: frames pass unchanged and
// there is no history to reset.
#pragma once

#include <cstdint>

// The frame about to be presented (pixels in row order); `allowed` is false for movies, 2D screens, the boot
// hold and the OpenGL presenters.
inline void smooth_60fps_apply(uint32_t* /*pixels*/, uint32_t /*width*/, uint32_t /*height*/, bool /*allowed*/) {}
inline void smooth_60fps_reset() {}
