// The netplay front end's mod launch with the mod runtime behind it, through a fake library table: a host's
// offer adopted, a LAN launch handing this machine's content fingerprint to the library, and a title profile's
// display modes fixing the aspect after the activation pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/netplay/netplay_launch.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_variants.h"
#include "app/startup/frontend_config.h"
#include "app/startup/launch_resets.h"
#include "mods/mod_host.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_launch.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime_state.h"
#include "mods/title_netplay_profile.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs netplay_mod_launch on a mod runtime built over a temporary package folder, with a fake
// library whose session_info returns this shared struct. The fixture activates one package with
// its feature off; each test then sets up features, a host's offer or a title profile, launches,
// and reads back the result. A zeroed struct means no active session, so only the test that fills
// it takes the host's offer. netplay_launch_prepare comes after the launch because it works from
// the fingerprint the launch stored.
NetplaySessionInfo g_info;

class NetplayModsLaunch : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // One package for any game with one feature, off until a test turns it on.
    const fs::path dir = dir_ / "mods" / "installed" / "solo.pkg" / "1.0.0";
    fs::create_directories(dir);
    // The id and version repeat the folder names above, and the host's offer in the first test
    // names the same pair.
    std::ofstream(dir / "manifest.toml") << "format_version = 9\nid = \"solo.pkg\"\nversion = \"1.0.0\"\n"
                                            "name = \"Solo\"\n[[target]]\ngame_id = \"*\"\n"
                                            "[[feature]]\nid = \"only\"\nname = \"Only\"\n";
    disc_ = dir_ / "disc.bin";
    // 2352 bytes is the size of one raw CD sector.
    std::ofstream(disc_) << std::string(2352, '\0');
    std::string error;
    ASSERT_TRUE(mod_startup_activate(dir_ / "mods", "SLUS-00001", 0x80010000u, "", &error)) << error;
    // The struct outlives the fixture, so an offer left by an earlier test would otherwise still
    // be active here.
    std::memset(&g_info, 0, sizeof g_info);
    library_ = netplay_library_absent();
    // The lambda captures nothing, so it can reach the session data only through a global.
    library_.session_info = [] { return static_cast<const NetplaySessionInfo*>(&g_info); };
    netplay_library_set(&library_);
    mod_host.netplay_session_info = netplay_session_info;  // as start-up fills it
    mod_set_startup_flag(true);
  }
  void TearDown() override {
    // What is undone from here on is process-wide and would otherwise carry over into later tests.
    netplay_library_set(nullptr);
    mod_host = ModHost{};
    mod_set_startup_flag(false);
    title_profile_unregister();
    netplay_mod_fingerprint_set("");
    mod_runtime_install_for_test({}, {}, false);
    mod_runtime_state().saved_manager.reset();
    frontend_config_reset();
    TempFolderTest::TearDown();
  }
  static CorvalineV4::ModPackageManager& manager() { return mod_runtime_state().manager; }
  fs::path disc_;
  NetplayLibrary library_{};
};

TEST_F(NetplayModsLaunch, HostOfferIsAdopted) {
  ASSERT_TRUE(manager().set_feature_enabled("solo.pkg", "only", true));
  std::string host;
  // Taken while the feature is on, this stands for the host's fingerprint. The feature is then
  // turned off again, so this machine starts out different from the host and the launch has
  // something to adopt.
  mod_local_fingerprint(host);
  ASSERT_TRUE(manager().set_feature_enabled("solo.pkg", "only", false));
  ASSERT_EQ(host.size(), 64u);
  g_info.active = 1;
  g_info.offered_count = 1;
  std::snprintf(g_info.host_fingerprint, sizeof g_info.host_fingerprint, "%s", host.c_str());
  std::snprintf(g_info.offered[0].package_id, 96, "solo.pkg");
  std::snprintf(g_info.offered[0].version, 96, "1.0.0");
  std::string error;
  EXPECT_EQ(netplay_mod_launch(frontend_config(), disc_, error), 0) << error;
  // The feature was off just before the launch, so finding it on shows that the offer was applied.
  EXPECT_TRUE(manager().feature_enabled("solo.pkg", "only"));
  EXPECT_EQ(netplay_mod_fingerprint(), host);
  // The host's fingerprint is not this launch's to send: the library has it.
  NetplayLaunch launch;
  netplay_launch_prepare(launch, true, false);
  EXPECT_STREQ(launch.mod_fingerprint, "");
}

TEST_F(NetplayModsLaunch, LanLaunchSendsThisMachinesFingerprint) {
  ASSERT_TRUE(manager().set_feature_enabled("solo.pkg", "only", true));
  std::string error;
  ASSERT_EQ(netplay_mod_launch(frontend_config(), disc_, error), 0) << error;
  const std::string fp = netplay_mod_fingerprint();
  EXPECT_EQ(fp.size(), 64u);
  NetplayLaunch launch;
  launch.transport = 2;
  // No session is active here, unlike in the test above, so the stored fingerprint is this
  // machine's own and is copied into the launch.
  netplay_launch_prepare(launch, true, false);
  EXPECT_EQ(std::string(launch.mod_fingerprint), fp);
}

TEST_F(NetplayModsLaunch, ProfileModesFixTheAspect) {
  ASSERT_TRUE(registry_set_activation("sim.plugin", [] { return 0; }));
  // Static, so the profile still exists when TearDown unregisters it after this body has returned.
  static const TitleProfile profile{"sim.plugin", "prof", 1, 1, 0, 2, nullptr, nullptr, 0,
                                    nullptr,      nullptr, nullptr, nullptr};
  ASSERT_TRUE(title_profile_register(&profile));
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_EQ(netplay_mod_launch(frontend_config(), disc_, error), 0) << error;
  // The capture spans both the launch and these resets, so the checks below hold whichever of the
  // two prints a line.
  startup_launch_resets(2, true, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("corvaline: title netplay profile prof (sim.plugin)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("corvaline: mod selected fixed display aspect 16:9\n"), std::string::npos) << out;
  EXPECT_EQ(frontend_config().aspect_width, 16);
  EXPECT_EQ(frontend_config().aspect_height, 9);
}

}  // namespace
