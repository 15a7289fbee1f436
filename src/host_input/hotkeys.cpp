// The hotkey map: [KeyMap] reader, defaults, matching and the short display text.
#include "host_input/hotkeys.h"

#include <SDL.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_read.h"

namespace {

// "config.ini" holds a few short sections; anything near this is not one.
constexpr uint64_t HOTKEY_FILE_CAP = 1u << 20;

// Shared by every function below. host_keymap rebuilds it; the matching and display functions only
// read it.
HotkeyBinding table[kHotkeyActions];

// Indexed by HotkeyAction, so the order must follow the enum. These are also the names accepted in
// the file, in any letter case.
constexpr const char* kNames[kHotkeyActions] = {"Fullscreen", "Turbo",         "VolumeUp",  "VolumeDown",
                                                "DisplayPerf", "Rewind",       "SaveStateMenu", "Scanlines",
                                                "TurboToggle", "CaptureMark"};

struct Default {
  int action;
  HotkeyEntry entry;
};
// An action may have several rows, and they are added in this order, so the first is the one
// displayed. Rewind has none and stays empty unless the file binds it. Two actions can share a key
// when their modifiers differ, as Fullscreen and DisplayPerf do with 0x66.
constexpr Default kDefaults[] = {
    {kHotkeyFullscreen, {0x0D, 40, 0x0300}},        {kHotkeyFullscreen, {0x66, 9, 0x00C0}},
    {kHotkeyTurbo, {0x09, 43, 0}},                  {kHotkeyVolumeUp, {0x40000057, 87, 0}},
    {kHotkeyVolumeDown, {0x40000056, 86, 0}},       {kHotkeyDisplayPerf, {0x66, 9, 0}},
    {kHotkeySaveStateMenu, {0x40000040, 64, 0}},    {kHotkeyScanlines, {0x4000003F, 63, 0}},
    {kHotkeyTurboToggle, {0x40000042, 66, 0}},      {kHotkeyCaptureMark, {0x6D, 16, 0x00C0}},
};

// Widens either side of a modifier pair to both, so 0x0001 and 0x0002 each become 0x0003. Bits
// outside the three groups, such as the lock keys, are dropped and cannot spoil a match.
int32_t normalise(int32_t m) {
  int32_t out = 0;
  if (m & 0x0003) out |= 0x0003;
  if (m & 0x00C0) out |= 0x00C0;
  if (m & 0x0300) out |= 0x0300;
  return out;
}

std::string trim(const std::string& s, const char* blanks = " \t\r\n") {
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

bool prefix_ci(const std::string& s, const char* p) { return strncasecmp(s.c_str(), p, std::strlen(p)) == 0; }

// Replaces the action's entries with a comma-separated list such as "Ctrl+F, F11". When a name
// appears on several lines, the last line's keys count.
void parse_keys(int action, const std::string& value) {
  HotkeyBinding& h = table[action];
  h.count = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string piece = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty() && strcasecmp(piece.c_str(), "(unbound)") != 0 && strcasecmp(piece.c_str(), "None") != 0) {
      int32_t mods = 0;
      // Strips one prefix per round until none is left, so the modifiers may come in any order:
      // "Shift+Ctrl+A" leaves "A" with 0x00C3.
      for (bool more = true; more;) {
        more = false;
        if (prefix_ci(piece, "Shift+")) mods |= 0x0003, piece.erase(0, 6), more = true;
        else if (prefix_ci(piece, "Ctrl+")) mods |= 0x00C0, piece.erase(0, 5), more = true;
        else if (prefix_ci(piece, "Alt+")) mods |= 0x0300, piece.erase(0, 4), more = true;
      }
      piece = trim(piece);
      const SDL_Keycode key = SDL_GetKeyFromName(piece.c_str());
      if (key == SDLK_UNKNOWN) {
        // An unknown key is reported and skipped; the other keys in the list still count. Keys
        // past the fourth are dropped without a message.
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", piece.c_str());
      } else if (h.count < 4) {
        h.entries[h.count++] = HotkeyEntry{key, SDL_GetScancodeFromName(piece.c_str()), mods};
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An empty list, "None" or only unknown keys marks the action unbound, which keeps host_keymap
  // from giving it the defaults.
  if (h.count == 0) h.unbound = 1;
}

// Both characters of a pair give the same word. Without it, characters above 'Z', such as the
// brackets, would be shown as '?' by host_keymap_format.
const char* word_for(char c) {
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    case ':': case ';': return "SEMI";
    default: return nullptr;
  }
}

bool action_ok(int a) { return a >= 0 && a < kHotkeyActions; }

}  // namespace

void host_keymap(const char* path) {
  // Starting from zero lets a reload bring back the defaults of an action that the file no longer
  // names.
  std::memset(table, 0, sizeof table);
  std::string text;
  const FileReadResult read = path ? file_read_capped(path, HOTKEY_FILE_CAP, text) : FileReadResult{};
  // A missing file is normal and stays silent; other read failures are reported. Either way the
  // defaults below apply.
  if (path && !read.ok && !file_read_missing(read)) {
    std::fprintf(stderr, "corvaline: %s ignored: %s\n", path, read.message.c_str());
  }
  if (read.ok) {
    bool in_keymap = false;
    text_pieces(text, 511, [&](const std::string& piece) {
      std::string line = piece.c_str();  // a NUL ends the line, as it did for fgets's buffer
      const size_t a = line.find_first_not_of(" \t");
      if (a == std::string::npos) return;
      line.erase(0, a);
      // Comments are recognised only at the start of a line; a '#' or ';' after a value belongs to
      // the value.
      if (line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') return;
      if (line[0] == '[') {
        // Text after ']' is ignored, and a missing ']' takes the rest of the line as the name.
        const size_t close = line.find(']');
        const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        in_keymap = strcasecmp(name.c_str(), "KeyMap") == 0;
        return;
      }
      if (!in_keymap) return;
      // Splits at the first '=', so "Turbo = =" binds the '=' key.
      const size_t eq = line.find('=');
      if (eq == std::string::npos) return;
      const std::string name = trim(line.substr(0, eq));
      std::string value = trim(line.substr(eq + 1));
      if (value.size() > 255) value.resize(255);
      for (int i = 0; i < kHotkeyActions; ++i)
        if (strcasecmp(name.c_str(), kNames[i]) == 0) parse_keys(i, value);
    });
  }
  // Must come after the file is read: only actions with neither entries nor the unbound mark get
  // defaults, so a file entry replaces an action's defaults as a whole.
  for (int i = 0; i < kHotkeyActions; ++i) {
    HotkeyBinding& h = table[i];
    if (h.count != 0 || h.unbound) continue;
    for (const Default& d : kDefaults)
      if (d.action == i && h.count < 4) h.entries[h.count++] = d.entry;
  }
}

bool host_keymap_match_event(int action, int32_t keycode, int32_t scancode, int32_t modifiers) {
  if (!action_ok(action)) return false;
  const HotkeyBinding& h = table[action];
  // The modifier groups must be equal, not merely included: Ctrl+F does not trigger an action
  // bound to plain F.
  const int32_t m = normalise(modifiers);
  for (int i = 0; i < h.count; ++i) {
    const HotkeyEntry& e = h.entries[i];
    if (normalise(e.modifiers) != m) continue;
    // Either code is enough. A scancode of 0 means unknown and must not match entries that have
    // none.
    if (e.keycode == keycode || (scancode > 0 && e.scancode == scancode)) return true;
  }
  return false;
}

// For callers without a scancode: only the keycode and modifier groups are compared.
bool host_keymap_match_key(int action, int32_t keycode, int32_t modifiers) {
  if (!action_ok(action)) return false;
  const HotkeyBinding& h = table[action];
  for (int i = 0; i < h.count; ++i)
    if (normalise(h.entries[i].modifiers) == normalise(modifiers) && h.entries[i].keycode == keycode) return true;
  return false;
}

bool host_keymap_held(int action, const uint8_t* state, int32_t modifiers) {
  if (!action_ok(action) || !state) return false;
  const HotkeyBinding& h = table[action];
  for (int i = 0; i < h.count; ++i) {
    const HotkeyEntry& e = h.entries[i];
    // SDL's key state array has 512 entries and index 0 is the unknown key, hence the range 1 to
    // 511.
    if (e.scancode >= 1 && e.scancode <= 511 && state[e.scancode] && normalise(e.modifiers) == normalise(modifiers))
      return true;
  }
  return false;
}

// Shows only the first entry, in upper case: key "a" with Ctrl and Shift gives "Ctrl+Shift+A".
// Text too long for the buffer is cut, and an action with nothing bound gives an empty string.
const char* host_keymap_format(int action, char* buffer, size_t size) {
  if (!buffer || size == 0) return "";
  std::string out;
  if (action_ok(action)) {
    const HotkeyBinding& h = table[action];
    if (h.count > 0) {
      const HotkeyEntry& e = h.entries[0];
      if (e.modifiers & 0x00C0) out += "Ctrl+";
      if (e.modifiers & 0x0300) out += "Alt+";
      if (e.modifiers & 0x0003) out += "Shift+";
      const char* name = SDL_GetKeyName(e.keycode);
      std::string n = name && *name ? name : "?";
      if (n.size() == 1) {
        if (const char* w = word_for(n[0])) n = w;
      }
      for (char c : n) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out += (c >= ' ' && c <= 'Z') ? c : '?';
      }
    } else if (action == kHotkeySaveStateMenu && !h.unbound) {
      out = "F7";
    }
  }
  std::snprintf(buffer, size, "%s", out.c_str());
  return buffer;
}

// Points into the shared table, so the contents change with the next host_keymap call. Null for an
// action out of range.
const HotkeyBinding* host_keymap_binding(int action) { return action_ok(action) ? &table[action] : nullptr; }
