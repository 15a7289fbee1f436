// Finding the program's windows on an X server and typing into them, kept apart: Xlib's macros (None, Bool,
// Status) clash with GoogleTest.
#pragma once

#include <string>

// The first window on `display` (searched from the root, depth first) whose name holds `title`; 0 when none.
unsigned long x11_find_window(const std::string& display, const std::string& title);
// Gives `window` the input focus and sends it one press and release of the key named `key` (an X keysym name
// such as "F7"). False when the display, the window or the key is not there.
bool x11_type_key(const std::string& display, unsigned long window, const char* key);
