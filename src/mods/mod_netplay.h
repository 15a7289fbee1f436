// The mod side of a netplay launch: the session descriptor the netplay library fills, the option text of an
// offered package, the negotiation that settles this machine's mods for the session (the host's offer, this
// machine's own selection, or own-view mods only), and a title profile's session plan and settings offer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace CorvalineV4 {
class ModPackageManager;
struct ModPlan;
}  // namespace CorvalineV4
struct TitleProfile;

// One package of the host's offer; each text zero-terminated within its field.
struct NetplayOfferedPackage {
  char package_id[96];
  char version[96];
  char options[392];  // the option text below; empty: every feature of the package
};
static_assert(sizeof(NetplayOfferedPackage) == 584);

inline constexpr int32_t kNetplayMaxOfferedPackages = 16;

// What the netplay library says of the session; all zero without a library or a session.
struct NetplaySessionInfo {
  uint32_t active;  // nonzero while a session is established
  uint32_t aspect_width;
  uint32_t aspect_height;
  char host_fingerprint[72];  // 64 lower-case hexadecimal digits, or empty
  int32_t offered_count;      // entries that follow; read no further than the array holds
  NetplayOfferedPackage offered[kNetplayMaxOfferedPackages];
};

// The library's descriptor through the host operations, or an all-zero one.
const NetplaySessionInfo& mod_netplay_session();

// ---- option text: feature=name~value+name~value, items separated by commas ----
// key = the text before the first "=", value = the text after it (without "=": the whole text, empty).
void netplay_option_split(const std::string& text, std::string& key, std::string& value);
// Applies the first item of `options` keyed by `feature_id` with a non-empty value to the manager's selection;
// true also when no item applies. False at the first malformed or refused option, with the reason in `error`.
bool netplay_mod_plan_options(CorvalineV4::ModPackageManager& manager, const std::string& package_id,
                              const std::string& feature_id, const char* options, std::string* error = nullptr);

// ---- the negotiation: each routine takes the chosen disc image and an error text (may be null) ----
// Adopts the host's offer when the session descriptor is active; else netplay_lan_mods_resolve.
bool netplay_mod_plan_build(const std::filesystem::path& image, std::string* error);
// Resolves this machine's own selection; its content fingerprint becomes the session's.
bool netplay_lan_mods_resolve(const std::filesystem::path& image, std::string* error);
// A vanilla shared game keeping only mods that change nothing but this player's own view; true also when none
// could be kept.
bool netplay_own_view_mods(const std::filesystem::path& image, std::string* error);
// Clears every mod for a vanilla session; true.
bool netplay_mods_clear(std::string* error);
// True when there is nothing to compare or this machine's content fingerprint equals the session's.
bool netplay_mod_fingerprint_check(std::string* error);
// This machine's mod content fingerprint (64 digits), or empty.
void mod_local_fingerprint(std::string& out);
// package/feature texts of the plan that may stay for this player's own view, in byte order.
std::vector<std::string> netplay_own_view_candidates(const CorvalineV4::ModPlan& plan);
// After a netplay session: the user's own selection back, resolved into the last built plan.
void mod_plan_refresh();

// ---- a registered title profile's session ----
// Builds and activates the profile's session plan (all mods cleared first); true without a profile.
bool title_profile_resolve(const std::filesystem::path& image, std::string* error);
// The trusted settings check: the profile's settings (the host's offer when one is active, else the user's),
// recorded in `plan`'s selection, their fingerprint appended to `fingerprint`.
bool title_settings_check(const TitleProfile& profile, const NetplaySessionInfo* info, CorvalineV4::ModPlan& plan,
                          std::string& fingerprint, std::string* error);
// The trusted settings fingerprint of a settings offer on its own.
bool title_settings_offer_fingerprint(const NetplaySessionInfo& info, std::string& fingerprint, std::string* error);
// The fixed text the trusted settings fingerprint starts from: the same on every machine.
inline constexpr char kTitleSettingsFingerprintDomain[] = "corvaline title setting\n";
static_assert(sizeof(kTitleSettingsFingerprintDomain) == 25);

// An offered entry's text fields, read no further than their arrays; the count of entries to read (0 for a
// negative count, at most the array).
std::string netplay_offer_text(const char* field, size_t capacity);
int32_t netplay_offer_count(const NetplaySessionInfo& info);
