/*
 * Turns an action name and a button name into indices by searching two fixed tables, then stores
 * the button as a pad code in the front-end record. The position of a name in its table is the
 * result, so reordering either table changes what is stored.
 */
#include "app/startup/pad_shortcut.h"

#include <cstdio>
#include <cstring>

#include "app/startup/frontend_config.h"

namespace {

// In SDL's gamepad button order.
constexpr const char* kButtons[] = {"a",        "b",          "x",         "y",        "back",         "guide",
                                    "start",    "leftstick",  "rightstick", "leftshoulder", "rightshoulder", "dpup",
                                    "dpdown",   "dpleft",     "dpright",   "misc1",    "paddle1",      "paddle2",
                                    "paddle3",  "paddle4",    "touchpad",  "misc2",    "misc3",        "misc4",
                                    "misc5",    "misc6"};
// The position here is also the index into FrontendConfig::pad_codes.
constexpr const char* kActions[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};

// Folds the letters A to Z alone, independent of the locale.
bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  // Both texts must end together, so "dpu" does not match "dpup".
  return *a == '\0' && *b == '\0';
}

}  // namespace

int32_t gamepad_button_from_name(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < static_cast<int32_t>(sizeof kButtons / sizeof kButtons[0]); ++i) {
    if (equals_ignoring_case(name, kButtons[i])) return i;
  }
  return -1;
}

int32_t pad_shortcut_action_from_name(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < 4; ++i) {
    if (std::strcmp(name, kActions[i]) == 0) return i;
  }
  return -1;
}

void pad_shortcut_apply(FrontendConfig& fc, const char* action, const char* button) {
  if (action == nullptr || action[0] == '\0') return;
  const int32_t a = pad_shortcut_action_from_name(action);
  const int32_t b = gamepad_button_from_name(button);
  if (a < 0 || b < 0 || b >= 26) {
    std::fprintf(stderr, "corvaline: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n", action,
                 button ? button : "");
    return;
  }
  // "rewind" on "start" has action 0 and button 6, so pad_codes[0] becomes 1000 + 64 = 1064. The
  // last button, 25, still fits in 32 bits.
  fc.pad_codes[a] = 1000 + (int32_t(1) << b);
}
