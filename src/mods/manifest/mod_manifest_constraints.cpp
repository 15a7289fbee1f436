// The [[constraint]] and [[requirement]] sections.
#include <algorithm>

#include "mods/manifest/mod_constraints.h"
#include "mods/manifest/mod_manifest_read.h"
#include "mods/manifest/mod_options.h"

namespace CorvalineV4 {

namespace {

// Reads the rules that tie features and options together into out.constraints and
// out.requirements. References inside the package are resolved against the features and options
// already in `out`, so those sections must have been read first. A constraint goes to one of two
// readers by its kind, and an ordered one is also tried on the option defaults. A requirement
// points at a feature of another package, so only the form of those ids is checked here. A record
// is appended only after its checks have passed.
void read_requires_feature(const toml::value& entry, const ModPackage& out, ModConstraint& c) {
  if (out.format_version < 4) mod_manifest_fail("requires_feature constraints require format_version 4");
  c.kind = kModConstraintRequiresFeature;
  c.requires_feature = config_string(entry, "requires_feature");
  if (!mod_find_feature(out.features, c.requires_feature)) {
    mod_manifest_fail("requires_feature references unknown feature");
  }
  c.requires_option = mod_lenient_string(entry, "requires_option", "");
  c.requires_value = mod_lenient_string(entry, "requires_value", "");
  // Comparing the two empty() results catches either key standing alone: an option without a value
  // gives false != true and is refused, while both set or both empty pass.
  if (c.requires_option.empty() != c.requires_value.empty()) {
    mod_manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
  }
  if (c.requires_option.empty()) return;
  // The option is looked up under the required feature, not under the feature that owns the
  // constraint.
  const ModOption* option = mod_find_option(out.options, c.requires_feature, c.requires_option);
  if (!option) mod_manifest_fail("requires_feature references unknown option");
  if (!mod_option_value_valid(*option, c.requires_value)) {
    mod_manifest_fail("requires_feature references invalid option value");
  }
}

// `c.feature` must be set before the call, because each listed id is looked up under it. The ids
// keep their manifest order, which is the order the neighbour test compares them in.
void read_ordered_integer(const toml::value& entry, const ModPackage& out, ModConstraint& c) {
  c.kind = kModConstraintOrderedInteger;
  const std::string direction = config_string(entry, "direction");
  std::vector<std::string> ids;
  for (const toml::value& item : config_array(entry, "options")) ids.push_back(item.as_string().str);
  if (direction == "nondecreasing") {
    c.direction = 0;
  } else if (direction == "nonincreasing") {
    c.direction = 1;
  } else {
    mod_manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
  }
  if (ids.size() < 2) mod_manifest_fail("ordered_integer requires at least two options");
  for (const std::string& id : ids) {
    const ModOption* option = mod_find_option(out.options, c.feature, id);
    if (!option || option->type != kModOptionInteger) {
      mod_manifest_fail("ordered_integer must reference same-feature integer options");
    }
    // `c.options` holds the ids accepted so far, so in the list a, b, a the last entry is refused.
    if (std::find(c.options.begin(), c.options.end(), id) != c.options.end()) {
      mod_manifest_fail("ordered_integer contains a duplicate option");
    }
    c.options.push_back(id);
  }
  std::string reason;
  // Each id in `c.options` was found in the loop above, so the empty text is only a fallback for
  // the null case.
  const auto default_of = [&](const std::string& id) {
    const ModOption* option = mod_find_option(out.options, c.feature, id);
    return option ? option->default_value : std::string();
  };
  // A package may not ship defaults that break its own rule. For a nondecreasing pair with
  // defaults 5 and 3 the test 5 <= 3 fails, and the manifest is refused with that reason appended.
  if (!mod_ordered_integer_satisfied(out, c, default_of, &reason)) {
    mod_manifest_fail("constraint defaults are invalid: " + reason);
  }
}

}  // namespace

void mod_read_constraints(const toml::value& root, ModPackage& out) {
  if (!config_has(root, "constraint")) return;
  // Tested only once the key is present, so older formats without constraints still read. The
  // requires_feature kind asks for version 4 on top of this.
  if (out.format_version < 3) mod_manifest_fail("constraints require format_version 3");
  for (const toml::value& entry : config_array(root, "constraint")) {
    mod_entry_table(entry);
    ModConstraint c;
    c.feature = config_string(entry, "feature");
    const std::string kind = config_string(entry, "kind");
    if (!mod_find_feature(out.features, c.feature)) mod_manifest_fail("constraint references unknown feature");
    if (kind == "requires_feature") {
      read_requires_feature(entry, out, c);
    } else if (kind == "ordered_integer") {
      read_ordered_integer(entry, out, c);
    } else {
      mod_manifest_fail("unknown constraint kind");
    }
    out.constraints.push_back(std::move(c));
  }
}

void mod_read_requirements(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!config_has(root, "requirement")) return;
  if (!feature_style) mod_manifest_fail("requirements require explicit [[feature]] ownership");
  if (out.format_version < 7) mod_manifest_fail("requirements require format_version 7");
  static const std::vector<std::string> kKeys = {"feature",    "package",     "version",         "when",
                                                 "when_option", "when_value", "requires_feature"};
  for (const toml::value& entry : config_array(root, "requirement")) {
    mod_entry_table(entry);
    // Without this check a misspelled optional key would go unnoticed: a mistyped "version" would
    // leave the requirement at "*", which is wider than intended.
    mod_check_known_keys(entry, kKeys, "requirement has unknown field: ");
    ModRequirement r;
    r.feature = config_string(entry, "feature");
    if (!mod_find_feature(out.features, r.feature)) mod_manifest_fail("requirement references unknown feature");
    r.package = config_string(entry, "package");
    r.requires_feature = config_string(entry, "requires_feature");
    r.version = mod_lenient_string(entry, "version", "*");
    if (!mod_is_id(r.package) || !mod_is_id(r.requires_feature)) {
      mod_manifest_fail("requirement references an invalid id");
    }
    if (r.package == out.id) {
      mod_manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
    }
    // A missing version has already become "*", so this is about a text that was given but is
    // empty.
    if (r.version.empty()) mod_manifest_fail("requirement version is empty");
    // The conditions refer to options of this package under `r.feature`, not to options of the
    // required package.
    mod_read_conditions(entry, out.options, r.feature, r.conditions, "requirement");
    out.requirements.push_back(std::move(r));
  }
}

}  // namespace CorvalineV4
