// The title netplay profile registry: registration rules and mode choice, the queries with and without a
// profile, the session salt against published FNV-1a vectors and the profile fingerprint against hashlib over
// the byte layout (tests/mods/title_profile_fingerprint.py).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/title_netplay_profile.h"
#include "mods_fixture.h"

namespace {

// A recognisable value, so that the query test can tell the hook's own result from the 0 returned
// when no hook runs.
uint32_t state_digest() { return 0x5EED; }

// The smallest profile that registers; tests change single fields from here. The values go in by
// position, so a field inserted or moved in TitleProfile shifts them. The id is kept as a pointer,
// so its string must outlive the profile.
TitleProfile base(const char* id = "prof") {
  return TitleProfile{"sim.plugin", id, 1, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
}

// The registration is global and a second profile cannot replace the first, so each test has to
// start and end with none.
class TitleProfiles : public testing::Test {
 protected:
  void SetUp() override { title_profile_unregister(); }
  void TearDown() override { title_profile_unregister(); }
};

TEST_F(TitleProfiles, RegistrationRulesAndModes) {
  // Static storage lets the captureless lambdas below use it and keeps the rows' pointers valid.
  // Skipping its first character gives the 63-character id, the longest the rows show accepted.
  static const std::string long_id(64, 'p');
  struct Row {
    const char* what;
    TitleProfile p;
    bool ok;
    int32_t mode;
  };
  // Returns a changed copy of the valid base profile, so a refusal comes from the fields the row
  // touches.
  auto with = [](auto change) {
    TitleProfile p = base();
    change(p);
    return p;
  };
  // Bit n of mode_bits declares mode n, and registration starts in the lowest one declared: 6 is
  // binary 110 and gives mode 1, 4 gives mode 2, 5 gives mode 0. No bits also reads as mode 0. 8
  // sets bit 3, beyond modes 0 to 2, and is refused.
  const Row rows[] = {
      {"bits 8", with([](TitleProfile& p) { p.mode_bits = 8; }), false, 0},
      {"bits 6", with([](TitleProfile& p) { p.mode_bits = 6; }), true, 1},
      {"bits 4", with([](TitleProfile& p) { p.mode_bits = 4; }), true, 2},
      {"bits 2", with([](TitleProfile& p) { p.mode_bits = 2; }), true, 1},
      {"bits 0", with([](TitleProfile& p) { p.mode_bits = 0; }), true, 0},
      {"bits 5", with([](TitleProfile& p) { p.mode_bits = 5; }), true, 0},
      {"bits 7", with([](TitleProfile& p) { p.mode_bits = 7; }), true, 0},
      {"id 64", with([](TitleProfile& p) { p.profile_id = long_id.c_str(); }), false, 0},
      {"id 63", with([](TitleProfile& p) { p.profile_id = long_id.c_str() + 1; }), true, 0},
      {"id empty", with([](TitleProfile& p) { p.profile_id = ""; }), false, 0},
      {"no sim", with([](TitleProfile& p) { p.simulation_plugin_id = nullptr; }), false, 0},
      {"empty renderer", with([](TitleProfile& p) { p.renderer_plugin_id = ""; }), false, 0},
      {"package alone", with([](TitleProfile& p) { p.settings_package_id = "pkg"; }), false, 0},
      {"feature alone", with([](TitleProfile& p) { p.settings_feature_id = "f"; }), false, 0},
      {"empty feature", with([](TitleProfile& p) { p.settings_package_id = "pkg", p.settings_feature_id = ""; }),
       false, 0},
      {"settings", with([](TitleProfile& p) { p.settings_package_id = "pkg", p.settings_feature_id = "f"; }), true,
       0},
      {"trusted without renderer", with([](TitleProfile& p) {
         p.settings_package_id = "pkg", p.settings_feature_id = "f";
         p.trusted_option_name = "wide", p.trusted_option_value = "1";
       }),
       false, 0},
      {"trusted without settings", with([](TitleProfile& p) {
         p.renderer_plugin_id = "r", p.trusted_option_name = "wide", p.trusted_option_value = "1";
       }),
       false, 0},
      {"trusted name alone", with([](TitleProfile& p) {
         p.renderer_plugin_id = "r", p.settings_package_id = "pkg", p.settings_feature_id = "f";
         p.trusted_option_name = "wide";
       }),
       false, 0},
      {"trusted", with([](TitleProfile& p) {
         // A trusted option needs the renderer, both settings ids, and both its name and its
         // value; the three rows above each leave out one of these parts.
         p.renderer_plugin_id = "r", p.settings_package_id = "pkg", p.settings_feature_id = "f";
         p.trusted_option_name = "wide", p.trusted_option_value = "1";
       }),
       true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Without this, the first accepted row would stay registered and the later valid rows would be
    // refused.
    title_profile_unregister();
    EXPECT_EQ(title_profile_register(&r.p), r.ok);
    // The registry hands back the caller's own pointer, not a copy, so a profile must stay alive
    // while it is registered.
    EXPECT_EQ(title_profile() == &r.p, r.ok);
    EXPECT_EQ(title_profile_mode(), r.mode);
  }
  EXPECT_FALSE(title_profile_register(nullptr));
}

TEST_F(TitleProfiles, FirstRegistrationStays) {
  const TitleProfile first = base("first");
  const TitleProfile second = base("second");
  ASSERT_TRUE(title_profile_register(&first));
  EXPECT_FALSE(title_profile_register(&second));
  // Repeating the registration of the current profile succeeds; only a different one is turned
  // away.
  EXPECT_TRUE(title_profile_register(&first));
  EXPECT_STREQ(title_profile_id_or("none"), "first");
}

TEST_F(TitleProfiles, QueriesWithoutAndWithAProfile) {
  // Without a profile.
  EXPECT_EQ(title_profile(), nullptr);
  EXPECT_STREQ(title_profile_id_or("none"), "none");
  EXPECT_TRUE(title_profile_rollback_allowed());
  // The request is dropped rather than remembered: after the registration below, save states stay
  // allowed until the session is set again.
  title_profile_session_set(true);
  EXPECT_FALSE(title_profile_session_active());
  EXPECT_TRUE(title_profile_savestates_allowed());
  EXPECT_FALSE(title_profile_has_state_hook());
  EXPECT_EQ(title_profile_call_state_hook(), 0u);
  EXPECT_FALSE(title_profile_uses_texture_banks());
  for (RendererKind r : {RendererKind::software, RendererKind::opengl, RendererKind::vulkan}) {
    EXPECT_TRUE(title_profile_renderer_allowed(r));
  }
  EXPECT_EQ(title_profile_session_salt(0x12345678u), 0x12345678u);
  EXPECT_FALSE(title_profile_select_mode(0));
  EXPECT_FALSE(title_profile_set_settings_fingerprint(std::string(64, 'a').c_str()));

  // A profile that forbids rollback and save states, draws from texture banks and has a state hook.
  TitleProfile p = base();
  p.rollback_allowed = 0;
  p.savestates_allowed = 0;
  p.texture_banks = 1;
  p.state_hook = state_digest;
  p.mode_bits = 3;
  ASSERT_TRUE(title_profile_register(&p));
  // Rollback is refused from registration on, while the save state ban and the state hook take
  // effect only once a session is active.
  EXPECT_FALSE(title_profile_rollback_allowed());
  EXPECT_TRUE(title_profile_savestates_allowed());  // no session yet
  EXPECT_FALSE(title_profile_has_state_hook());
  title_profile_session_set(true);
  EXPECT_TRUE(title_profile_session_active());
  EXPECT_FALSE(title_profile_savestates_allowed());
  EXPECT_TRUE(title_profile_has_state_hook());
  EXPECT_EQ(title_profile_call_state_hook(), 0x5EEDu);
  EXPECT_TRUE(title_profile_uses_texture_banks());
  EXPECT_FALSE(title_profile_renderer_allowed(RendererKind::software));
  EXPECT_TRUE(title_profile_renderer_allowed(RendererKind::opengl));
  EXPECT_FALSE(title_profile_renderer_allowed(RendererKind::vulkan));
  // 3 is the mask for modes 0 and 1, not a mode itself, so modes 3 and 2 are refused and 1 is
  // accepted. A negative mode must be refused too, since it cannot serve as a shift count.
  EXPECT_FALSE(title_profile_select_mode(3));
  EXPECT_FALSE(title_profile_select_mode(2));
  EXPECT_TRUE(title_profile_select_mode(1));
  EXPECT_EQ(title_profile_mode(), 1);
  EXPECT_FALSE(title_profile_select_mode(-1));
  // Settings fingerprints need a settings package.
  EXPECT_FALSE(title_profile_set_settings_fingerprint(std::string(64, 'a').c_str()));
  // Empty text means no fingerprint and is accepted even without a settings package; null is an
  // error.
  EXPECT_TRUE(title_profile_set_settings_fingerprint(""));
  EXPECT_FALSE(title_profile_set_settings_fingerprint(nullptr));
}

TEST_F(TitleProfiles, SettingsFingerprintRules) {
  TitleProfile p = base();
  p.settings_package_id = "pkg";
  p.settings_feature_id = "f";
  ASSERT_TRUE(title_profile_register(&p));
  // Six letters and 58 zeros make the 64 hex digits of a SHA-256; the letters are there to show
  // the folding to lower case.
  const std::string upper = "ABCDEF" + std::string(58, '0');
  struct Row {
    std::string text;
    bool ok;
    std::string stored;
  };
  // The order matters, as the stored value carries over from row to row: the three refused texts
  // must leave the first row's fingerprint in place, and the empty one then clears it.
  const Row rows[] = {
      {upper, true, "abcdef" + std::string(58, '0')},
      {std::string(63, 'a'), false, "abcdef" + std::string(58, '0')},
      {std::string(65, 'a'), false, "abcdef" + std::string(58, '0')},
      {std::string(63, 'a') + "g", false, "abcdef" + std::string(58, '0')},
      {"", true, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(title_profile_set_settings_fingerprint(r.text.c_str()), r.ok) << r.text;
    EXPECT_EQ(title_profile_settings_fingerprint(), r.stored);
  }
}

TEST_F(TitleProfiles, SessionSaltIsFnv1aOfTheProfileId) {
  struct Row {
    const char* id;
    uint32_t bits;
    uint32_t salt_of_zero;
  };
  // Published FNV-1a 32-bit vectors; with modes declared the selected mode is one more round.
  const uint32_t a_mode0 = (0xe40c292cu ^ 0u) * 0x01000193u;
  const Row rows[] = {{"a", 0, 0xe40c292cu}, {"foobar", 0, 0xbf9cf968u}, {"a", 1, a_mode0}};
  for (const Row& r : rows) {
    title_profile_unregister();
    TitleProfile p = base(r.id);
    p.mode_bits = r.bits;
    ASSERT_TRUE(title_profile_register(&p));
    EXPECT_EQ(title_profile_session_salt(0), r.salt_of_zero) << r.id;
    // The hash is xored into the caller's value, not seeded with it: for "a" without modes, all
    // ones give 0x1bf3d6d3, the complement of 0xe40c292c.
    EXPECT_EQ(title_profile_session_salt(0xFFFFFFFFu), ~r.salt_of_zero) << r.id;
  }
}

TEST_F(TitleProfiles, FingerprintAgainstHashlib) {
  char out[65];
  // The filler shows that a refused content hash leaves the buffer untouched. The size of 65 is 64
  // hex digits and the terminator.
  std::memset(out, 'x', sizeof out);
  EXPECT_FALSE(title_profile_fingerprint(std::string(63, 'a').c_str(), out));
  EXPECT_EQ(out[0], 'x');
  EXPECT_FALSE(title_profile_fingerprint((std::string(63, 'a') + "z").c_str(), out));
  const std::string upper = "0123456789ABCDEF" + std::string(48, 'F');
  std::string lower = upper;
  for (char& c : lower) c = char(std::tolower(c));
  // No profile is registered yet, so the result is the content hash itself in lower case, or empty
  // text for null.
  ASSERT_TRUE(title_profile_fingerprint(upper.c_str(), out));
  EXPECT_EQ(std::string(out), lower);
  ASSERT_TRUE(title_profile_fingerprint(nullptr, out));
  EXPECT_STREQ(out, "");

  struct Row {
    TitleProfile p;
    int32_t mode;
    const char* settings;  // the stored settings fingerprint
    const char* content;
  };
  auto profile = [](uint32_t bits, const char* renderer, bool settings, bool trusted) {
    TitleProfile p = base("prof.one");
    p.mode_bits = bits;
    p.renderer_plugin_id = renderer;
    // Rollback 1, save states 0 and BIOS flag 7 differ, so mixing up any two of them would change
    // the digest.
    p.rollback_allowed = 1;
    p.savestates_allowed = 0;
    p.bios_flag = 7;
    p.texture_banks = 1;
    if (settings) {
      p.settings_package_id = "pkg.settings";
      p.settings_feature_id = "settings";
    }
    if (trusted) {
      p.trusted_option_name = "wide";
      p.trusted_option_value = "on";
    }
    return p;
  };
  const std::string settings_fp(64, 'c');
  // The second and third rows differ in the mode alone. The fourth fills in the settings and the
  // trusted option, and the last has settings with an empty fingerprint and no renderer.
  const Row rows[] = {
      {profile(0, nullptr, false, false), 0, "", ""},
      {profile(3, "render.plugin", false, false), 1, "", lower.c_str()},
      {profile(3, "render.plugin", false, false), 0, "", lower.c_str()},
      {profile(6, "render.plugin", true, true), 2, settings_fp.c_str(), ""},
      {profile(1, nullptr, true, false), 0, "", lower.c_str()},
  };
  for (const Row& r : rows) {
    title_profile_unregister();
    ASSERT_TRUE(title_profile_register(&r.p));
    // Two rows need this: bits 3 start in mode 0 and move to 1, bits 6 start in mode 1 and move to
    // 2.
    if (r.mode != title_profile_mode()) {
      ASSERT_TRUE(title_profile_select_mode(r.mode));
    }
    if (r.p.settings_package_id != nullptr) {
      ASSERT_TRUE(title_profile_set_settings_fingerprint(r.settings));
    }
    ASSERT_TRUE(title_profile_fingerprint(r.content, out));
    // Null and empty both become "-", so that every argument keeps its position on the script's
    // command line.
    auto arg = [](const char* t) { return std::string(" '") + (t != nullptr && t[0] ? t : "-") + "'"; };
    std::string cmd = "python3 '" CV_SOURCE_DIR "/tests/mods/title_profile_fingerprint.py'" + arg(r.content) +
                      arg(r.p.simulation_plugin_id) + arg(r.p.profile_id) + " " + std::to_string(r.p.mode_bits) +
                      " " + std::to_string(title_profile_mode()) + " " + std::to_string(r.p.rollback_allowed) + " " +
                      std::to_string(r.p.savestates_allowed) + " " + std::to_string(r.p.bios_flag) + " " +
                      std::to_string(r.p.texture_banks) + arg(r.p.renderer_plugin_id);
    // The five settings arguments go last and only with a settings package; otherwise the command
    // ends at the renderer.
    if (r.p.settings_package_id != nullptr) {
      cmd += arg(r.p.settings_package_id) + arg(r.p.settings_feature_id) + arg(r.settings) +
             arg(r.p.trusted_option_name) + arg(r.p.trusted_option_value);
    }
    // The script's output ends in a newline, which the C string lacks.
    EXPECT_EQ(std::string(out) + "\n", cvtest::run_command(cmd)) << cmd;
  }
}

}  // namespace
