// Where the OpenGL renderer may differ from the software rasteriser on a replayed frame, found from the frame's
// calls: near a triangle's edge (GL samples 1/64 past the pixel corner), a modulated or Gouraud channel off by one
// (GL interpolates and modulates in float, the rasteriser truncates once per pixel), and near a line (GL lines at
// 1x, quads above). Everything else (fills, copies, uploads, pokes, rectangles, palettes, texture windows, mask
// bits, flat or raw blends) must agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene_fixture.h"

struct SceneVerdict {
  uint64_t differing = 0;    // words that differ
  uint64_t unexplained = 0;  // of those, words no rule explains
  std::vector<std::string> samples;  // the first unexplained words, "x,y expected got"
};

// Compares `got` with `expected` word by word. `lines_only`: only the line rule applies (a scaled resolve against
// the 1x words).
SceneVerdict scene_judge(const SceneFixture& fixture, const uint16_t* expected, const uint16_t* got,
                         bool lines_only);
