// The capture hooks before overlay's start-up fills them: no capture runs, so a load or a store keeps nothing.
#include "core/capture_hooks.h"

namespace {

void keep_no_range(uint32_t, uint32_t) {}
void keep_no_load(uint32_t, uint32_t, const uint8_t*) {}
void keep_no_store(uint32_t) {}

}  // namespace

OverlayCaptureHooks overlay_capture_hooks = {
    .preserve_outgoing = keep_no_range,
    .note_load = keep_no_load,
    .preserve_stored = keep_no_store,
};
