// The port settings file "trevand-port.ini" beside the executable: the player's display and control choices
// for this port as key=value lines. Start-up loads it first and copies most keys into the environment, so
// every later reader of a tuning switch sees the player's choice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

struct PortSettings {
  std::filesystem::path path;
  std::map<std::string, std::string> entries;  // byte-wise key order
};

// The one store of the process.
PortSettings& port_settings();

// Stores `path`, forgets every entry, then reads the file (missing or unreadable: empty, no message).
void port_settings_load(PortSettings& settings, const std::filesystem::path& path);
std::string port_settings_get(const PortSettings& settings, const std::string& key, const std::string& fallback);
// A whole base-10 value in -1..32767, else `fallback`.
int32_t port_settings_get_int(const PortSettings& settings, const std::string& key, int32_t fallback);
// The file as save writes it: the banner line, then "key=value\n" per entry in key order.
std::string port_settings_text(const PortSettings& settings);
// Replaces the file safely (temporary file, ".bak", rename, folder flush). False when any step failed.
bool port_settings_save(const PortSettings& settings);

// Copies the keys of the process store into the exported variables. The first call (start-up, before any
// other thread exists) sets the process environment; every later call (the display menu) updates only the
// settings snapshot below, since setenv is not safe while other threads read the environment.
void port_settings_export_env();

// The exported variables as they stand, readable from any thread: the environment as start-up left it, with
// every later export applied.
struct PortEnvSnapshot {
  std::map<std::string, std::string> values;  // variable name to value; absent when unset
};
std::shared_ptr<const PortEnvSnapshot> port_settings_env_snapshot();
// One variable of the snapshot (the environment itself before the first export); false when unset.
bool port_settings_env_value(const char* name, std::string& out);

// The presentation switches the display menu can change while the game runs, read from start-up's settings
// snapshot at each present: PS1_TREVAND_FILL_SCREEN (starts with "1") and PS1_TREVAND_OUTPUT_ASPECT ("16:9" or
// "21:9"; 0:0 for unset or anything else).
struct PresentOutputSwitches {
  bool fill_screen;
  int output_aspect_num;
  int output_aspect_den;
};
PresentOutputSwitches present_output_switches();
PresentOutputSwitches present_output_switches_parse(const char* fill, const char* aspect);

// Start-up of a new launch in the same process: the store is emptied and the next export writes the
// environment again. Main thread, before any other thread starts.
void port_settings_reset();
