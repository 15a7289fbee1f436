// Until the disc overlay is built the layer appends nothing and has no replacement layout. The read
// notification belongs to plan application (mod_plan_apply.cpp).
#include "mods/mod_disc.h"

uint32_t mod_disc_overlay_leadout() { return 0; }

uint32_t mod_disc_overlay_extend_leadout(uint32_t lba) { return lba; }

int32_t mod_disc_overlay_read_sector(uint32_t, bool, uint8_t*, uint32_t) { return 0; }

int32_t mod_disc_overlay_track_count() { return 0; }

uint32_t mod_disc_overlay_track_start(int32_t) { return 0; }

int32_t mod_disc_overlay_read_raw(uint32_t, uint8_t*, uint32_t, int32_t*) { return 0; }
