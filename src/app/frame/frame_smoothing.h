// 60 FPS smoothing of 30 FPS content on the software present path: the first present of a new frame that
// follows a repeated one shows the average of the old and the new frame, so A A B B C C is presented as
// A, A, (A+B)/2, B, (B+C)/2, C. Scene cuts, 60 FPS content, movies and 2D screens pass unchanged.
#pragma once

#include <cstdint>

// The frame about to be presented (0xAARRGGBB, rows back to back); changed in place when it blends. `allowed`
// is false for movies, 2D screens, the boot hold and the OpenGL presenters; then, or with smoothing off (the
// host control's flag), the history is emptied.
void smooth_60fps_apply(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed);
// Empties the history (after a state load).
void smooth_60fps_reset();
// Whether the history holds a frame (tests, diagnostics).
bool smooth_60fps_has_history();
// The sampling stride of an n-pixel frame: n / 4096, at least 1.
uint32_t smooth_60fps_stride(uint64_t pixels);
// The per-channel average with the low bits dropped, fully opaque.
inline uint32_t smooth_60fps_mix(uint32_t a, uint32_t b) {
  return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u;
}
