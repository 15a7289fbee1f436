// Constants of the game configuration tied to the original title: the defaults of "[widescreen.bg2d]", which
// describe where that title keeps its 2D background layers. A "game.toml" that names the keys overrides them;
// another title replaces them here.
#pragma once

#include <cstdint>

struct ConfigTitleProfile {
  uint32_t bg2d_layer_base;         // the first layer record
  uint32_t bg2d_ring_base;          // the column ring
  uint32_t bg2d_map_size_addr;      // the word holding the map size
  uint32_t bg2d_layer_stride_addr;  // the word holding the layer stride
  uint32_t bg2d_ring_cols;
  uint32_t bg2d_layer_count;
  uint32_t bg2d_layer_struct_stride;  // bytes per layer record
};

inline constexpr ConfigTitleProfile kConfigTitleProfile = {
    0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84,
};
