// Start-up: the GPU's power-on, the device resets, the CD-ROM drive with the chosen disc, and
// the memory cards.
#pragma once

#include <string>

struct StartupState;

// The renderer choice and the GPU's power-on; 1 when start-up ends.
int startup_gpu_power_on(const StartupState& s);
// The host side of presentation: the headless front end, or SDL with the audio stream, the window and the
// software presenter. Non-zero when start-up must exit with that code (the reason is printed).
int startup_host_presentation(const StartupState& s);
void startup_device_resets(const StartupState& s);
// 1 when the chosen disc cannot be mounted (reported), else 0.
int startup_cdrom(StartupState& s);
void startup_memcards(const StartupState& s);
// The hotkey map: "config.ini" beside the executable, else in the working folder, else the defaults.
void startup_hotkeys(const StartupState& s);
// A player's (0..1) configured device name: the settings over the game's [controller] value over the default.
std::string startup_player_device(const StartupState& s, int player);
// Whether that name selects an input device (not empty, not "none").
bool startup_player_has_device(const StartupState& s, int player);
