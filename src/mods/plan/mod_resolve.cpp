// Plan resolution: which packages take part for one game image, the checks on each of them, their
// dependency order, then their contributions, the checks across packages and the fingerprint.
#include <algorithm>

#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_paths.h"
#include "mods/mod_package_manager.h"
#include "mods/plan/mod_builtin_resolvers.h"
#include "mods/plan/mod_plan_build.h"

namespace CorvalineV4 {

namespace {

// Errors collect in plan.errors instead of stopping the work, so one call can report several
// problems at once. resolve first narrows the catalog to an active map, and the helpers then check
// each package against that map. visit fills plan.packages depth first, and the contributions are
// gathered in that order. The list of errors is the gate between stages: if it holds anything
// after the checks or after the gathering, the plan goes back with its errors and without
// packages. An id with no selection entry is read as one shared empty entry.
const ModSelection& entry_of(const ModSelectionMap& selection, const std::string& id) {
  static const ModSelection empty;
  const auto found = selection.find(id);
  return found == selection.end() ? empty : found->second;
}

// The shared catalog entry of a package that find_catalog_package returned.
std::shared_ptr<const ModPackage> shared_entry(const ModVersionMap& versions, const ModPackage* package) {
  for (const auto& [version, ref] : versions) {
    if (ref.get() == package) return ref;
  }
  return nullptr;
}

// All three parts must match. A target with game id "*" and two empty hashes therefore fits every
// image, while a filled hash narrows it to one executable or disc.
bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256) {
  return (t.game_id == game_id || t.game_id == "*") && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
         (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

// Looks in the active map, not the catalog, so a dependency that is installed but switched off is
// reported as missing.
void check_dependencies(const ModPackage& p, const ModActiveMap& active, std::vector<std::string>& errors) {
  for (const ModDependency& d : p.dependencies) {
    const auto found = active.find(d.id);
    if (found == active.end()) {
      errors.push_back(p.id + " requires enabled package " + d.id);
    } else if (!mod_version_matches(found->second->version, d.version)) {
      errors.push_back(p.id + " requires " + d.id + " " + d.version);
    }
  }
}

void check_option_values(const ModPackage& p, const ModSelection& entry, std::vector<std::string>& errors) {
  for (const ModOption& o : p.options) {
    const ModFeature* feature = mod_find_feature(p.features, o.feature);
    // Values stored for a feature that is off are not checked, so a bad leftover there does not
    // block the plan.
    if (!feature || !mod_feature_enabled(p, entry, *feature)) continue;
    const std::map<std::string, std::string>* stored = nullptr;
    // A legacy feature keeps its values on the package entry itself and the others keep them in
    // their own feature selection.
    if (feature->legacy) {
      if (entry.enabled) stored = &entry.values;
    } else if (const ModFeatureSelection* f = mod_feature_selection(p.features, entry, o.feature)) {
      stored = &f->values;
    }
    if (!stored) continue;
    const auto value = stored->find(o.id);
    if (value != stored->end() && !mod_option_value_valid(o, value->second)) {
      errors.push_back(p.id + "/" + o.feature + ": invalid value for " + o.id);
    }
  }
}

enum class Visit { InProgress, Done };

void visit(const std::string& id, const ModActiveMap& active, std::map<std::string, Visit>& state, ModPlan& plan) {
  const auto seen = state.find(id);
  if (seen != state.end()) {
    // Meeting an id still in progress means the walk came back to it through its own dependencies.
    // With A requiring B and B requiring A, visit(A) calls visit(B), which calls visit(A) again
    // and reports A.
    if (seen->second == Visit::InProgress) plan.errors.push_back("dependency cycle includes " + id);
    return;
  }
  state[id] = Visit::InProgress;
  const auto& package = active.at(id);
  std::vector<std::string> dependencies;
  for (const ModDependency& d : package->dependencies) {
    // Inactive dependencies are left out because active.at would throw on them; check_dependencies
    // has already reported them.
    if (active.count(d.id)) dependencies.push_back(d.id);
  }
  // Sorting makes the order depend on the ids and not on how the manifest lists them.
  std::sort(dependencies.begin(), dependencies.end());
  for (const std::string& d : dependencies) visit(d, active, state, plan);
  state[id] = Visit::Done;
  // Added after its dependencies, so each package follows what it needs.
  plan.packages.push_back(package);
}

}  // namespace

ModPlan ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                   const std::string& disc_sha256, bool defer_prepared_resources) const {
  ModPlan plan;
  const ModSelectionMap effective = check_selection(&plan.requirement_links, &plan.issues, &plan.errors);

  ModActiveMap active;
  for (const auto& [id, versions] : catalog) {
    const auto selected = effective.find(id);
    const ModSelection& entry = entry_of(effective, id);
    const ModPackage* package = find_catalog_package(catalog, id, entry);
    if (!package) {
      // An error only when the selection names the id; an unselected package without a usable
      // version is skipped silently.
      if (selected != effective.end()) plan.errors.push_back("selected package/version is not installed: " + id);
      continue;
    }
    const bool any_enabled = std::any_of(package->features.begin(), package->features.end(),
                                         [&](const ModFeature& f) { return mod_feature_enabled(*package, entry, f); });
    // Comes before the target check, so a switched-off package for another game raises no error.
    if (!any_enabled) continue;
    const bool targeted =
        std::any_of(package->targets.begin(), package->targets.end(),
                    [&](const ModTarget& t) { return target_matches(t, game_id, exe_sha256, disc_sha256); });
    if (!targeted) {
      plan.errors.push_back("package does not target this game/image: " + id);
      continue;
    }
    active.emplace(id, shared_entry(versions, package));
  }

  // A second loop, because dependencies and conflicts may name packages that come later in the
  // catalog.
  for (const auto& [id, package] : active) {
    const ModSelection& entry = entry_of(effective, id);
    check_dependencies(*package, active, plan.errors);
    for (const std::string& c : package->conflicts) {
      // One side naming the other is enough; if both do, two errors are reported.
      if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
    }
    std::string feature, message;
    if (!mod_check_constraints(*package, entry, &feature, &message)) {
      plan.errors.push_back(id + "/" + feature + ": " + message);
    }
    if (effective.count(id)) check_option_values(*package, entry, plan.errors);
    if (package->resolver.rfind("builtin:", 0) == 0) {
      // 8 is the length of "builtin:", so "builtin:abc" gives "abc".
      const std::string name = package->resolver.substr(8);
      if (!mod_builtin_resolvers().count(name)) {
        plan.errors.push_back(id + ": built-in resolver is unavailable: " + name);
      }
    }
  }

  std::map<std::string, Visit> state;
  for (const auto& [id, package] : active) visit(id, active, state, plan);

  if (!plan.errors.empty()) {
    plan.packages.clear();
    return plan;
  }

  for (const auto& package : plan.packages) {
    mod_plan_gather(*package, active, effective, defer_prepared_resources, plan);
  }
  mod_plan_check(plan);

  // Gathering may have filled these lists before an error turned up, so they are emptied along
  // with the packages.
  if (!plan.errors.empty()) {
    plan.packages.clear();
    plan.patches.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    return plan;
  }
  plan.selection = effective;
  const std::string text = mod_plan_canonical_text(plan, disc_sha256);
  plan.fingerprint = mod_sha256_hex(text.data(), text.size());
  plan.ok = true;
  return plan;
}

}  // namespace CorvalineV4
