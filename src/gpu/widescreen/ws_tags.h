// Widescreen tags of guest GPU packets, set by mods: which side a sprite anchors to, the sprite and backdrop
// tags, a stretch factor and an anchor flag, keyed by the packet's guest address. Tags are not kept yet: each
// call tags nothing and answers 0.
#pragma once

#include <cstdint>

inline int ws_tag_anchor_side(uint32_t /*packet_address*/, int32_t /*side*/) { return 0; }
inline int ws_tag_sprite_packet(uint32_t /*packet_address*/, uint32_t /*tag*/) { return 0; }
inline int ws_tag_backdrop_packet(uint32_t /*packet_address*/) { return 0; }
inline int ws_tag_stretch_packet(uint32_t /*packet_address*/, float /*factor*/) { return 0; }
inline int ws_tag_anchor_flag(uint32_t /*packet_address*/, uint32_t /*flag*/) { return 0; }
