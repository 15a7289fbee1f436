// The widening slots before the GPU's start-up fills them: no engine decides, so nothing is widened.
#include "gte/frame_widening.h"

namespace {

int no_2d_screen() { return 0; }
int no_widening() { return 0; }
void count_nowhere(uint32_t) {}

}  // namespace

FrameWidening frame_widening = {
    .precise_nclip = 0,
    .frame_is_2d = no_2d_screen,
    .extra_per_side = no_widening,
    .count_projections = count_nowhere,
};
