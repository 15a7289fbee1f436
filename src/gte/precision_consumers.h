// What the GTE's precision switches ask of the GPU above it, which consumes precise vertices too: its
// precise-geometry tracking follows every consumer's switch, so a change of the geometry correction has the
// GPU work it out again, and start-up's resolved modes switch its perspective texturing. The GPU fills the
// slots at start-up (gpu_install_faces); unfilled, no consumer listens and a switch asks nothing further.
#pragma once

struct PrecisionConsumers {
  // Works out again whether precise-geometry tracking is on (on when any consumer is).
  void (*reevaluate)();
  // Switches perspective-correct texturing (0 off, 1 on).
  void (*set_perspective_texturing)(int flag);
};
extern PrecisionConsumers precision_consumers;
