// ModPackageManager::read_manifest: the package keys, targets, dependencies and conflicts, then every section in
// order; the first failure ends the read.
#include "config/toml_file.h"
#include "mods/manifest/mod_manifest_read.h"
#include "mods/manifest/mod_versions.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace {

// Turns a manifest on disk into a ModPackage, with read_manifest as the entry point. read_all
// resets the record, parses the text, stores and checks the package keys, then runs the section
// readers in an order that lets later ones look up what earlier ones stored. Refusals go through
// mod_manifest_fail, and the code after a check relies on that call not returning. read_manifest
// turns the exception into false and a message that starts with the manifest's path.
toml::value parse_manifest_text(const std::filesystem::path& manifest_path) {
  TomlFileResult parsed = toml_file_parse(manifest_path, TomlGuardLimits{});
  if (!parsed.ok) mod_manifest_fail(parsed.message);
  return std::move(parsed.root);
}

// A version names a folder (installed/<id>/<version>): no separators and no control bytes.
bool version_is_folder_name(const std::string& version) {
  // The byte is compared as unsigned because char may be signed: 0xC3 would then be negative and
  // count as below 0x20. Bytes from 0x80 up therefore pass this test.
  for (char c : version) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

void read_author_links(const toml::value& root, ModPackage& out) {
  if (!config_has(root, "author_link")) return;
  for (const toml::value& entry : config_array(root, "author_link")) {
    mod_entry_table(entry);
    ModAuthorLink link;
    link.name = config_string(entry, "name");
    link.url = config_string(entry, "url");
    bool duplicate = false;
    // Compares with the links already stored, so the second of two equal names is the one refused.
    // The match is exact: "Site" and "site" can stand side by side.
    for (const ModAuthorLink& earlier : out.author_links) duplicate = duplicate || earlier.name == link.name;
    if (link.name.empty() || duplicate) mod_manifest_fail("empty or duplicate author link name");
    if (!mod_is_http_url(link.url)) mod_manifest_fail("author link URL must use http or https");
    out.author_links.push_back(std::move(link));
  }
}

// Fetches the keys and leaves most of their rules to check_package; only the links, the source URL
// and the channel are checked here. `format_version` is handed back at full width so that its
// range can be tested before it is narrowed.
void read_package_keys(const toml::value& root, ModPackage& out, int64_t& format_version) {
  format_version = config_int(root, "format_version");
  out.id = config_string(root, "id");
  out.version = config_string(root, "version");
  out.name = config_string(root, "name");
  out.author = mod_optional_string(root, "author", "");
  read_author_links(root, out);
  out.description = mod_optional_string(root, "description", "");
  out.license = mod_optional_string(root, "license", "");
  out.source_name = mod_optional_string(root, "source_name", "");
  out.source_url = mod_optional_string(root, "source_url", "");
  if (!out.source_url.empty()) {
    if (!mod_is_http_url(out.source_url)) mod_manifest_fail("source URL must use http or https");
    // Only a URL without a name gets this label; a package with neither keeps both fields empty.
    if (out.source_name.empty()) out.source_name = "Project page";
  }
  out.resolver = mod_optional_string(root, "resolver", "declarative");
  out.save_compatibility = mod_optional_string(root, "save_compatibility", "shared");
  const std::string channel = mod_optional_string(root, "channel", "stable");
  if (!mod_parse_channel(channel, out.channel)) mod_manifest_fail("channel must be stable, experimental or developer");
}

void check_package(const toml::value& root, ModPackage& out, int64_t format_version) {
  // The range test must come before the cast to 32 bits: 4294967297 would otherwise be cut down to
  // 1 and pass as a valid version.
  if (format_version < 1 || format_version > 9) mod_manifest_fail("unsupported format_version");
  out.format_version = static_cast<uint32_t>(format_version);
  if (!mod_is_id(out.id)) mod_manifest_fail("invalid package id");
  if (!parse_semantic_version(out.version).valid || !version_is_folder_name(out.version)) {
    mod_manifest_fail("invalid semantic version");
  }
  if (out.name.empty()) mod_manifest_fail("package name is empty");
  // rfind with position 0 can match only at the start, which makes this a prefix test:
  // "builtin:abc" is accepted and "my-builtin:abc" is refused.
  if (out.resolver != "declarative" && out.resolver.rfind("builtin:", 0) != 0) {
    mod_manifest_fail("resolver must be declarative or builtin:<id>");
  }
  if (out.save_compatibility != "shared" && out.save_compatibility != "isolated") {
    mod_manifest_fail("save_compatibility must be shared or isolated");
  }
  out.prepare = mod_lenient_string(root, "prepare", "");
  // Uses the format version stored at the top of this function. An empty `prepare` is fine in each
  // format; a named provider under format_version 8 is refused.
  if (!out.prepare.empty() && (out.format_version < 9 || !mod_is_id(out.prepare))) {
    mod_manifest_fail("media preparation requires format_version 9 and a valid provider id");
  }
}

void read_targets(const toml::value& root, ModPackage& out) {
  if (config_has(root, "target")) {
    for (const toml::value& entry : config_array(root, "target")) {
      mod_entry_table(entry);
      ModTarget target;
      target.game_id = config_string(entry, "game_id");
      target.exe_sha256 = mod_optional_string(entry, "exe_sha256", "");
      target.disc_sha256 = mod_optional_string(entry, "disc_sha256", "");
      if (target.game_id.empty()) mod_manifest_fail("target game_id is empty");
      out.targets.push_back(std::move(target));
    }
  }
  // Covers both a manifest without the key and one whose target array is empty.
  if (out.targets.empty()) mod_manifest_fail("package has no [[target]] entries");
}

void read_dependencies(const toml::value& root, ModPackage& out) {
  if (config_has(root, "dependency")) {
    for (const toml::value& entry : config_array(root, "dependency")) {
      mod_entry_table(entry);
      ModDependency dependency;
      dependency.id = config_string(entry, "id");
      dependency.version = mod_optional_string(entry, "version", "*");
      if (!mod_is_id(dependency.id)) mod_manifest_fail("invalid dependency id");
      out.dependencies.push_back(std::move(dependency));
    }
  }
  if (config_has(root, "conflicts")) {
    for (const toml::value& item : config_array(root, "conflicts")) {
      // An item that is not a string makes as_string throw, which read_manifest reports like a
      // failed check.
      const std::string& id = item.as_string().str;
      if (!mod_is_id(id)) mod_manifest_fail("invalid conflict id");
      out.conflicts.push_back(id);
    }
  }
}

void read_all(const std::filesystem::path& manifest_path, ModPackage& out) {
  // Starting from a fresh record keeps data of an earlier read out of a reused `out`, since the
  // sections below append to its lists.
  out = ModPackage{};
  const toml::value root = parse_manifest_text(manifest_path);
  mod_entry_table(root);
  int64_t format_version = 0;
  read_package_keys(root, out, format_version);
  out.root = manifest_path.parent_path();
  check_package(root, out, format_version);
  read_targets(root, out);
  read_dependencies(root, out);
  // The presence of the key alone decides the style. Without it a single feature "legacy" is made
  // up from the package keys; with an empty array the manifest counts as feature style and is then
  // refused for having no entries.
  const bool feature_style = config_has(root, "feature");
  // Must run before the constraints and requirements, which resolve their feature and option ids
  // in out.features and out.options.
  mod_read_features_and_options(root, out, feature_style);
  mod_read_resources(root, out, feature_style);
  mod_read_constraints(root, out);
  mod_read_requirements(root, out, feature_style);
  mod_read_patches(root, out, feature_style);
  mod_read_overlays(root, out, feature_style);
  mod_read_plugins(root, out, feature_style);
  mod_read_derived_discs(root, out, feature_style);
}

}  // namespace

// After false, `out` can hold the part that was read before the failure, so use it only when the
// result is true.
bool ModPackageManager::read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error) {
  try {
    read_all(manifest_path, out);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = manifest_path.string() + ": " + config_library_text(e);
  }
  return false;
}

}  // namespace CorvalineV4
