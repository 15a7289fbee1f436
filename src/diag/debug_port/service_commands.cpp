// Debug commands over services around the emulation core: the warm CD-ROM read routes, the persisted in-game
// options and the netplay status (no session is possible in this build beyond what the host reports).
#include "base/host_ops.h"
#include "cdrom/controller.h"
#include "config/game_options.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"

void dbg_cmd_warm_cd_route(int32_t id, const char* line) {
  const int32_t enable = dbg_json_int(line, "enable", -1);
  if (enable == 0 || enable == 1) cdrom_warm_route_enable(enable == 1);
  char status[512] = "";
  cdrom_warm_route_status_json(status, sizeof status);
  dbg_reply("{\"id\":%d,\"ok\":true,%s}\n", id, status);
}

void dbg_cmd_game_options(int32_t id, const char*) {
  char status[3072] = "";
  if (game_options_status_json(status, sizeof status) == 0) status[0] = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"go\":%s}", id, status[0] != 0 ? status : "{}");
}

// The session flags come from the host; the netplay library is not part of this build, so the architecture and
// stall read "off" and every count 0.
void dbg_cmd_netplay_status(int32_t id, const char*) {
  const HostOps& ops = host_ops();
  const int active = ops.netplay_active != nullptr ? ops.netplay_active() : 0;
  const int host = ops.netplay_is_host != nullptr ? ops.netplay_is_host() : 0;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
      "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\",\"remote_lead\":%d,"
      "\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
      id, active, host, 0, "off", 0, 0, 0u, 0u, "off", 0, 0, 0u, 0u, 0u);
}
