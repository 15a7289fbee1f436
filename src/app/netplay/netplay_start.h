// The netplay branch of start-up: the checks a requested session must pass before its start, then the start
// itself, which in this build always fails (no netplay library).
#pragma once

#include <filesystem>
#include <string>

#include "app/netplay/netplay_launch.h"

struct GameConfig;

// Runs the texture-bank check, the disc check for online play, the bind check, the launch record's last values
// and the start (netplay_session_begin). 0 when the session runs; NETPLAY_SESSION_ABANDONED when the guest was
// asked to exit while waiting for the other player (start-up then ends with status 0); else the exit status (1)
// after the line that says why. Without the netplay library the start always fails.
// `p1_device` / `p2_device`: whether each player has an input device (the automatic input player).
int netplay_startup(NetplayLaunch& launch, const std::filesystem::path& disc, const GameConfig* game, bool p1_device,
                    bool p2_device);
