// The GPU's start-up wiring: fills the faces the GTE below calls of it (gte/frame_widening.h,
// gte/precision_consumers.h) with the widescreen engine and the precision switches that live here.
#pragma once

// App's start-up calls it once, before any precision mode or widescreen setting is applied; a test program or
// benchmark whose GTE runs against the engine calls it too. A second call changes nothing.
void gpu_install_faces();
