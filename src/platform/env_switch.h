// The truth rules of environment switches. Each switch names its rule, so two switches that read the same text
// never disagree about it. The text forms take the variable's value (null when unset) so a caller that already
// holds it, or a test, applies the rule without the environment. Callers read a switch once and keep the answer.
#pragma once

#include <cstdlib>

// "on unless it begins with '0'": unset and empty are on; "0", "0x", "00" are off; anything else is on.
inline bool env_text_on_unless_zero(const char* text) { return !(text != nullptr && text[0] == '0'); }

// "set, non-empty, not beginning with '0'": unset, empty and "0..." are off; anything else is on.
inline bool env_text_set_not_zero(const char* text) {
  return text != nullptr && text[0] != '\0' && text[0] != '0';
}

// "on only when it begins with '1'": the older diagnostic switches, where "yes" stays off.
inline bool env_text_begins_with_one(const char* text) { return text != nullptr && text[0] == '1'; }

// "on when it begins with 1, O, T, Y, o, t or y" (one, on, true, yes); set to anything else it is off.
inline bool env_text_affirmative(const char* text) {
  if (text == nullptr) return false;
  switch (text[0]) {
    case '1':
    case 'O':
    case 'T':
    case 'Y':
    case 'o':
    case 't':
    case 'y': return true;
    default: return false;
  }
}

inline bool env_on_unless_zero(const char* name) { return env_text_on_unless_zero(std::getenv(name)); }
inline bool env_set_not_zero(const char* name) { return env_text_set_not_zero(std::getenv(name)); }
inline bool env_begins_with_one(const char* name) { return env_text_begins_with_one(std::getenv(name)); }

// True when the variable is set and non-empty: a switch that, when given, overrides another setting.
inline bool env_given(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != '\0';
}
