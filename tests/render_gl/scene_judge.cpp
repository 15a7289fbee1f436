/*
 * Decides which word differences between two 1024 x 512 VRAM images a replayed frame's drawing can
 * account for. The frame's calls are first reduced to lists of segments and boxes, with the
 * texture tint state followed along the way. Each differing word is then tested against those
 * lists by distance, box and colour channel, and what no test accepts is counted and sampled. The
 * lists keep no drawing order, so a word is judged against every listed shape, even one drawn over
 * later in the frame.
 */
#include "scene_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A line's pixels: its 1x GL line and its quad above 1x (a half pixel either side of the line through the pixel
// centres, a half pixel past each end) both lie within this distance of the segment between the endpoints.
constexpr float kLineReach = 1.5f;

struct Segment {
  float x0, y0, x1, y1;
};

// Both corners are inclusive, as inside_any compares with >= and <=.
struct Area {
  int32_t x0, y0, x1, y1;
};

float distance(const Segment& s, float px, float py) {
  const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  // This is the squared length, which makes t a fraction of the segment. A segment whose endpoints
  // coincide has 0 here and is measured as a point.
  const float len = dx * dx + dy * dy;
  float t = len > 0.0f ? ((px - s.x0) * dx + (py - s.y0) * dy) / len : 0.0f;
  // Clamping measures past an end from the endpoint itself: for (0,0)-(10,0) and the point (12,1),
  // t goes from 1.2 to 1 and the distance is about 2.24, not 1.
  t = std::clamp(t, 0.0f, 1.0f);
  const float ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

struct Geometry {
  std::vector<Segment> edges;  // triangle edges
  std::vector<Segment> lines;
  std::vector<Area> modulated;  // bounding boxes of Gouraud or modulated primitives
};

void triangle(Geometry* g, const int32_t* x, const int32_t* y, bool modulated) {
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    g->edges.push_back(Segment{static_cast<float>(x[i]), static_cast<float>(y[i]), static_cast<float>(x[j]),
                               static_cast<float>(y[j])});
  }
  if (modulated) {
    g->modulated.push_back(Area{std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}),
                                std::max({x[0], x[1], x[2]}), std::max({y[0], y[1], y[2]})});
  }
}

Geometry geometry_of(const SceneFixture& f) {
  Geometry g;
  bool raw_tint = false;
  // The frame may draw before its first tint call, so the raw flag starts from the tint already in
  // force.
  for (const SceneCall& c : f.state) {
    if (c.op == SceneOp::tint) raw_tint = c.a[3] != 0;
  }
  for (const SceneCall& c : f.calls) {
    const int32_t* a = c.a;
    switch (c.op) {
      case SceneOp::tint: raw_tint = a[3] != 0; break;
      case SceneOp::flat_triangle: {
        const int32_t x[3] = {a[0], a[2], a[4]}, y[3] = {a[1], a[3], a[5]};
        triangle(&g, x, y, false);
        break;
      }
      case SceneOp::shaded_triangle: {
        const int32_t x[3] = {a[0], a[3], a[6]}, y[3] = {a[1], a[4], a[7]};
        triangle(&g, x, y, true);
        break;
      }
      case SceneOp::textured_triangle: {
        const int32_t x[3] = {a[0], a[4], a[8]}, y[3] = {a[1], a[5], a[9]};
        triangle(&g, x, y, !raw_tint);
        break;
      }
      case SceneOp::textured_shaded_triangle: {
        const int32_t x[3] = {a[0], a[5], a[10]}, y[3] = {a[1], a[6], a[11]};
        // This call carries its own raw flag in its last argument, so the tracked tint is not
        // consulted.
        triangle(&g, x, y, a[18] == 0);
        break;
      }
      case SceneOp::textured_rect:
      case SceneOp::scaled_rect:
        // The -1 keeps the far corner inclusive: x 10 with width 16 covers 10 to 25.
        if (!raw_tint) g.modulated.push_back(Area{a[0], a[1], a[0] + a[2] - 1, a[1] + a[3] - 1});
        break;
      case SceneOp::line:
        g.lines.push_back(Segment{static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]),
                                  static_cast<float>(a[3])});
        break;
      case SceneOp::shaded_line:
        g.lines.push_back(Segment{static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[3]),
                                  static_cast<float>(a[4])});
        g.modulated.push_back(Area{std::min(a[0], a[3]), std::min(a[1], a[4]), std::max(a[0], a[3]),
                                   std::max(a[1], a[4])});
        break;
      default: break;
    }
  }
  return g;
}

bool near_any(const std::vector<Segment>& segments, int32_t x, int32_t y, float most) {
  const float px = static_cast<float>(x), py = static_cast<float>(y);
  for (const Segment& s : segments) {
    // A cheap box test spares most square roots. Its 1.5 margin must be no smaller than the
    // largest `most` passed in, or words within reach would be dropped here.
    if (px < std::min(s.x0, s.x1) - 1.5f || px > std::max(s.x0, s.x1) + 1.5f) continue;
    if (py < std::min(s.y0, s.y1) - 1.5f || py > std::max(s.y0, s.y1) + 1.5f) continue;
    if (distance(s, px, py) <= most) return true;
  }
  return false;
}

// Channels are compared separately because a word difference misleads: 0x001f and 0x0020 are 1
// apart as numbers, yet their lowest channels are 31 and 0. The top bit must match exactly.
bool channels_within(uint16_t a, uint16_t b, int most) {
  if ((a & 0x8000) != (b & 0x8000)) return false;
  for (int shift = 0; shift < 15; shift += 5) {
    if (std::abs(static_cast<int>((a >> shift) & 31) - static_cast<int>((b >> shift) & 31)) > most) return false;
  }
  return true;
}

bool inside_any(const std::vector<Area>& areas, int32_t x, int32_t y) {
  for (const Area& r : areas) {
    if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return true;
  }
  return false;
}

}  // namespace

SceneVerdict scene_judge(const SceneFixture& fixture, const uint16_t* expected, const uint16_t* got,
                         bool lines_only) {
  SceneVerdict v;
  const Geometry g = geometry_of(fixture);
  for (int32_t y = 0; y < 512; ++y) {
    for (int32_t x = 0; x < 1024; ++x) {
      const uint16_t e = expected[y * 1024 + x], o = got[y * 1024 + x];
      if (e == o) continue;
      ++v.differing;
      bool explained = near_any(g.lines, x, y, kLineReach);
      if (!lines_only) {
        explained = explained || near_any(g.edges, x, y, 1.0f) ||
                    (channels_within(e, o, 1) && inside_any(g.modulated, x, y));
      }
      if (explained) continue;
      ++v.unexplained;
      // Only the samples stop at 12; both counters run on over the whole image.
      if (v.samples.size() < 12) {
        char s[64];
        std::snprintf(s, sizeof s, "%d,%d %04x %04x", x, y, e, o);
        v.samples.emplace_back(s);
      }
    }
  }
  return v;
}
