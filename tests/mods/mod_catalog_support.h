// Shared by the catalog and selection tests: package folders written at test time and package records built
// in memory for the rule tables.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "mods/mod_package_manager.h"
#include "mods_test_support.h"

namespace catalog_test {

namespace fs = std::filesystem;
using namespace CorvalineV4;

// A package manifest: top-level keys, one target, then `body`.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body = "",
                            int format_version = 6) {
  // The body follows the [[target]] table, so under TOML rules a bare key at its start would
  // belong to that target. Bodies should open with a table header of their own.
  return "format_version = " + std::to_string(format_version) + "\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"Name " + id + "\"\n[[target]]\ngame_id = \"SLUS-00001\"\n" + body;
}

inline void write_text(const fs::path& path, const std::string& text) {
  mods_test::write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// `folder` ("bundled", "installed", "packages") / id / version / "manifest.toml".
inline fs::path write_package(const fs::path& root, const std::string& folder, const std::string& id,
                              const std::string& version, const std::string& body = "") {
  const fs::path dir = root / folder / id / version;
  write_text(dir / "manifest.toml", manifest(id, version, body));
  return dir;
}

inline ModFeature feature(const std::string& id, bool default_enabled = false, const std::string& name = "") {
  ModFeature f;
  f.id = id;
  f.name = name;
  f.default_enabled = default_enabled;
  return f;
}

// Starts without features, options or constraints; the caller adds what its rule needs. The target
// uses the same game id as manifest().
inline ModPackage package(const std::string& id, const std::string& version) {
  ModPackage p;
  p.format_version = 9;
  p.id = id;
  p.version = version;
  p.name = "Name " + id;
  p.targets.push_back(ModTarget{"SLUS-00001", "", ""});
  return p;
}

inline ModPackage legacy_package(const std::string& id, const std::string& version) {
  ModPackage p = package(id, version);
  ModFeature f = feature("legacy");
  f.legacy = true;
  p.features.push_back(f);
  return p;
}

// Files the package under its own id and version, replacing an entry already there. installed is 1
// for an installed copy and 0 for a shipped one.
inline void add(ModPackageManager& m, ModPackage p, uint32_t installed = 1) {
  p.installed = installed;
  // Copied before the move: the right side of the assignment below is evaluated first, so p.id and
  // p.version would already be moved from when used as keys.
  const std::string id = p.id, version = p.version;
  m.catalog[id][version] = std::make_shared<const ModPackage>(std::move(p));
}

inline ModOption option(const std::string& feature, const std::string& id, ModOptionType type,
                        const std::string& default_value, const std::string& label = "") {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.type = type;
  o.label = label;
  o.default_value = default_value;
  // Integer options get the range 0 to 100, so default values used with them should lie inside it.
  // Other types keep the bounds ModOption starts with.
  if (type == kModOptionInteger) {
    o.min = 0;
    o.max = 100;
  }
  return o;
}

// `feature` owns the rule and `target` is what it needs; swapping them reverses the dependency.
inline ModConstraint requires_feature(const std::string& feature, const std::string& target,
                                      const std::string& option = "", const std::string& value = "") {
  ModConstraint c;
  c.feature = feature;
  c.kind = kModConstraintRequiresFeature;
  c.requires_feature = target;
  c.requires_option = option;
  c.requires_value = value;
  return c;
}

}  // namespace catalog_test
