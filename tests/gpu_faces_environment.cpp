// A test program whose GTE runs against the widescreen engine and the GPU's precision switches installs the
// GPU's bodies behind the GTE's faces before main, as start-up does: its suite's extra.cmake adds this file
// through corvaline_test_gpu_faces().
#include "gpu/gpu_faces.h"

namespace {
struct GpuFacesEnvironment {
  GpuFacesEnvironment() { gpu_install_faces(); }
};
const GpuFacesEnvironment kGpuFaces;
}  // namespace
