// Media preparation: runs the registered preparer of every enabled feature of every package that names one
// and targets the running game, checks its outputs against the declared, verified resources and records
// them as the features' resource choices. All or nothing: a failure leaves the selection as it was.
#include <stdexcept>

#include "mods/manifest/mod_options.h"
#include "mods/mod_package_manager.h"
#include "mods/plan/mod_media_preparers.h"
#include "mods/runtime/mod_launch_scope.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

namespace {

struct PrepareError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void prepare_fail(const std::string& message) { throw PrepareError(message); }

}  // namespace

bool mod_package_targets_game(const ModPackage& package, const std::string& game_id) {
  for (const ModTarget& t : package.targets) {
    // A target of "*" matches whatever game is running.
    if (t.game_id == game_id || t.game_id == "*") return true;
  }
  return false;
}

bool ModPackageManager::prepare_media(const std::string& game_id, const fs::path& disc_image_path,
                                      const fs::path& imports_dir, std::string* error, bool alternate) {
  try {
    // Two views are kept apart: the checked selection decides which features are enabled, while
    // outputs are recorded in a copy of the stored one, so what check_selection returns is not
    // written back.
    const ModSelectionMap effective = check_selection();
    ModSelectionMap working = selection;
    // Stands in for a package without an entry; it is declared outside the loop because own may
    // refer to it.
    const ModSelection empty;
    for (const auto& [id, versions] : catalog) {
      const ModPackage* package = find_selected_package(id);
      if (!package || package->prepare.empty() || !mod_package_targets_game(*package, game_id)) continue;
      const auto eff = effective.find(id);
      const ModSelection& own = eff == effective.end() ? empty : eff->second;
      for (const ModFeature& feature : package->features) {
        if (!mod_feature_enabled(*package, own, feature)) continue;
        // Looked up once an enabled feature is found, so a package with none enabled does not need
        // its preparer installed.
        const auto registered = mod_media_preparers().find(package->prepare);
        if (registered == mod_media_preparers().end()) prepare_fail(package->name + ": media preparer is not installed");
        MediaPreparationRequest request{*package, feature.id, disc_image_path, imports_dir, root.parent_path(), {}};
        for (const ModResource& r : package->resources) {
          if (r.feature != feature.id || !r.input_only) continue;
          const fs::path path = feature_resource_path(id, feature.id, r.id);
          // A missing optional input is passed on as an empty path, which the preparer must be
          // ready for.
          if (path.empty() && r.required) prepare_fail(package->name + ": select " + r.label);
          request.inputs[r.id] = path;
        }
        std::map<std::string, fs::path> outputs;
        std::string preparer_error;
        bool ok = false;
        {
          // The labels are cut to 63 characters and declared ahead of the record, so the pointers
          // it receives outlive it. The inner block ends the record before a failure is thrown.
          const std::string package_label = id.substr(0, 63), feature_label = feature.id.substr(0, 63);
          ModLaunchScope record(LAUNCH_STAGE_MEDIA_PROVIDER, package_label.c_str(), feature_label.c_str());
          const MediaPreparerFn& fn = alternate ? registered->second.alternate : registered->second.primary;
          // The alternate may be empty; calling an empty std::function would throw, so it counts
          // as a failure here, with no reason text from a preparer.
          ok = fn && fn(request, outputs, preparer_error);
          record.set_ok(ok);
        }
        if (!ok) prepare_fail(package->name + ": " + preparer_error);
        for (const auto& [resource_id, path] : outputs) {
          const ModResource* r = mod_find_resource(package->resources, feature.id, resource_id);
          // An output must be declared for this feature, must not be an input and must carry a
          // digest; otherwise the whole preparation stops.
          if (!r || r->input_only || r->sha256.empty()) {
            prepare_fail("preparer returned an undeclared or unverified output");
          }
          std::string text, message;
          if (!mod_path_to_utf8(path, text, &message)) prepare_fail(message);
          // Creates the package and feature entries when absent and replaces an earlier choice for
          // the same resource.
          working[id].features[feature.id].resources[resource_id] = text;
        }
        for (const ModResource& r : package->resources) {
          // Optional outputs may be left out, but a required one that is absent ends the run.
          if (r.feature == feature.id && !r.input_only && r.required && !outputs.count(r.id)) {
            prepare_fail(package->name + ": preparer omitted " + r.label);
          }
        }
      }
    }
    // The single point where the live selection changes; a throw before it discards the working
    // copy.
    selection = std::move(working);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return false;
}

}  // namespace CorvalineV4
