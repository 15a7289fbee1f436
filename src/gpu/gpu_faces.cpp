// The one place the GPU's bodies meet the GTE's faces.
#include "gpu/gpu_faces.h"

#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "gte/frame_widening.h"
#include "gte/precision_consumers.h"

void gpu_install_faces() {
  // The precise-NCLIP switch is the engine's own data there and stays as it is.
  frame_widening.frame_is_2d = ws_frame_is_2d;
  frame_widening.extra_per_side = ws_extra_per_side;
  frame_widening.count_projections = ws_count_gte_projections;
  precision_consumers = {
      .reevaluate = gpu_precision_reevaluate,
      .set_perspective_texturing = gpu_set_perspective_texturing,
  };
}
