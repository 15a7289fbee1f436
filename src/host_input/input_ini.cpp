// The gamepad bindings file "input.ini" beside the executable, and the per-player port settings.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.h"
#include "config/port_settings.h"
#include "host_input/ini_text.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "input/sio_port.h"

#include <SDL.h>

namespace {

using ini_text::lower;
using ini_text::trim;

std::string build_default_text() {
  std::string t =
      "; Corvaline input mapping. PSX buttons are active when any listed source is pressed.\n"
      "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
      "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
      "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
      "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
      "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n"
      "[mapping]\n";
  // Only the row names are taken from the mapping; the sources come from the list below, so
  // changed bindings do not leak into the default text.
  const InputMapping& m = input_default_mapping();
  // Paired with the mapping rows by index, so reordering the rows means reordering this list too.
  static const char* kDefaults[kInputControls] = {
      "dpup",          "dpdown",       "dpleft",      "dpright",     "a",         "b",          "x",
      "y",             "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick",
      "start",         "back",         "lefty-",      "lefty+",      "leftx-",    "leftx+",     "righty-",
      "righty+",       "rightx-",      "rightx+"};
  for (int i = 0; i < kInputControls; ++i) {
    t += m.rows[i].name;
    t += " = ";
    t += kDefaults[i];
    t += "\n";
  }
  return t;
}

// Exclusive create: the default file never replaces one that appeared meanwhile.
void write_default(const std::filesystem::path& path) {
  const std::string& text = input_default_ini_text();
  // The "x" makes fopen fail if the file exists. That failure is silent, since the built-in
  // mapping is already in place.
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may fail to reach the disk only at fclose, so its result counts too. Removing a
  // partial file lets the next load write it afresh instead of reading a cut-off one.
  if (std::fclose(f) != 0 || !ok) std::remove(path.c_str());
}

// Ignores case and surrounding blanks; an unrecognised word keeps the current value.
bool parse_bool(const std::string& v, bool current) {
  const std::string s = lower(trim(v));
  if (s == "1" || s == "on" || s == "yes" || s == "true") return true;
  if (s == "0" || s == "no" || s == "off" || s == "false") return false;
  return current;
}

// Rows keep their names and masks, so sources can be set on them again later.
void empty_rows(InputMapping& m) {
  for (InputMappingRow& r : m.rows) r.sources.clear();
}

}  // namespace

const std::string& input_default_ini_text() {
  // Built on the first call and kept, so the returned reference stays valid and the text never
  // changes.
  static const std::string text = build_default_text();
  return text;
}

// Walks the lines with the current section as state: a header picks the target, and the key lines
// after it go there.
void input_ini_apply(const std::string& text) {
  enum { kNone, kController, kMapping } target = kNone;
  InputMapping* mapping = nullptr;
  bool enabled = true;
  for (std::string raw : ini_text::lines(text)) {
    // A '#' or ';' starts a comment anywhere in the line, so "[mapping] ; pads" is still a header
    // after the cut.
    const size_t cut = raw.find_first_of("#;");
    if (cut != std::string::npos) raw.resize(cut);
    const std::string line = trim(raw);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = lower(trim(line.substr(1, line.size() - 2)));
      // Cleared first, so that keys under an unknown section are skipped instead of landing in the
      // previous one.
      target = kNone;
      mapping = nullptr;
      if (name == "controller") {
        target = kController;
      } else if (name == "mapping") {
        target = kMapping;
        mapping = &input_default_mapping();
      } else if (name.rfind("mapping.", 0) == 0 && name.size() > 8) {
        target = kMapping;
        mapping = input_device_mapping(name.substr(8), true);
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    if (target == kController) {
      // Only noted here and acted on after the loop; otherwise a [mapping] section further down
      // would bind the controls again.
      if (key == "enabled") enabled = parse_bool(value, enabled);
      else if (key == "deadzone") input_set_default_deadzone(std::atoi(value.c_str()));
    } else if (target == kMapping && mapping) {
      input_mapping_set(*mapping, key.c_str(), value);
    }
  }
  if (!enabled) {
    // Per-device mappings too: with the controller disabled no gamepad control is bound.
    empty_rows(input_default_mapping());
    input_device_mappings_for_each(empty_rows);
  }
}

void input_load_ini(const std::string& folder) {
  // Both resets come before any reading, so bindings from an earlier load do not survive one in
  // which the file no longer has them.
  input_mapping_reset_defaults();
  input_device_mappings_clear();
  const std::filesystem::path path = std::filesystem::path(folder) / "input.ini";
  struct stat st {};
  // Only a file that does not exist is created. Other stat failures go on to read_file, which
  // reports them.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // The new file is not read back, because the reset above has already set the built-in sources.
    write_default(path);
    keybinds_load(folder);
    return;
  }
  std::string text;
  if (ini_text::read_file(path, text)) input_ini_apply(text);
  keybinds_load(folder);
}

namespace {

// Also works on a slot with no open pad. The stored GUID and preferred instance are left for the
// caller to replace.
void close_gamepad(InputBinding& b) {
  if (b.gamepad) {
    if (b.last_small_motor || b.last_large_motor) SDL_GameControllerRumble(b.gamepad, 0, 0, 0);
    SDL_GameControllerClose(b.gamepad);
  }
  b.gamepad = nullptr;
  b.instance_id = -1;
  b.last_small_motor = b.last_large_motor = 0;
  b.rumble_flags[0] = b.rumble_flags[1] = 0;
  b.wheel = 0;
}

}  // namespace

int input_apply_player_settings() {
  const PortSettings& ps = port_settings();
  for (int port = 0; port < 2; ++port) {
    InputBinding& b = *input_binding(port);
    const std::string prefix = "player" + std::to_string(port);
    const std::string kind_key = prefix + ".kind";
    const std::string kind_text = port_settings_get(ps, kind_key, "");
    // Without a kind setting the slot keeps its open pad and device choice, and only the deadzone
    // and mode below are updated.
    if (!kind_text.empty()) {
      close_gamepad(b);
      const int32_t k = port_settings_get_int(ps, kind_key, b.kind);
      // Values outside the range are clamped: -1 becomes 0 (none) and 5 becomes 2 (gamepad).
      b.kind = k < 0 ? 0 : k > 2 ? 2 : k;
      const std::string guid = port_settings_get(ps, prefix + ".guid", "");
      std::snprintf(b.device_guid, sizeof b.device_guid, "%s", guid.c_str());
      // Forgetting the earlier instance makes the stored GUID decide which pad is opened.
      b.preferred_instance_id = -1;
    }
    const int32_t dz = port_settings_get_int(ps, prefix + ".deadzone", b.deadzone);
    b.deadzone = dz < 0 ? 0 : dz > 32767 ? 32767 : dz;
    // Any mode other than 2 counts as analog.
    b.mode = port_settings_get_int(ps, prefix + ".mode", b.mode) == 2 ? 2 : 1;
  }
  for (const auto& [key, value] : ps.entries) {
    if (key.rfind("map.", 0) != 0) continue;
    // The search starts after "map.", so "map.abc.cross" gives GUID "abc" and control "cross". A
    // key without the second dot is skipped.
    const size_t dot = key.find('.', 4);
    if (dot == std::string::npos) continue;
    InputMapping* m = input_device_mapping(key.substr(4, dot - 4), true);
    input_mapping_set(*m, key.substr(dot + 1).c_str(), value);
  }
  // Has to come last: opening reads the kind and GUID set above, and the pad set-up reads the
  // mode.
  return input_open_controllers();
}
