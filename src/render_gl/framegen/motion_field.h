// Where each vertex of a solved source frame lies at a phase between its reference frame (0) and itself (1):
// camera vertices follow the interpolated camera, object vertices their own two positions, neighbours the edges
// and triangles they belong to, and coincident vertices of one view are welded so no crack opens. No OpenGL.
#pragma once

#include "render_gl/framegen/camera_solve.h"

// Per view: the widest strip, in pixels, the moved geometry leaves uncovered along each border (left, top,
// right, bottom of the view rectangle).
struct ViewBorderGaps {
  float side[kSolveMaxViews][4];
};

// xs, ys (3 x record count) receive the moved screen positions relative to the display origin; the result's
// clamped and guessed counters are written. `gaps` may be null.
void motion_field_build(const ProjectionLog& source, CameraSolveResult* result, const VertexPlacement* placements,
                        double phase, float* xs, float* ys, ViewBorderGaps* gaps);
