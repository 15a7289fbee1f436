// The netplay negotiation: this machine's mods for a session, from the host's offer, from its own selection
// (LAN), or kept for this player's own view only, and the user's own selection restored afterwards.
#include "mods/mod_netplay.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "mods/mod_fingerprint.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_host.h"
#include "mods/mod_launch.h"
#include "mods/mod_runtime_state.h"
#include "mods/plan/mod_plan_commit.h"
#include "mods/title_netplay_profile.h"

namespace {

using CorvalineV4::ModPackage;
using CorvalineV4::ModPackageManager;
using CorvalineV4::ModPlan;
// The package manager's refusal form: the text into the caller's error, false.
constexpr auto fail = CorvalineV4::mod_fail;

// Puts the manager and the session fingerprint back as they were before a negotiation changed them.
struct Snapshot {
  ModPackageManager manager;
  std::string fingerprint;
  // Copies the state at construction, so a Snapshot has to be declared before the first change to
  // the manager or the fingerprint.
  Snapshot() : manager(mod_runtime_state().manager), fingerprint(netplay_mod_fingerprint()) {}
  // Covers the manager and the fingerprint, not the plan. The result is false so that a refusing
  // caller can end with "return snapshot.restore()".
  bool restore() {
    mod_runtime_state().manager = manager;
    netplay_mod_fingerprint_set(fingerprint);
    return false;
  }
  // The first successful negotiation keeps the user's own manager.
  void keep() {
    std::unique_ptr<ModPackageManager>& saved = mod_runtime_state().saved_manager;
    // A manager saved earlier stays: a second negotiation starts from a manager already aligned to
    // a session, and saving that one would lose the user's selection. The copy is moved out here,
    // so restore() must not follow keep().
    if (saved == nullptr) saved = std::make_unique<ModPackageManager>(std::move(manager));
  }
};

// The first entry wins when an id is offered twice; null means not offered. The result points into
// `info` and is valid only as long as that is.
const NetplayOfferedPackage* first_offer_of(const NetplaySessionInfo& info, const std::string& id) {
  const int32_t n = netplay_offer_count(info);
  for (int32_t i = 0; i < n; ++i) {
    if (netplay_offer_text(info.offered[i].package_id, sizeof info.offered[i].package_id) == id) {
      return &info.offered[i];
    }
  }
  return nullptr;
}

std::string options_of(const NetplayOfferedPackage& e) { return netplay_offer_text(e.options, sizeof e.options); }

// One alignment pass over the catalog; false on a refused enable (its text in `error`).
bool align_pass(ModPackageManager& m, const NetplaySessionInfo& info, bool& changed, std::string* error) {
  // Reports whether this pass switched something, which makes align_with_offer run another one.
  changed = false;
  for (const auto& [id, versions] : m.catalog) {
    const ModPackage* pkg = m.find_selected_package(id);
    if (pkg == nullptr) continue;
    const NetplayOfferedPackage* offer = first_offer_of(info, id);
    std::string reason;
    if (CorvalineV4::mod_is_legacy_package(*pkg)) {
      // A legacy package is switched as a whole, so the state of its first feature stands for the
      // package.
      const bool enabled = m.feature_enabled(id, pkg->features[0].id);
      if (offer != nullptr && !enabled) {
        if (!m.set_package_enabled(id, true, &reason)) return fail(error, reason);
        changed = true;
      } else if (offer == nullptr && enabled) {
        m.set_package_enabled(id, false, &reason);
        changed = true;
      }
      continue;
    }
    const std::string options = offer != nullptr ? options_of(*offer) : std::string();
    for (const CorvalineV4::ModFeature& f : pkg->features) {
      // A package that is not offered has empty options here, so its features are all unwanted and
      // get switched off.
      const bool wanted = offer != nullptr && option_list_has_key(options.c_str(), f.id);
      if (wanted == m.feature_enabled(id, f.id)) continue;
      if (m.set_feature_enabled(id, f.id, wanted, &reason)) {
        changed = true;
      } else if (wanted) {
        // Only a refused enable ends the pass. A refused disable is passed over and does not count
        // as a change.
        return fail(error, reason);
      }
    }
  }
  return true;
}

// Steps 6.1 to 6.3 of adopting an offer: versions, alignment, then each offered entry's features and options.
bool align_with_offer(ModPackageManager& m, const NetplaySessionInfo& info, std::string* error) {
  // Versions come first, because the later steps look up the selected package and read the
  // features of that version.
  const int32_t n = netplay_offer_count(info);
  for (int32_t i = 0; i < n; ++i) {
    const std::string id = netplay_offer_text(info.offered[i].package_id, sizeof info.offered[i].package_id);
    const std::string version = netplay_offer_text(info.offered[i].version, sizeof info.offered[i].version);
    if (id.empty() || version.empty()) continue;
    std::string reason;
    if (!m.select_version(id, version, &reason)) {
      // The manager's own reason is preferred; without one the text reads like "pack 1.2 is not
      // installed".
      return fail(error, !reason.empty() ? reason : id + " " + version + " is not installed");
    }
  }
  // Starts true so that the first pass runs. The loop ends at a pass without changes, and the
  // limit of eight ends it even if selections keep switching each other back and forth.
  bool changed = true;
  for (int pass = 0; pass < 8 && changed; ++pass) {
    if (!align_pass(m, info, changed, error)) return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    const NetplayOfferedPackage& e = info.offered[i];
    const std::string id = netplay_offer_text(e.package_id, sizeof e.package_id);
    if (id.empty()) continue;
    const ModPackage* pkg = m.find_selected_package(id);
    if (pkg == nullptr) return fail(error, id + " is not installed");
    std::string reason;
    if (CorvalineV4::mod_is_legacy_package(*pkg)) {
      if (!m.set_package_enabled(id, true, &reason)) return fail(error, reason);
      continue;
    }
    const std::string options = options_of(e);
    // Checks every key before a feature of this package is touched. For "a=x~1,b" the first item
    // ends at 5 and gives key a, the second starts at 6 and gives key b, and start becomes 8, past
    // the size of 7.
    size_t start = 0;
    while (start < options.size()) {
      size_t end = options.find(',', start);
      if (end == std::string::npos) end = options.size();
      std::string key, value;
      netplay_option_split(options.substr(start, end - start), key, value);
      bool known = false;
      for (const CorvalineV4::ModFeature& f : pkg->features) known = known || f.id == key;
      if (!known) return fail(error, id + ": unknown netplay feature " + key);
      start = end + 1;
    }
    for (const CorvalineV4::ModFeature& f : pkg->features) {
      const bool enable = option_list_has_key(options.c_str(), f.id);
      if (!m.set_feature_enabled(id, f.id, enable, &reason) && enable) return fail(error, reason);
      // Runs after the enable and picks this feature's own item out of the whole option text, so
      // the full list is passed.
      if (enable && !netplay_mod_plan_options(m, id, f.id, options.c_str(), error)) return false;
    }
  }
  return true;
}

}  // namespace

// The field may fill its whole capacity without a terminating zero, so the length is bounded by
// `capacity`. Null gives an empty text.
std::string netplay_offer_text(const char* field, size_t capacity) {
  return field != nullptr ? std::string(field, strnlen(field, capacity)) : std::string();
}

// Clamps the count to 0..kNetplayMaxOfferedPackages, so that loops over info.offered stay inside
// the array whatever count the session carries.
int32_t netplay_offer_count(const NetplaySessionInfo& info) {
  if (info.offered_count < 0) return 0;
  return info.offered_count < kNetplayMaxOfferedPackages ? info.offered_count : kNetplayMaxOfferedPackages;
}

// The reference is valid even when the host has no session info; it then names a default-built one
// that lives for the whole process.
const NetplaySessionInfo& mod_netplay_session() {
  static const NetplaySessionInfo kNone{};
  const NetplaySessionInfo* info = mod_host.netplay_session_info();
  return info != nullptr ? *info : kNone;
}

// Drops the active plan and everything built from it, but leaves the manager's selection alone, so
// that netplay_own_view_mods and mod_plan_refresh can resolve from it afterwards. The result is
// true in every case.
bool netplay_mods_clear(std::string* error) {
  // The title session is ended even when the mod runtime is not ready, hence before the check
  // below.
  title_profile_session_set(false);
  title_profile_set_settings_fingerprint("");
  ModRuntimeState& s = mod_runtime_state();
  if (s.ready) {
    mod_hook_tables_clear();
    mod_hook_state = ModHookState{};  // the context pointed into the plan replaced
    mod_disc_overlay_clear();
    s.plan = ModPlan{};
    s.last_built = ModPlan{};
    s.index = ModSectorIndex{};
    s.private_disc.clear();
    s.applied = s.disc_armed = s.disc_tripped = false;
    mod_own_view_mode = false;
    s.last_error.clear();
    mod_trigger_refresh();
    std::printf("corvaline: mods cleared for netplay (vanilla session)\n");
  }
  if (error != nullptr) error->clear();
  return true;
}

// Resolves a separate plan from the current selection and leaves the active one untouched. An
// empty `out` means that no fingerprint can be given, which the callers treat as a failure.
void mod_local_fingerprint(std::string& out) {
  out.clear();
  const ModRuntimeState& s = mod_runtime_state();
  if (!s.ready) return;
  const ModPlan plan = s.manager.resolve(s.game_id, s.exe_sha256, "", false);
  if (!plan.ok) return;
  for (const CorvalineV4::ModPlanResource& r : plan.resources) {
    // A resource without a donor or without a 64-digit SHA-256 text leaves the result empty, even
    // though the plan itself resolved.
    if (r.donor == nullptr || r.sha256.size() != 64) return;
  }
  out = plan.fingerprint;
}

bool netplay_mod_fingerprint_check(std::string* error) {
  const std::string expected = netplay_mod_fingerprint();
  // No expected fingerprint means there is nothing to compare, so the check passes.
  if (expected.empty()) return true;
  std::string local;
  mod_local_fingerprint(local);
  if (!local.empty() && local == expected) return true;
  std::string text = "this machine resolves the session's mods differently from the host";
  // Sixteen digits of each are enough to tell them apart in a message. With no local fingerprint
  // the parenthesis is left out.
  if (!local.empty()) text += " (host " + expected.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
  return fail(error, text);
}

bool netplay_lan_mods_resolve(const std::filesystem::path& image, std::string* error) {
  if (title_profile() != nullptr) return title_profile_resolve(image, error);
  if (!mod_runtime_state().ready) {
    netplay_mod_fingerprint_set("");
    return true;
  }
  Snapshot snapshot;
  // The value of an earlier session must not be in place while the own selection is resolved; the
  // snapshot above still holds it for a refusal.
  netplay_mod_fingerprint_set("");
  if (!mod_startup_resolve(image, error, false)) return snapshot.restore();
  std::string local;
  mod_local_fingerprint(local);
  // A SHA-256 in hexadecimal has 64 digits, so this also catches the empty text of a failed
  // mod_local_fingerprint.
  if (local.size() != 64) {
    fail(error, "LAN mods did not produce a verified content fingerprint.");
    return snapshot.restore();
  }
  netplay_mod_fingerprint_set(local);
  snapshot.keep();
  return true;
}

// Chooses the source of the session's mods in a fixed order: a title profile, then the own
// selection when no session is active, then no mods for an empty offer, and last the host's offer.
bool netplay_mod_plan_build(const std::filesystem::path& image, std::string* error) {
  if (title_profile() != nullptr) return title_profile_resolve(image, error);
  const NetplaySessionInfo& info = mod_netplay_session();
  if (info.active == 0) return netplay_lan_mods_resolve(image, error);
  if (info.offered_count < 1) {
    netplay_mod_fingerprint_set("");
    return netplay_mods_clear(error);
  }
  const std::string host = netplay_offer_text(info.host_fingerprint, sizeof info.host_fingerprint);
  // Nothing has been changed yet, so this refusal needs no restore.
  if (host.empty()) return fail(error, "Netplay mod plan is missing its fingerprint.");
  Snapshot snapshot;
  netplay_mod_fingerprint_set(host);
  ModRuntimeState& s = mod_runtime_state();
  // The offer is aligned before the plan is resolved, since the resolve works from the manager's
  // selection. A refusal in either step puts the manager and the fingerprint back.
  if (s.ready && !align_with_offer(s.manager, info, error)) return snapshot.restore();
  if (!mod_startup_resolve(image, error, false)) return snapshot.restore();
  snapshot.keep();
  return true;
}

// Collects the "package/feature" keys whose plugins all have a local view, input or host output
// role and which bring no patch, overlay or derived disc. The map keeps the result sorted and free
// of duplicates.
std::vector<std::string> netplay_own_view_candidates(const ModPlan& plan) {
  std::map<std::string, bool> flags;
  for (const LoadedMod& m : plan.plugins) {
    const std::string key = m.package_id + "/" + m.feature_id;
    const bool role = m.local_view || m.input || m.host_output;
    const auto found = flags.find(key);
    // One plugin without a role rules the feature out whatever the order: with roles true, false,
    // true the flag goes true, false, false.
    flags[key] = role && (found == flags.end() || found->second);
  }
  // These run after the plugins so that their false overrides a true set above.
  for (const CorvalineV4::ModPlanPatch& p : plan.patches) flags[p.package_id + "/" + p.feature_id] = false;
  for (const CorvalineV4::ModPlanOverlay& o : plan.overlays) flags[o.package_id + "/" + o.feature_id] = false;
  for (const CorvalineV4::ModPlanDerivedDisc& d : plan.derived_discs) flags[d.package_id + "/*"] = false;
  std::vector<std::string> out;
  for (const auto& [key, flag] : flags) {
    if (!flag) continue;
    const std::string package = key.substr(0, key.find('/'));
    if (flags.count(package + "/*") == 0) out.push_back(key);
  }
  return out;
}

// Own-view mods are optional, so outside a title profile each way out is true: with no candidates,
// a failed resolve or a failed build the session simply runs without them.
bool netplay_own_view_mods(const std::filesystem::path& image, std::string* error) {
  if (title_profile() != nullptr) return title_profile_resolve(image, error);
  std::string ignored;
  netplay_mods_clear(&ignored);
  ModRuntimeState& s = mod_runtime_state();
  if (!s.ready) return true;
  // The hash is computed again only for a different image. If that fails it is stored empty, and
  // the resolve below gets the empty text.
  if (image != s.stock_image) {
    std::string digest;
    if (!image_fingerprint(image.string(), digest, &ignored)) digest.clear();
    s.stock_image = image;
    s.disc_hash = digest;
  }
  const ModPlan plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_hash, false);
  if (!plan.ok) return true;
  const std::vector<std::string> candidates = netplay_own_view_candidates(plan);
  if (candidates.empty()) return true;
  CorvalineV4::ModSelectionMap kept = s.manager.selection;
  for (const auto& [id, versions] : s.manager.catalog) {
    const ModPackage* pkg = s.manager.find_selected_package(id);
    if (pkg == nullptr) continue;
    for (const CorvalineV4::ModFeature& f : pkg->features) {
      if (f.legacy) continue;
      bool candidate = false;
      for (const std::string& c : candidates) candidate = candidate || c == id + "/" + f.id;
      if (candidate) continue;
      // Creates the entry where the user had none, so the feature is off by an explicit entry and
      // not merely absent.
      CorvalineV4::ModFeatureSelection& fs = kept[id].features[f.id];
      fs.enabled = false;
      fs.enabled_set = true;
    }
  }
  // The reduced selection is in the manager only for this one resolve. The second swap puts the
  // user's selection back, so no return may come between the two.
  std::swap(s.manager.selection, kept);
  ModPlan own_view = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_hash, false);
  std::swap(s.manager.selection, kept);
  std::string build_error;
  if (mod_plan_build(std::move(own_view), false, false, &build_error)) {
    // Set only after the build has succeeded, because netplay_mods_clear resets it.
    mod_own_view_mode = true;
    for (const std::string& c : candidates) {
      std::printf("corvaline: netplay keeps %s for this player's own view only\n", c.c_str());
    }
    if (error != nullptr) error->clear();
    return true;
  }
  std::fprintf(stderr, "corvaline: netplay own-view mods unavailable (%s)\n", build_error.c_str());
  return netplay_mods_clear(error);
}

// The mode flag alone is not enough: the plan must also be valid and hold at least one plugin.
int32_t mod_own_view_active() {
  const ModRuntimeState& s = mod_runtime_state();
  return mod_own_view_mode && s.plan.ok && !s.plan.plugins.empty() ? 1 : 0;
}

bool mod_own_view_input_plugin() {
  const ModRuntimeState& s = mod_runtime_state();
  if (!mod_own_view_mode || !s.plan.ok) return false;
  for (const LoadedMod& m : s.plan.plugins) {
    if (m.input) return true;
  }
  return false;
}

// Ends a session: the mods are cleared, then the manager saved by Snapshot::keep comes back. With
// none saved, no negotiation has replaced the selection and there is nothing to put back.
void mod_plan_refresh() {
  if (title_profile_session_active()) netplay_mods_clear(nullptr);
  ModRuntimeState& s = mod_runtime_state();
  if (s.saved_manager == nullptr) return;
  netplay_mods_clear(nullptr);
  s.manager = *s.saved_manager;
  // Emptied so that the next successful negotiation saves the user's manager afresh.
  s.saved_manager.reset();
  netplay_mod_fingerprint_set("");
  // Resolved after the restore, so it reflects the user's own selection; it goes to last_built and
  // does not become the active plan.
  s.last_built = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_hash, true);
}
