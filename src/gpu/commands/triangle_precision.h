// Precise vertex positions and depths sent before each triangle, and the projected path for textured
// polygons whose vertices the geometry stage clamped.
#pragma once

#include <cstdint>

#include "gpu/gpu_ports.h"

void gpu_set_triangle_precision(int index0, int index1, int index2, const int32_t xs[3], const int32_t ys[3]);
void gpu_set_texture_depths(int index0, int index1, int index2);
// 1 when the whole textured polygon was drawn from projected positions.
int gpu_projected_oversize_polygon();
bool gpu_texture_correction_on();
