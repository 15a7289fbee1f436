// The console's line walk, shared by the software rasteriser and the renderers that must put the same pixels: every
// point from (x0, y0) to (x1, y1), both ends included, with the colour of a shaded line at each step.
#pragma once

#include <cstdint>

// Longer lines than this would take minutes to walk; they are not drawn.
constexpr int32_t kLineWalkMaxCoordinate = 1 << 24;

// Calls plot(x, y, k, last) for each point, k counting the steps from the first point.
template <typename Plot>
void line_walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plot) {
  auto in_range = [](int32_t v) { return v > -kLineWalkMaxCoordinate && v < kLineWalkMaxCoordinate; };
  if (!in_range(x0) || !in_range(y0) || !in_range(x1) || !in_range(y1)) return;
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx - dy;
  int32_t x = x0, y = y0;
  int64_t k = 0;
  for (;;) {
    const bool last = x == x1 && y == y1;
    plot(x, y, k, last);
    if (last) break;
    const int64_t e2 = 2 * err;
    if (dx >= e2) y += sy;
    if (e2 >= -dy) x += sx;
    if (e2 <= dx) err += dx;
    if (e2 >= -dy) err -= dy;
    ++k;
  }
}

// The 15-bit colour of a shaded line after k steps: each channel steps from colour0 by trunc(k x difference / n),
// n the longer side (1 for a point); the last point takes colour1.
struct LineShade {
  int64_t c0[3], d[3], n;
  uint16_t last_colour;
};

inline LineShade line_shade(int32_t x0, int32_t y0, uint32_t colour0, int32_t x1, int32_t y1, uint32_t colour1) {
  LineShade s{};
  const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
  const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
  s.n = dx > dy ? dx : dy;
  if (s.n == 0) s.n = 1;
  for (int i = 0; i < 3; ++i) {
    s.c0[i] = (colour0 >> (5 * i)) & 31;
    s.d[i] = int64_t((colour1 >> (5 * i)) & 31) - s.c0[i];
  }
  s.last_colour = static_cast<uint16_t>(colour1 & 0x7FFF);
  return s;
}

inline uint16_t line_shade_at(const LineShade& s, int64_t k, bool last) {
  if (last && k > 0) return s.last_colour;
  int64_t ch[3];
  for (int i = 0; i < 3; ++i) ch[i] = s.c0[i] + (k * s.d[i]) / s.n;
  return static_cast<uint16_t>(ch[0] | (ch[1] << 5) | (ch[2] << 10));
}
