// How the OpenGL renderer picks its internal scale from the request, the GPU's texture limit and a memory
// budget: pure functions, no GL.
#pragma once

#include <cstdint>
#include <string>

struct GlScaleChoice {
  int32_t surface_scale = 1;   // scale of the full-VRAM surface
  int32_t internal_scale = 1;  // scale of the displayed area
  int32_t clamp_reasons = 0;   // bit 0 texture limit, bit 1 memory budget, bit 2 ceiling
  int32_t hires_window = 0;    // 1: VRAM stays 1x and the displayed area is drawn at internal_scale
  std::string message;         // the line start-up prints about the choice, empty when there is none
};

// PSX_GL_MAX_DIM: a positive decimal below the GPU's limit (or any positive one when the GPU reports none)
// replaces it; anything else leaves the GPU's value.
int32_t gl_max_dimension(int32_t gpu_limit, const char* override_text);
// PSX_GL_VRAM_BUDGET_MB in bytes: unset, empty or not a plain decimal gives 2048 MiB; "0" gives 0 (no budget).
uint64_t gl_budget_bytes(const char* text);
// The scale choice for a requested scale (any value; 33 and more are the ceiling), the usable texture side
// (0 = unknown), the budget (0 = none) and PSX_GL_HIRES_WINDOW ("1" forces the window, "0" forbids it).
GlScaleChoice gl_choose_scale(int32_t requested, int32_t max_dimension, uint64_t budget_bytes,
                              const char* hires_window_text);
