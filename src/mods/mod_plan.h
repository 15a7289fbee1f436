// The resolved mod plan: what the active packages contribute to one run, and the records of unmet
// requirements and collisions. Resolution fills it; the package manager's checks produce its issue and link
// records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/catalog/mod_selection.h"
#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

struct ModPlanSparseWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct ModPlanPatch {
  ModPatchTarget target = kModTargetMainExe;
  uint64_t address = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replacement;
  std::vector<ModPlanSparseWrite> sparse_writes;
  std::string package_id;
  std::string feature_id;
};

struct ModPlanOverlay {
  ModPatchTarget target = kModTargetDiscRaw;
  uint64_t offset = 0;
  std::vector<uint8_t> payload;
  std::string sha256;
  std::string expected_sha256;
  std::string package_id;
  std::string feature_id;
};

struct ModPlanDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch_path;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string package_id;
};

struct ModPlanPlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  bool local_view = false;
  bool input = false;
  bool host_output = false;
};

struct ModPlanResource {
  std::string package_id;
  std::string feature_id;
  std::string resource_id;
  std::filesystem::path path;
  std::string format;
  std::string sha256;
  std::shared_ptr<const std::vector<uint8_t>> donor;
};

struct ModPlanIssue {
  std::string message;
  std::string key;
  std::string package_id;
  std::string feature_id;
  std::string other_package_id;
  std::string other_feature_id;
};

struct ModRequirementLink {
  std::string required_package_id;
  std::string required_feature_id;
  std::string requiring_package_id;
  std::string requiring_feature_id;
};

struct ModPlan {
  bool ok = false;
  std::string fingerprint;
  // Dependencies before their dependants. The catalog's entries, shared: a plan stays whole when the manager
  // it came from is rescanned, reassigned or destroyed.
  std::vector<std::shared_ptr<const ModPackage>> packages;
  std::vector<ModPlanPatch> patches;
  std::vector<ModPlanOverlay> overlays;
  std::vector<ModPlanDerivedDisc> derived_discs;
  std::vector<ModPlanPlugin> plugins;
  std::vector<ModPlanResource> resources;
  std::vector<ModPlanIssue> issues;
  std::vector<ModRequirementLink> requirement_links;
  ModSelectionMap selection;
  std::vector<std::string> errors;
};

}  // namespace CorvalineV4
