// The catalog of package versions: the scan of the shipped and installed folders, the lookup of a selected
// version, archive installation into the catalog, and the removal of developer-channel features.
#include <algorithm>
#include <system_error>

#include "mods/install/mod_zip_install.h"
#include "mods/manifest/mod_versions.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

// Builds an in-memory catalog that maps a package id to its versions, and answers lookups from it.
// A scan first migrates the old layout, then reads the shipped folder and after it the installed
// one; catalog_add relies on that order to see shipped versions and to let an installed copy
// replace a shipped one of the same id and version. Setting a root only empties the state, so a
// scan must follow before lookups find anything. Developer features are removed before a package
// is stored, because stored packages are const.
void ModPackageManager::set_root(fs::path root_path) {
  root = std::move(root_path);
  catalog.clear();
  selection.clear();
  source_bindings.clear();
}

bool ModPackageManager::scan(std::string* error) {
  catalog.clear();
  messages.clear();
  // Runs after the messages are cleared, as it may add one, and before the folders are read, so
  // that moved packages are found in this same scan.
  migrate_catalog();
  if (!scan_catalog_dir(shipped_dir(), 0, error)) return false;
  return scan_catalog_dir(installed_dir(), 1, error);
}

namespace {

// The sub-folders (links followed) of `folder`, sorted by name so that notes come in one order.
bool list_folders(const fs::path& folder, std::vector<fs::path>& out, std::error_code& ec) {
  out.clear();
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code dec;
    // Uses its own error code, so one entry that can't be examined is left out without failing the
    // listing.
    if (it->is_directory(dec) && !dec) out.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so an error looks like a normal
  // finish until it is checked here.
  if (ec) return false;
  std::sort(out.begin(), out.end());
  return true;
}

// Files a package under its id and version; an installed package notes whether the catalog already holds a
// shipped version of it.
void catalog_add(ModCatalog& catalog, ModPackage&& package) {
  if (package.installed == 1) {
    const auto found = catalog.find(package.id);
    if (found != catalog.end()) {
      // Any shipped version of the same id counts, not just the same version number.
      for (const auto& [v, p] : found->second) package.has_shipped_version |= p->installed == 0;
    }
  }
  // Copied first, because the package is moved from in the statement that files it under these
  // names.
  const std::string id = package.id;
  const std::string version = package.version;
  catalog[id][version] = std::make_shared<const ModPackage>(std::move(package));
}

}  // namespace

bool ModPackageManager::scan_catalog_dir(const fs::path& folder, uint32_t origin, std::string* error) {
  std::error_code ec;
  // A folder that doesn't exist counts as having no packages, not as an error.
  if (!fs::exists(folder, ec)) return true;
  auto fail = [&](const std::error_code& e) {
    if (error) *error = "cannot scan packages: " + e.message();
    return false;
  };
  std::vector<fs::path> ids, versions;
  // An unreadable folder ends the scan with false, keeping what was added so far; a bad manifest
  // only adds a message and the scan goes on.
  if (!list_folders(folder, ids, ec)) return fail(ec);
  for (const fs::path& id_dir : ids) {
    if (!list_folders(id_dir, versions, ec)) return fail(ec);
    for (const fs::path& version_dir : versions) {
      const fs::path manifest = version_dir / "manifest.toml";
      std::error_code mec;
      if (!fs::exists(manifest, mec)) continue;
      ModPackage package;
      std::string message;
      if (!read_manifest(manifest, package, &message)) {
        messages.push_back(message);
        continue;
      }
      // A manifest with version 1.0.1 in a folder named 1.0.0 is noted and left out.
      if (id_dir.filename().string() != package.id || version_dir.filename().string() != package.version) {
        messages.push_back(manifest.string() + ": package path does not match manifest id/version");
        continue;
      }
      // A package with no features left is skipped without a message.
      if (!keep_developer_features && !package.remove_developer_features()) continue;
      package.installed = origin;
      catalog_add(catalog, std::move(package));
    }
  }
  return true;
}

// The returned pointer belongs to the catalog's entry: clearing or replacing that entry can leave
// it dangling, so don't hold it across a scan or an install.
const ModPackage* ModPackageManager::find_catalog_package(const ModCatalog& catalog, const std::string& id,
                                                          const ModSelection& selection) {
  const auto found = catalog.find(id);
  if (found == catalog.end() || found->second.empty()) return nullptr;
  const ModVersionMap& versions = found->second;
  // A named version that is absent gives null, with no fallback to another one.
  if (!selection.version.empty()) {
    const auto v = versions.find(selection.version);
    return v == versions.end() ? nullptr : v->second.get();
  }
  const ModPackage* best = nullptr;
  for (const auto& [version, package] : versions) {
    // Versions are compared as versions, since in plain text order 1.10.0 would come before 1.9.0.
    if (!best || mod_compare_versions(version, best->version) > 0) best = package.get();
  }
  return best;
}

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* error) {
  ModPackage package;
  if (!mod_zip_install(root, archive_path, keep_developer_features, package, error)) return false;
  if (!keep_developer_features) package.remove_developer_features();
  // The new package is usable without another scan; a failed install returns earlier and leaves
  // the catalog as it was.
  catalog_add(catalog, std::move(package));
  return true;
}

bool ModPackage::remove_developer_features() {
  // Holds copies of the ids, since the features they come from are erased before the other lists
  // are filtered.
  std::vector<std::string> dropped;
  for (const ModFeature& f : features) {
    if (f.channel == kModChannelDeveloper) dropped.push_back(f.id);
  }
  if (!dropped.empty()) {
    auto owned = [&](const std::string& feature) {
      return std::find(dropped.begin(), dropped.end(), feature) != dropped.end();
    };
    // Taking the member as a parameter lets one filter serve record types that name their feature
    // in different fields.
    auto drop = [&](auto& list, auto member) {
      list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return owned(r.*member); }),
                 list.end());
    };
    drop(features, &ModFeature::id);
    drop(options, &ModOption::feature);
    drop(constraints, &ModConstraint::feature);
    drop(requirements, &ModRequirement::feature);
    drop(patches, &ModPatch::feature);
    drop(overlays, &ModDiscOverlay::feature);
    drop(plugins, &ModPlugin::feature);
    drop(resources, &ModResource::feature);
  }
  return !features.empty();
}

}  // namespace CorvalineV4
