// Thin forwarders through which plugins reach the widescreen engine and the display: extra width per side,
// packet tags, the automatic backdrop, and the displayed frame's size. No checks of their own.
#pragma once

#include <cstdint>

int mod_ws_extra_per_side();
int mod_ws_extra_per_side_native();
int mod_ws_tag_anchor_side(uint32_t packet_address, int32_t side);
int mod_ws_tag_sprite_packet(uint32_t packet_address, uint32_t tag);
int mod_ws_tag_backdrop_packet(uint32_t packet_address);
int mod_ws_tag_stretch_packet(uint32_t packet_address, float factor);
int mod_ws_tag_anchor_flag(uint32_t packet_address, uint32_t flag);
// Start-up passes false when it resets the mod host settings.
void mod_set_ws_auto_backdrop(bool on);
int32_t mod_display_width();
int32_t mod_display_height();
