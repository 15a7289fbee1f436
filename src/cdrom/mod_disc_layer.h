// The mod runtime's disc layer as the CD-ROM drive sees it: a data region appended after the stock disc, a
// replacement track layout, and the read notification through which an armed disc mod plan checks and patches
// the sectors the drive serves. The drive asks through slots that the mods' start-up fills (mods_install_faces);
// with nothing filled the layer is inactive and the drive reads the disc unchanged.
#pragma once

#include <cstdint>

struct ModDiscLayerHooks {
  uint32_t (*overlay_leadout)();
  uint32_t (*overlay_extend_leadout)(uint32_t lba);
  int32_t (*overlay_read_sector)(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length);
  int32_t (*overlay_track_count)();
  uint32_t (*overlay_track_start)(int32_t track);
  int32_t (*overlay_read_raw)(uint32_t lba, uint8_t* buffer, uint32_t length, int32_t* redirect);
  void (*read_notify)(int32_t lba, int32_t raw, uint8_t* buffer, int32_t length);
};
extern ModDiscLayerHooks mod_disc_layer_hooks;

// ---- asked by the CD-ROM controller's effective reads; each answers only once the disc plan is armed ----
// First LBA of the appended region; 0 when the layer is inactive or appends nothing.
inline uint32_t mod_disc_overlay_leadout() { return mod_disc_layer_hooks.overlay_leadout(); }
// The larger of `lba` and the end of the appended region when there is one; else `lba`.
inline uint32_t mod_disc_overlay_extend_leadout(uint32_t lba) {
  return mod_disc_layer_hooks.overlay_extend_leadout(lba);
}
// 1 when an appended range holds `lba` and the sector was built into `buffer`; else 0.
inline int32_t mod_disc_overlay_read_sector(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
  return mod_disc_layer_hooks.overlay_read_sector(lba, raw, buffer, length);
}
// 0 without a replacement layout; else one more than its number of tracks.
inline int32_t mod_disc_overlay_track_count() { return mod_disc_layer_hooks.overlay_track_count(); }
// Track 0: the layout's lead-out; 1: 0; k >= 2: the first LBA of the (k - 1)-th track (0 when none).
inline uint32_t mod_disc_overlay_track_start(int32_t track) { return mod_disc_layer_hooks.overlay_track_start(track); }
// 0: not served; 1: the track's own data was copied; 2: read the stock disc at `*redirect` instead.
inline int32_t mod_disc_overlay_read_raw(uint32_t lba, uint8_t* buffer, uint32_t length, int32_t* redirect) {
  return mod_disc_layer_hooks.overlay_read_raw(lba, buffer, length, redirect);
}
// Called after every sector the plain reads served; may rewrite the buffer in place.
inline void mod_disc_read_notify(int32_t lba, int32_t raw, uint8_t* buffer, int32_t length) {
  mod_disc_layer_hooks.read_notify(lba, raw, buffer, length);
}
