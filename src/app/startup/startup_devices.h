// Start-up: the GPU's power-on, the device resets, the CD-ROM drive with the chosen disc, and
// the memory cards.
#pragma once

struct StartupState;

void startup_gpu_power_on(const StartupState& s);
// The host side of presentation: the headless front end, or SDL with the audio stream, the window and the
// software presenter. Non-zero when start-up must exit with that code (the reason is printed).
int startup_host_presentation(const StartupState& s);
void startup_device_resets(const StartupState& s);
// 1 when the chosen disc cannot be mounted (reported), else 0.
int startup_cdrom(StartupState& s);
void startup_memcards(const StartupState& s);
// The hotkey map: "config.ini" beside the executable, else in the working folder, else the defaults.
void startup_hotkeys(const StartupState& s);
