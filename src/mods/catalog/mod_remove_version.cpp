// Removing one installed package version: refused while it is in use or ships with the game; otherwise its
// folder is withdrawn under ".staging" by one rename and deleted there.
#include <cerrno>
#include <system_error>

#include "mods/install/mod_staging.h"
#include "mods/manifest/mod_options.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

namespace {

bool any_feature_enabled(const ModPackage& package, const ModSelection& selection) {
  for (const ModFeature& f : package.features) {
    if (mod_feature_enabled(package, selection, f)) return true;
  }
  return false;
}

// Deletes a version folder. Missing is no error. 0 or an errno value.
std::error_code delete_version_folder(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return {};
  const fs::path parked = mod_staging_name(root, "remove-");
  fs::create_directories(parked.parent_path(), ec);
  if (!ec && mod_folder_rename(folder, parked, ec)) {
    std::error_code ignored;
    fs::remove_all(parked, ignored);  // a leftover is swept by the next scan
    return {};
  }
  if (ec.value() == ENOENT) return {};
  if (ec.value() != EXDEV) return ec;
  // The version lives on another file system than ".staging": delete it in place.
  fs::remove_all(folder, ec);
  return ec;
}

}  // namespace

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
  std::vector<ModRequirementLink> links;
  const ModSelectionMap effective = check_selection(&links);
  const ModSelection empty;
  auto entry_of = [&](const std::string& pid) -> const ModSelection& {
    const auto found = effective.find(pid);
    return found == effective.end() ? empty : found->second;
  };

  const ModPackage* active = find_catalog_package(catalog, id, entry_of(id));
  if (active && active->version == version && any_feature_enabled(*active, entry_of(id))) {
    for (const ModRequirementLink& l : links) {
      if (l.required_package_id == id) {
        return mod_fail(error, "cannot remove a version required by " + l.requiring_package_id + "/" +
                               l.requiring_feature_id);
      }
    }
    return mod_fail(error, "cannot remove an active package version");
  }
  for (const auto& [other_id, versions] : catalog) {
    if (other_id == id) continue;
    const ModPackage* other = find_catalog_package(catalog, other_id, entry_of(other_id));
    if (!other || !any_feature_enabled(*other, entry_of(other_id))) continue;
    for (const ModDependency& d : other->dependencies) {
      if (d.id == id && mod_version_matches(version, d.version)) {
        return mod_fail(error, "cannot remove a version required by " + other_id);
      }
    }
  }
  const auto found = catalog.find(id);
  if (found == catalog.end() || !found->second.count(version)) return mod_fail(error, "package version is not installed");
  const ModPackageRef package = found->second.at(version);
  if (package->installed == 0) return mod_fail(error, "cannot remove a bundled package; it ships with the game");
  if (const std::error_code ec = delete_version_folder(root, package->root)) {
    return mod_fail(error, "cannot remove package version: " + ec.message());
  }
  found->second.erase(version);
  if (found->second.empty()) catalog.erase(found);
  return true;
}

}  // namespace CorvalineV4
