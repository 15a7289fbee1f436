// Feature option values and resource paths: setting them with the package's checks, and reading them under
// any selection (the stored one, or the one a resolved plan keeps).
#include <system_error>

#include "mods/manifest/mod_options.h"
#include "mods/mod_package_manager.h"

namespace CorvalineV4 {

namespace fs = std::filesystem;

namespace {

// Resolves option values and resource paths for one package feature, and stores new ones. The
// setters find the package through the stored selection, refuse unknown or legacy features, check
// the input, and only then write to `selection` or, for resources with a shared source, to
// `source_bindings`. The readers go the other way: a stored choice wins and the manifest's default
// is the fallback. The free functions take the selection as an argument, so the same lookup serves
// the stored selection and a plan's.
bool expects_folder(const ModResource& resource) {
  return resource.format == "folder" || resource.format == "directory";
}

// Follows symbolic links, so a link to a file counts as a file. A missing or unreadable path
// yields a type that is neither directory nor regular file, so the answer is false and nothing is
// thrown.
bool kind_matches(const fs::path& path, const ModResource& resource) {
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  return expects_folder(resource) ? type == fs::file_type::directory : type == fs::file_type::regular;
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start an overlong form of a character
    // below 0x80. The mask keeps the payload bits: 0xC3 0xA9 starts with 3, and the loop below
    // makes (3 << 6) | 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads up to `s[i + len - 1]`; a sequence cut off at the end
    // of the string fails here.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is overlong, ED A0
    // 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last code point.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

bool mod_path_to_utf8(const fs::path& path, std::string& text, std::string* error) {
  const std::string& bytes = path.native();
  if (!valid_utf8(bytes)) return mod_fail(error, "path is not valid UTF-8");
  text = bytes;
  return true;
}

// The result points into `resources`, so it lasts only as long as that vector is unchanged. Ids
// are matched together with the feature, so two features may use the same resource id.
const ModResource* mod_find_resource(const std::vector<ModResource>& resources, const std::string& feature_id,
                                     const std::string& resource_id) {
  for (const ModResource& r : resources) {
    if (r.feature == feature_id && r.id == resource_id) return &r;
  }
  return nullptr;
}

// An empty path means there is nothing usable. A path the user chose is returned as stored,
// without looking at the disk; the default from the manifest must exist, have the right kind and
// lie under the package root.
fs::path mod_resource_path(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                           const std::string& resource_id) {
  const ModFeature* feature = mod_find_feature(package.features, feature_id);
  if (!feature || feature->legacy) return {};
  if (const ModFeatureSelection* f = mod_feature_selection(package.features, selection, feature_id)) {
    const auto chosen = f->resources.find(resource_id);
    if (chosen != f->resources.end() && !chosen->second.empty()) return fs::path(chosen->second);
  }
  const ModResource* resource = mod_find_resource(package.resources, feature_id, resource_id);
  if (!resource || resource->default_path.empty() || package.root.empty()) return {};
  const fs::path candidate = package.root / resource->default_path;
  if (!kind_matches(candidate, *resource)) return {};
  std::error_code ec;
  // Both sides are made canonical so that links and ".." are resolved before they are compared.
  // With root /mods/a, a default that links to /etc/x gives "../../etc/x" and is refused by its
  // first component. Comparing whole components lets a name such as "..data" through.
  const fs::path canonical_candidate = fs::canonical(candidate, ec);
  if (ec) return {};
  const fs::path canonical_root = fs::canonical(package.root, ec);
  if (ec) return {};
  const fs::path relative = canonical_candidate.lexically_relative(canonical_root);
  if (relative.empty() || relative.has_root_path()) return {};
  const std::string text = relative.generic_string();
  if (text.rfind("//", 0) == 0 || *relative.begin() == "..") return {};
  return candidate;
}

// Conditions are joined by "and", so an empty set holds. Values are compared as text after
// defaults are applied, which means an option the user never set can still meet a condition.
bool mod_conditions_hold(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                         const ModConditions& conditions) {
  for (const auto& [option, value] : conditions) {
    if (mod_option_value(package, selection, feature_id, option) != value) return false;
  }
  return true;
}

// Two lowercase digits per byte, high half first: 0x0A becomes "0a". Empty input gives an empty
// string.
std::string mod_hex_text(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool ModPackageManager::set_feature_option(const std::string& id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
  const ModPackage* package = find_selected_package(id);
  const ModFeature* feature = package ? mod_find_feature(package->features, feature_id) : nullptr;
  const ModOption* option = feature ? mod_find_option(package->options, feature_id, option_id) : nullptr;
  if (!option || feature->legacy) return mod_fail(error, "unknown feature option");
  if (!mod_option_value_valid(*option, value)) return mod_fail(error, "invalid feature option value");
  // The change is tried on a copy, so a refused value leaves the stored option values and feature
  // switches as they were.
  ModSelection working = selection[id];
  working.features[feature_id].values[option_id] = value;
  // Runs before the check so that features relying on the old value are switched off instead of
  // blocking the change. If B requires A's option to be "fast" and it is set to "slow", B goes off
  // and the call succeeds. Constraints of other kinds, such as integer ordering, can still refuse
  // it.
  mod_disable_unsatisfied_features(*package, working);
  std::string failed_feature, message;
  if (!mod_check_constraints(*package, working, &failed_feature, &message)) {
    return mod_fail(error, id + "/" + (failed_feature.empty() ? feature_id : failed_feature) + ": " + message);
  }
  selection[id] = std::move(working);
  return true;
}

std::string ModPackageManager::feature_option_value(const std::string& id, const std::string& feature_id,
                                                    const std::string& option_id) const {
  const ModPackage* package = find_selected_package(id);
  if (!package) return {};
  const auto found = selection.find(id);
  return mod_option_value(*package, found == selection.end() ? ModSelection{} : found->second, feature_id, option_id);
}

// Values come from the plan's selection, while the package itself is found through the stored one.
// A package with no entry in the plan reads as its defaults.
std::string ModPackageManager::resolved_option_value(const ModPlan& plan, const std::string& id,
                                                     const std::string& feature_id,
                                                     const std::string& option_id) const {
  const ModPackage* package = find_selected_package(id);
  if (!package) return {};
  const auto found = plan.selection.find(id);
  return mod_option_value(*package, found == plan.selection.end() ? ModSelection{} : found->second, feature_id,
                          option_id);
}

bool ModPackageManager::set_feature_resource(const std::string& id, const std::string& feature_id,
                                             const std::string& resource_id, const fs::path& path,
                                             std::string* error) {
  const ModPackage* package = find_selected_package(id);
  const ModFeature* feature = package ? mod_find_feature(package->features, feature_id) : nullptr;
  const ModResource* resource = feature ? mod_find_resource(package->resources, feature_id, resource_id) : nullptr;
  if (!resource || feature->legacy) return mod_fail(error, "unknown feature resource");
  if (path.empty()) return mod_fail(error, "resource path is empty");
  std::string text;
  if (!mod_path_to_utf8(path, text, error)) return false;
  // Existence and kind are tested only now, at the time of setting; a stored path is handed out
  // later without another look.
  if (!kind_matches(path, *resource)) {
    return mod_fail(error, expects_folder(*resource) ? "selected resource path is not a directory"
                                                 : "selected resource path is not a file");
  }
  // A shared source is bound once under its source name, so every resource naming that source, in
  // whichever package, reads this one path. Other resources keep their path under their own
  // feature.
  if (resource->shared_source.empty()) {
    selection[id].features[feature_id].resources[resource_id] = text;
  } else {
    source_bindings[resource->shared_source] = path;
  }
  return true;
}

fs::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
  const ModPackage* package = find_selected_package(id);
  if (!package) return {};
  const ModResource* resource = mod_find_resource(package->resources, feature_id, resource_id);
  if (resource && !resource->shared_source.empty()) {
    const auto bound = source_bindings.find(resource->shared_source);
    if (bound != source_bindings.end()) return bound->second;
    // With no binding, the first usable path among resources with the same source is taken, in
    // package id order. Packages without a stored entry are passed over, so their defaults do not
    // count here.
    for (const auto& [other_id, versions] : catalog) {
      const auto stored = selection.find(other_id);
      const ModPackage* other = find_selected_package(other_id);
      if (!other || stored == selection.end()) continue;
      for (const ModResource& r : other->resources) {
        if (r.shared_source != resource->shared_source) continue;
        fs::path p = mod_resource_path(*other, stored->second, r.feature, r.id);
        if (!p.empty()) return p;
      }
    }
    return {};
  }
  const auto stored = selection.find(id);
  return mod_resource_path(*package, stored == selection.end() ? ModSelection{} : stored->second, feature_id,
                           resource_id);
}

}  // namespace CorvalineV4
