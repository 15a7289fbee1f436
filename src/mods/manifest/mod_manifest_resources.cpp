// The [[resource]] section: plain files and folders, verified media, source bindings.
#include "mods/manifest/mod_manifest_read.h"
#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_paths.h"

namespace CorvalineV4 {

namespace {

// "folder" and "directory" are both accepted, and the string is stored as written, so code testing
// for a folder must handle both.
bool is_folder_or_file(const std::string& format) {
  return format == "file" || format == "folder" || format == "directory";
}

// An id has to be unique within its feature only; two features may each have a resource of the
// same id.
bool resource_exists(const ModPackage& out, const std::string& feature, const std::string& id) {
  for (const ModResource& r : out.resources) {
    if (r.feature == feature && r.id == id) return true;
  }
  return false;
}

void read_resource(const toml::value& entry, ModPackage& out, bool feature_style) {
  ModResource r;
  r.feature = mod_entry_feature(entry, feature_style);
  r.id = config_string(entry, "id");
  r.label = config_string(entry, "label");
  r.description = mod_lenient_string(entry, "description", "");
  r.file_patterns = mod_lenient_string(entry, "file_patterns", "");
  r.file_description = mod_lenient_string(entry, "file_description", "");
  r.format = mod_lenient_string(entry, "format", "file");
  r.required = mod_lenient_bool(entry, "required", false);
  // One of these signs is enough to make the entry verified media, and then both `size` and
  // `sha256` are required. A "psx-disc" without a size therefore raises, and a folder with a
  // digest is refused by the format check.
  if (config_has(entry, "size") || config_has(entry, "sha256") || r.format == "psx-disc" || r.format == "n64-rom") {
    if (out.format_version < 8) mod_manifest_fail("verified media requires format_version 8");
    r.size = config_int(entry, "size");
    r.sha256 = config_string(entry, "sha256");
    const bool format_ok = r.format == "psx-disc" || r.format == "n64-rom" || r.format == "file";
    // The upper limit is 536870912 bytes (512 MiB) and is itself allowed.
    if (r.size < 1 || r.size > 0x20000000 || !mod_is_lower_sha256(r.sha256) || !format_ok) {
      mod_manifest_fail("invalid verified media identity or format");
    }
  }
  r.shared_source = mod_lenient_string(entry, "shared_source", "");
  r.input_only = mod_lenient_bool(entry, "input_only", false);
  r.hidden = mod_lenient_bool(entry, "hidden", false);
  r.default_path = mod_lenient_string(entry, "default", "");
  // A default is for plain resources only. A non-empty digest marks verified media here, so discs
  // and ROMs are excluded by it as well as by their format.
  if (!r.default_path.empty() &&
      (!mod_is_safe_relative_path(r.default_path) || !r.sha256.empty() || r.input_only || !r.shared_source.empty() ||
       !is_folder_or_file(r.format))) {
    mod_manifest_fail("resource default must be a safe package-relative file or folder");
  }
  // The values count, not the presence of the keys, so `hidden = false` is accepted in a package
  // below version 9.
  if ((r.input_only || r.hidden || !r.shared_source.empty()) && out.format_version < 9) {
    mod_manifest_fail("source bindings require format_version 9");
  }
  if (!r.shared_source.empty() && (!r.input_only || !mod_is_id(r.shared_source))) {
    mod_manifest_fail("shared_source requires an input resource and valid id");
  }
  // `out.prepare` must have been read before the resources, or every input-only entry would be
  // refused.
  if (r.input_only && out.prepare.empty()) mod_manifest_fail("source inputs require a trusted preparer");
  if (!mod_find_feature(out.features, r.feature)) mod_manifest_fail("resource references unknown feature");
  // The entry is not in `out.resources` yet, so the search finds earlier entries and never the one
  // being read.
  if (!mod_is_id(r.id) || resource_exists(out, r.feature, r.id)) mod_manifest_fail("invalid or duplicate resource id");
  if (r.label.empty()) mod_manifest_fail("resource label is empty");
  // Verified media had their format checked above; this catches unknown formats on plain entries.
  if (!is_folder_or_file(r.format) && r.format != "psx-disc" && r.format != "n64-rom") {
    mod_manifest_fail("unsupported resource format");
  }
  out.resources.push_back(std::move(r));
}

}  // namespace

void mod_read_resources(const toml::value& root, ModPackage& out, bool feature_style) {
  // An absent section returns before the version check, so older packages without resources are
  // unaffected.
  if (!config_has(root, "resource")) return;
  if (out.format_version < 5) mod_manifest_fail("resources require format_version 5");
  for (const toml::value& entry : config_array(root, "resource")) {
    mod_entry_table(entry);
    read_resource(entry, out, feature_style);
  }
}

}  // namespace CorvalineV4
