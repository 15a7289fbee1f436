/*
 * Keeps the front end's title and control table in function-local statics, built on first use and
 * handed out by reference for callers to change. The reset assigns into the same objects, so
 * references to the title or table stay valid, while references to single table entries do not.
 */
#include "app/startup/frontend_defaults.h"

#include <cctype>

namespace {

// Left-stick rows carry no pad bit, just the D-pad bit of their direction; right-stick rows carry
// neither. Keep 24 rows to match CONTROL_COUNT.
std::vector<ControlEntry> make_control_table() {
  return {
      {"up", 0x0010, 0, {}},       {"down", 0x0040, 0, {}},    {"left", 0x0080, 0, {}},
      {"right", 0x0020, 0, {}},    {"cross", 0x4000, 0, {}},   {"circle", 0x2000, 0, {}},
      {"square", 0x8000, 0, {}},   {"triangle", 0x1000, 0, {}}, {"l1", 0x0400, 0, {}},
      {"r1", 0x0800, 0, {}},       {"l2", 0x0100, 0, {}},      {"r2", 0x0200, 0, {}},
      {"l3", 0x0002, 0, {}},       {"r3", 0x0004, 0, {}},      {"start", 0x0008, 0, {}},
      {"select", 0x0001, 0, {}},   {"ls_up", 0, 0x0010, {}},   {"ls_down", 0, 0x0040, {}},
      {"ls_left", 0, 0x0080, {}},  {"ls_right", 0, 0x0020, {}}, {"rs_up", 0, 0, {}},
      {"rs_down", 0, 0, {}},       {"rs_left", 0, 0, {}},      {"rs_right", 0, 0, {}},
  };
}

}  // namespace

std::string& frontend_game_title() {
  static std::string title = DEFAULT_GAME_TITLE;
  return title;
}

std::vector<ControlEntry>& frontend_control_table() {
  static std::vector<ControlEntry> table = make_control_table();
  return table;
}

void frontend_defaults_reset() {
  frontend_game_title() = DEFAULT_GAME_TITLE;
  frontend_control_table() = make_control_table();
}

// Text made up entirely of white space gives an empty string.
std::string str_trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}
