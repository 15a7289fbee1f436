// The integer internal scale the renderers work at: the target height (environment, then mod, then the
// settings) over the guest's reference lines, with the supersampling factor, capped per renderer. Also the
// display's height in physical pixels and the OpenGL context the window asks for.
#pragma once

#include <cstdint>

#include "base/renderer_kind.h"

struct SDL_Window;

// The environment's target ("PSX_INTERNAL_RESOLUTION"), 0 when unset; start-up sets it.
int32_t& internal_resolution_env_target();
// The current internal scale (at least 1): the presentation's configured scale.
int32_t internal_scale();
void internal_scale_set(int32_t scale);

// The scale for one target: `target` 1 or below 2 native, -1 the display, else lines; `supersample` in
// thousandths; `reference_lines` 0 or less means 240; OpenGL caps the scale at 32, the others at 4.
int32_t internal_scale_compute(int32_t target, int32_t display_height, int32_t supersample, int32_t reference_lines,
                               RendererKind renderer);
// The target lines in force: the environment's, else the mod's, else the settings'; 0 when none sets one.
int32_t internal_resolution_target();
// Recomputes the scale from the front-end record; a target of 0 everywhere leaves it unchanged.
void internal_scale_update(int32_t display_height);

// Height of the window's display (the primary display without one) in physical pixels; 0 when unknown.
int32_t display_pixel_height(SDL_Window* window);
// OpenGL 3.3 core, double-buffered, 8-bit stencil; set before the window is created.
void gl_context_attributes_set();
