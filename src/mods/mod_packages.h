// The plugin audit behind "--audit-mod-plugins": the manifests under some folders against the plugin hook
// registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CorvalineV4 {

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares, in the registry's order
  std::vector<std::string> declared;    // every declared plugin id, ascending, once each
  std::vector<std::string> errors;      // problems in the order met
  uint64_t manifests = 0;               // manifests read successfully
};

// Walks each folder (links to folders not followed) and reads every "manifest.toml" in it. Never fails as a
// whole; every problem becomes an entry of `errors`.
ModPluginAudit mod_scan_manifests(const std::vector<std::string>& folders);

}  // namespace CorvalineV4
