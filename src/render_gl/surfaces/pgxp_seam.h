// Closing hairline seams between neighbouring precise triangles: a triangle's edges move outward by a width, and
// its vertex attributes are taken again at the moved corners. Pure arithmetic, no GL.
#pragma once

#include <cstdint>

// Moves every edge of the triangle (x[i], y[i]) outward by `width` (exactly, where the corner is not sharper than
// 1 + a·b = 0.25 for its two edge normals a, b; sharper corners move by twice the width along the bisector).
// lambda[3 * k + j] receives the barycentric coordinate of new corner k in the old triangle's vertex j. 1 when
// the triangle moved; 0 (nothing changed) for a width of 0 or less, a degenerate triangle or a vanishing edge.
int32_t pgxp_seam_expand(float x[3], float y[3], float width, float lambda[9]);

// Recomputes `channels` attributes of the three vertices at the moved corners. The attributes of vertex j start
// at block[j * stride]. With per-vertex weights w the corner value is Σ λ·w·attr / Σ λ·w (when that denominator
// is above 1e-12), else Σ λ·attr.
void pgxp_reinterpolate(const float lambda[9], float* block, int32_t stride, int32_t channels, const float* weights);
