// The mod package manager: the catalog of package versions in the mods folder, the user's selection and
// shared source bindings ("state.toml"), the selection rules, requirement checks, media preparation and
// removal of installed versions. Main thread only; nothing is locked.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mods/catalog/mod_selection.h"
#include "mods/manifest/mod_manifest.h"
#include "mods/mod_plan.h"

namespace CorvalineV4 {

// A refusal of the package manager: the message into `error` when one is given, then false.
inline bool mod_fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Catalog entries are immutable once stored and shared, so resolved plans may keep them.
using ModPackageRef = std::shared_ptr<const ModPackage>;
using ModVersionMap = std::map<std::string, ModPackageRef>;
using ModCatalog = std::map<std::string, ModVersionMap>;

class ModPackageManager {
 public:
  std::filesystem::path root;
  bool keep_developer_features = true;
  std::vector<std::string> messages;  // notes of the last scan, in the order they arose
  ModCatalog catalog;
  ModSelectionMap selection;
  std::map<std::string, std::filesystem::path> source_bindings;

  ModPackageManager() = default;
  explicit ModPackageManager(std::filesystem::path root_path) : root(std::move(root_path)) {}

  // Reads the "manifest.toml" at `manifest_path` into `out` and checks all of it. False when anything fails;
  // `error` (when given) then receives the path, ": " and the reason, and `out` holds a partial record that
  // callers discard. No shared state: safe on any thread.
  static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& out, std::string* error = nullptr);

  // Catalog (mod_catalog.cpp, mod_catalog_migrate.cpp).
  void set_root(std::filesystem::path root_path);
  bool scan(std::string* error = nullptr);
  void migrate_catalog();
  bool scan_catalog_dir(const std::filesystem::path& folder, uint32_t origin, std::string* error = nullptr);
  std::filesystem::path installed_dir() const { return root / "installed"; }
  std::filesystem::path shipped_dir() const { return root / "bundled"; }
  static const ModPackage* find_catalog_package(const ModCatalog& catalog, const std::string& id,
                                                const ModSelection& selection);
  // Installs a ZIP archive (mod_zip_install) and adds the version to the catalog.
  bool install_archive(const std::filesystem::path& archive_path, std::string* error = nullptr);

  // Selection state (mod_state.cpp).
  bool load_state(std::string* error = nullptr);
  bool save_state(std::string* error = nullptr) const;

  // Selection rules (mod_selection_rules.cpp).
  const ModPackage* find_selected_package(const std::string& id) const;
  const ModFeature* find_selected_feature(const std::string& id, const std::string& feature_id) const;
  bool feature_enabled(const std::string& id, const std::string& feature_id) const;
  std::vector<std::string> uncataloged_selection_ids() const;
  bool set_package_enabled(const std::string& id, bool enabled, std::string* error = nullptr);
  bool select_version(const std::string& id, const std::string& version, std::string* error = nullptr);
  bool set_package_option(const std::string& id, const std::string& option_id, const std::string& value,
                          std::string* error = nullptr);
  bool set_feature_enabled(const std::string& id, const std::string& feature_id, bool enabled,
                           std::string* error = nullptr);

  // Options and resources (mod_feature_values.cpp).
  bool set_feature_option(const std::string& id, const std::string& feature_id, const std::string& option_id,
                          const std::string& value, std::string* error = nullptr);
  std::string feature_option_value(const std::string& id, const std::string& feature_id,
                                   const std::string& option_id) const;
  std::string resolved_option_value(const ModPlan& plan, const std::string& id, const std::string& feature_id,
                                    const std::string& option_id) const;
  bool set_feature_resource(const std::string& id, const std::string& feature_id, const std::string& resource_id,
                            const std::filesystem::path& path, std::string* error = nullptr);
  std::filesystem::path feature_resource_path(const std::string& id, const std::string& feature_id,
                                              const std::string& resource_id) const;

  // Requirement checks (mod_requirements.cpp).
  ModSelectionMap check_selection(std::vector<ModRequirementLink>* links = nullptr,
                                  std::vector<ModPlanIssue>* issues = nullptr,
                                  std::vector<std::string>* messages_out = nullptr) const;
  bool feature_enabled_by_requirement(const std::string& id, const std::string& feature_id) const;

  // Resolution of the effective selection into the plan for one game image (mod_resolve.cpp): the packages
  // whose targets match `game_id`, `exe_sha256` and `disc_sha256` (exact texts), in dependency order, with
  // everything they contribute and the plan's fingerprint; or `ok` false and the messages in `errors`. With
  // `defer_prepared_resources` the resources of packages that name a media preparer are left out. Reads
  // overlay payloads and donor media; never changes the manager.
  ModPlan resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                  bool defer_prepared_resources) const;

  // Media preparation (mod_media_prepare.cpp).
  bool prepare_media(const std::string& game_id, const std::filesystem::path& disc_image_path,
                     const std::filesystem::path& imports_dir, std::string* error = nullptr, bool alternate = false);

  // Removal of an installed version (mod_remove_version.cpp).
  bool remove_version(const std::string& id, const std::string& version, std::string* error = nullptr);
};

// True when one of the package's targets names `game_id` exactly or is "*".
bool mod_package_targets_game(const ModPackage& package, const std::string& game_id);

// A legacy package: exactly one feature, the implicit legacy one.
bool mod_is_legacy_package(const ModPackage& package);

// Reading rules of a selection.
const ModFeatureSelection* mod_feature_selection(const std::vector<ModFeature>& features,
                                                 const ModSelection& selection, const std::string& feature_id);
bool mod_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
std::string mod_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                             const std::string& option_id);

// Switches on, in `working`, every feature `feature` needs through requires_feature constraints.
bool mod_enable_required_features(const ModPackage& package, ModSelection& working, const ModFeature& feature,
                                  std::set<std::string>& visiting, std::string* error);
// Switches off, repeatedly, every enabled feature whose requires_feature constraint fails.
void mod_disable_unsatisfied_features(const ModPackage& package, ModSelection& working);
// Every constraint of the package; at the first failure its feature and message are given.
bool mod_check_constraints(const ModPackage& package, const ModSelection& selection, std::string* feature_out,
                           std::string* message_out);

// Option and resource reading under any selection.
const ModResource* mod_find_resource(const std::vector<ModResource>& resources, const std::string& feature_id,
                                     const std::string& resource_id);
std::filesystem::path mod_resource_path(const ModPackage& package, const ModSelection& selection,
                                        const std::string& feature_id, const std::string& resource_id);
bool mod_conditions_hold(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                         const ModConditions& conditions);
std::string mod_hex_text(const std::vector<uint8_t>& bytes);

// A path's bytes as text when they are valid UTF-8; else false with "path is not valid UTF-8".
bool mod_path_to_utf8(const std::filesystem::path& path, std::string& text, std::string* error = nullptr);

// Version requirement texts: "", "*", ">=", "<=", ">", "<", "^" and exact text.
bool mod_version_matches(const std::string& version, const std::string& requirement);
// Reports one unmet requirement to the lists given.
void mod_requirement_message(std::vector<std::string>* messages, std::vector<ModPlanIssue>* issues,
                             const std::string& requiring_package_id, const ModRequirement& requirement,
                             const std::string& detail);

// Test seam for moves inside the mods folder (migration and removal): called before each rename and each
// recursive copy; returning false makes that operation fail as an I/O error would. Null runs them all.
enum class ModFolderStep { Rename, Copy };
using ModFolderStepHook = bool (*)(ModFolderStep step);
void mod_set_folder_step_hook(ModFolderStepHook hook);

}  // namespace CorvalineV4
