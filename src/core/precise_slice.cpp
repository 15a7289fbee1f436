#include "core/precise_slice.h"

#include <cstdlib>

uint32_t precise_slice_armed = 0;
uint32_t lockstep_slow_loads = 0;

void precise_slice_configure() {
  const char* v = std::getenv("PSX_PRECISE_SLICE");
  precise_slice_armed = (v != nullptr && v[0] == '1') ? 1u : 0u;
}

// The interpreter's slice runner is not built yet: every block runs translated.
int precise_slice_run(CpuContext*, uint32_t, uint32_t, uint32_t) { return 0; }
