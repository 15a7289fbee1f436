// What every launch puts back before the selected mods decide again: mod-set overrides cleared, the
// front end's pacing choices remembered on the first launch and restored on later ones.
#pragma once

#include <cstdint>

// The overrides a launch's mods may set; -1 is "none".
struct LaunchModOverrides {
  int32_t aspect_slot = -1;        // the mod-selected display aspect slot
  int32_t load_acceleration = -1;  // -1 none, 0 uncapped, else the factor
  int32_t load_release_frames = 0;
  int32_t disc_speed = -1;
  int32_t instant_rate = -1;
};
LaunchModOverrides& launch_mod_overrides();

// `launch` counts from 1; `netplay` tells whether this launch runs a netplay session. `game_auto_ui_size` is
// the game file's value, which a mod may have changed during the previous launch.
void startup_launch_resets(int launch, bool netplay, int32_t game_auto_ui_size);
