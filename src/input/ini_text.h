// Text helpers shared by the binding files' readers ("input.ini", "keybinds.ini", the [KeyMap] section).
#pragma once

#include <cctype>
#include <string>

namespace ini_text {

// The text without leading and trailing white space.
inline std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace ini_text
