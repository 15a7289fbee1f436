// What the host tells the console about itself: whether a netplay session runs and where its simulation
// stands, whether pad input is locked, and the per-player controller-mode overrides. The host (start-up and
// the host frame) pushes it in; the devices read it here and never include the host's own headers.
#pragma once

#include <cstdint>

constexpr int HOST_STATE_PLAYERS = 8;

struct HostState {
  bool netplay_active = false;
  bool netplay_resimulating = false;
  uint32_t netplay_sim_tick = 0;
  // The CD-ROM controller's rollback command trace.
  bool rollback_cd_trace = false;
  // Pad input stays locked for a moment after a state load.
  bool input_lockout = false;
  // -1 none, else 1 analog or 2 digital.
  int32_t controller_mode[HOST_STATE_PLAYERS] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// The state pushed last; until the host pushes: no session, no lockout, no override.
const HostState& host_state();
void host_state_push(const HostState& state);
// The controller-mode override of a player; -1 (none) for a player outside 0..7.
int32_t host_state_controller_mode(int player);
