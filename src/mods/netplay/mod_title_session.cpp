// A title netplay profile's session: the trusted settings check against the host's settings offer, the
// trusted settings fingerprint, and the session plan of the profile's own plugins.
#include <algorithm>
#include <cstdio>
#include <map>

#include "base/hash.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_launch.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime_state.h"
#include "mods/title_netplay_profile.h"

namespace {

using CorvalineV4::ModPackage;
using CorvalineV4::ModPackageManager;
using CorvalineV4::ModPlan;
// The package manager's refusal form: the text into the caller's error, false.
constexpr auto fail = CorvalineV4::mod_fail;

// A null session, an inactive one and one offering nothing count alike as no offer.
bool offers_packages(const NetplaySessionInfo* info) {
  return info != nullptr && info->active != 0 && info->offered_count != 0;
}

// The fingerprint text of the settings recorded in the plan, hashed.
std::string settings_digest(const std::string& package, const std::string& feature, const ModPlan& plan) {
  // at() throws for a missing entry, so the plan must already hold this package and feature;
  // title_settings_check fills them in before it calls.
  const CorvalineV4::ModSelection& sel = plan.selection.at(package);
  std::string text = kTitleSettingsFingerprintDomain;
  text += package + "\n" + sel.version + "\n" + feature + "\n";
  for (const auto& [name, value] : sel.features.at(feature).values) text += name + "=" + value + "\n";  // byte order
  uint8_t digest[32];
  sha256_digest(text.data(), text.size(), digest);
  return hex_lower(digest, sizeof digest);
}

}  // namespace

// Works out the settings on a copy of the manager, records them in `plan` and hashes them from
// there. The user's own selection is not changed, and `plan` is written only once every setting
// has been accepted.
bool title_settings_check(const TitleProfile& profile, const NetplaySessionInfo* info, ModPlan& plan,
                          std::string& fingerprint, std::string* error) {
  const ModRuntimeState& s = mod_runtime_state();
  if (!s.ready) return fail(error, "Title netplay settings catalog is not initialized");
  fingerprint.clear();
  // A profile without a settings package succeeds with an empty fingerprint.
  if (profile.settings_package_id == nullptr) return true;
  const std::string package_id = profile.settings_package_id;
  const std::string feature_id = profile.settings_feature_id;
  const ModPackage* pkg = s.manager.find_selected_package(package_id);
  bool has_feature = false;
  if (pkg != nullptr) {
    for (const CorvalineV4::ModFeature& f : pkg->features) has_feature = has_feature || f.id == feature_id;
  }
  if (!has_feature) return fail(error, "Title netplay settings feature is not installed");
  ModPackageManager scratch = s.manager;
  std::string reason;
  if (!scratch.set_feature_enabled(package_id, feature_id, true, &reason)) return fail(error, reason);
  const bool offer = offers_packages(info);
  std::string options;
  if (offer) {
    const NetplayOfferedPackage& e = info->offered[0];
    // The offer must be exactly one package, with the declared id and the same version as the one
    // selected here.
    if (info->offered_count != 1 || netplay_offer_text(e.package_id, sizeof e.package_id) != package_id ||
        netplay_offer_text(e.version, sizeof e.version) != pkg->version) {
      return fail(error, "Title netplay profile accepts only its declared settings package");
    }
    options = netplay_offer_text(e.options, sizeof e.options);
    std::string key, value;
    netplay_option_split(options, key, value);
    // One feature only: a comma would start a second item.
    if (key != feature_id || options.find(',') != std::string::npos) {
      return fail(error, "Title netplay profile accepts only its declared settings feature");
    }
  }
  for (const CorvalineV4::ModOption& o : pkg->options) {
    if (o.feature != feature_id) continue;
    // With an offer each option starts from the package default and not from this player's choice,
    // so machines with different own settings still agree. With default 1, own value 3 and an
    // offer silent on the option, the result is 1.
    const std::string value = offer ? o.default_value : s.manager.feature_option_value(package_id, feature_id, o.id);
    if (!scratch.set_feature_option(package_id, feature_id, o.id, value, &reason)) return fail(error, reason);
  }
  // Has to follow the defaults, which would otherwise overwrite the host's values.
  if (offer && !netplay_mod_plan_options(scratch, package_id, feature_id, options.c_str(), error)) return false;
  CorvalineV4::ModSelection& sel = plan.selection[package_id];
  sel.version = pkg->version;
  CorvalineV4::ModFeatureSelection& fs = sel.features[feature_id];
  fs.enabled = true;
  fs.enabled_set = true;
  for (const CorvalineV4::ModOption& o : pkg->options) {
    // Read back from the manager rather than from the offer text, so options the offer leaves out
    // are recorded and hashed too.
    if (o.feature == feature_id) fs.values[o.id] = scratch.feature_option_value(package_id, feature_id, o.id);
  }
  fingerprint += settings_digest(package_id, feature_id, plan);
  return true;
}

// Computes the fingerprint an offer leads to without starting a session: the filled plan is thrown
// away. Exactly one offered package is required.
bool title_settings_offer_fingerprint(const NetplaySessionInfo& info, std::string& fingerprint, std::string* error) {
  fingerprint.clear();
  const TitleProfile* p = title_profile();
  if (p == nullptr || p->settings_package_id == nullptr || info.active == 0 || info.offered_count != 1) {
    return fail(error, "Title netplay settings offer is missing");
  }
  ModPlan fresh;
  return title_settings_check(*p, &info, fresh, fingerprint, error);
}

// Checks everything first and commits last. A refusal leaves no mods active, since the clear at
// the top has already run; without a registered profile that cleared state is the successful
// result.
bool title_profile_resolve(const std::filesystem::path& image, std::string* error) {
  // Must come first: it also ends the title session and empties the settings fingerprint, both of
  // which are set again further down.
  netplay_mods_clear(error);
  const TitleProfile* p = title_profile();
  if (p == nullptr) return true;
  ModRuntimeState& s = mod_runtime_state();
  if (!s.ready || !mod_hooks_registered(p->simulation_plugin_id)) {
    return fail(error, "Title netplay simulation plugin is not registered");
  }
  const NetplaySessionInfo& info = mod_netplay_session();
  ModPlan plan;
  std::string fingerprint;
  if (!title_settings_check(*p, &info, plan, fingerprint, error)) return false;
  // The local result is compared with the host's text, so equal options that lead to different
  // settings are refused here.
  if (p->settings_package_id != nullptr && offers_packages(&info) &&
      netplay_offer_text(info.host_fingerprint, sizeof info.host_fingerprint) != fingerprint) {
    return fail(error, "Title netplay settings fingerprint does not match the host offer");
  }
  bool trusted = false;
  // Read from the plan just filled, so with an offer the host's settings decide this and not the
  // player's own.
  if (p->trusted_option_name != nullptr) {
    trusted = s.manager.resolved_option_value(plan, p->settings_package_id, p->settings_feature_id,
                                              p->trusted_option_name) == p->trusted_option_value;
  }
  // The renderer plugin joins for a mode other than 0 or when the option has its declared value,
  // and only if the profile names one.
  const bool renderer = (title_profile_mode() != 0 || trusted) && p->renderer_plugin_id != nullptr;
  if (renderer && !mod_hooks_registered(p->renderer_plugin_id)) {
    return fail(error, "Title netplay renderer plugin is not registered");
  }
  if (p->settings_package_id == nullptr && offers_packages(&info)) {
    return fail(error, "Title netplay profile does not accept package mod plans");
  }
  // Stored before title_profile_fingerprint is called below, because that hashes the stored text.
  if (!title_profile_set_settings_fingerprint(fingerprint.c_str())) {
    return fail(error, "Title netplay settings identity is invalid");
  }
  plan.ok = true;
  // The profile id serves as the fingerprint unless there are settings; then it is the 64-digit
  // digest, which with its terminating zero fills `name`.
  plan.fingerprint = p->profile_id;
  char name[65];
  if (!fingerprint.empty() && title_profile_fingerprint("", name)) plan.fingerprint = name;
  LoadedMod simulation;
  simulation.plugin_id = p->simulation_plugin_id;
  simulation.package_id = p->settings_package_id != nullptr ? p->settings_package_id : "";
  simulation.feature_id = p->settings_feature_id != nullptr ? p->settings_feature_id : "";
  plan.plugins.push_back(simulation);
  if (renderer) {
    LoadedMod r;
    r.plugin_id = p->renderer_plugin_id;
    plan.plugins.push_back(r);
  }
  s.stock_image = image;
  // Tables and hook state go before the plan is replaced, since the hook context points into the
  // old one.
  mod_hook_tables_clear();
  mod_hook_state = ModHookState{};
  s.plan = std::move(plan);
  mod_sector_index_build();
  // The package fingerprint is emptied, so netplay_mod_fingerprint_check has nothing to compare in
  // a title session.
  netplay_mod_fingerprint_set("");
  // Switched on last, when no step that can refuse is left.
  title_profile_session_set(true);
  std::printf("corvaline: title netplay profile %s (%s)\n", p->profile_id, p->simulation_plugin_id);
  return true;
}
