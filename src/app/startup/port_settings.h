// The port settings file "trevand-port.ini" beside the executable. Not read yet: the store stays empty, so every
// lookup gives its fallback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

struct PortSettings {
  std::filesystem::path path;
  std::map<std::string, std::string> entries;  // byte-wise key order
};

// The one store of the process.
inline PortSettings& port_settings() {
  static PortSettings store;
  return store;
}
inline std::string port_settings_get(const PortSettings& settings, const std::string& key, const std::string& fallback) {
  auto it = settings.entries.find(key);
  return it == settings.entries.end() ? fallback : it->second;
}
// A whole base-10 value in -1..32767, else `fallback`.
inline int32_t port_settings_get_int(const PortSettings& settings, const std::string& key, int32_t fallback) {
  auto it = settings.entries.find(key);
  if (it == settings.entries.end() || it->second.empty() || it->second.size() > 6) return fallback;
  const std::string& v = it->second;
  size_t i = v[0] == '-' ? 1 : 0;
  if (i == v.size()) return fallback;
  for (size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return fallback;
  const long n = std::stol(v);
  return n >= -1 && n <= 32767 ? static_cast<int32_t>(n) : fallback;
}
