// The one-time move of the older "packages" layout into "installed", run by every scan until the old folder
// is gone. Each version is published by one rename, or copied under ".staging" and renamed into place.
#include <algorithm>
#include <system_error>

#include "mods/install/mod_staging.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

namespace {

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

}  // namespace

void ModPackageManager::migrate_catalog() {
  mod_staging_sweep(root);
  const fs::path old = root / "packages";
  std::error_code ec;
  if (!exists_any(old)) return;
  uint64_t failures = 0;
  const fs::path installed = installed_dir();
  const fs::path shipped = shipped_dir();

  // The walk lists first and moves afterwards, so renames never disturb an open listing.
  std::vector<std::pair<std::string, std::string>> versions;
  bool walk_failed = false;
  fs::directory_iterator ids(old, ec);
  if (ec) walk_failed = true;
  for (; !walk_failed && ids != fs::directory_iterator(); ids.increment(ec)) {
    if (!is_folder(*ids)) continue;
    fs::directory_iterator vs(ids->path(), ec);
    if (ec) {
      walk_failed = true;
      break;
    }
    for (; vs != fs::directory_iterator(); vs.increment(ec)) {
      if (is_folder(*vs)) {
        versions.emplace_back(ids->path().filename().string(), vs->path().filename().string());
      }
    }
    if (ec) walk_failed = true;
  }
  if (ec) walk_failed = true;
  std::sort(versions.begin(), versions.end());

  for (const auto& [id, version] : versions) {
    const fs::path from = old / id / version;
    std::error_code ignored;
    if (exists_any(shipped / id / version) || exists_any(installed / id / version)) {
      fs::remove_all(from, ignored);
      continue;
    }
    fs::create_directories(installed / id, ec);
    if (ec) {
      ++failures;
      continue;
    }
    const fs::path to = installed / id / version;
    if (mod_folder_rename(from, to, ec)) continue;
    if (!mod_folder_copy_publish(root, from, to, ec)) {
      ++failures;
      continue;
    }
    fs::remove_all(from, ignored);
  }
  if (walk_failed) ++failures;

  if (failures > 0) {
    messages.push_back(old.string() + ": could not migrate " + std::to_string(failures) + " package version(s) to " +
                       installed.string() + "; the old catalog was left in place");
  } else {
    fs::remove_all(old, ec);
  }
}

}  // namespace CorvalineV4
