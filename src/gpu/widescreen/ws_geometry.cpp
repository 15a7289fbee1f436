// Pure geometry of the widescreen engine: a view angle widened with the screen, and the thirds anchor of a span.
#include <cmath>
#include <numbers>

#include "gpu/widescreen.h"

int32_t ws_widen_angle(int32_t a, int32_t m) {
  if (m <= 0) return a;
  if (a == 0) return 0;
  if (static_cast<uint32_t>(a) > 1023u) return 1023;
  // The tangent of the half view angle grows by the factor of a 320-pixel view widened by m on each side.
  const double turn = 2.0 * std::numbers::pi;
  const double t = std::tan(a * turn / 4096.0) * (m + 160.0) / 160.0;
  const long r = std::lround(std::atan(t) * 4096.0 / turn);
  return static_cast<int32_t>(r < 1 ? 1 : (r > 1023 ? 1023 : r));
}

int32_t ws_third_anchor(int32_t x, int32_t width, int32_t view_width) {
  const int64_t f = 6 * static_cast<int64_t>(x) + 3 * static_cast<int64_t>(width);
  if (f < 2 * static_cast<int64_t>(view_width)) return 0;
  if (f > 4 * static_cast<int64_t>(view_width)) return view_width;
  return view_width / 2;
}
