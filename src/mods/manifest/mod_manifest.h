// The records a package's "manifest.toml" is read into (format versions 1 to 9) and the small text rules of
// its top level. Every record that later package code sees passed ModPackageManager::read_manifest
// (mods/mod_package_manager.h) whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace CorvalineV4 {

// Release channel of a package or feature.
enum ModChannel : uint32_t { kModChannelStable = 0, kModChannelExperimental = 1, kModChannelDeveloper = 2 };

// Exact, case-sensitive names "stable", "experimental", "developer"; any other text is refused.
bool mod_parse_channel(std::string_view name, ModChannel& out);
// 1 "experimental", 2 "developer", anything else "stable".
const char* mod_channel_name(uint32_t channel);

// 1 to 96 characters of a-z, 0-9, '-', '.', '_', neither first nor last '.'.
bool mod_is_id(std::string_view text);
// Begins with exactly "https://" or "http://".
bool mod_is_http_url(std::string_view text);
// Exactly 64 characters of 0-9 and a-f.
bool mod_is_lower_sha256(std::string_view text);

// Condition keys of one entry: option id to the value it must hold, in byte order of the ids.
using ModConditions = std::map<std::string, std::string>;

enum ModOptionType : uint32_t { kModOptionBoolean = 0, kModOptionChoice = 1, kModOptionInteger = 2 };

struct ModAuthorLink {
  std::string name;
  std::string url;
};

struct ModTarget {
  std::string game_id;
  std::string exe_sha256;
  std::string disc_sha256;
};

struct ModDependency {
  std::string id;
  std::string version = "*";
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = kModChannelStable;
  bool default_enabled = false;
  bool hidden = false;
  bool legacy = false;
};

struct ModOptionChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = kModOptionBoolean;
  std::string default_value;  // the manifest's "default" as text
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  std::vector<ModOptionChoice> choices;
  std::string disabled_by;
};

enum ModConstraintKind : uint32_t { kModConstraintOrderedInteger = 0, kModConstraintRequiresFeature = 1 };

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = kModConstraintOrderedInteger;
  uint32_t direction = 0;  // 0 nondecreasing, 1 nonincreasing
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;
  std::string requires_value;
};

struct ModRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  ModConditions conditions;
};

enum ModPatchTarget : uint32_t { kModTargetMainExe = 0, kModTargetDiscRaw = 1, kModTargetDiscUser = 2 };

enum ModIntegerOp : uint32_t {
  kModOpEq = 0,
  kModOpNe = 1,
  kModOpLt = 2,
  kModOpLe = 3,
  kModOpGt = 4,
  kModOpGe = 5,
};

// Encodings of an integer value written into patch bytes (mods/manifest/mod_encodings.h holds their tables).
enum ModValueEncoding : uint32_t {
  kModEncodingU8 = 0,
  kModEncodingU16le = 1,
  kModEncodingU32le = 2,
  kModEncodingMipsLuiOriU32 = 3,
};

struct ModPatchField {
  int64_t offset = 0;
  std::vector<uint8_t> replace;  // literal fields
  std::string option;            // dynamic fields
  ModValueEncoding encoding = kModEncodingU8;
  int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = kModTargetMainExe;
  int64_t address = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding replace_from_encoding = kModEncodingU8;
  int64_t replace_from_offset = 0;
  int64_t replace_from_addend = 0;
  bool omit_when_default = false;
  std::string when_option;
  std::string when_value;
  ModConditions conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerOp when_integer_op = kModOpEq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;
};

struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string format = "file";
  bool required = false;
  int64_t size = 0;
  std::string sha256;
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;  // the manifest's "default"
};

struct ModDiscOverlay {
  std::string feature;
  ModPatchTarget target = kModTargetDiscRaw;
  int64_t offset = 0;
  std::filesystem::path path;
  std::string sha256;
  std::string expected_sha256;
  uint64_t payload_size = 0;
  ModConditions conditions;
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_feature;
  bool when_feature_enabled = false;
  int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  ModConditions conditions;
  int64_t order = 0;
  bool local_view = false;
  bool input = false;
  bool host_output = false;
};

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path path;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  ModConditions conditions;
};

struct ModPackage {
  uint32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare;
  std::string save_compatibility = "shared";
  ModChannel channel = kModChannelStable;
  uint32_t installed = 1;
  bool has_shipped_version = false;
  std::filesystem::path root;
  std::vector<ModTarget> targets;
  std::vector<ModDependency> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModDiscOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;

  // Drops the features of the developer channel and every record they own (derived discs stay). True when
  // at least one feature is left.
  bool remove_developer_features();
};

}  // namespace CorvalineV4
