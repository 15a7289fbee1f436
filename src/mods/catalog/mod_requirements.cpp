// Requirement checks: the effective selection, in which every feature an enabled feature requires (across
// packages, transitively) is switched on, and the version requirement test.
#include <set>
#include <tuple>

#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_versions.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

// Compares versions against requirement texts and works out which features must be on because
// others need them. `check_selection` starts from a copy of the stored selection and repeats
// passes over the catalog, since a feature switched on in one pass may bring requirements of its
// own. Each requirement that becomes active either is already met, switches its target on in the
// copy and records a link, or is reported through `mod_requirement_message`. The stored selection
// is never changed, and `feature_enabled_by_requirement` reads its answer from the links.
bool mod_version_matches(const std::string& version, const std::string& requirement) {
  if (requirement.empty() || requirement == "*") return true;
  auto rest = [&](size_t n) { return requirement.substr(n); };
  // The two-character operators must be tested first; otherwise ">=1.2.0" would be taken as ">"
  // followed by "=1.2.0".
  if (requirement.rfind(">=", 0) == 0) return mod_compare_versions(version, rest(2)) >= 0;
  if (requirement.rfind("<=", 0) == 0) return mod_compare_versions(version, rest(2)) <= 0;
  if (requirement[0] == '>') return mod_compare_versions(version, rest(1)) > 0;
  if (requirement[0] == '<') return mod_compare_versions(version, rest(1)) < 0;
  // Same major number and not lower: "^1.4.0" accepts 1.9.2 but not 1.3.9 or 2.0.0. Major 0 gets
  // no special treatment, so "^0.2.0" accepts 0.9.0. If either side fails to parse, nothing
  // matches.
  if (requirement[0] == '^') {
    const SemanticVersion want = parse_semantic_version(rest(1));
    const SemanticVersion have = parse_semantic_version(version);
    return want.valid && have.valid && want.major == have.major && mod_compare_versions(version, rest(1)) >= 0;
  }
  // Without an operator the texts must be identical, so "1.0" does not match "1.0.0".
  return version == requirement;
}

// Either list may be null. The issue's "requirement:" text names only the required side, so
// several features that need the same target share it.
void mod_requirement_message(std::vector<std::string>* messages, std::vector<ModPlanIssue>* issues,
                             const std::string& requiring_package_id, const ModRequirement& requirement,
                             const std::string& detail) {
  const std::string message = requiring_package_id + "/" + requirement.feature + " requires " + requirement.package +
                              "/" + requirement.requires_feature + ", but " + detail;
  if (messages) messages->push_back(message);
  if (issues) {
    issues->push_back(ModPlanIssue{message, "requirement:" + requirement.package + "/" + requirement.requires_feature,
                                   requiring_package_id, requirement.feature, requirement.package,
                                   requirement.requires_feature});
  }
}

ModSelectionMap ModPackageManager::check_selection(std::vector<ModRequirementLink>* links,
                                                   std::vector<ModPlanIssue>* issues,
                                                   std::vector<std::string>* messages_out) const {
  ModSelectionMap result = selection;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  const ModSelection empty;
  auto entry_of = [&](const std::string& id) -> ModSelection {
    const auto found = result.find(id);
    return found == result.end() ? empty : found->second;
  };
  // Ends when a pass switches nothing on. That must happen, because `changed` is set only after a
  // new entry went into `seen`, and the requirements are finite.
  for (bool changed = !catalog.empty(); changed;) {
    changed = false;
    for (const auto& entry : catalog) {
      const std::string& id = entry.first;
      // A snapshot for this package's turn. If A needs B and B needs C, ids in that order settle
      // in one pass; in the reverse order, B's need for C is seen in the next pass.
      const ModSelection own = entry_of(id);
      const ModPackage* package = find_catalog_package(catalog, id, own);
      if (!package) continue;
      for (const ModRequirement& r : package->requirements) {
        const ModFeature* owner = mod_find_feature(package->features, r.feature);
        if (!owner || !mod_feature_enabled(*package, own, *owner)) continue;
        bool conditions = true;
        for (const auto& [option, value] : r.conditions) {
          conditions = conditions && mod_option_value(*package, own, r.feature, option) == value;
        }
        if (!conditions) continue;
        // Placed after the enabled and condition tests on purpose: a requirement that is inactive
        // now stays unmarked and can become active in a later pass, while an active one is handled
        // and reported once.
        if (!seen.insert({id, r.feature, r.package, r.requires_feature}).second) continue;
        auto report = [&](const std::string& detail) { mod_requirement_message(messages_out, issues, id, r, detail); };
        const auto installed = catalog.find(r.package);
        if (installed == catalog.end() || installed->second.empty()) {
          report("package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        ModSelection required_selection = entry_of(r.package);
        const ModPackage* required = find_catalog_package(catalog, r.package, required_selection);
        if (!required) {
          report("the selected version of " + r.package + " is not installed");
          continue;
        }
        if (!mod_version_matches(required->version, r.version)) {
          report(r.package + " " + required->version + " does not satisfy " + r.version);
          continue;
        }
        const ModFeature* feature = mod_find_feature(required->features, r.requires_feature);
        if (!feature || feature->legacy) {
          report(r.package + " " + required->version + " has no feature " + r.requires_feature);
          continue;
        }
        // A target that is already on gets no link, so the links name only features that were
        // switched on here.
        if (mod_feature_enabled(*required, required_selection, *feature)) continue;
        ModFeatureSelection& f = required_selection.features[feature->id];
        f.enabled = true;
        f.enabled_set = true;
        std::set<std::string> visiting;
        std::string error;
        // Also switches on what the target needs inside its own package. This works on
        // `required_selection`, a copy, so a failure is reported without leaving a half-enabled
        // package in `result`.
        if (!mod_enable_required_features(*required, required_selection, *feature, visiting, &error)) {
          report(error);
          continue;
        }
        result[r.package] = std::move(required_selection);
        changed = true;
        if (links) links->push_back(ModRequirementLink{r.package, feature->id, id, r.feature});
      }
    }
  }
  return result;
}

// A feature that is on by the user's choice or by default answers false, even if something
// requires it.
bool ModPackageManager::feature_enabled_by_requirement(const std::string& id, const std::string& feature_id) const {
  if (feature_enabled(id, feature_id)) return false;
  std::vector<ModRequirementLink> links;
  check_selection(&links);
  for (const ModRequirementLink& l : links) {
    if (l.required_package_id == id && l.required_feature_id == feature_id) return true;
  }
  return false;
}

}  // namespace CorvalineV4
