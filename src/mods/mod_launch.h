// Mod start-up and netplay launch: the calls start-up and the netplay front end make with texts. No plan is
// resolved yet, so each succeeds and leaves the run without mods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Netplay mod plans: each is the empty plan and succeeds.
inline bool title_profile_resolve(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
inline bool netplay_mod_plan_build(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
inline bool netplay_lan_mods_resolve(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
inline bool netplay_own_view_mods(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
// The local mod content fingerprint (64 hexadecimal digits once computed; empty with no mods).
inline std::string netplay_mod_fingerprint() { return {}; }

// Start-up's calls: activation with the mods folder, game id, entry pc and program path, then the launch
// resolve against the chosen disc.
inline bool mod_startup_activate(const std::string& /*mods_folder*/, const std::string& /*game_id*/,
                                 uint32_t /*entry_pc*/, const std::string& /*program_path*/, std::string& error) {
  error.clear();
  return true;
}
inline bool mod_startup_resolve(std::string& error, int /*for_launch*/) {
  error.clear();
  return true;
}
// The private (derived) disc image of the mod plan; empty when the plan supplies none.
inline std::string mod_private_disc_path() { return {}; }
