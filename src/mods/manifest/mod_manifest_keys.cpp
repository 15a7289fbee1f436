// How manifest keys are read: optional and lenient keys, closed key sets, the owning feature.
#include <algorithm>

#include "mods/manifest/mod_manifest_read.h"

namespace CorvalineV4 {

std::string mod_optional_string(const toml::value& table, const char* key, const std::string& fallback) {
  return config_has(table, key) ? config_string(table, key) : fallback;
}

// Absence is the only case in which the fallback is used: a key that is present goes through
// config_int, so `offset = "4"` stops the read instead of turning into the default.
int64_t mod_optional_int(const toml::value& table, const char* key, int64_t fallback) {
  return config_has(table, key) ? config_int(table, key) : fallback;
}

std::string mod_lenient_string(const toml::value& table, const char* key, const std::string& fallback) {
  // The table test comes first, so a value that is not a table ends in the fallback before any key
  // is looked up.
  if (!table.is_table() || !config_has(table, key)) return fallback;
  const toml::value& v = config_at(table, key);
  return v.is_string() ? v.as_string(std::nothrow).str : fallback;
}

int64_t mod_lenient_int(const toml::value& table, const char* key, int64_t fallback) {
  if (!table.is_table() || !config_has(table, key)) return fallback;
  const toml::value& v = config_at(table, key);
  // The type was tested just before, so the non-throwing accessor is enough; `order = "3"` gives
  // the fallback as if the key were absent.
  return v.is_integer() ? v.as_integer(std::nothrow) : fallback;
}

bool mod_lenient_bool(const toml::value& table, const char* key, bool fallback) {
  if (!table.is_table() || !config_has(table, key)) return fallback;
  const toml::value& v = config_at(table, key);
  return v.is_boolean() ? v.as_boolean(std::nothrow) : fallback;
}

void mod_check_known_keys(const toml::value& table, const std::vector<std::string>& allowed,
                          const std::string& prefix) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : table.as_table()) keys.push_back(key);
  // Sorting makes the reported key independent of the table's own iteration order: with unknown
  // keys `zeta` and `beta`, `beta` is named.
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) mod_manifest_fail(prefix + key);
  }
}

std::string mod_entry_feature(const toml::value& entry, bool feature_style) {
  // "legacy" is looked up like any other feature id by the patch and resource readers, so a legacy
  // package needs a feature of that id in place before they run.
  return feature_style ? config_string(entry, "feature") : std::string("legacy");
}

}  // namespace CorvalineV4
