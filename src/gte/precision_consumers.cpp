// The precision consumers before the GPU's start-up fills them: nobody listens.
#include "gte/precision_consumers.h"

namespace {

void nobody_tracks() {}
void nobody_textures(int) {}

}  // namespace

PrecisionConsumers precision_consumers = {
    .reevaluate = nobody_tracks,
    .set_perspective_texturing = nobody_textures,
};
