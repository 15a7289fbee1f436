// What every launch puts back before the selected mods decide again: mod-set overrides cleared, the
// front end's pacing choices remembered on the first launch and restored on later ones.
#pragma once

// `launch` counts from 1; `netplay` tells whether this launch runs a netplay session.
void startup_launch_resets(int launch, bool netplay);
