// The [[overlay]], [[plugin]] and [[derived_disc]] sections.
#include "mods/manifest/mod_manifest_read.h"
#include "mods/manifest/mod_options.h"
#include "mods/manifest/mod_paths.h"

namespace CorvalineV4 {

namespace {

// Reads the gate into `o` and leaves the package alone. The two ids are checked for form only;
// whether such a package or feature exists is not asked here.
void read_when_feature(const toml::value& entry, const ModPackage& out, ModDiscOverlay& o) {
  if (out.format_version < 4) mod_manifest_fail("overlay when_feature requires format_version 4");
  const toml::value& gate = mod_entry_table(config_at(entry, "when_feature"));
  mod_check_known_keys(gate, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
  o.has_when_feature = true;
  o.when_feature_package = config_string(gate, "package");
  o.when_feature_feature = config_string(gate, "feature");
  o.when_feature_enabled = config_bool(gate, "enabled");
  if (!mod_is_id(o.when_feature_package) || !mod_is_id(o.when_feature_feature)) {
    mod_manifest_fail("overlay when_feature references an invalid id");
  }
}

// Builds the overlay in a local and appends it as the last step, so a failure at any check leaves
// `out.overlays` without a half-read entry. Features and options must already be in `out`, because
// the feature look-up and the conditions refer to them.
void read_overlay(const toml::value& entry, ModPackage& out, int64_t index) {
  ModDiscOverlay o;
  o.feature = config_string(entry, "feature");
  if (!mod_find_feature(out.features, o.feature)) mod_manifest_fail("overlay references unknown feature");
  const std::string target = config_string(entry, "target");
  if (target == "disc_raw") {
    o.target = kModTargetDiscRaw;
  } else if (target == "disc_user") {
    o.target = kModTargetDiscUser;
  } else {
    mod_manifest_fail("overlay target must be disc_raw or disc_user");
  }
  o.offset = config_int(entry, "offset");
  // Refusing negatives here is what lets the range check further down cast the offset to unsigned
  // without changing its value.
  if (o.offset < 0) mod_manifest_fail("overlay offset is negative");
  const std::string file = config_string(entry, "file");
  // The path is judged before it is joined to the package root, so a refused path never reaches
  // the file read below.
  if (!mod_is_safe_relative_path(file)) mod_manifest_fail("overlay file path is unsafe");
  o.path = mod_join_relative(out.root, file);
  o.sha256 = config_string(entry, "sha256");
  o.expected_sha256 = mod_optional_string(entry, "expected_sha256", "");
  // `expected_sha256` may be left out and is then empty, which passes; if given, it must have the
  // same form as `sha256`. The payload digest is compared as plain text below, so only one
  // spelling of the digits is accepted.
  if (!mod_is_lower_sha256(o.sha256) || (!o.expected_sha256.empty() && !mod_is_lower_sha256(o.expected_sha256))) {
    mod_manifest_fail("overlay hashes must be lowercase SHA-256");
  }
  std::vector<uint8_t> payload;
  std::string message;
  // The whole file is loaded to check its digest, but the entry keeps just the path and the size;
  // the bytes are released when this function returns.
  if (!mod_read_file_capped(o.path, payload, &message)) mod_manifest_fail(message);
  if (payload.empty()) mod_manifest_fail("overlay payload is empty");
  if (mod_sha256_hex(payload) != o.sha256) mod_manifest_fail("overlay payload checksum failed");
  o.payload_size = payload.size();
  uint64_t end = 0;
  if (__builtin_add_overflow(static_cast<uint64_t>(o.offset), o.payload_size, &end)) {
    mod_manifest_fail("overlay range overflows");
  }
  // Without a usable `order`, the position in the array counts: the third overlay gets 2. Explicit
  // values share that scale, so an overlay with `order = 1` ties with an unnumbered second one.
  o.order = mod_lenient_int(entry, "order", index);
  mod_read_conditions(entry, out.options, o.feature, o.conditions, "overlay");
  if (config_has(entry, "when_feature")) read_when_feature(entry, out, o);
  out.overlays.push_back(std::move(o));
}

// Works like read_overlay: the entry is checked in a local and appended at the end, with its
// feature and conditions resolved against what `out` already holds.
void read_plugin(const toml::value& entry, ModPackage& out, int64_t index) {
  ModPlugin p;
  p.feature = config_string(entry, "feature");
  if (!mod_find_feature(out.features, p.feature)) mod_manifest_fail("plugin references unknown feature");
  p.id = config_string(entry, "id");
  if (!mod_is_id(p.id)) mod_manifest_fail("invalid plugin id");
  p.order = mod_lenient_int(entry, "order", index);
  // An absent or non-string `netplay` becomes the empty string and leaves all three flags as they
  // were, while an unknown non-empty string is refused. At most one flag is set here, since the
  // roles are alternatives.
  const std::string role = mod_lenient_string(entry, "netplay", "");
  if (role == "local_view") {
    p.local_view = true;
  } else if (role == "input") {
    p.input = true;
  } else if (role == "host_output") {
    p.host_output = true;
  } else if (!role.empty()) {
    mod_manifest_fail(R"(plugin netplay must be "local_view", "input" or "host_output")");
  }
  mod_read_conditions(entry, out.options, p.feature, p.conditions, "plugin");
  out.plugins.push_back(std::move(p));
}

// Runs for legacy packages only, as mod_read_derived_discs refuses feature-style ones; this is why
// the conditions are resolved against the fixed feature "legacy". The required keys are read
// before any value is judged, so a missing key is reported ahead of a bad one.
void read_derived_disc(const toml::value& entry, ModPackage& out) {
  ModDerivedDisc d;
  d.kind = mod_lenient_string(entry, "kind", "vcdiff");
  const std::string patch = config_string(entry, "patch");
  d.patch_sha256 = config_string(entry, "patch_sha256");
  d.output_size = config_int(entry, "output_size");
  d.output_sha256 = config_string(entry, "output_sha256");
  if (d.kind != "vcdiff") mod_manifest_fail("derived_disc kind must be vcdiff");
  if (!mod_is_safe_relative_path(patch)) mod_manifest_fail("derived_disc patch path is unsafe");
  if (!mod_is_lower_sha256(d.patch_sha256) || !mod_is_lower_sha256(d.output_sha256)) {
    mod_manifest_fail("derived_disc hashes must be lowercase SHA-256");
  }
  if (d.output_size < 1) mod_manifest_fail("derived_disc output_size must be positive");
  mod_read_conditions(entry, out.options, "legacy", d.conditions, "derived_disc");
  // The first condition in the container's order is also copied into the single pair `when_option`
  // and `when_value`; `conditions` still holds the full set.
  if (!d.conditions.empty()) {
    d.when_option = d.conditions.begin()->first;
    d.when_value = d.conditions.begin()->second;
  }
  d.path = mod_join_relative(out.root, patch);
  std::error_code ec;
  // The error_code overload turns a failed file query into `false` instead of an exception, so a
  // path that cannot be examined is reported as missing too. Only presence is tested here; size
  // and digests are recorded as declared.
  if (!std::filesystem::is_regular_file(d.path, ec)) mod_manifest_fail("derived_disc patch asset is missing: " + patch);
  out.derived_discs.push_back(std::move(d));
}

}  // namespace

void mod_read_overlays(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!config_has(root, "overlay")) return;
  // This comes after the test for absence, so a legacy package without overlays passes and one
  // with the key is refused even if the array is empty.
  if (!feature_style) mod_manifest_fail("disc overlays require explicit [[feature]] ownership");
  int64_t index = 0;
  for (const toml::value& entry : config_array(root, "overlay")) {
    mod_entry_table(entry);
    read_overlay(entry, out, index++);
  }
  // The rule on targets applies only once an overlay was read, so `overlay = []` puts no demand on
  // them. The targets must be in `out` before this call, since the loop sees just those already
  // there.
  if (out.overlays.empty()) return;
  for (const ModTarget& t : out.targets) {
    if (!mod_is_lower_sha256(t.disc_sha256)) {
      mod_manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }
  }
}

void mod_read_plugins(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!config_has(root, "plugin")) return;
  if (!feature_style) mod_manifest_fail("plugins require explicit [[feature]] ownership");
  if (out.format_version < 5) mod_manifest_fail("plugins require format_version 5");
  int64_t index = 0;
  for (const toml::value& entry : config_array(root, "plugin")) {
    // Called for its type check alone: an entry that is not a table raises here, before any key of
    // it is read.
    mod_entry_table(entry);
    read_plugin(entry, out, index++);
  }
}

void mod_read_derived_discs(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!config_has(root, "derived_disc")) return;
  if (feature_style) {
    mod_manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  }
  for (const toml::value& entry : config_array(root, "derived_disc")) {
    mod_entry_table(entry);
    read_derived_disc(entry, out);
  }
}

}  // namespace CorvalineV4
