// The netplay branch of start-up: the checks a requested session must pass before its start, then the start
// itself, which in this build always fails (no netplay library).
#pragma once

#include <filesystem>
#include <string>

#include "app/netplay/netplay_launch.h"

struct GameConfig;

// Runs the texture-bank check, the disc check for online play, the bind check, the launch record's last values
// and the start. Always ends start-up in this build: returns the exit code (1) after printing why.
// `p1_device` / `p2_device`: whether each player has an input device (the automatic input player).
int netplay_startup(NetplayLaunch& launch, const std::filesystem::path& disc, const GameConfig* game, bool p1_device,
                    bool p2_device);
