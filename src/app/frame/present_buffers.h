// The CPU-side resources through which a finished frame reaches the screen on the software path: the growable
// present buffer, the SDL renderer and its one streaming texture, and the one-line present-cadence report.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

// The renderer for `window` with the default driver; vsync is switched on when `flags` is 2 or more.
SDL_Renderer* sdl_renderer_create(SDL_Window* window, int flags);
// The first render driver that starts, in SDL's order, whatever the render-driver hint names.
SDL_Renderer* sdl_renderer_create_any(SDL_Window* window);
// True when the present buffer holds at least `count` pixels (it grows, keeping its contents; never shrinks).
bool present_buffer_reserve(uint64_t count);
// 0 when the present texture is at least w x h (replaced by a larger one when needed), -1 on failure.
int present_texture_reserve(int w, int h);
void present_cadence_report();
// Releases the texture, the renderer and the buffer (presentation teardown).
void present_buffers_release();
