// Text helpers shared by the binding files' readers ("input.ini", "keybinds.ini", the [KeyMap] section).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_read.h"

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

// The cap for a bindings file or a remembered path: far above any real one.
constexpr uint64_t TEXT_CAP = 1u << 20;

// Lines of `text` as std::getline splits them: at each '\n', the last line kept only when not empty.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The text of the regular file at `path` within TEXT_CAP. Anything else (a folder, a pipe, a larger file, one
// that cannot be read) gives false after "corvaline: <path> ignored: <why>" on standard error.
inline bool read_file(const std::filesystem::path& path, std::string& text) {
  const FileReadResult read = file_read_capped(path, TEXT_CAP, text);
  if (!read.ok) std::fprintf(stderr, "corvaline: %s ignored: %s\n", path.c_str(), read.message.c_str());
  return read.ok;
}

}  // namespace ini_text
