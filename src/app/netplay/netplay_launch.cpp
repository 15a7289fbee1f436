#include "app/netplay/netplay_launch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env_switch.h"

namespace {

void env_int(const char* name, int32_t& out) {
  if (const char* v = std::getenv(name)) out = static_cast<int32_t>(std::strtol(v, nullptr, 10));
}

}  // namespace

void netplay_launch_defaults(NetplayLaunch* launch) {
  if (launch == nullptr) return;
  *launch = NetplayLaunch{};
}

void netplay_copy_text(char (&field)[64], const char* text) {
  std::snprintf(field, sizeof field, "%s", text ? text : "");
}

void netplay_launch_from_env(NetplayLaunch* launch) {
  if (launch == nullptr) return;
  if (env_set_not_zero("PSX_NETPLAY")) launch->enabled = 1;
  env_int("PSX_NET_SLOT", launch->slot);
  env_int("PSX_NET_SLOTS", launch->slots);
  env_int("PSX_NET_INPUT_PLAYER", launch->input_player);
  env_int("PSX_NET_DELAY", launch->delay);
  env_int("PSX_NET_PREDICTION", launch->prediction);
  if (const char* v = std::getenv("PSX_NET_SESSION_ID")) {
    launch->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  }
  if (const char* v = std::getenv("PSX_NET_BIND")) netplay_copy_text(launch->bind, v);
  if (const char* v = std::getenv("PSX_NET_PEER")) netplay_copy_text(launch->peer, v);
  if (const char* v = std::getenv("PSX_NET_TRANSPORT")) {
    if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) launch->transport = 1;
    if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) launch->transport = 2;
  }
  if (env_set_not_zero("PSX_NET_FORCE_TURN")) launch->force_turn = 1;
  if (const char* v = std::getenv("PSX_NET_MODE")) {
    if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0) launch->mode = 1;
    if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0) launch->mode = 0;
  }
  if (std::getenv("PSX_NET_GUEST_MEMCARD")) launch->guest_memcard = env_on_unless_zero("PSX_NET_GUEST_MEMCARD");
  if (std::getenv("PSX_NET_HOST_SPECTATES")) launch->host_spectates = env_on_unless_zero("PSX_NET_HOST_SPECTATES");
}

int netplay_start(const NetplayLaunch* /*launch*/) { return -1; }

void netplay_start_failed_report(int code, const NetplayLaunch* launch) {
  std::fprintf(stderr, "corvaline: netplay start failed (%d) \xE2\x80\x94 %s (slot=%d bind=%s peer=%s)\n", code,
               "This build has no netplay: it was built without the netplay library.", launch ? launch->slot : 0,
               launch ? launch->bind : "", launch ? launch->peer : "");
}
