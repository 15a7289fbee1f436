// Start-up and host-frame services. Netplay is absent from this build; the rest wait for the host frame to
// exist and meanwhile do nothing. The devices never include this header: what they need of the host, the host
// pushes into the console's host state (core/host_state.h) through host_state_refresh.
#pragma once

#include <cstdint>

#include "app/netplay/netplay_library.h"

struct CpuContext;

// The per-player controller-mode override that a mod may set (-1 none, else 1 analog or 2 digital).
int32_t host_controller_mode(int player);

// Gathers the session, lockout and controller-mode state and pushes it into the console's host state. Start-up
// calls it once; the host frame calls it before each pad poll, so the devices see this frame's state.
void host_state_refresh();
