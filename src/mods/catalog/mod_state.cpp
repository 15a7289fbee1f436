// "state.toml": the user's selection and shared source bindings, read whole-or-error and replaced through a
// temporary file so the old or the new selection always survives.
#include <system_error>

#include "base/atomic_file.h"
#include "config/config_values.h"
#include "config/quoted_text.h"
#include "config/toml_file.h"
#include "mods/manifest/mod_options.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

namespace {

// Turns state.toml into the manager's selection and source_bindings maps and writes them back as
// format 2. load_state empties both maps, then read_state fills them in the order sources,
// packages, features. A value refused on the way throws, and load_state turns the exception into
// false plus a message that starts with the path. save_state builds the whole text in memory
// before it touches the disk. It asks the catalog which packages are legacy and what a feature's
// default is, so the catalog has to be current before a save.
struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets scalar_text end on this call without returning a value.
[[noreturn]] void state_fail(const std::string& message) { throw StateError(message); }

// Options are held as text whatever their TOML type: true becomes "true" and 5 becomes "5". Since
// write_map quotes each value, a bare 5 in the file is a quoted "5" after the next save. Floats,
// dates, arrays and tables end in state_fail.
std::string scalar_text(const toml::value& v, const char* message) {
  if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
  if (v.is_integer()) return std::to_string(v.as_integer());
  if (v.is_string()) return v.as_string().str;
  state_fail(message);
}

void read_values(const toml::value& entry, std::map<std::string, std::string>& out, const char* message) {
  if (!config_has(entry, "values")) return;
  for (const auto& [key, v] : config_at(entry, "values").as_table()) out[key] = scalar_text(v, message);
}

void read_state(const fs::path& path, ModSelectionMap& selection, std::map<std::string, fs::path>& bindings) {
  const TomlFileResult parsed = toml_file_parse(path, TomlGuardLimits{});
  if (!parsed.ok) state_fail(parsed.message);
  const toml::value& root = parsed.root;
  const int64_t format_version = config_int(root, "format_version");
  if (format_version != 1 && format_version != 2) state_fail("unsupported state format_version");
  if (config_has(root, "sources")) {
    for (const auto& [key, v] : config_at(root, "sources").as_table()) {
      if (!mod_is_id(key) || !v.is_string()) state_fail("invalid shared source binding");
      bindings[key] = fs::path(v.as_string().str);
    }
  }
  if (config_has(root, "package")) {
    for (const toml::value& entry : config_array(root, "package")) {
      (void)entry.as_table();
      const std::string id = config_string(entry, "id");
      if (!mod_is_id(id)) state_fail("invalid state package id");
      ModSelection s;
      // A missing key keeps the default of ModSelection, while a value that is not a boolean
      // counts as disabled instead of failing the load.
      if (config_has(entry, "enabled")) {
        const toml::value& e = config_at(entry, "enabled");
        s.enabled = e.is_boolean() && e.as_boolean();
      }
      if (config_has(entry, "version")) {
        const toml::value& v = config_at(entry, "version");
        if (v.is_string()) s.version = v.as_string().str;
      }
      read_values(entry, s.values, "state option values must be scalar");
      // Replaces the whole entry, so the last of two packages with one id wins. Packages must
      // therefore be read before features, or this assignment would drop features already
      // attached.
      selection[id] = std::move(s);
    }
  }
  // Feature tables in a format 1 file are ignored, not refused.
  if (format_version == 2 && config_has(root, "feature")) {
    for (const toml::value& entry : config_array(root, "feature")) {
      (void)entry.as_table();
      const std::string package_id = config_string(entry, "package_id");
      const std::string id = config_string(entry, "id");
      if (!mod_is_id(package_id) || !mod_is_id(id)) state_fail("invalid state feature identity");
      ModFeatureSelection f;
      f.enabled = config_bool(entry, "enabled");
      // Marks the choice as explicit, so save_state writes f.enabled and not the catalog's
      // default.
      f.enabled_set = true;
      read_values(entry, f.values, "state feature option values must be scalar");
      if (config_has(entry, "resources")) {
        const toml::table& resources = config_at(entry, "resources").as_table();
        // The ids are checked in a pass of their own, so a bad id is reported even when a path of
        // the wrong type comes before it.
        for (const auto& [key, v] : resources) {
          if (!mod_is_id(key)) state_fail("invalid state feature resource id");
        }
        for (const auto& [key, v] : resources) {
          if (!v.is_string()) state_fail("state feature resource paths must be strings");
          f.resources[key] = v.as_string().str;
        }
      }
      // Creates the selection entry when no package table named this id, so a feature can stand
      // without one.
      selection[package_id].features[id] = std::move(f);
    }
  }
}

void write_map(std::string& out, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) out += toml_quoted(key) + " = " + toml_quoted(value) + "\n";
}

}  // namespace

bool ModPackageManager::load_state(std::string* error) {
  selection.clear();
  source_bindings.clear();
  const fs::path path = root / "state.toml";
  std::error_code ec;
  // symlink_status does not follow links, so only a truly absent name counts as a first start with
  // empty maps; a dangling link goes on to the parser.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
  try {
    read_state(path, selection, source_bindings);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = path.string() + ": " + config_library_text(e);
  }
  return false;
}

bool ModPackageManager::save_state(std::string* error) const {
  std::string text = "format_version = 2\n";
  if (!source_bindings.empty()) {
    text += "\n[sources]\n";
    for (const auto& [id, path] : source_bindings) {
      std::string path_text;
      // A path that cannot be converted ends the save here, with the file on disk still untouched.
      if (!mod_path_to_utf8(path, path_text, error)) return false;
      text += toml_quoted(id) + " = " + toml_quoted(path_text) + "\n";
    }
  }
  for (const auto& [id, s] : selection) {
    text += "\n[[package]]\nid = " + toml_quoted(id) + "\n";
    if (!s.version.empty()) text += "version = " + toml_quoted(s.version) + "\n";
    const ModPackage* package = find_catalog_package(catalog, id, s);
    // Only legacy packages carry enabled and values on the package itself; the others keep their
    // choices per feature in the second loop.
    if (package && mod_is_legacy_package(*package)) {
      text += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
      if (!s.values.empty()) {
        // This header attaches to the latest [[package]] element. Keys written after it land in
        // the values table, so id, version and enabled have to come first.
        text += "[package.values]\n";
        write_map(text, s.values);
      }
    }
  }
  for (const auto& [id, s] : selection) {
    const ModPackage* package = find_catalog_package(catalog, id, s);
    for (const auto& [feature_id, f] : s.features) {
      bool enabled = f.enabled;
      // Without an explicit choice the catalog's default is written out, and the next load then
      // treats it as explicit. If the package or feature is not in the catalog, f.enabled is
      // written as it stands.
      if (!f.enabled_set && package) {
        if (const ModFeature* feature = mod_find_feature(package->features, feature_id)) {
          enabled = feature->default_enabled;
        }
      }
      text += "\n[[feature]]\npackage_id = " + toml_quoted(id) + "\nid = " + toml_quoted(feature_id) +
              "\nenabled = " + (enabled ? "true" : "false") + "\n";
      if (!f.values.empty()) {
        text += "[feature.values]\n";
        write_map(text, f.values);
      }
      if (!f.resources.empty()) {
        text += "[feature.resources]\n";
        write_map(text, f.resources);
      }
    }
  }

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  const fs::path path = root / "state.toml";
  const AtomicFileResult result = atomic_file_replace(path, text);
  if (result.ok) return true;
  if (error) {
    const std::string system = std::error_code(result.error, std::generic_category()).message();
    switch (result.failed_step) {
      case AtomicFileStep::WriteTemp: *error = "cannot write " + (root / "state.toml.tmp").string(); break;
      case AtomicFileStep::KeepBackup:
      case AtomicFileStep::Rename: *error = "cannot publish state: " + system; break;
      case AtomicFileStep::SyncFolder: *error = "cannot finish " + root.string() + ": " + system; break;
    }
  }
  return false;
}

}  // namespace CorvalineV4
