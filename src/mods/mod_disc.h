// The mod runtime's disc layer: a data region appended after the stock disc, a replacement track layout, and
// the read notification through which an armed disc mod plan checks and patches the sectors the drive serves.
// Plugins fill the region and the layout while they are activated; the drive asks through its face
// (cdrom/mod_disc_layer.h), whose slots point at the bodies here.
#pragma once

#include <cstdint>

#include "cdrom/mod_disc_layer.h"

// ---- filled by plugins during their activation callbacks (refused at any other time) ----
// Appends `count` Mode 2 sectors, 2336-byte payloads (subheader twice, then the data) taken from the current
// mod's resource `name` at `offset`, after the end of the disc (or of the last appended range). False without
// a change when the resource is short, the disc cannot be opened, a payload's subheader copies differ or the
// region would pass 99:59:74; else the first LBA in `*first_lba`.
bool mod_disc_append_sectors(const char* name, uint64_t offset, uint32_t count, uint32_t* first_lba);

// One replacement audio track: `count` raw 2352-byte sectors of the current mod's resource `resource` at
// `offset` (source_track 0), or, with no resource (offset and count 0), the disc's own audio track
// `source_track`.
struct ModDiscTrackDescriptor {
  const char* resource;
  int64_t offset;
  uint32_t count;
  uint32_t source_track;
};
// Appends 1..98 tracks to the replacement layout, each start and length into the out arrays; a failing
// descriptor cuts the layout back to what it was and clears the arrays.
bool mod_disc_append_tracks(const ModDiscTrackDescriptor* tracks, uint32_t count, uint32_t* starts,
                            uint32_t* counts);
// The primitive: one track of `count` sectors, raw sectors at `raw` or copied from the disc at `source_lba`.
bool mod_disc_add_track(uint32_t count, uint32_t source_lba, const uint8_t* raw, uint32_t* first_lba);

// ---- the bodies behind the drive's slots (cdrom/mod_disc_layer.h), filled by mods_install_faces ----
uint32_t mod_disc_overlay_leadout_run();
uint32_t mod_disc_overlay_extend_leadout_run(uint32_t lba);
int32_t mod_disc_overlay_read_sector_run(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length);
int32_t mod_disc_overlay_track_count_run();
uint32_t mod_disc_overlay_track_start_run(int32_t track);
int32_t mod_disc_overlay_read_raw_run(uint32_t lba, uint8_t* buffer, uint32_t length, int32_t* redirect);
void mod_disc_read_notify_run(int32_t lba, int32_t raw, uint8_t* buffer, int32_t length);
