// Installing a package from a ZIP archive: the archive is checked whole in memory, unpacked into a private
// staging folder under the mods folder, its manifest read there, and the folder moved into
// "installed"/<id>/<version> in one rename that never replaces anything. Nothing outside the staging folder is
// written before the manifest is accepted; a failure removes the staging folder again.
#pragma once

#include <filesystem>
#include <string>

#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

// Folder under the mods folder that holds the install staging folders ("install-<CRC-32 of the archive>").
inline constexpr const char* kModStagingDir = ".staging";

// Installs the archive at `archive_path` under the mods folder `root`. On success `package` holds the installed
// manifest with `root` set to its new folder and `installed` 1. `keep_developer_features` false refuses a
// package whose features are all of the developer channel. False with one message in `error` (when given).
// The catalog is not touched: adding `package` to it is the caller's step.
bool mod_zip_install(const std::filesystem::path& root, const std::filesystem::path& archive_path,
                     bool keep_developer_features, ModPackage& package, std::string* error = nullptr);

}  // namespace CorvalineV4
