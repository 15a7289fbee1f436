// The mod package manager: the catalog of packages and the one reader of their manifests.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_manifest.h"

namespace CorvalineV4 {

class ModPackageManager {
 public:
  // Reads the "manifest.toml" at `manifest_path` into `out` and checks all of it. False when anything fails;
  // `error` (when given) then receives the path, ": " and the reason, and `out` holds a partial record that
  // callers discard. No shared state: safe on any thread.
  static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error = nullptr);
};

}  // namespace CorvalineV4
