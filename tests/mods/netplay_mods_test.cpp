// The netplay side of the mod runtime with a fake session descriptor: the option text of an offer, the host
// offer and LAN negotiations with their fingerprints, own-view candidates and sessions, a title profile's
// session plan and settings offers, and hostile offers.
#include <gtest/gtest.h>

#include <cstring>

#include "base/hash.h"
#include "mods/mod_host.h"
#include "mod_plan_support.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_launch.h"
#include "mods/mod_netplay.h"
#include "mods/title_netplay_profile.h"
#include "plan_pipeline_support.h"

namespace {

using namespace plan_test;
using mods_test::TempDir;

// The one session descriptor behind the host hook that SetUp installs. The hook hands out its
// address, so a test edits it here and the next call under test reads the new contents.
NetplaySessionInfo g_info;

// Starts a new offer by zeroing the whole descriptor, so it must come before the offered() calls
// that fill its entries. `count` is stored as given and need not match the number of entries
// filled, which the tests for bad counts rely on.
void offer(int32_t count, const char* fingerprint) {
  std::memset(&g_info, 0, sizeof g_info);
  g_info.active = 1;
  g_info.offered_count = count;
  std::snprintf(g_info.host_fingerprint, sizeof g_info.host_fingerprint, "%s", fingerprint);
}
// Fills entry `i` and leaves offered_count alone. Text longer than a field is cut to leave room
// for its terminator; a test that needs an unterminated field writes the bytes itself.
void offered(int i, const char* id, const char* version, const char* options) {
  std::snprintf(g_info.offered[i].package_id, 96, "%s", id);
  std::snprintf(g_info.offered[i].version, 96, "%s", version);
  std::snprintf(g_info.offered[i].options, 392, "%s", options);
}

// hud.pkg: features hud (options scale, a, b) and music (option volume), plugin-free; solo.pkg: one feature.
const std::vector<Pkg>& packages() {
  static const std::vector<Pkg> p = {
      {"hud.pkg", feature("hud", true) + feature("music", true) + int_option("hud", "scale", "1") +
                      int_option("hud", "a", "0") + int_option("hud", "b", "0") + int_option("music", "volume", "5")},
      {"solo.pkg", feature("only")},
  };
  return p;
}

// Activates a small catalog with a fake session before each test. The runtime, host hooks,
// registry and fingerprint are process-wide, so whatever a test changes there has to be undone in
// TearDown or it would reach the next test.
class NetplayMods : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    mods_ = dir_->path / "mods";
    catalog(mods_, packages());
    std::string error;
    // The catalog must already be on disk, since activation gets nothing but its folder. A failure
    // here ends the set-up, because the tests work on the manager it fills.
    ASSERT_TRUE(mod_startup_activate(mods_, kGame, 0x80010000, "", &error)) << error;
    std::memset(&g_info, 0, sizeof g_info);
    mod_host.netplay_session_info = [] { return static_cast<const NetplaySessionInfo*>(&g_info); };
    registry_clear();
  }
  // Resets the process-wide state. The title profile registry keeps a pointer to a profile that a
  // test owns, so it has to be unregistered before another test runs. A saved manager left by an
  // unfinished session would otherwise be put back later as somebody's selection.
  void TearDown() override {
    mod_host = ModHost{};
    title_profile_unregister();
    registry_clear();
    netplay_mod_fingerprint_set("");
    pipeline_test::runtime_with_stock({}, {});
    mod_runtime_state().saved_manager.reset();
  }
  static ModPackageManager& manager() { return mod_runtime_state().manager; }
  static fs::path disc() { return pipeline_test::fixture("game.cue"); }
  // The content fingerprint this machine would have with the selection changed by `change`.
  static std::string fingerprint_with(const std::function<void(ModPackageManager&)>& change) {
    // The fingerprint is computed from the live manager, so the change is made there and the whole
    // manager is copied back afterwards. The caller's selection is the same before and after,
    // which lets a test work out the host's fingerprint first and then watch the offer being
    // adopted.
    const ModPackageManager keep = manager();
    change(manager());
    std::string fp;
    mod_local_fingerprint(fp);
    manager() = keep;
    return fp;
  }
  std::unique_ptr<TempDir> dir_;
  fs::path mods_;
};

// The text is a comma-separated list of `feature=key~value+key~value`, and only the part for the
// requested feature is applied. Each row gives the verdict, the error text and the values of hud's
// three options afterwards, whose defaults are 1, 0 and 0.
TEST_F(NetplayMods, OptionText) {
  struct Row {
    const char* text;
    bool ok;
    const char* error;
    const char* scale;  // the values afterwards
    const char* a;
    const char* b;
  };
  // An empty key (`~2`) is malformed, while an empty value (`scale~`) parses and is then refused
  // as a value. Pairs take effect as they are read: `a~1++b~2` sets a to 1, stops at the empty
  // piece and leaves b at 0. When a feature appears twice the first part counts, so scale ends at
  // 2 and not 3.
  const Row rows[] = {
      {"", true, "", "1", "0", "0"},
      {"hud=", true, "", "1", "0", "0"},
      {"hud=scale", false, "hud.pkg/hud: malformed option in netplay mod plan", "1", "0", "0"},
      {"hud=~2", false, "hud.pkg/hud: malformed option in netplay mod plan", "1", "0", "0"},
      {"hud=scale~", false, "invalid feature option value", "1", "0", "0"},
      {"hud=a~1+", true, "", "1", "1", "0"},
      {"hud=a~1++b~2", false, "hud.pkg/hud: malformed option in netplay mod plan", "1", "1", "0"},
      {"music=volume~3,hud=scale~2", true, "", "2", "0", "0"},
      {"hud=scale~2,hud=scale~3", true, "", "2", "0", "0"},
      {"hud=zzz~1", false, "unknown feature option", "1", "0", "0"},
      {"=", true, "", "1", "0", "0"},
      {",", true, "", "1", "0", "0"},
      {"music", true, "", "1", "0", "0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // A fresh copy for each row, since a refused text can leave some of its values applied.
    ModPackageManager m = manager();
    std::string error;
    EXPECT_EQ(netplay_mod_plan_options(m, "hud.pkg", "hud", r.text, &error), r.ok);
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(m.feature_option_value("hud.pkg", "hud", "scale"), r.scale);
    EXPECT_EQ(m.feature_option_value("hud.pkg", "hud", "a"), r.a);
    EXPECT_EQ(m.feature_option_value("hud.pkg", "hud", "b"), r.b);
  }
  ModPackageManager m = manager();
  // A null text is accepted like an empty one.
  EXPECT_TRUE(netplay_mod_plan_options(m, "hud.pkg", "hud", nullptr));
  EXPECT_FALSE(netplay_mod_plan_options(m, "hud.pkg", "hud", "hud=scale"));  // no error text asked for
  // 4 + 388 = 392 characters, one more than offered() can store beside a terminator. The text
  // holds no `~`, so it is refused as a pair without a value.
  const std::string long_text = "hud=" + std::string(388, 'x');
  EXPECT_FALSE(netplay_mod_plan_options(m, "hud.pkg", "hud", long_text.c_str()));
  std::string key, value;
  // The split is at the first `=`, so later ones stay in the value. Without any `=` the whole text
  // is the key and the value is empty.
  netplay_option_split("a=b=c", key, value);
  EXPECT_EQ(key + "|" + value, "a|b=c");
  netplay_option_split("abc", key, value);
  EXPECT_EQ(key + "|" + value, "abc|");
}

TEST_F(NetplayMods, HostOfferWithoutPackagesIsVanilla) {
  offer(0, "");
  testing::internal::CaptureStdout();
  // The old text shows that success clears the caller's error string and does not merely leave it
  // alone.
  std::string error = "stale";
  EXPECT_TRUE(netplay_mod_plan_build(disc(), &error));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("corvaline: mods cleared for netplay (vanilla session)\n"),
            std::string::npos);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(mod_plan_valid());
}

TEST_F(NetplayMods, HostOfferWithoutFingerprintChangesNothing) {
  offer(1, "");
  // The entry names an installed package and version, so the missing fingerprint is the one reason
  // left for the refusal. The feature being off afterwards shows that the check comes before
  // anything is adopted.
  offered(0, "solo.pkg", "1.0.0", "");
  std::string error;
  EXPECT_FALSE(netplay_mod_plan_build(disc(), &error));
  EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");
  EXPECT_FALSE(manager().feature_enabled("solo.pkg", "only"));
  EXPECT_EQ(netplay_mod_fingerprint(), "");
}

TEST_F(NetplayMods, HostOfferAdoptedThenRefreshed) {
  struct Row {
    const char* options;
    bool hud, music;
    const char* scale;
  };
  // Empty option text takes the package's defaults, which have both hud and music on. Text that
  // names features turns on just those, so `hud=scale~2` leaves music off and sets scale to 2.
  const Row rows[] = {{"", true, true, "1"}, {"hud=scale~2", true, false, "2"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    // Both features start off, unlike in the offer, so that adopting the offer and later restoring
    // the selection each make a visible difference.
    feature_on(manager(), "hud.pkg", "hud", false);
    feature_on(manager(), "hud.pkg", "music", false);
    // Plays the host: the fingerprint this machine should reach once it has adopted the row's
    // offer. If adoption set one feature or value differently, the two would not match and the
    // offer would be refused.
    const std::string fp = fingerprint_with([&](ModPackageManager& m) {
      feature_on(m, "hud.pkg", "hud", r.hud);
      feature_on(m, "hud.pkg", "music", r.music);
      if (std::strcmp(r.scale, "1") != 0) set_value(m, "hud.pkg", "hud", "scale", r.scale);
    });
    ASSERT_EQ(fp.size(), 64u);
    // Two entries are announced, but the second has an empty package id. It is skipped together
    // with its option text and does not spoil the offer.
    offer(2, fp.c_str());
    offered(0, "hud.pkg", "1.0.0", r.options);
    offered(1, "", "", "ignored");
    std::string error;
    ASSERT_TRUE(netplay_mod_plan_build(disc(), &error)) << error;
    EXPECT_EQ(manager().feature_enabled("hud.pkg", "hud"), r.hud);
    EXPECT_EQ(manager().feature_enabled("hud.pkg", "music"), r.music);
    EXPECT_EQ(manager().feature_option_value("hud.pkg", "hud", "scale"), r.scale);
    EXPECT_TRUE(mod_plan_valid());
    EXPECT_EQ(netplay_mod_fingerprint(), fp);
    // While the session lasts, the user's own manager is kept here; the refresh below moves it
    // back and leaves this empty.
    ASSERT_NE(mod_runtime_state().saved_manager, nullptr);
    // After the session the user's own selection (both off) comes back.
    mod_plan_refresh();
    EXPECT_EQ(mod_runtime_state().saved_manager, nullptr);
    EXPECT_FALSE(manager().feature_enabled("hud.pkg", "hud"));
    EXPECT_FALSE(manager().feature_enabled("hud.pkg", "music"));
    EXPECT_EQ(netplay_mod_fingerprint(), "");
    EXPECT_FALSE(mod_plan_valid());
    // The rebuild for the restored selection succeeds, although with both features off there is no
    // valid plan to run.
    EXPECT_TRUE(mod_runtime_state().last_built.ok);
  }
}

TEST_F(NetplayMods, HostOfferRefusalsRestoreTheSelection) {
  // Well formed but not the digest of this selection, so even an offer that can be adopted in full
  // fails at the final comparison. The last row relies on this.
  const std::string other(64, '7');
  struct Row {
    std::vector<std::array<const char*, 3>> entries;
    int32_t count;
    std::string error;
  };
  // A message starting with `*` is looked for anywhere in the error, and a lone `*` accepts any
  // text. The rows fail at different depths: unknown feature, version, package, option syntax, and
  // finally the fingerprint after scale has already been set to 3.
  const Row rows[] = {
      {{{"hud.pkg", "1.0.0", "extras="}}, 1, "hud.pkg: unknown netplay feature extras"},
      {{{"hud.pkg", "9.9.9", ""}}, 1, "*"},
      {{{"gone.pkg", "", ""}}, 1, "gone.pkg is not installed"},
      {{{"hud.pkg", "1.0.0", "hud=scale"}}, 1, "hud.pkg/hud: malformed option in netplay mod plan"},
      {{{"hud.pkg", "1.0.0", "hud=scale~3"}}, 1, "*(host 7777777777777777, here "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.error);
    feature_on(manager(), "hud.pkg", "hud", false);
    offer(r.count, other.c_str());
    for (size_t i = 0; i < r.entries.size(); ++i) offered(int(i), r.entries[i][0], r.entries[i][1], r.entries[i][2]);
    // Stands for a value from before the offer. A refusal must put it back along with the
    // selection, not clear it or leave the host's fingerprint in its place.
    netplay_mod_fingerprint_set("remembered");
    std::string error;
    EXPECT_FALSE(netplay_mod_plan_build(disc(), &error));
    if (r.error[0] == '*') {
      EXPECT_NE(error.find(r.error.substr(1)), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, r.error);
    }
    // Rows that fail late have already switched hud on or changed scale in the live manager, so
    // these checks show that the earlier selection was really restored.
    EXPECT_FALSE(manager().feature_enabled("hud.pkg", "hud"));
    EXPECT_EQ(manager().feature_option_value("hud.pkg", "hud", "scale"), "1");
    EXPECT_EQ(netplay_mod_fingerprint(), "remembered");
    EXPECT_EQ(mod_runtime_state().saved_manager, nullptr);
  }
}

TEST_F(NetplayMods, HostileDescriptors) {
  // Fields without their terminator, counts negative and huge: refusals or vanilla sessions, no overrun.
  offer(1, "");
  // Every byte of each field is filled, so a reader has to stop at the field's size. The
  // fingerprint is not empty either, which takes the offer past the missing-fingerprint check and
  // on to the package lookup.
  std::memset(g_info.host_fingerprint, 'f', sizeof g_info.host_fingerprint);
  std::memset(g_info.offered[0].package_id, 'p', 96);
  std::memset(g_info.offered[0].version, 'v', 96);
  std::memset(g_info.offered[0].options, 'o', 392);
  std::string error;
  EXPECT_FALSE(netplay_mod_plan_build(disc(), &error));
  EXPECT_EQ(error, "package version is not installed");  // the manager's own text
  // A count of zero or less means that no packages are offered. The session is then vanilla and
  // succeeds even though a fingerprint was sent.
  for (int32_t count : {-1, INT32_MIN, 0}) {
    offer(count, std::string(64, '1').c_str());
    EXPECT_TRUE(netplay_mod_plan_build(disc(), &error)) << count;
  }
  // The count is cut to the size of the offer array, so the loop over entries stays inside it. All
  // entries are blank and get skipped, which leaves the fingerprint comparison to refuse the
  // offer.
  offer(INT32_MAX, std::string(64, '1').c_str());
  for (int i = 0; i < kNetplayMaxOfferedPackages; ++i) offered(i, "", "", "");
  EXPECT_FALSE(netplay_mod_plan_build(disc(), &error));  // nothing offered is what this machine has
  EXPECT_EQ(netplay_offer_count(g_info), kNetplayMaxOfferedPackages);
}

TEST_F(NetplayMods, FingerprintCheckTexts) {
  feature_on(manager(), "hud.pkg", "hud");
  std::string local;
  mod_local_fingerprint(local);
  ASSERT_EQ(local.size(), 64u);
  std::string error;
  // With no session fingerprint remembered there is nothing to compare, so the check passes
  // whatever is selected here.
  netplay_mod_fingerprint_set("");
  EXPECT_TRUE(netplay_mod_fingerprint_check(&error));
  netplay_mod_fingerprint_set(local);
  EXPECT_TRUE(netplay_mod_fingerprint_check(&error));
  // 16 + 48 = 64 characters, the length of a real digest. The message shows only the first 16 of
  // each side, so the zeros must not appear in it.
  const std::string host = "0123456789abcdef" + std::string(48, '0');
  netplay_mod_fingerprint_set(host);
  EXPECT_FALSE(netplay_mod_fingerprint_check(&error));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host 0123456789abcdef, here " +
                       local.substr(0, 16) + ")");
  // A selected resource without a verified SHA-256: no local fingerprint, no parenthesised part.
  ModPackage pkg = *manager().catalog.at("solo.pkg").at("1.0.0");
  ModResource r;
  r.feature = "only";
  r.id = "r";
  r.label = "R";
  pkg.resources.push_back(r);
  // The catalog shares its packages as const objects, so the changed package is a copy put in
  // place of the original.
  manager().catalog["solo.pkg"]["1.0.0"] = std::make_shared<const ModPackage>(pkg);
  write_text(dir_->path / "res.bin", "bytes");
  feature_on(manager(), "solo.pkg", "only");
  // The file exists and is selected, but nothing has verified its digest. That alone has to empty
  // the local fingerprint, since the two machines could hold different bytes under the same
  // selection.
  manager().selection["solo.pkg"].features["only"].resources["r"] = (dir_->path / "res.bin").string();
  mod_local_fingerprint(local);
  EXPECT_EQ(local, "");
  EXPECT_FALSE(netplay_mod_fingerprint_check(&error));
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
}

TEST_F(NetplayMods, LanSessionTakesThisMachinesFingerprint) {
  feature_on(manager(), "hud.pkg", "hud");
  std::string error;
  // No offer is set up here: on a LAN this machine's own selection is what gets resolved, and its
  // fingerprint is remembered for the other side to match.
  ASSERT_TRUE(netplay_lan_mods_resolve(disc(), &error)) << error;
  std::string local;
  mod_local_fingerprint(local);
  EXPECT_EQ(local.size(), 64u);
  EXPECT_EQ(netplay_mod_fingerprint(), local);
  EXPECT_NE(mod_runtime_state().saved_manager, nullptr);
  // Not ready: nothing to agree on.
  mod_runtime_state().ready = false;
  // The call still succeeds, but the fingerprint remembered by the resolve above must be cleared
  // and not carried into this session.
  EXPECT_TRUE(netplay_lan_mods_resolve(disc(), &error));
  EXPECT_EQ(netplay_mod_fingerprint(), "");
}

// A feature may stay on for one player alone only if every plugin it has carries a role and it
// changes nothing the machines share. The result is a sorted list of `package/feature` names.
TEST_F(NetplayMods, OwnViewCandidates) {
  auto with = [](auto edit) {
    ModPlan plan;
    plan.ok = true;
    edit(plan);
    return plan;
  };
  auto mod = [](const char* package, const char* feature, int role) {
    // Role 1, 2 or 3 sets exactly one of the three role flags, and 0 sets none.
    return ModPlanPlugin{"p", package, feature, role == 1, role == 2, role == 3};
  };
  struct Row {
    const char* what;
    ModPlan plan;
    std::vector<std::string> candidates;
  };
  // One plugin without a role rules out its feature, whether it comes before or after one that has
  // a role. A patch or overlay rules out the feature that owns it, so a/f goes while a/g stays.
  const Row rows[] = {
      {"roles", with([&](ModPlan& p) { p.plugins = {mod("z", "f", 3), mod("a", "f", 1), mod("a", "g", 2)}; }),
       {"a/f", "a/g", "z/f"}},
      {"one plugin without a role", with([&](ModPlan& p) { p.plugins = {mod("a", "f", 1), mod("a", "f", 0)}; }), {}},
      {"no role first", with([&](ModPlan& p) { p.plugins = {mod("a", "f", 0), mod("a", "f", 1)}; }), {}},
      {"owns a patch", with([&](ModPlan& p) {
         p.plugins = {mod("a", "f", 1), mod("a", "g", 1)};
         p.patches.resize(1);
         p.patches[0].package_id = "a";
         p.patches[0].feature_id = "f";
       }),
       {"a/g"}},
      {"owns an overlay", with([&](ModPlan& p) {
         p.plugins = {mod("a", "f", 1)};
         p.overlays.resize(1);
         p.overlays[0].package_id = "a";
         p.overlays[0].feature_id = "f";
       }),
       {}},
      {"derived disc", with([&](ModPlan& p) {
         p.plugins = {mod("a", "f", 1), mod("b", "f", 1)};
         p.derived_discs.resize(1);
         // Only a package is named, so a derived disc rules out each feature of that package: a/f
         // goes and b/f stays.
         p.derived_discs[0].package_id = "a";
       }),
       {"b/f"}},
  };
  for (const Row& r : rows) EXPECT_EQ(netplay_own_view_candidates(r.plan), r.candidates) << r.what;
}

// Registered as the activation of made-up plugin ids, because a plan can load only plugins that
// are registered.
int noop_activation() { return 0; }

TEST_F(NetplayMods, OwnViewSessionKeepsOnlyOwnViewFeatures) {
  // hud.pkg's hud has a local-view plugin, its music a plugin without a role.
  ASSERT_TRUE(registry_set_activation("view.plugin", noop_activation));
  ASSERT_TRUE(registry_set_activation("shared.plugin", noop_activation));
  alter(manager(), "hud.pkg", [](ModPackage& p) {
    // The first of the three flags marks the local-view role. The music plugin below has all three
    // false, which makes music the feature that must be left out.
    p.plugins.push_back(ModPlugin{"hud", "view.plugin", {}, 0, true, false, false});
    p.plugins.push_back(ModPlugin{"music", "shared.plugin", {}, 0, false, false, false});
  });
  feature_on(manager(), "hud.pkg", "hud");
  feature_on(manager(), "hud.pkg", "music");
  std::string error = "stale";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(netplay_own_view_mods(disc(), &error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("corvaline: netplay keeps hud.pkg/hud for this player's own view only\n"), std::string::npos)
      << out;
  EXPECT_EQ(error, "");
  EXPECT_EQ(mod_own_view_active(), 1);
  // The kept plugin has the view role, not the input one, so nothing here may claim to handle
  // input.
  EXPECT_FALSE(mod_own_view_input_plugin());
  // Both features are enabled in the selection, yet the plan holds a single plugin: the filter
  // works on the plan and leaves the selection alone.
  ASSERT_EQ(mod_active_plan().plugins.size(), 1u);
  EXPECT_EQ(mod_active_plan().plugins[0].plugin_id, "view.plugin");
  EXPECT_TRUE(manager().feature_enabled("hud.pkg", "music"));  // the user's selection stays
  // No candidate: a vanilla session, still true.
  feature_on(manager(), "hud.pkg", "hud", false);
  // Music is still on but has no role, so no candidate is left. That is a normal outcome, not an
  // error.
  EXPECT_TRUE(netplay_own_view_mods(disc(), &error));
  EXPECT_EQ(mod_own_view_active(), 0);
  EXPECT_FALSE(mod_plan_valid());
}

// ---- title profiles ----

std::string hashlib_settings(const std::string& text) {
  // Python computes the digest, so the expected value does not come from the hashing code under
  // test.
  const std::string code = "import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())";
  // The text goes through the shell in single quotes, which keeps its newlines but means it must
  // not contain a single quote itself.
  std::string out = mods_test::run(mods_test::python() + " -c '" + code + "' '" + text + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Adds registered simulation and renderer plugins for title profiles. Such a profile decides which
// plugins a session loads, and it may name one package feature whose options count as the
// session's settings.
class TitleSessions : public NetplayMods {
 protected:
  void SetUp() override {
    NetplayMods::SetUp();
    ASSERT_TRUE(registry_set_activation("sim.plugin", noop_activation));
    ASSERT_TRUE(registry_set_activation("render.plugin", noop_activation));
  }
  // Builds a profile around sim.plugin. `settings` makes hud.pkg's hud its settings feature;
  // `trusted` makes option a with value 7 load the renderer even in mode 0. The caller must keep
  // the result alive while it is registered.
  static TitleProfile profile(bool settings, const char* renderer = nullptr, bool trusted = false) {
    TitleProfile p{"sim.plugin", "prof", 1, 1, 0, 3, renderer, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
    if (settings) {
      p.settings_package_id = "hud.pkg";
      p.settings_feature_id = "hud";
    }
    if (trusted) {
      p.trusted_option_name = "a";
      p.trusted_option_value = "7";
    }
    return p;
  }
  // The active plan's plugins in load order, as `plugin|package`. The package part is empty for a
  // plugin that is loaded without a settings package.
  static std::vector<std::string> loaded() {
    std::vector<std::string> out;
    for (const LoadedMod& m : mod_active_plan().plugins) out.push_back(m.plugin_id + "|" + m.package_id);
    return out;
  }
};

TEST_F(TitleSessions, PlansWithoutSettings) {
  struct Row {
    const char* renderer;
    int32_t mode;
    std::vector<std::string> plugins;
  };
  // The renderer loads only when the profile names one and mode 1 is selected; mode 1 without a
  // renderer still gives the simulation plugin alone.
  const Row rows[] = {{nullptr, 0, {"sim.plugin|"}},
                      {"render.plugin", 1, {"sim.plugin|", "render.plugin|"}},
                      {nullptr, 1, {"sim.plugin|"}}};
  static TitleProfile profiles[3];  // the registry keeps the pointer
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    title_profile_unregister();
    profiles[i] = profile(false, r.renderer);
    ASSERT_TRUE(title_profile_register(&profiles[i]));
    // The mode is chosen after registering and before resolving, because the plan is built from
    // the mode in force at that moment.
    ASSERT_TRUE(title_profile_select_mode(r.mode));
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(netplay_lan_mods_resolve(disc(), &error)) << error;  // hands over to the profile
    EXPECT_NE(testing::internal::GetCapturedStdout().find("corvaline: title netplay profile prof (sim.plugin)\n"),
              std::string::npos);
    EXPECT_EQ(loaded(), r.plugins);
    EXPECT_EQ(mod_active_plan().fingerprint, "prof");
    // Without a settings feature there is nothing to digest, so this stays empty and the plan
    // carries the bare profile name.
    EXPECT_STREQ(title_profile_settings_fingerprint(), "");
    EXPECT_TRUE(title_profile_session_active());
    mod_plan_refresh();  // ends the session
    EXPECT_FALSE(title_profile_session_active());
  }
  // Package offers to a profile without settings are refused.
  offer(1, "");
  // The last profile is still registered, since ending a session does not unregister it. The
  // package itself is installed, so the refusal comes from the profile having no settings feature.
  offered(0, "hud.pkg", "1.0.0", "");
  std::string error;
  EXPECT_FALSE(title_profile_resolve(disc(), &error));
  EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
}

TEST_F(TitleSessions, SettingsFromTheUserOrTheOffer) {
  const TitleProfile p = profile(true, "render.plugin", true);
  ASSERT_TRUE(title_profile_register(&p));
  set_value(manager(), "hud.pkg", "hud", "scale", "4");
  set_value(manager(), "hud.pkg", "hud", "b", "9");
  // The digested text lists every option of the feature in key order, not in the order declared,
  // and includes defaults: a was never set and still appears as a=0.
  const std::string user_text = std::string(kTitleSettingsFingerprintDomain) + "hud.pkg\n1.0.0\nhud\na=0\nb=9\nscale=4\n";
  std::string error;
  ASSERT_TRUE(title_profile_resolve(disc(), &error)) << error;
  EXPECT_EQ(title_profile_settings_fingerprint(), hashlib_settings(user_text));
  char name[65];
  ASSERT_TRUE(title_profile_fingerprint("", name));
  EXPECT_EQ(mod_active_plan().fingerprint, name);
  // The user's a is 0 and the trusted value is 7, so in mode 0 the renderer stays out.
  EXPECT_EQ(loaded(), std::vector<std::string>{"sim.plugin|hud.pkg"});  // mode 0, trusted value not matched
  EXPECT_EQ(mod_active_plan().selection.at("hud.pkg").features.at("hud").values.at("scale"), "4");

  // An offer: defaults first, then the offered values; the host must send the same fingerprint.
  const std::string offer_text = std::string(kTitleSettingsFingerprintDomain) + "hud.pkg\n1.0.0\nhud\na=7\nb=0\nscale=2\n";
  const std::string offered_fp = hashlib_settings(offer_text);
  offer(1, offered_fp.c_str());
  // The offer names two options and leaves out b, which must fall back to its default 0 and not
  // keep the user's 9. The order scale, a does not matter, as the digested text is sorted by key.
  offered(0, "hud.pkg", "1.0.0", "hud=scale~2+a~7");
  std::string fp;
  // Worked out from the descriptor alone, before any session exists, and equal to what the host is
  // expected to send.
  ASSERT_TRUE(title_settings_offer_fingerprint(g_info, fp, &error)) << error;
  EXPECT_EQ(fp, offered_fp);
  ASSERT_TRUE(title_profile_resolve(disc(), &error)) << error;
  // The trusted option's value matches: the renderer plugin is loaded in mode 0.
  EXPECT_EQ(loaded(), (std::vector<std::string>{"sim.plugin|hud.pkg", "render.plugin|"}));
  EXPECT_EQ(manager().feature_option_value("hud.pkg", "hud", "scale"), "4");  // the real manager untouched

  struct Row {
    const char* id;
    const char* version;
    const char* options;
    int32_t count;
    const char* fingerprint;
    const char* error;
  };
  // The first rows break the rule of one declared package at its installed version with one
  // feature. The count of 2 is refused even though the second entry is blank. The offer with only
  // `hud=scale~2` is well formed and fails just on its empty fingerprint.
  const Row rows[] = {
      {"hud.pkg", "1.0.0", "hud=scale~2,extra=1", 1, "", "Title netplay profile accepts only its declared settings feature"},
      {"hud.pkg", "1.0.0", "music=volume~1", 1, "", "Title netplay profile accepts only its declared settings feature"},
      {"hud.pkg", "2.0.0", "hud=scale~2", 1, "", "Title netplay profile accepts only its declared settings package"},
      {"solo.pkg", "1.0.0", "only=", 1, "", "Title netplay profile accepts only its declared settings package"},
      {"hud.pkg", "1.0.0", "hud=scale~2", 2, "", "Title netplay profile accepts only its declared settings package"},
      {"hud.pkg", "1.0.0", "hud=scale~2", 1, "", "Title netplay settings fingerprint does not match the host offer"},
      {"hud.pkg", "1.0.0", "hud=scale", 1, "", "hud.pkg/hud: malformed option in netplay mod plan"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.error);
    offer(r.count, r.fingerprint);
    offered(0, r.id, r.version, r.options);
    EXPECT_FALSE(title_profile_resolve(disc(), &error));
    EXPECT_EQ(error, r.error);
    // The offer accepted above left a plan behind, so the first row also shows that a refusal
    // drops the earlier session.
    EXPECT_FALSE(mod_plan_valid());
    EXPECT_FALSE(title_profile_session_active());
  }
  std::memset(&g_info, 0, sizeof g_info);
  // A zeroed descriptor has no active session and no entries, which gets a message of its own
  // instead of the one for a wrong package.
  EXPECT_FALSE(title_settings_offer_fingerprint(g_info, fp, &error));
  EXPECT_EQ(error, "Title netplay settings offer is missing");
}

TEST_F(TitleSessions, RegistrationMissing) {
  const TitleProfile p{"absent.plugin", "prof", 1, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(title_profile_register(&p));
  std::string error;
  EXPECT_FALSE(title_profile_resolve(disc(), &error));
  EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
  title_profile_unregister();
  const TitleProfile q = profile(false, "absent.plugin");
  ASSERT_TRUE(title_profile_register(&q));
  // The renderer is looked up only when the mode asks for it; in mode 0 the unregistered id would
  // go unnoticed.
  ASSERT_TRUE(title_profile_select_mode(1));
  EXPECT_FALSE(title_profile_resolve(disc(), &error));
  EXPECT_EQ(error, "Title netplay renderer plugin is not registered");
  title_profile_unregister();
  TitleProfile s = profile(true);
  // The package is installed and the simulation plugin is registered, so resolving gets as far as
  // the settings feature, which hud.pkg does not have.
  s.settings_feature_id = "nope";
  ASSERT_TRUE(title_profile_register(&s));
  EXPECT_FALSE(title_profile_resolve(disc(), &error));
  EXPECT_EQ(error, "Title netplay settings feature is not installed");
}

}  // namespace
