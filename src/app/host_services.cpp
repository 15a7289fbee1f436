/*
 * Gathers the session, lockout and controller-mode answers into a HostState that is built anew on
 * each call and pushed whole.
 */
#include "app/host_services.h"

#include "app/frame/frame_input.h"
#include "app/frame/host_control.h"
#include "core/host_state.h"

int32_t host_controller_mode(int player) {
  if (player < 0 || player > 1) return -1;
  const int32_t mode = host_control().controller_mode_override[player];
  // Stored values other than 1 and 2 read as no override.
  return mode == 1 || mode == 2 ? mode : -1;
}

void host_state_refresh() {
  HostState s;
  s.netplay_active = netplay_active();
  s.netplay_resimulating = netplay_resimulating();
  s.netplay_sim_tick = netplay_sim_tick();
  s.rollback_cd_trace = rollback_cd_trace_enabled();
  s.input_lockout = savestate_input_lockout_active();
  for (int p = 0; p < HOST_STATE_PLAYERS; ++p) s.controller_mode[p] = host_controller_mode(p);
  host_state_push(s);
}
