// Inside the manifest reader: the section readers, called in order by ModPackageManager::read_manifest, and the
// ways a key is read. Every failure is raised (ModManifestError for the reader's own messages, the TOML
// library's exceptions for missing keys and wrong types) and caught at the reader's boundary.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "config/config_values.h"
#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

struct ModManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void mod_manifest_fail(const std::string& message) { throw ModManifestError(message); }

// The entry of an array of tables; anything else raises the library's as_table() error.
inline const toml::value& mod_entry_table(const toml::value& entry) {
  (void)entry.as_table();
  return entry;
}

// Optional keys: the default when absent, the library's type error when of another type.
std::string mod_optional_string(const toml::value& table, const char* key, const std::string& fallback);
int64_t mod_optional_int(const toml::value& table, const char* key, int64_t fallback);

// Lenient keys: the default when absent or of another type; never raises.
std::string mod_lenient_string(const toml::value& table, const char* key, const std::string& fallback);
int64_t mod_lenient_int(const toml::value& table, const char* key, int64_t fallback);
bool mod_lenient_bool(const toml::value& table, const char* key, bool fallback);

// Keys of a table in byte order, and the first of them outside `allowed`, raising `prefix` + that key.
void mod_check_known_keys(const toml::value& table, const std::vector<std::string>& allowed, const std::string& prefix);

// The feature of a patch, option or resource: "legacy" in a legacy package, else the required string.
std::string mod_entry_feature(const toml::value& entry, bool feature_style);

// Condition keys ("when_option", "when_value", "when") of one entry, checked against `options` of `feature`;
// `name` begins the messages.
void mod_read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                         ModConditions& conditions, const std::string& name);

// Sections, in the order the reader calls them.
void mod_read_features_and_options(const toml::value& root, ModPackage& out, bool feature_style);
void mod_read_resources(const toml::value& root, ModPackage& out, bool feature_style);
void mod_read_constraints(const toml::value& root, ModPackage& out);
void mod_read_requirements(const toml::value& root, ModPackage& out, bool feature_style);
void mod_read_patches(const toml::value& root, ModPackage& out, bool feature_style);
void mod_read_overlays(const toml::value& root, ModPackage& out, bool feature_style);
void mod_read_plugins(const toml::value& root, ModPackage& out, bool feature_style);
void mod_read_derived_discs(const toml::value& root, ModPackage& out, bool feature_style);

}  // namespace CorvalineV4
