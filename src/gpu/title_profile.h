// Constants of the GPU tied to the original title: the guest code addresses at which a deferred host frame must
// not run during a netplay session. Another title replaces them here.
#pragma once

#include <cstdint>

struct GpuTitleProfile {
  uint32_t no_host_frame_pcs[2];  // resume or interrupt hints of the game
};

inline constexpr GpuTitleProfile kGpuTitleProfile = {
    {0x8006CD54u, 0x800768C8u},
};
