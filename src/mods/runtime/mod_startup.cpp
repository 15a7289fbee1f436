// Mod start-up: activation once the settings are read, and the launch resolve once the disc is chosen.
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/launch_stage.h"
#include "mods/mod_counters.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_launch.h"
#include "mods/mod_runtime_state.h"
#include "mods/plan/mod_media_preparers.h"
#include "mods/plan/mod_plan_commit.h"
#include "mods/runtime/mod_launch_scope.h"
#include "mods/title_netplay_profile.h"

namespace fs = std::filesystem;
using CorvalineV4::ModPackage;
using CorvalineV4::ModPackageManager;

namespace {

// Takes the mod runtime from settings to a built plan in two calls. mod_startup_activate clears
// what an earlier launch left in the shared state record, scans the mods folder, loads the saved
// selection and marks the runtime ready. mod_startup_resolve later fingerprints the chosen disc
// image, prepares media, resolves the packages against game, executable and disc, and passes the
// plan to mod_plan_build. While the runtime is not ready, the later steps report success and
// return early.
std::string& netplay_fingerprint_text() {
  static std::string text;
  return text;
}

bool copy_error(std::string* error, bool ok) {
  // Copies the shared error text out on failure only, and passes the result through so that
  // callers can return it directly.
  if (!ok && error) *error = mod_runtime_state().last_error;
  return ok;
}

bool has_pack_folder(const ModPackage& package, const std::string& feature) {
  for (const CorvalineV4::ModResource& r : package.resources) {
    if (r.feature == feature && r.id == "pack" && (r.format == "folder" || r.format == "directory")) return true;
  }
  return false;
}

// Every installed "psx.hd-textures" plugin of a package for this game whose "pack" resource has no path yet gets
// the folder "texture-packs/<game>" beside the mods with its "replacements" and "dumps" folders.
void default_texture_packs(ModPackageManager& manager, const fs::path& mods_folder, const std::string& game_id) {
  const std::string folder_name = mod_texture_pack_folder_name(game_id);
  std::vector<std::string> ids;
  // The ids are copied first, so the loop below can change the manager without walking its catalog
  // at the same time.
  for (const auto& [id, versions] : manager.catalog) ids.push_back(id);
  for (const std::string& id : ids) {
    const ModPackage* package = manager.find_selected_package(id);
    if (package == nullptr || !CorvalineV4::mod_package_targets_game(*package, game_id)) continue;
    for (const CorvalineV4::ModPlugin& plugin : package->plugins) {
      if (plugin.id != "psx.hd-textures") continue;
      // A path that is already set is kept.
      if (!manager.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
      if (!has_pack_folder(*package, plugin.feature)) continue;
      // The one error code links the steps: each folder is made only if the step before it
      // succeeded. A failure is printed and the loop moves to the next plugin, so it does not stop
      // start-up.
      std::error_code ec;
      fs::path folder = fs::absolute(mods_folder, ec);
      std::string reason;
      if (!ec) {
        folder = folder / "texture-packs" / folder_name;
        fs::create_directories(folder / "replacements", ec);
        if (!ec) fs::create_directories(folder / "dumps", ec);
      }
      if (ec) {
        reason = ec.message();
      } else if (!manager.set_feature_resource(id, plugin.feature, "pack", folder, &reason)) {
        if (reason.empty()) reason = "refused";
      } else {
        continue;
      }
      std::fprintf(stderr, "corvaline: texture pack folder: %s\n", reason.c_str());
    }
  }
}

}  // namespace

void netplay_mod_fingerprint_set(const std::string& text) { netplay_fingerprint_text() = text; }
const std::string& netplay_mod_fingerprint() { return netplay_fingerprint_text(); }

const fs::path& mod_stock_image_path() { return mod_runtime_state().stock_image; }
const fs::path& mod_private_disc_path() { return mod_runtime_state().private_disc; }
const std::string& mod_last_error() { return mod_runtime_state().last_error; }

std::string mod_texture_pack_folder_name(const std::string& game_id) {
  // An empty id still needs a folder name of its own, or the pack would land directly in
  // "texture-packs".
  if (game_id.empty()) return "game";
  std::string name = game_id;
  for (char& c : name) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Replacement goes byte by byte, so "AB 12.3" becomes "AB_12_3" and no path separator
    // survives.
    if (!keep) c = '_';
  }
  return name;
}

bool option_list_has_key(const char* list, const std::string& key) {
  // A missing or empty list places no restriction and matches any key.
  if (list == nullptr || list[0] == '\0') return true;
  const std::string text(list);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    // The search can find an equals sign in a later item. In "a,b=1" the first item ends at 1 and
    // the sign is at 3, so the key ends at the comma.
    const size_t eq = text.find('=', start);
    const size_t key_end = eq < end ? eq : end;
    // The whole key has to match. For "wide" in "scale=2,wide" the second pass starts at 8 and
    // ends at 12.
    if (text.compare(start, key_end - start, key) == 0 && key_end - start == key.size()) return true;
    start = end + 1;
  }
  return false;
}

bool mod_startup_activate(const fs::path& mods_folder, const std::string& game_id, uint32_t entry_pc,
                          const std::string& program_path, std::string* error) {
  ModRuntimeState& s = mod_runtime_state();
  title_profile_session_set(false);
  title_profile_set_settings_fingerprint("");
  netplay_mod_fingerprint_set("");
  s.saved_manager.reset();
  s.manager.set_root(fs::path());
  // The hook tables and context point into the plan, so they are cleared before the plan is
  // replaced below.
  mod_hook_tables_clear();
  mod_hook_state = ModHookState{};
  s.plan = CorvalineV4::ModPlan{};
  s.last_built = CorvalineV4::ModPlan{};
  s.index = ModSectorIndex{};
  mod_disc_overlay_clear();
  s.game_id.clear();
  s.last_error.clear();
  s.exe_sha256.clear();
  s.disc_hash.clear();
  s.stock_image.clear();
  s.private_disc.clear();
  s.trigger_pc = 0;
  s.ready = s.applied = s.rejected = s.disc_armed = s.disc_tripped = false;
  // With ready now false this drops the pending trigger, so none is left standing if the scan
  // below fails.
  mod_trigger_refresh();

  s.manager.set_root(mods_folder);
  s.game_id = game_id;
  s.trigger_pc = entry_pc & 0x1FFFFFFFu;
  // Returning here leaves ready false, so the later start-up steps pass without applying mods.
  if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) return copy_error(error, false);
  for (const std::string& message : s.manager.messages) {
    std::fprintf(stderr, "corvaline: mod manifest ignored: %s\n", message.c_str());
  }
  for (const std::string& id : s.manager.uncataloged_selection_ids()) {
    std::printf("corvaline: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
  }
  default_texture_packs(s.manager, mods_folder, game_id);
  // A program that cannot be fingerprinted does not stop activation: the hash stays empty and the
  // error text is dropped, so that mod_last_error does not report it.
  if (!image_fingerprint(program_path, s.exe_sha256, &s.last_error)) {
    s.exe_sha256.clear();
    s.last_error.clear();
  }
  // Set before the refresh, which reads it; with applied still false the trigger becomes pending.
  s.ready = true;
  mod_trigger_refresh();
  return true;
}

bool mod_prepare_resources(const fs::path& image, std::string* error) {
  ModLaunchScope scope(LAUNCH_STAGE_PREPARE_RESOURCES);
  ModRuntimeState& s = mod_runtime_state();
  if (!s.ready) {
    scope.set_ok(true);
    return true;
  }
  // With no package in the catalog no preparer can run: the imports folder is neither asked for nor made.
  fs::path imports;
  if (!s.manager.catalog.empty()) {
    std::string ignored;
    if (!CorvalineV4::mod_imports_dir(imports, &ignored)) imports.clear();
  }
  // Failure text lands in last_error, from where copy_error passes it to the caller.
  const bool ok = s.manager.prepare_media(s.game_id, image, imports, &s.last_error, false);
  scope.set_ok(ok);
  return copy_error(error, ok);
}

bool mod_startup_resolve(const fs::path& image, std::string* error, bool persist) {
  ModLaunchScope commit(LAUNCH_STAGE_COMMIT);
  ModRuntimeState& s = mod_runtime_state();
  mod_own_view_mode = false;
  if (!s.ready) {
    commit.set_ok(true);
    return true;
  }
  // The stored path is the cache key: resolving the same image again reuses disc_hash. Activation
  // clears the path, so the next non-empty image is hashed afresh.
  if (image != s.stock_image) {
    ModLaunchScope hash(LAUNCH_STAGE_DISC_HASH);
    if (!image.empty()) mod_counter_add("startup.disc_hash", 1);
    std::string fingerprint, ignored;
    // A failed fingerprint is recorded in the stage but does not end the resolve.
    hash.set_ok(image_fingerprint(image.string(), fingerprint, &ignored));
    s.stock_image = image;
    s.disc_hash = fingerprint;
  }
  // The error text is already filled in by this call. The commit scope keeps its initial false and
  // so closes as failed.
  if (!mod_prepare_resources(image, error)) return false;
  CorvalineV4::ModPlan plan;
  {
    // The inner block closes this stage before the plan is built, which keeps the build out of its
    // time.
    ModLaunchScope resolve(LAUNCH_STAGE_RESOLVE);
    plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_hash, false);
    resolve.set_ok(plan.ok);
  }
  // The plan is handed over even when its ok flag is false; this call's result decides the
  // outcome.
  const bool ok = mod_plan_build(std::move(plan), persist, !persist, error);
  commit.set_ok(ok);
  return ok;
}
