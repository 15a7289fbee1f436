// The front end's program-wide values with their start values, and the one string trim that several readers
// share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Relative path of the built-in BIOS image beside the executable (the image-key search also finds
// "bios/OpenBIOS.BIN").
constexpr const char* BUILTIN_BIOS_PATH = "bios/openbios.bin";
constexpr const char* DEFAULT_GAME_TITLE = "Corvaline";

// The game title used in dialog titles and texts: "Corvaline" until the game configuration names the game.
std::string& frontend_game_title();

// One pad control: its name, the pad bit it sets, the D-pad bit a left-stick direction also drives, and the
// host sources that the input bindings fill.
struct ControlEntry {
  const char* name;
  uint16_t pad_bit;
  uint16_t dpad_bit;
  std::vector<std::string> sources;
};
constexpr int CONTROL_COUNT = 24;
// The 24 controls in their fixed order.
std::vector<ControlEntry>& frontend_control_table();

// Puts every value above back to its start value (a new launch in the same process).
void frontend_defaults_reset();

// `text` without leading and trailing white space (isspace).
std::string str_trim(const std::string& text);
