// The netplay branch of start-up: the checks a requested session must pass before its start, then the start
// itself, which in this build always fails (no netplay library).
#pragma once

#include <filesystem>
#include <string>

#include "app/netplay/netplay_launch.h"

struct GameConfig;

// Runs the disc check for online play, the bind check and the start. Always ends start-up in this build:
// returns the exit code (1) after printing why.
int netplay_startup(NetplayLaunch& launch, const std::filesystem::path& disc, const GameConfig* game);
