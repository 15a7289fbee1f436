// Widescreen and display forwarders for mods.
#include "mods/runtime/mod_display.h"

#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"

// Passes plugin calls straight to the widescreen code with arguments and results unchanged, and
// answers size questions from a fresh query of the display on every call. Nothing is kept here, so
// a width and a height asked for separately come from two queries.
int mod_ws_extra_per_side() { return ws_extra_per_side(); }
int mod_ws_extra_per_side_native() { return ws_extra_per_side_native(); }
int mod_ws_tag_anchor_side(uint32_t packet_address, int32_t side) { return ws_tag_anchor_side(packet_address, side); }
int mod_ws_tag_sprite_packet(uint32_t packet_address, uint32_t tag) { return ws_tag_sprite_packet(packet_address, tag); }
int mod_ws_tag_backdrop_packet(uint32_t packet_address) { return ws_tag_backdrop_packet(packet_address); }
int mod_ws_tag_stretch_packet(uint32_t packet_address, float factor) {
  return ws_tag_stretch_packet(packet_address, factor);
}
int mod_ws_tag_anchor_flag(uint32_t packet_address, uint32_t flag) { return ws_tag_anchor_flag(packet_address, flag); }
void mod_set_ws_auto_backdrop(bool on) { ws_set_auto_backdrop_mode(on); }

int32_t mod_display_width() {
  // Zeroed first, so the query starts from known values.
  DisplayInfo info{};
  gpu_display_info(&info);
  return info.width;
}
int32_t mod_display_height() {
  DisplayInfo info{};
  gpu_display_info(&info);
  return info.height;
}
