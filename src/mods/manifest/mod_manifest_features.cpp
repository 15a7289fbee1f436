// The [[feature]] and [[option]] sections and the condition keys of entries.
#include <algorithm>

#include "mods/manifest/mod_manifest_read.h"
#include "mods/manifest/mod_options.h"

namespace CorvalineV4 {

namespace {

// Builds the feature and option lists that other sections refer to, and supplies
// mod_read_conditions, which checks an entry's conditions against those options. Features are
// stored first because an option must name an existing one. A manifest without [[feature]] gets
// one feature made from the package keys, so lookups by feature id have something to find in both
// styles. Links between options are checked in a second pass, once the whole list is known.
void read_features(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!feature_style) {
    ModFeature legacy;
    legacy.id = "legacy";
    legacy.name = out.name;
    legacy.author = out.author;
    legacy.description = out.description;
    legacy.channel = out.channel;
    legacy.legacy = true;
    out.features.push_back(std::move(legacy));
    return;
  }
  const toml::array& entries = config_array(root, "feature");
  for (const toml::value& entry : entries) {
    mod_entry_table(entry);
    ModFeature f;
    f.id = config_string(entry, "id");
    f.name = config_string(entry, "name");
    f.author = mod_optional_string(entry, "author", "");
    f.description = mod_optional_string(entry, "description", "");
    f.group = mod_optional_string(entry, "group", "General");
    f.default_enabled = mod_lenient_bool(entry, "default_enabled", false);
    f.hidden = mod_lenient_bool(entry, "hidden", false);
    // The package channel is the default for its features; from format_version 6 an entry may
    // replace it with its own.
    f.channel = out.channel;
    if (config_has(entry, "channel")) {
      const std::string channel = config_string(entry, "channel");
      if (out.format_version < 6) mod_manifest_fail("per-feature channel requires format_version 6");
      if (!mod_parse_channel(channel, f.channel)) {
        mod_manifest_fail("channel must be stable, experimental or developer");
      }
    }
    // `f` is not in the list yet, so a hit can only be an earlier entry with the same id.
    if (!mod_is_id(f.id) || mod_find_feature(out.features, f.id)) mod_manifest_fail("invalid or duplicate feature id");
    if (f.name.empty()) mod_manifest_fail("feature name is empty");
    out.features.push_back(std::move(f));
  }
  // Reached with an empty array, which still counts as feature style because the key exists.
  if (entries.empty()) mod_manifest_fail("package has no [[feature]] entries");
}

// Whatever the type, the default ends up as text in `default_value`, the form that constraints and
// conditions compare. A default that its own option would not accept refuses the manifest.
void read_option_type(const toml::value& entry, ModOption& o, const std::string& type) {
  if (type == "choice") {
    o.type = kModOptionChoice;
    o.default_value = config_string(entry, "default");
    for (const toml::value& item : config_array(entry, "choice")) {
      mod_entry_table(item);
      ModOptionChoice choice;
      choice.value = config_string(item, "value");
      choice.label = config_string(item, "label");
      o.choices.push_back(std::move(choice));
    }
    // The default must equal a choice's value; matching its label is not enough. An empty choice
    // list fails here too, since any_of over nothing is false.
    const bool declared = std::any_of(o.choices.begin(), o.choices.end(),
                                      [&](const ModOptionChoice& c) { return c.value == o.default_value; });
    if (!declared) mod_manifest_fail("choice default is not declared");
  } else if (type == "integer") {
    o.type = kModOptionInteger;
    o.min = config_int(entry, "min");
    o.max = config_int(entry, "max");
    o.step = mod_lenient_int(entry, "step", 1);
    const int64_t value = config_int(entry, "default");
    // The order of the tests matters: through short-circuiting, mod_integer_on_grid is called only
    // with a step of at least 1 and a value within min and max. A step of 0 is refused before it
    // gets there.
    if (o.max < o.min || o.step < 1 || value < o.min || value > o.max || !mod_integer_on_grid(value, o.min, o.step)) {
      mod_manifest_fail("invalid integer bounds/default");
    }
    // Written back as plain decimal, so a default given as 0x10 in the manifest is stored as "16".
    o.default_value = std::to_string(value);
  } else if (type == "boolean") {
    o.type = kModOptionBoolean;
    o.default_value = mod_lenient_string(entry, "default", "false");
    // The match is exact, so "True" or "1" is refused.
    if (o.default_value != "true" && o.default_value != "false") {
      mod_manifest_fail("boolean default must be true or false");
    }
  } else {
    mod_manifest_fail("unknown option type");
  }
}

void read_options(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!config_has(root, "option")) return;
  for (const toml::value& entry : config_array(root, "option")) {
    mod_entry_table(entry);
    ModOption o;
    o.feature = mod_entry_feature(entry, feature_style);
    o.id = config_string(entry, "id");
    o.label = config_string(entry, "label");
    o.description = mod_optional_string(entry, "description", "");
    o.group = mod_optional_string(entry, "group", "General");
    o.disabled_by = mod_optional_string(entry, "disabled_by", "");
    const std::string type = config_string(entry, "type");
    if (!mod_find_feature(out.features, o.feature)) mod_manifest_fail("option references unknown feature");
    // Ids need to be unique only within a feature: two features may each own an option "speed",
    // but one feature may not declare it twice.
    if (!mod_is_id(o.id) || mod_find_option(out.options, o.feature, o.id)) {
      mod_manifest_fail("invalid or duplicate option id");
    }
    read_option_type(entry, o, type);
    out.options.push_back(std::move(o));
  }
  // Runs after all options are stored, so an option may name a boolean that is declared further
  // down in the manifest.
  for (const ModOption& o : out.options) {
    if (o.disabled_by.empty()) continue;
    // Needed as a separate test, because a boolean option that names itself would pass the lookup
    // below.
    if (o.disabled_by == o.id) mod_manifest_fail("option disabled_by references itself");
    const ModOption* by = mod_find_option(out.options, o.feature, o.disabled_by);
    if (!by || by->type != kModOptionBoolean) {
      mod_manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
  }
}

}  // namespace

void mod_read_features_and_options(const toml::value& root, ModPackage& out, bool feature_style) {
  read_features(root, out, feature_style);
  read_options(root, out, feature_style);
}

// Merges the when_option/when_value pair and the `when` table into `conditions`, then checks the
// merged result against the options of `feature`. An entry with neither form adds nothing. `name`
// only opens the error messages, so that they tell which section failed.
void mod_read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                         ModConditions& conditions, const std::string& name) {
  const std::string when_option = mod_optional_string(entry, "when_option", "");
  const std::string when_value = mod_optional_string(entry, "when_value", "");
  if (when_option.empty() != when_value.empty()) {
    mod_manifest_fail(name + " condition requires both when_option and when_value");
  }
  if (!when_option.empty()) conditions[when_option] = when_value;
  if (config_has(entry, "when")) {
    const toml::table& when = config_at(entry, "when").as_table();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : when) pairs.emplace_back(key, value.as_string().str);
    // Puts the pairs in key order, so the merge does not depend on the order in which the table
    // yields its keys.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [key, value] : pairs) {
      const auto found = conditions.find(key);
      // Naming the same option in both forms is allowed if the values agree. With when_option
      // "mode" and when_value "fast", a table holding mode = "fast" passes and mode = "slow" is
      // refused.
      if (found != conditions.end() && found->second != value) {
        mod_manifest_fail(name + " has conflicting conditions for " + key);
      }
      conditions[key] = value;
    }
  }
  // Checking after the merge puts both forms under the same rule: the option must exist in this
  // feature and be able to hold the value, or the condition could not be met.
  for (const auto& [key, value] : conditions) {
    const ModOption* option = mod_find_option(options, feature, key);
    if (!option) mod_manifest_fail(name + " references unknown option");
    if (!mod_option_value_valid(*option, value)) mod_manifest_fail(name + " condition has invalid option value");
  }
}

}  // namespace CorvalineV4
