// The netplay variants of the start-up steps: the mod launch, the renderer and scale choices, the texture
// bank check and the launch record's last values before the start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/netplay/netplay_launch.h"
#include "base/renderer_kind.h"

struct FrontendConfig;

// The session's mod plan (title profile, mod start-up plan or own-view mods only). 0 to go on; 1 after the
// failure line.
int netplay_mod_launch(const FrontendConfig& fc, const std::filesystem::path& image, std::string& error);
// The aspect class of a display aspect: 1 for 16:9, 2 for 21:9, else 0.
int32_t netplay_aspect_class(int32_t num, int32_t den);
// The renderer of a session: software (0) or OpenGL with dual raster (1); -1 when the title profile refuses
// the configured renderer (the line is printed). Sets the netplay raster flags and selects the renderer.
int32_t netplay_renderer_choice(RendererKind configured);
// The scale a session sets: the configured one with dual raster and CPU authority, else 1 (each with its line).
int32_t netplay_scale_choice(int32_t configured);
// False (after the line) when the title profile needs GPU texture banks the backend cannot give.
bool netplay_texture_banks_ok();
// The launch record's last values: the automatic input player, two slots, the mod fingerprint and the
// cycle-scale tag. `p1_device` and `p2_device` tell whether each player has an input device.
void netplay_launch_prepare(NetplayLaunch& launch, bool p1_device, bool p2_device);
// Combines the last eight hexadecimal digits of a 64-digit fingerprint with the scale's tag.
void netplay_fingerprint_scale_tag(char (&fingerprint)[65], uint32_t scale);
