// The game's direct pad shortcut: one front-end action ([controller] direct_shortcut) on one gamepad button
// ([controller] direct_shortcut_button, an SDL gamepad button name).
#pragma once

#include <cstdint>

struct FrontendConfig;

// SDL gamepad button index of a name (any letter case), or -1.
int32_t gamepad_button_from_name(const char* name);
// Action index of a shortcut name ("rewind" 0 .. "fast_forward_toggle" 3), or -1.
int32_t pad_shortcut_action_from_name(const char* name);
// Sets the action's pad code to 1000 + (1 << button); an unrecognised pair prints a notice and changes
// nothing; an empty action does nothing.
void pad_shortcut_apply(FrontendConfig& fc, const char* action, const char* button);
