// Mod packages: the catalog of manifests. Not built yet: a scan finds nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ModManifestScan {
  size_t manifest_count = 0;
  std::vector<std::string> declared_ids;
  std::vector<std::string> errors;
};

inline ModManifestScan mod_scan_manifests(const std::vector<std::string>& /*folders*/) { return {}; }
