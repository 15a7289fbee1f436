/*
 * Keeps one copy of the host's state; each push replaces it whole, including fields the host left
 * at defaults.
 */
#include "core/host_state.h"

namespace {

HostState g_host_state;

}  // namespace

const HostState& host_state() { return g_host_state; }

void host_state_push(const HostState& state) { g_host_state = state; }

int32_t host_state_controller_mode(int player) {
  if (player < 0 || player >= HOST_STATE_PLAYERS) return -1;
  return g_host_state.controller_mode[player];
}
