// The plugin audit: which plugin ids the manifests declare and which registered ids none declares.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "mods/mod_hook_registry.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_packages.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

ModPluginAudit mod_scan_manifests(const std::vector<std::string>& folders) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      audit.errors.push_back(folder + ": not a directory");
      continue;
    }
    // The walk collects the manifests first; they are read in name order so errors come in one order.
    std::vector<fs::path> manifests;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code fec;
      if (it->path().filename() == "manifest.toml" && it->is_regular_file(fec)) manifests.push_back(it->path());
    }
    std::sort(manifests.begin(), manifests.end());
    for (const fs::path& path : manifests) {
      ModPackage package;
      std::string message;
      if (ModPackageManager::read_manifest(path, package, &message)) {
        ++audit.manifests;
        for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
      } else {
        audit.errors.push_back(message);
      }
    }
    if (ec) audit.errors.push_back(folder + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_hook_ids()) {
    if (!declared.count(id)) audit.undeclared.push_back(id);
  }
  return audit;
}

}  // namespace CorvalineV4
