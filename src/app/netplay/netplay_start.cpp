/*
 * Puts the texture banks, the disc and the bind text in front of a session start, in that order;
 * the first refusal prints its reason and returns 1. The launch record changes only once these
 * checks have passed, so a refusal by one of them leaves the caller's values alone.
 */
#include "app/netplay/netplay_start.h"

#include <cstdio>

#include "app/netplay/netplay_variants.h"
#include "app/startup/disc_choice.h"
#include "cdrom/disc_identity.h"
#include "config/game_config.h"

int netplay_startup(NetplayLaunch& launch, const std::filesystem::path& disc, const GameConfig* game, bool p1_device,
                    bool p2_device) {
  if (!netplay_texture_banks_ok()) return 1;
  // The disc must be the verified dump every peer holds.
  if (!disc.empty()) {
    const std::string expected = disc_expected_game_id(disc, game ? game->id : std::string());
    DiscNetplayRequirements req;
    if (game) req = disc_netplay_requirements(*game, disc);
    const DiscInspection ins = disc_inspect(disc.string(), expected, 0, false, false, &req);
    // A disc that passes the online check is still refused without a TOC fingerprint. The reason
    // falls back from the netplay error to the general error to a fixed text, so the line is not
    // left blank.
    if (!ins.netplay_ok || ins.toc_fingerprint.empty()) {
      const std::string why = !ins.netplay_error.empty() ? ins.netplay_error
                              : !ins.error.empty()       ? ins.error
                                                         : std::string("TOC fingerprint missing or policy failed");
      std::fprintf(stderr, "corvaline: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n", why.c_str());
      return 1;
    }
  } else {
    std::fprintf(stderr,
                 "corvaline: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue "
                 "dump)\n");
    return 1;
  }
  if (launch.bind[0] == '\0') {
    std::fprintf(stderr, "corvaline: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                 launch.bind, launch.peer, launch.session_id);
    return 1;
  }
  // Must run before netplay_start, which gets the same record: it settles the input player, the
  // slot count and the mod fingerprint.
  netplay_launch_prepare(launch, p1_device, p2_device);
  const int code = netplay_start(&launch);
  if (code != 0) {
    netplay_start_failed_report(code, &launch);
    return 1;
  }
  return 0;
}
