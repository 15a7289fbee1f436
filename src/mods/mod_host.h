// What the mod runtime asks of the host: the controls its built-in features set, whether a netplay local-view pass
// runs guest code now, the launch-timing spans of its stages and the netplay session it negotiates with. Start-up
// fills the record; until then every control refuses (returns 0), no local view runs, nothing is timed and there
// is no session.
#pragma once

#include <cstdint>

#include "base/host_record.h"

struct NetplaySessionInfo;

struct ModHost {
  // The built-in features' host controls: load acceleration (multiplier, release frames), disc speed (divisor,
  // instant budget) and the bezel artwork path; each returns 1 when accepted, 0 when rejected with its own message.
  int (*set_load_acceleration)(uint32_t multiplier, uint32_t release_frames) = host_unavailable<int, uint32_t, uint32_t>;
  int (*set_disc_speed)(uint32_t divisor, uint32_t instant_budget) = host_unavailable<int, uint32_t, uint32_t>;
  int (*set_bezel_artwork)(const char* path) = host_unavailable<int, const char*>;
  // True while a local-view render pass executes guest code.
  bool (*local_view_active)() = host_unavailable<bool>;
  // Launch timing: opens a timed span of a launch stage (base/launch_stage.h) labelled with a package and a
  // feature (either may be null) and returns its handle (null: nothing recorded); close publishes it with its
  // success.
  void* (*launch_scope_open)(uint32_t stage, const char* package, const char* feature) =
      host_unavailable<void*, uint32_t, const char*, const char*>;
  void (*launch_scope_close)(void* scope, bool ok) = host_unavailable<void, void*, bool>;
  // The netplay library's session descriptor (mods/mod_netplay.h); a null answer: no session.
  const NetplaySessionInfo* (*netplay_session_info)() = host_unavailable<const NetplaySessionInfo*>;
};
extern ModHost mod_host;
