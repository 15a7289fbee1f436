// Start-up and host-frame services that the execution core calls. Netplay is absent from this build; the
// rest wait for the host frame to exist and meanwhile do nothing.
#pragma once

#include <cstdint>

#include "app/netplay/netplay_library.h"

struct CpuContext;

// Pad input stays locked for a moment after a state load; nothing locks it until the host frame exists.
inline bool savestate_input_lockout_active() { return false; }
// The per-player controller-mode override that a mod may set (-1 none, else 1 analog or 2 digital).
inline int32_t host_controller_mode(int /*player*/) { return -1; }
// The host's audio pacing callback, run on SPU sample boundaries and at every VBlank.
inline void audio_clock_callback() {}
