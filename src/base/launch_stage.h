// The stages of a launch that the launch-timing ring records, in the ring's numbering.
#pragma once

#include <cstdint>

// The values index the name table below, so a stage added or renumbered here needs that table, and
// the bound of 16 beside it, changed in step.
enum LaunchStage : uint32_t {
  LAUNCH_STAGE_PROVIDER_COMMIT = 0,
  LAUNCH_STAGE_RUNTIME_COMMIT = 1,
  LAUNCH_STAGE_COMMIT = 2,
  LAUNCH_STAGE_DISC_HASH = 3,
  LAUNCH_STAGE_PREPARE_RESOURCES = 4,
  LAUNCH_STAGE_MEDIA_PROVIDER = 5,
  LAUNCH_STAGE_RESOLVE = 6,
  LAUNCH_STAGE_OVERLAY_VERIFY = 7,
  LAUNCH_STAGE_DERIVED_DISC = 8,
  LAUNCH_STAGE_SAVE_STATE = 9,
  LAUNCH_STAGE_BUILD_DISC_INDEX = 10,
  LAUNCH_STAGE_OVERLAY_WORKER = 11,
  LAUNCH_STAGE_OVERLAY_JOIN = 12,
  LAUNCH_STAGE_PLUGIN_ACTIVATION = 13,
  LAUNCH_STAGE_PLUGIN_CALLBACK = 14,
  LAUNCH_STAGE_PROVIDER_NETPLAY_COMMIT = 15,
};

// The stage's name for diagnostics ("unknown" above 15).
inline const char* launch_stage_name(uint32_t stage) {
  // Entries stand in enum order: index 3, LAUNCH_STAGE_DISC_HASH, gives "disc_hash".
  static const char* const kNames[16] = {
      "provider_commit", "runtime_commit", "commit",      "disc_hash",        "prepare_resources",
      "media_provider",  "resolve",        "overlay_verify", "derived_disc",  "save_state",
      "build_disc_index", "overlay_worker", "overlay_join", "plugin_activation", "plugin_callback",
      "provider_netplay_commit"};
  // The bound is tested before the table is read, so 16 or a larger number yields a word instead
  // of a read past the end.
  return stage < 16 ? kNames[stage] : "unknown";
}
