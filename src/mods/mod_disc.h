// The mod runtime's disc layer as the CD-ROM drive sees it: a data region appended after the stock disc,
// a replacement track layout, and the read notification through which an armed disc mod plan checks and
// patches the sectors the drive serves.
#pragma once

#include <cstdint>

// First LBA of the appended region; 0 when the layer is inactive or appends nothing.
uint32_t mod_disc_overlay_leadout();
// The larger of `lba` and the end of the appended region when there is one; else `lba`.
uint32_t mod_disc_overlay_extend_leadout(uint32_t lba);
// 1 when an appended range holds `lba` and the sector was built into `buffer`; else 0.
int32_t mod_disc_overlay_read_sector(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length);
// 0 without a replacement layout; else one more than its number of ranges.
int32_t mod_disc_overlay_track_count();
uint32_t mod_disc_overlay_track_start(int32_t track);
// 0: not served; 1: the range's own data was copied; 2: read the stock disc at `*redirect` instead.
int32_t mod_disc_overlay_read_raw(uint32_t lba, uint8_t* buffer, uint32_t length, int32_t* redirect);
// Called after every sector the plain reads served; may rewrite the buffer in place.
void mod_disc_read_notify(int32_t lba, int32_t raw, uint8_t* buffer, int32_t length);
