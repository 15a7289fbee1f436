// Seam closing of precise triangles: outward edge offsets and barycentric re-interpolation.
#include "render_gl/surfaces/pgxp_seam.h"

#include <cmath>

// Pushes the three edges outward along their normals and expresses each new corner in barycentric
// coordinates of the old triangle; pgxp_reinterpolate then uses these to extend the attributes to
// the new corners. All checks come before the first write, so a return of 0 leaves x, y and lambda
// as they were.
int32_t pgxp_seam_expand(float x[3], float y[3], float width, float lambda[9]) {
  if (!(width > 0.0f)) return 0;
  const double x0 = x[0], y0 = y[0], x1 = x[1], y1 = y[1], x2 = x[2], y2 = y[2];
  const double d = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
  if (!(std::fabs(d) >= 0.0001)) return 0;
  // The sign of the area gives the winding, so the normals point outward for either order.
  const double s = d > 0.0 ? 1.0 : -1.0;
  double nx[3], ny[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double ex = double{x[j]} - x[i], ey = double{y[j]} - y[i];
    const double length = std::sqrt(ex * ex + ey * ey);
    if (length < 0.00001) return 0;
    nx[i] = s * ey / length;
    ny[i] = -s * ex / length;
  }
  double px[3], py[3];
  for (int k = 0; k < 3; ++k) {
    // The edge that ends at corner k and the edge that starts there.
    const int a = (k + 2) % 3, b = k;
    const double sx = nx[a] + nx[b], sy = ny[a] + ny[b];
    const double dot = nx[a] * nx[b] + ny[a] * ny[b];
    double mx = sx, my = sy;
    if (1.0 + dot >= 0.25) {
      // This length moves both edges by exactly the width: normals (0, -1) and (-1, 0) give (-1,
      // -1).
      mx = sx / (1.0 + dot);
      my = sy / (1.0 + dot);
    } else {
      const double length = std::sqrt(sx * sx + sy * sy);
      if (length > 0.000001) {
        mx = sx * 2.0 / length;
        my = sy * 2.0 / length;
      }
    }
    px[k] = double{x[k]} + width * mx;
    py[k] = double{y[k]} + width * my;
  }
  for (int k = 0; k < 3; ++k) {
    // New corners lie outside, so weights can be negative: moving corner (0, 0) of a unit right
    // triangle to (-0.1, -0.1) gives 1.2, -0.1, -0.1.
    const double l1 = ((y2 - y0) * (px[k] - x0) - (x2 - x0) * (py[k] - y0)) / d;
    const double l2 = ((x1 - x0) * (py[k] - y0) - (y1 - y0) * (px[k] - x0)) / d;
    lambda[3 * k] = static_cast<float>(1.0 - l1 - l2);
    lambda[3 * k + 1] = static_cast<float>(l1);
    lambda[3 * k + 2] = static_cast<float>(l2);
    x[k] = static_cast<float>(px[k]);
    y[k] = static_cast<float>(py[k]);
  }
  return 1;
}

void pgxp_reinterpolate(const float lambda[9], float* block, int32_t stride, int32_t channels, const float* weights) {
  for (int32_t c = 0; c < channels; ++c) {
    // Copied first because the block is overwritten in place.
    const double old[3] = {block[c], block[stride + c], block[2 * stride + c]};
    for (int k = 0; k < 3; ++k) {
      const float* l = lambda + 3 * k;
      double value = l[0] * old[0] + l[1] * old[1] + l[2] * old[2];
      if (weights != nullptr) {
        const double den = l[0] * weights[0] + l[1] * weights[1] + l[2] * weights[2];
        if (den > 1e-12) {
          value = (l[0] * weights[0] * old[0] + l[1] * weights[1] * old[1] + l[2] * weights[2] * old[2]) / den;
        }
      }
      block[k * stride + c] = static_cast<float>(value);
    }
  }
}
