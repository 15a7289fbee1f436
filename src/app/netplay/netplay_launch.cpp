/*
 * Builds the netplay launch settings and turns start failures and match-end reasons into text for
 * the player. Settings begin at netplay_launch_defaults, and netplay_launch_from_env writes only
 * what the environment sets over them, so the defaults must come first. netplay_start refuses with
 * -1; netplay_start_failed_report words a refusal through netplay_start_failure_text, which asks
 * net_socket_error_class for the kind of socket error.
 */
#include "app/netplay/netplay_launch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/netplay/netplay_helpers.h"
#include "mods/mod_runtime.h"
#include "platform/env_switch.h"

namespace {

// An unset or empty variable changes nothing.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

void env_int(const char* name, int32_t& out) {
  // strtol reads the leading digits and ignores the rest: "3x" gives 3 and "abc" gives 0.
  if (const char* v = env_value(name)) out = static_cast<int32_t>(std::strtol(v, nullptr, 10));
}

}  // namespace

void netplay_launch_defaults(NetplayLaunch* launch) {
  if (launch == nullptr) return;
  *launch = NetplayLaunch{};
}

// The array reference fixes the field size at compile time; longer text is cut to 63 characters
// and a terminator.
void netplay_copy_text(char (&field)[64], const char* text) {
  std::snprintf(field, sizeof field, "%s", text ? text : "");
}

void netplay_launch_from_env(NetplayLaunch* launch) {
  if (launch == nullptr) return;
  // The switch can only turn netplay on; otherwise the value already in the struct stays.
  if (env_set_not_zero("PSX_NETPLAY")) launch->enabled = 1;
  env_int("PSX_NET_SLOT", launch->slot);
  env_int("PSX_NET_SLOTS", launch->slots);
  env_int("PSX_NET_INPUT_PLAYER", launch->input_player);
  env_int("PSX_NET_DELAY", launch->delay);
  env_int("PSX_NET_PREDICTION", launch->prediction);
  if (const char* v = env_value("PSX_NET_SESSION_ID")) {
    launch->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  }
  if (const char* v = env_value("PSX_NET_BIND")) netplay_copy_text(launch->bind, v);
  if (const char* v = env_value("PSX_NET_PEER")) netplay_copy_text(launch->peer, v);
  if (const char* v = env_value("PSX_NET_TRANSPORT")) {
    // A name that matches neither pair leaves the transport as it was.
    if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) launch->transport = 1;
    if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) launch->transport = 2;
  }
  if (env_set_not_zero("PSX_NET_FORCE_TURN")) launch->force_turn = 1;
  if (const char* v = env_value("PSX_NET_MODE")) {
    if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0) launch->mode = 1;
    if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0) launch->mode = 0;
  }
  // The outer test matters: without it an unset variable would overwrite the setting already in
  // the struct.
  if (env_value("PSX_NET_GUEST_MEMCARD")) launch->guest_memcard = env_on_unless_zero("PSX_NET_GUEST_MEMCARD");
  if (env_value("PSX_NET_HOST_SPECTATES")) launch->host_spectates = env_on_unless_zero("PSX_NET_HOST_SPECTATES");
  // Checked last, so that a title without rollback ends at mode 0 even when PSX_NET_MODE asked for
  // rollback.
  if (!title_profile_rollback_allowed()) launch->mode = 0;
}

int netplay_start(const NetplayLaunch* /*launch*/) { return -1; }

void netplay_start_failed_report(int code, const NetplayLaunch* launch) {
  char text[512];
  // library_present is false here, so the text is the no-netplay sentence whatever the code; the
  // code itself still shows in the log line.
  netplay_start_failure_text(code, false, launch ? launch->bind : "", launch ? launch->peer : "", 0, 0, nullptr, text,
                             sizeof text);
  std::fprintf(stderr, "corvaline: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
               text, "", "", "", launch ? launch->slot : 0, launch ? launch->bind : "", launch ? launch->peer : "");
}

void netplay_start_failure_text(int code, bool library_present, const char* bind, const char* peer, int category,
                                int system_error, const char* system_text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  char system[128];
  // Only short printable ASCII is quoted; other system text leaves just the number. With 80
  // characters of text and the longest number the result is 108 characters, which fits the buffer
  // of 128.
  bool printable = system_text != nullptr && system_text[0] != '\0' && std::strlen(system_text) <= 80;
  for (const char* p = system_text; printable && *p; ++p) {
    if (static_cast<unsigned char>(*p) < 32 || static_cast<unsigned char>(*p) > 126) printable = false;
  }
  if (printable) std::snprintf(system, sizeof system, "(system error %d: %s)", system_error, system_text);
  else std::snprintf(system, sizeof system, "(system error %d)", system_error);
  if (!library_present) {
    std::snprintf(out, size, "%s", "This build has no netplay: it was built without the netplay library.");
    return;
  }
  const char* b = bind ? bind : "";
  // The last colon splits address from port, so "[::1]:7000" gives "[::1]" and "7000"; without a
  // colon the port stays empty.
  const char* colon = std::strrchr(b, ':');
  char host[64];
  char port[64] = "";
  const size_t host_len = colon ? static_cast<size_t>(colon - b) : std::strlen(b);
  std::snprintf(host, sizeof host, "%.*s", static_cast<int>(host_len < 63 ? host_len : 63), b);
  // A listen address of ":7000" has an empty host, shown as 0.0.0.0.
  if (host[0] == '\0') std::snprintf(host, sizeof host, "%s", "0.0.0.0");
  if (colon) std::snprintf(port, sizeof port, "%s", colon + 1);
  // Category and system error matter only for code -3; the other codes ignore them.
  if (code == -3) {
    switch (category) {
      case 1:
        switch (net_socket_error_class(system_error)) {
          case 2:
            // The precisions fit the longest valid values, five digits for port 65535 and 15
            // characters for a dotted IPv4 address, and cut anything longer.
            std::snprintf(out, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does "
                          "not allow this port. Choose another port and start again.",
                          port, host, system_error);
            return;
          case 1:
            std::snprintf(out, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, system_error);
            return;
          case 3:
            std::snprintf(out, size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, system_error);
            return;
          default:
            // No class explains this error, so the system's own text is shown when it is
            // printable.
            std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, system);
            return;
        }
      case 3: std::snprintf(out, size, "Netplay could not open a network socket %s.", system); return;
      case 2:
        std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", b);
        return;
      case 4:
        std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer ? peer : "");
        return;
      default: std::snprintf(out, size, "Netplay could not start its connection on %.60s.", b); return;
    }
  }
  if (code == -4) {
    std::snprintf(out, size, "%s", "Netplay could not start the online connection.");
    return;
  }
  std::snprintf(out, size, "Netplay could not start (code %d).", code);
}

const char* netplay_match_end_text(const char* reason) {
  static constexpr const char* kTexts[][2] = {
      {"netplay_boot_mismatch",
       "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
      {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
      {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
  };
  if (reason == nullptr) return nullptr;
  // Reasons match whole and case-sensitively; an unknown or null one gives null, which the caller
  // must expect. The returned texts are constants and must not be freed.
  for (const auto& row : kTexts) {
    if (std::strcmp(reason, row[0]) == 0) return row[1];
  }
  return nullptr;
}
