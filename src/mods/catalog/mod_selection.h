// The user's choices about mod packages: per package and per feature, as kept in "state.toml".
#pragma once

#include <map>
#include <string>

namespace CorvalineV4 {

struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_set = false;  // false: the manifest's default for the feature applies
  std::map<std::string, std::string> values;     // option id -> value text
  std::map<std::string, std::string> resources;  // resource id -> path text (UTF-8)
};

struct ModSelection {
  bool enabled = false;  // decides for legacy packages
  std::string version;   // empty: the greatest installed version
  std::map<std::string, std::string> values;  // option values of a legacy package
  std::map<std::string, ModFeatureSelection> features;
};

using ModSelectionMap = std::map<std::string, ModSelection>;

}  // namespace CorvalineV4
