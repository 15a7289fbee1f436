// Keyboard bindings: the table, the "keybinds.ini" reader and writer, key names and the pressed queries.
#include "host_input/keybinds.h"
#include "host_input/ini_text.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/atomic_file.h"

namespace {

// Holds a primary and an alternate key code per player and control, and answers from them which
// pad buttons and stick directions are pressed. The table fills itself with defaults on first
// access; loading then overlays the ini text on it, and writing turns it back into text at the
// remembered path. Queries take SDL's keyboard state array from the caller but read mouse buttons
// through a replaceable function. A per-player latch makes a held key count as up until its
// release has been seen, and the pressed queries themselves clear it, so asking can change state.
struct KeybindControl {
  const char* name;
  const char* label;
  uint16_t pad_mask;
  int32_t default_key;
};

// Row order matters: keybinds_pad_word reads rows 0 to 15, keybinds_dpad_pressed rows 0 to 3, and
// keybinds_sticks refers to rows 16 to 23 by number. The arrow codes 79 to 82 appear twice, so by
// default an arrow key drives both the d-pad and the left stick.
constexpr KeybindControl kControls[kKeybindControls] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

// Each write puts this text at the top again, so comments a user added to the file do not survive
// a save. The '#' makes keybinds_apply_text skip these lines, including the sample binding.
constexpr const char* kHeader =
    "# Corvaline Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n";

// The latch is indexed directly by key code, and 518 entries make 517, the highest mouse code, a
// valid index.
struct KeybindTable {
  int32_t primary[kKeybindPlayers][kKeybindControls];
  int32_t alternate[kKeybindPlayers][kKeybindControls];
  uint8_t latch[kKeybindPlayers][518];
};

KeybindTable table;
bool table_ready = false;
std::string path;

uint32_t sdl_mouse() { return SDL_GetMouseState(nullptr, nullptr); }
KeybindsMouseReader mouse_reader = sdl_mouse;

// Writes to the table directly, because T() calls this before table_ready is set and going through
// T() would recurse without end.
void defaults(int p) {
  for (int c = 0; c < kKeybindControls; ++c) {
    table.primary[p][c] = kControls[c].default_key;
    table.alternate[p][c] = 0;
  }
}

KeybindTable& T() {
  if (!table_ready) {
    std::memset(&table, 0, sizeof table);
    for (int p = 0; p < kKeybindPlayers; ++p) defaults(p);
    table_ready = true;
  }
  return table;
}

bool player_ok(int player) { return player >= 1 && player <= kKeybindPlayers; }
bool control_ok(int control) { return control >= 0 && control < kKeybindControls; }

using ini_text::lower;
using ini_text::trim;

// Mouse codes become bits of SDL's button mask: 515 shifts by 2, which is the right button. A null
// keyboard state reads as no key held, while mouse buttons still work.
bool held(const uint8_t* state, int32_t code) {
  if (code >= 1 && code <= 511) return state && state[code] != 0;
  if (code >= 513 && code <= 517) return (mouse_reader() >> (code - 513)) & 1u;
  return false;
}

std::string file_text() {
  std::string out = kHeader;
  out += "\n";
  char line[256];
  for (int p = 0; p < kKeybindPlayers; ++p) {
    char section[32];
    std::snprintf(section, sizeof section, "player%d", p + 1);
    out += "[";
    out += section;
    out += "]\n";
    for (int c = 0; c < kKeybindControls; ++c) {
      const std::string prim = keybinds_key_name(T().primary[p][c]);
      // An unbound alternate is left out, and the reader sets it to 0 when a value has no comma.
      // An unbound primary is written as "None", which keeps the alternate in second place.
      if (T().alternate[p][c] != 0) {
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kControls[c].name, prim.c_str(),
                      keybinds_key_name(T().alternate[p][c]).c_str());
      } else {
        std::snprintf(line, sizeof line, "%-9s = %s\n", kControls[c].name, prim.c_str());
      }
      out += line;
    }
    out += "\n";
  }
  return out;
}

}  // namespace

std::string keybinds_key_name(int32_t code) {
  if (code == 0) return "None";
  // Must precede the range check below, since mouse codes lie above SDL_NUM_SCANCODES and would
  // come out as "None".
  if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
  if (code < 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (n && *n) ? n : "None";
}

// SDL's names are tried first, then the lower-case aliases: "LMB" is unknown to SDL and becomes
// 513. An unrecognised name gives 0, the same as "None", so a misspelt key leaves its input
// unbound.
int32_t keybinds_key_from_name(const char* text) {
  if (!text || !*text) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(text);
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  const std::string s = lower(std::string(text).substr(0, 31));
  static const struct {
    const char* alias;
    int32_t code;
  } kAliases[] = {{"enter", 40},        {"return", 40},      {"tab", 43},           {"space", 44},
                  {"lshift", 225},      {"rshift", 229},     {"lctrl", 224},        {"rctrl", 228},
                  {"lalt", 226},        {"ralt", 230},       {"backslash", 49},     {"esc", 41},
                  {"escape", 41},       {"backspace", 42},   {"none", 0},           {"mouse1", 513},
                  {"mouse2", 514},      {"mouse3", 515},     {"mouse4", 516},       {"mouse5", 517},
                  {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},          {"mouse middle", 514},
                  {"rmb", 515},         {"mouse right", 515}, {"mouse x1", 516},    {"mouse x2", 517}};
  for (const auto& a : kAliases)
    if (s == a.alias) return a.code;
  return 0;
}

// Overlays the text on the present table: controls the text does not mention keep their keys, and
// a control named twice takes the later line.
void keybinds_apply_text(const std::string& text) {
  T();
  int player = 0;
  for (std::string raw : ini_text::lines(text)) {
    if (raw.size() > 255) raw.resize(255);
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[player2]" the bracket is at index 8, so 7 characters are taken, giving "player2".
      const std::string name = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      // Zero means no valid section, so the lines after "[player9]" or an unrelated heading are
      // skipped instead of landing on the previous player.
      player = 0;
      if (name.rfind("player", 0) == 0) {
        const int n = std::atoi(name.c_str() + 6);
        if (n >= 1 && n <= kKeybindPlayers) player = n;
      }
      continue;
    }
    if (!player) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    int c = -1;
    for (int i = 0; i < kKeybindControls; ++i)
      if (key == kControls[i].name) c = i;
    if (c < 0) continue;
    const size_t comma = value.find(',');
    if (comma != std::string::npos) {
      table.primary[player - 1][c] = keybinds_key_from_name(trim(value.substr(0, comma)).c_str());
      table.alternate[player - 1][c] = keybinds_key_from_name(trim(value.substr(comma + 1)).c_str());
    } else {
      table.primary[player - 1][c] = keybinds_key_from_name(value.c_str());
      table.alternate[player - 1][c] = 0;
    }
  }
  // Only primary keys count here and only they are restored; alternates read from the text stay.
  for (int p = 0; p < kKeybindPlayers; ++p) {
    bool any = false;
    for (int c = 0; c < kKeybindControls; ++c) any = any || table.primary[p][c] != 0;
    if (!any)
      for (int c = 0; c < kKeybindControls; ++c) table.primary[p][c] = kControls[c].default_key;
  }
}

void keybinds_load(const std::string& folder) {
  T();
  path = folder.empty() ? std::string("keybinds.ini") : (std::filesystem::path(folder) / "keybinds.ini").string();
  std::error_code ec;
  // A failed check sets ec and must not be taken for a missing file, or the defaults could
  // overwrite bindings that are there.
  if (!std::filesystem::exists(path, ec) && !ec) {
    keybinds_write();  // only a missing file is written; one that exists stays the user's
    return;
  }
  std::string text;
  if (!ini_text::read_file(path, text)) return;
  keybinds_apply_text(text);
  std::printf("[Keybinds] Loaded %s\n", path.c_str());
}

int keybinds_write() {
  // Without a remembered path nothing is written; keybinds_save supplies a name in the working
  // directory first.
  if (path.empty()) return 0;
  const std::string text = file_text();
  const AtomicFileResult r = atomic_file_replace(path, text);
  if (!r.ok) return 0;
  std::printf("[Keybinds] Wrote %s\n", path.c_str());
  return static_cast<int>(text.size());
}

void keybinds_save() {
  if (path.empty()) path = "keybinds.ini";
  keybinds_write();
}

const std::string& keybinds_path() { return path; }

// Either key can press the row. A latched key does not count; the first query that finds it up
// clears the latch, and the next press counts again. With 513 latched and the button held the
// answer is false, on release the latch drops, and a new click gives true.
bool keybinds_row_pressed(const uint8_t* state, int player, int control) {
  if (!player_ok(player) || !control_ok(control)) return false;
  KeybindTable& t = T();
  const int32_t p = t.primary[player - 1][control];
  const int32_t a = t.alternate[player - 1][control];
  uint8_t* latch = t.latch[player - 1];
  const bool p_held = held(state, p);
  // A latched primary falls through to the alternate, so suppressing one key does not block the
  // other.
  if (p >= 1 && p <= 517 && latch[p]) {
    if (!p_held) latch[p] = 0;
  } else if (p_held) {
    return true;
  }
  if (a >= 1 && a <= 517 && latch[a]) {
    if (!held(state, a)) latch[a] = 0;
    return false;
  }
  return held(state, a);
}

// Button words are active-low: 0xFFFF means nothing pressed, and Start with Up gives 0xFFFF minus
// 0x0008 and 0x0010, that is 0xFFE7.
uint16_t keybinds_pad_word(const uint8_t* state, int player) {
  if (!player_ok(player)) return 0xFFFF;
  uint16_t w = 0xFFFF;
  for (int c = 0; c < 16; ++c)
    if (keybinds_row_pressed(state, player, c)) w = static_cast<uint16_t>(w & ~kControls[c].pad_mask);
  return w;
}

// Bytes are left X, left Y, right X, right Y. Directions that are not pressed leave their byte
// alone, so the caller must fill in the resting values first. With opposite keys held the later
// row wins: right over left, down over up.
void keybinds_sticks(const uint8_t* state, int player, uint8_t sticks[4]) {
  if (!player_ok(player) || !sticks) return;
  static const struct {
    int control, byte;
    uint8_t value;
  } kRows[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255}, {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
  for (const auto& r : kRows)
    if (keybinds_row_pressed(state, player, r.control)) sticks[r.byte] = r.value;
}

bool keybinds_dpad_pressed(const uint8_t* state, int player) {
  for (int c = 0; c < 4; ++c)
    if (keybinds_row_pressed(state, player, c)) return true;
  return false;
}

void keybinds_suppress(int player, int32_t code) {
  if (player_ok(player) && code >= 1 && code <= 517) T().latch[player - 1][code] = 1;
}
void keybinds_unsuppress(int player, int32_t code) {
  if (player_ok(player) && code >= 1 && code <= 517) T().latch[player - 1][code] = 0;
}
bool keybinds_suppressed(int player, int32_t code) {
  return player_ok(player) && code >= 1 && code <= 517 && T().latch[player - 1][code];
}

// Applies player 1's latches to a copy of the keyboard state without clearing them. Both arrays
// need 512 entries and must not overlap.
void keybinds_mask_suppressed(const uint8_t* source, uint8_t* dst) {
  if (!dst) return;
  if (source) std::memcpy(dst, source, 512);
  else std::memset(dst, 0, 512);
  for (int c = 1; c <= 511; ++c)
    if (T().latch[0][c]) dst[c] = 0;
}

// Restores both key columns but leaves the player's latches as they are.
void keybinds_reset_player(int player) {
  if (player_ok(player)) defaults(player - 1);
}

int32_t keybinds_get_key(int player, int control) {
  return player_ok(player) && control_ok(control) ? T().primary[player - 1][control] : 0;
}
int32_t keybinds_get_alt_key(int player, int control) {
  return player_ok(player) && control_ok(control) ? T().alternate[player - 1][control] : 0;
}

// A code serves one control per player after this call: other rows lose it in both columns, and
// this row loses it as alternate. Assigning 82 to "cross" therefore unbinds "up" and "ls_up" in
// the default map. Code 0 skips the sweep, as many rows may be unbound. The change stays in memory
// until it is saved.
void keybinds_set_key(int player, int control, int32_t code) {
  if (!player_ok(player) || !control_ok(control)) return;
  KeybindTable& t = T();
  if (code != 0) {
    for (int c = 0; c < kKeybindControls; ++c) {
      if (c != control && t.primary[player - 1][c] == code) t.primary[player - 1][c] = 0;
      if (t.alternate[player - 1][c] == code) t.alternate[player - 1][c] = 0;
    }
  }
  t.primary[player - 1][control] = code;
}

// Mirrors keybinds_set_key: giving a control its own primary code as alternate moves the key,
// leaving the primary at 0.
void keybinds_set_alt_key(int player, int control, int32_t code) {
  if (!player_ok(player) || !control_ok(control)) return;
  KeybindTable& t = T();
  if (code != 0) {
    for (int c = 0; c < kKeybindControls; ++c) {
      if (t.primary[player - 1][c] == code) t.primary[player - 1][c] = 0;
      if (c != control && t.alternate[player - 1][c] == code) t.alternate[player - 1][c] = 0;
    }
  }
  t.alternate[player - 1][control] = code;
}

int keybinds_control_count() { return kKeybindControls; }
const char* keybinds_control_name(int control) { return control_ok(control) ? kControls[control].name : ""; }
const char* keybinds_control_label(int control) { return control_ok(control) ? kControls[control].label : ""; }
const int32_t (*keybinds_table())[kKeybindControls] { return T().primary; }

// Clearing table_ready makes T() rebuild the table, which also drops the latches. An installed
// mouse reader stays.
void keybinds_reset_all() {
  table_ready = false;
  T();
  path.clear();
}

void keybinds_set_mouse_reader(KeybindsMouseReader reader) { mouse_reader = reader ? reader : sdl_mouse; }
