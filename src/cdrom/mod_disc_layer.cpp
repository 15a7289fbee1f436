// The disc layer's slots before the mods' start-up fills them: nothing appended, no replacement layout, every
// sector served as the disc holds it.
#include "cdrom/mod_disc_layer.h"

namespace {

uint32_t no_region() { return 0; }
uint32_t same_leadout(uint32_t lba) { return lba; }
int32_t no_sector(uint32_t, bool, uint8_t*, uint32_t) { return 0; }
int32_t no_layout() { return 0; }
uint32_t no_track(int32_t) { return 0; }
int32_t no_raw(uint32_t, uint8_t*, uint32_t, int32_t*) { return 0; }
void no_notify(int32_t, int32_t, uint8_t*, int32_t) {}

}  // namespace

ModDiscLayerHooks mod_disc_layer_hooks = {
    .overlay_leadout = no_region,
    .overlay_extend_leadout = same_leadout,
    .overlay_read_sector = no_sector,
    .overlay_track_count = no_layout,
    .overlay_track_start = no_track,
    .overlay_read_raw = no_raw,
    .read_notify = no_notify,
};
