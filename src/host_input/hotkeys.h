// Keyboard shortcuts of the host's own actions, from the [KeyMap] section of "config.ini" with built-in
// defaults for actions the file does not name. Keys are SDL keycodes and scancodes; modifiers SDL key-modifier
// bits, compared by group (either Shift, either Ctrl, either Alt).
#pragma once

#include <cstddef>
#include <cstdint>

enum HotkeyAction : int {
  kHotkeyFullscreen = 0,
  kHotkeyTurbo,
  kHotkeyVolumeUp,
  kHotkeyVolumeDown,
  kHotkeyDisplayPerf,
  kHotkeyRewind,
  kHotkeySaveStateMenu,
  kHotkeyScanlines,
  kHotkeyTurboToggle,
  kHotkeyCaptureMark,
  kHotkeyActions
};

struct HotkeyEntry {
  int32_t keycode, scancode, modifiers;
};
struct HotkeyBinding {
  HotkeyEntry entries[4];
  int32_t count;
  int32_t unbound;
};

// Loads the map from `path` (null or unreadable: the defaults only).
void host_keymap(const char* path);
bool host_keymap_match_event(int action, int32_t keycode, int32_t scancode, int32_t modifiers);
bool host_keymap_match_key(int action, int32_t keycode, int32_t modifiers);
bool host_keymap_held(int action, const uint8_t* key_state, int32_t modifiers);
const char* host_keymap_format(int action, char* buffer, size_t size);
const HotkeyBinding* host_keymap_binding(int action);
