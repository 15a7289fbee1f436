// The option text of a netplay mod offer, applied to a package manager's selection.
#include <algorithm>
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_package_manager.h"

// Splits option text of the form "feature=name~value+name~value,feature" and applies one feature's
// part to a manager. The split is at the first equals sign: "hud=size~2" gives key hud and value
// "size~2", while "hud" alone gives an empty value.
void netplay_option_split(const std::string& text, std::string& key, std::string& value) {
  const size_t eq = text.find('=');
  key = text.substr(0, eq);
  value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
}

bool netplay_mod_plan_options(CorvalineV4::ModPackageManager& manager, const std::string& package_id,
                              const std::string& feature_id, const char* options, std::string* error) {
  if (options == nullptr || options[0] == '\0') return true;
  const std::string text(options);
  std::string key, value;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find(',', start), text.size());
    netplay_option_split(text.substr(start, end - start), key, value);
    if (key == feature_id && !value.empty()) break;
    // The feature has no item with options, so the selection stays as it is.
    if (end >= text.size()) return true;
    start = end + 1;
  }
  const std::string owner = package_id + "/" + feature_id;
  size_t at = 0;
  while (at < value.size()) {
    const size_t end = std::min(value.find('+', at), value.size());
    const std::string option = value.substr(at, end - at);
    at = end + 1;
    const size_t tilde = option.find('~');
    // The name must not be empty, though the value may be. "a~1++b~2" is refused for its empty
    // middle item, while the trailing plus of "a~1+" ends the loop. Options set before a refusal
    // stay set.
    if (tilde == std::string::npos || tilde == 0) {
      if (error != nullptr) *error = owner + ": malformed option in netplay mod plan";
      return false;
    }
    const std::string name = option.substr(0, tilde);
    std::string reason;
    if (!manager.set_feature_option(package_id, feature_id, name, option.substr(tilde + 1), &reason)) {
      if (error != nullptr) *error = !reason.empty() ? reason : owner + ": unsupported netplay option " + name;
      return false;
    }
  }
  return true;
}
