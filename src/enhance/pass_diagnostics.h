// What the pass runner reports to the debug port beside its own records (enhance/render_pass.h): the last guest
// range a pass body ran. The renderer's side (pass images, admission, stereo stage, dumps, the refuse switch) is
// reached through enhance/gl_pass_ops.h.
#pragma once

#include <cstdint>

#include "enhance/render_pass.h"

// The last guest range a pass executed.
struct PassRangeResult {
  uint32_t reason, pc, start, stop, ra, after;
  uint64_t insns;
};

void pass_range_result(PassRangeResult* out);
