// The selection rules: which version and features of a package are on, option values of legacy packages,
// and the constraint checks every change passes before it is stored.
#include <algorithm>

#include "mods/manifest/mod_constraints.h"
#include "mods/manifest/mod_options.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace {

// Decides what is on and what value an option has, and guards changes to those choices. Reads fall
// back from the stored entry to the manifest's default. Changes to a feature work on a copy:
// required features are switched on or dependents switched off, then `mod_check_constraints` must
// pass before the copy replaces the stored selection. Legacy packages keep their switch and values
// directly in `ModSelection`, feature-style ones under `features`, and the setters for one style
// refuse the other.
const ModSelection& empty_selection() {
  static const ModSelection empty;
  return empty;
}

// Looks up without inserting, so the const readers can use it. The reference is to the map's own
// entry or to the shared empty one, so it must not outlive a removal from the map.
const ModSelection& stored_or_empty(const ModSelectionMap& map, const std::string& id) {
  const auto found = map.find(id);
  return found == map.end() ? empty_selection() : found->second;
}

// A constraint binds only while its own feature is on; if that feature is off or unknown, it
// counts as satisfied. `message` may be null and is left alone on success.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
  const ModFeature* owner = mod_find_feature(package.features, constraint.feature);
  if (!owner || !mod_feature_enabled(package, selection, *owner)) return true;
  switch (constraint.kind) {
    case kModConstraintOrderedInteger: {
      auto value_of = [&](const std::string& option) {
        return mod_option_value(package, selection, constraint.feature, option);
      };
      return mod_ordered_integer_satisfied(package, constraint, value_of, message);
    }
    case kModConstraintRequiresFeature: {
      const ModFeature* required = mod_find_feature(package.features, constraint.requires_feature);
      const std::string display =
          required && !required->name.empty() ? required->name : constraint.requires_feature;
      if (required && mod_feature_enabled(package, selection, *required)) {
        // With no option named, being enabled is enough. Otherwise the option's effective value,
        // default included, must equal the required text exactly.
        if (constraint.requires_option.empty()) return true;
        const std::string value =
            mod_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
        if (value == constraint.requires_value) return true;
        const ModOption* option =
            mod_find_option(package.options, constraint.requires_feature, constraint.requires_option);
        const std::string option_display =
            option && !option->label.empty() ? option->label : constraint.requires_option;
        if (message) *message = "requires " + display + " " + option_display + " = " + constraint.requires_value;
        return false;
      }
      if (message) *message = "requires " + display + " to be enabled";
      return false;
    }
  }
  // Reached for a kind the switch does not handle. It fails, so an enabled feature with such a
  // constraint cannot pass the check.
  if (message) *message = "unsupported constraint kind";
  return false;
}

}  // namespace

bool mod_is_legacy_package(const ModPackage& package) {
  return package.features.size() == 1 && package.features[0].legacy;
}

// Null means there is no stored choice to apply: the feature is unknown, legacy or has no entry.
// Callers then use the defaults. The pointer is into `selection`.
const ModFeatureSelection* mod_feature_selection(const std::vector<ModFeature>& features,
                                                 const ModSelection& selection, const std::string& feature_id) {
  const ModFeature* feature = mod_find_feature(features, feature_id);
  if (!feature || feature->legacy) return nullptr;
  const auto found = selection.features.find(feature_id);
  return found == selection.features.end() ? nullptr : &found->second;
}

bool mod_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
  if (feature.legacy) return selection.enabled;
  const ModFeatureSelection* f = mod_feature_selection(package.features, selection, feature.id);
  // An entry may exist only because a value or resource was stored. `enabled_set` tells that apart
  // from a real choice: a feature that is on by default stays on when its entry holds just a
  // value.
  if (f && f->enabled_set) return f->enabled;
  return feature.default_enabled;
}

// An option that neither the selection nor the manifest knows gives an empty string, which looks
// the same as an option whose value is empty.
std::string mod_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                             const std::string& option_id) {
  const ModFeature* feature = mod_find_feature(package.features, feature_id);
  if (feature && feature->legacy) {
    const auto v = selection.values.find(option_id);
    if (v != selection.values.end()) return v->second;
  } else if (const ModFeatureSelection* f = mod_feature_selection(package.features, selection, feature_id)) {
    const auto v = f->values.find(option_id);
    if (v != f->values.end()) return v->second;
  }
  if (const ModOption* option = mod_find_option(package.options, feature_id, option_id)) return option->default_value;
  return {};
}

// Walks the requirements depth first and switches on the targets, not `feature` itself. On failure
// `working` may already hold some of the changes, so pass a copy that can be dropped.
bool mod_enable_required_features(const ModPackage& package, ModSelection& working, const ModFeature& feature,
                                  std::set<std::string>& visiting, std::string* error) {
  // `visiting` holds the features on the current path. If A requires B and B requires A, the
  // second visit to A returns at once instead of recursing forever.
  if (!visiting.insert(feature.id).second) return true;
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != kModConstraintRequiresFeature || c.feature != feature.id) continue;
    const ModFeature* target = mod_find_feature(package.features, c.requires_feature);
    if (!target || target->legacy) {
      if (error) *error = feature.id + ": has an invalid feature requirement";
      visiting.erase(feature.id);
      return false;
    }
    ModFeatureSelection& entry = working.features[target->id];
    entry.enabled = true;
    entry.enabled_set = true;
    // Replaces the value the user had. If two constraints demand different values for one option,
    // the later one stays, and `set_feature_enabled` then refuses the result in its constraint
    // check.
    if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
    if (!mod_enable_required_features(package, working, *target, visiting, error)) {
      visiting.erase(feature.id);
      return false;
    }
  }
  visiting.erase(feature.id);
  return true;
}

// Repeats because one switch-off can break another feature. If C requires B, B requires A, and C's
// constraint is listed first, turning A off disables B in the first pass and C in the second. It
// ends because features only go from on to off.
void mod_disable_unsatisfied_features(const ModPackage& package, ModSelection& working) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != kModConstraintRequiresFeature) continue;
      const ModFeature* owner = mod_find_feature(package.features, c.feature);
      if (!owner || owner->legacy || !mod_feature_enabled(package, working, *owner)) continue;
      if (runtime_constraint_satisfied(package, working, c, nullptr)) continue;
      ModFeatureSelection& entry = working.features[owner->id];
      entry.enabled = false;
      // Without this flag a feature that is on by default would still count as enabled, and the
      // loop would never settle.
      entry.enabled_set = true;
      changed = true;
    }
  }
}

// Stops at the first failure in manifest order, so the caller gets one feature and one message.
// Both outputs may be null and are not written on success.
bool mod_check_constraints(const ModPackage& package, const ModSelection& selection, std::string* feature_out,
                           std::string* message_out) {
  for (const ModConstraint& c : package.constraints) {
    std::string message;
    if (runtime_constraint_satisfied(package, selection, c, &message)) continue;
    if (feature_out) *feature_out = c.feature;
    if (message_out) *message_out = message;
    return false;
  }
  return true;
}

const ModPackage* ModPackageManager::find_selected_package(const std::string& id) const {
  return find_catalog_package(catalog, id, stored_or_empty(selection, id));
}

const ModFeature* ModPackageManager::find_selected_feature(const std::string& id, const std::string& feature_id) const {
  const ModPackage* package = find_selected_package(id);
  return package ? mod_find_feature(package->features, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& id, const std::string& feature_id) const {
  const ModPackage* package = find_selected_package(id);
  const ModFeature* feature = package ? mod_find_feature(package->features, feature_id) : nullptr;
  return feature && mod_feature_enabled(*package, stored_or_empty(selection, id), *feature);
}

// Finds choices kept for packages that have no installed version, such as after the last one was
// removed.
std::vector<std::string> ModPackageManager::uncataloged_selection_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, s] : selection) {
    const auto found = catalog.find(id);
    if (found == catalog.end() || found->second.empty()) ids.push_back(id);
  }
  return ids;
}

bool ModPackageManager::set_package_enabled(const std::string& id, bool enabled, std::string* error) {
  if (!catalog.count(id)) return mod_fail(error, "package is not installed");
  const ModPackage* package = find_selected_package(id);
  if (!package) return mod_fail(error, "package/version is not installed");
  if (!mod_is_legacy_package(*package)) return mod_fail(error, "feature-style packages must be enabled per feature");
  selection[id].enabled = enabled;
  return true;
}

// Changes only the version. Stored features and values stay, and are read against the newly
// selected version's manifest from then on.
bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
  const auto found = catalog.find(id);
  if (found == catalog.end() || !found->second.count(version)) return mod_fail(error, "package version is not installed");
  selection[id].version = version;
  return true;
}

bool ModPackageManager::set_package_option(const std::string& id, const std::string& option_id,
                                           const std::string& value, std::string* error) {
  const ModPackage* package = find_selected_package(id);
  if (!package) return mod_fail(error, "package/version is not installed");
  if (!mod_is_legacy_package(*package)) return mod_fail(error, "feature-style package options must name a feature");
  // Options of a legacy package are filed under the fixed feature id "legacy", though their values
  // are stored at package level.
  const ModOption* option = mod_find_option(package->options, "legacy", option_id);
  if (!option) return mod_fail(error, "unknown package option");
  if (!mod_option_value_valid(*option, value)) return mod_fail(error, "invalid option value");
  selection[id].values[option_id] = value;
  return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
  const ModPackage* package = find_selected_package(id);
  const ModFeature* feature = package ? mod_find_feature(package->features, feature_id) : nullptr;
  if (!feature || feature->legacy) return mod_fail(error, "unknown package feature");
  ModSelection working = selection[id];
  if (enabled) {
    std::set<std::string> visiting;
    // Requirements are switched on first, for the constraint check below looks at the whole
    // package. A feature that was already on can still block the change, for example when a
    // required option value breaks its own constraint.
    if (!mod_enable_required_features(*package, working, *feature, visiting, error)) return false;
  }
  ModFeatureSelection& entry = working.features[feature_id];
  entry.enabled = enabled;
  entry.enabled_set = true;
  // Turning a feature off takes its dependents with it instead of being refused because of them.
  if (!enabled) mod_disable_unsatisfied_features(*package, working);
  std::string failed_feature, message;
  if (!mod_check_constraints(*package, working, &failed_feature, &message)) {
    return mod_fail(error, id + "/" + (failed_feature.empty() ? feature_id : failed_feature) + ": " + message);
  }
  // The one point where the change is stored; each earlier return leaves the stored switches and
  // values as they were.
  selection[id] = std::move(working);
  return true;
}

}  // namespace CorvalineV4
