// The layers of start-up configuration, in their order: game, settings (present values only), the clamps of
// mod-owned features, then the environment; and the game's values read back from the execution core.
#include <stdlib.h>

#include "app/startup/frontend_config.h"
#include "app/startup/startup_pushes.h"
#include "core/code_validity.h"
#include "app/startup/pad_shortcut.h"
#include "input/sio_port.h"
#include "app/startup/launch_resets.h"
#include "core/draw_clamp.h"
#include "gpu/widescreen.h"
#include "render_gl/gl_widescreen.h"
#include "app/temp_folder.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "core/cycle_scale.h"
#include "core/draw_clamp.h"
#include "core/guest_threads.h"
#include "core/idle_skip.h"
#include "core/precise_slice.h"
#include "core/vsync_hle.h"
#include "gte/gte.h"

#include <cmath>
#include "startup_run_fixture.h"

namespace {

// Builds game, settings and environment values in memory, sends them through the start-up calls,
// and checks both the resulting state and the text printed on the way. Table rows carry an input
// and its wanted outcome, so a new case is normally a new row. Some tests work on a local
// FrontendConfig, while others read values back from the core, the GTE, the pads and the
// widescreen engine. Those owners and the environment are shared by the whole process, so the
// tests set or unset the variables they depend on, and several put globals back at the end.
constexpr const char* kLayerEnv[] = {"PSX_LOW_LATENCY_INPUT", "PSX_VSYNC", "PSX_SMOOTH_60FPS",
                                     "PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS"};

// A null game or settings function leaves that record at its defaults. The functions are plain
// pointers, so a row's lambdas cannot capture anything. The env pairs hold for that row's run
// alone, check sees the finished configuration, and out_has lists pieces of text that standard
// output must contain.
struct LayerRow {
  const char* what;
  void (*game)(GameConfig&);
  void (*settings)(UserSettings&);
  std::vector<std::pair<const char*, const char*>> env;
  void (*check)(const FrontendConfig&);
  std::vector<std::string> out_has;
};

// Runs one row through the four layers, leaves the result in fc and returns what was printed. The
// variables in kLayerEnv are cleared first, so a value exported in the shell that started the
// tests cannot decide a row.
std::string layer(const LayerRow& r, FrontendConfig& fc) {
  for (const char* v : kLayerEnv) ::unsetenv(v);
  for (const auto& [name, value] : r.env) ::setenv(name, value, 1);
  GameConfig g;
  if (r.game) r.game(g);
  UserSettings s;
  if (r.settings) r.settings(s);
  fc = FrontendConfig{};
  ::testing::internal::CaptureStdout();
  frontend_config_from_game(fc, g);
  frontend_config_apply_settings(fc, s, g);
  // The clamps must sit between these two neighbours: after the settings, so that they can undo a
  // settings value, and before the environment, so that a value asked for there is not undone.
  frontend_config_mod_clamps(fc);
  frontend_config_env_overrides(fc);
  // Cleared again before returning, because setenv changes the whole process and a row's values
  // would otherwise reach later tests.
  for (const char* v : kLayerEnv) ::unsetenv(v);
  return ::testing::internal::GetCapturedStdout();
}

TEST(StartupConfigTest, LayersInOrder) {
  // A settings value is written as a pair of a presence flag and the value: {1, 2} means present
  // with value 2, while {0, 2} is absent, and its 2 must not be used.
  const std::vector<LayerRow> rows = {
      {"initial values without a game file", nullptr, nullptr, {},
       [](const FrontendConfig& fc) {
         EXPECT_EQ(fc.renderer, RendererKind::opengl);
         EXPECT_EQ(fc.vsync, 1);
         EXPECT_EQ(fc.players, 1);  // the game record's own default
         EXPECT_EQ(fc.pad_codes[0], 1272);
         EXPECT_EQ(fc.window_title, "Scrapyard Run 4 (USA)");
       },
       {}},
      {"game value", [](GameConfig& g) { g.runtime.vsync = 0; g.players = 5; g.runtime.window_title_given = true;
                                         g.runtime.window_title = "W"; },
       nullptr, {},
       [](const FrontendConfig& fc) {
         EXPECT_EQ(fc.vsync, 0);
         // The game asks for 5 players and the front end ends up with 2, so this number is limited
         // on the way, unlike vsync and the title, which pass through unchanged.
         EXPECT_EQ(fc.players, 2);
         EXPECT_EQ(fc.window_title, "W");
       },
       {}},
      {"present settings value wins over the game", [](GameConfig& g) { g.runtime.vsync = 0; },
       [](UserSettings& s) { s.vsync = {1, 2}; }, {}, [](const FrontendConfig& fc) { EXPECT_EQ(fc.vsync, 2); }, {}},
      {"absent settings value leaves the game's", [](GameConfig& g) { g.runtime.vsync = 0; },
       [](UserSettings& s) { s.vsync = {0, 2}; }, {}, [](const FrontendConfig& fc) { EXPECT_EQ(fc.vsync, 0); }, {}},
      {"environment wins over settings", nullptr, [](UserSettings& s) { s.vsync = {1, 2}; s.low_latency_input = {1, true}; },
       {{"PSX_VSYNC", "-1"}, {"PSX_LOW_LATENCY_INPUT", "0"}},
       [](const FrontendConfig& fc) {
         // Negative text is a valid vsync value here: "-1" replaces the 2 from the settings
         // instead of being refused.
         EXPECT_EQ(fc.vsync, -1);
         EXPECT_FALSE(fc.low_latency_input);
       },
       {}},
      {"settings interpolation is clamped", nullptr,
       [](UserSettings& s) { s.frame_interpolation = {1, true}; s.frame_interpolation_fps = {1, 120}; }, {},
       [](const FrontendConfig& fc) {
         // Both the switch and the rate are cleared. The settings asked for true and 120, and
         // leaving the 120 behind would keep half of the ignored choice.
         EXPECT_FALSE(fc.frame_interpolation);
         EXPECT_EQ(fc.frame_interpolation_fps, 0);
       },
       {"corvaline: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"}},
      {"environment interpolation survives the clamp", nullptr, [](UserSettings& s) { s.frame_interpolation = {1, true}; },
       {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", "90"}, {"PSX_SMOOTH_60FPS", "1"}},
       [](const FrontendConfig& fc) {
         // The notice is still expected in this row: the clamp first turns the settings value off
         // and says so, then the environment turns interpolation on again with its own rate of 90.
         EXPECT_TRUE(fc.frame_interpolation);
         EXPECT_EQ(fc.frame_interpolation_fps, 90);
         EXPECT_TRUE(fc.smooth_60fps);
       },
       {"mod-owned for this title"}},
      {"interpolation rate 60 is refused", nullptr, nullptr, {{"PSX_FRAME_INTERPOLATION_FPS", "60"}},
       [](const FrontendConfig& fc) { EXPECT_EQ(fc.frame_interpolation_fps, 0); }, {}},
      {"aspect and skip-FMV are mod-owned", [](GameConfig& g) { g.runtime.aspect_width = 16; g.runtime.aspect_height = 9; },
       [](UserSettings& s) { s.auto_skip_fmv = {1, true}; }, {},
       [](const FrontendConfig& fc) {
         // The game file's 16:9 is a valid value that still falls back to 4:3, and the printed
         // line must name both shapes.
         EXPECT_EQ(fc.aspect_width, 4);
         EXPECT_EQ(fc.aspect_height, 3);
         EXPECT_FALSE(fc.auto_skip_fmv);
       },
       {"corvaline: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n",
        "corvaline: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"}},
      {"supersampling clears the game's internal resolution",
       [](GameConfig& g) { g.runtime.internal_resolution = 1080; }, [](UserSettings& s) { s.supersampling = {1, 4}; }, {},
       [](const FrontendConfig& fc) {
         // The settings value of 4 also drops the 1080 that came from the game, so the two ways of
         // raising the resolution are not both in force.
         EXPECT_EQ(fc.supersampling, 4);
         EXPECT_EQ(fc.internal_resolution, 0);
       },
       {}},
      {"vulkan without the offer becomes opengl", nullptr, [](UserSettings& s) { s.renderer = {1, RendererKind::vulkan}; }, {},
       [](const FrontendConfig& fc) { EXPECT_EQ(fc.renderer, RendererKind::opengl); },
       {"corvaline: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.\n"}},
      {"pad shortcut codes", nullptr,
       [](UserSettings& s) {
         // 27 and -3 are not taken: entry 0 keeps its initial 1272 and entry 2 comes out as 1528.
         // 105 and 1001 are stored as given in entries 1 and 3. The entries run in the order
         // rewind, save state menu, fast forward, fast forward toggle.
         s.rewind_pad = {1, 27};
         s.save_state_menu_pad = {1, 105};
         s.fast_forward_pad = {1, -3};
         s.fast_forward_toggle_pad = {1, 1001};
       },
       {},
       [](const FrontendConfig& fc) {
         EXPECT_EQ(fc.pad_codes[0], 1272);
         EXPECT_EQ(fc.pad_codes[1], 105);
         EXPECT_EQ(fc.pad_codes[2], 1528);
         EXPECT_EQ(fc.pad_codes[3], 1001);
       },
       {}},
  };
  for (const LayerRow& r : rows) {
    FrontendConfig fc;
    const std::string out = layer(r, fc);
    // The trace is set before check runs, because the expectations inside the row's lambda would
    // otherwise fail without saying which row they belong to.
    SCOPED_TRACE(r.what);
    r.check(fc);
    for (const std::string& s : r.out_has) EXPECT_NE(out.find(s), std::string::npos) << out;
  }
}

// The field-of-view scale: the game file's value, then a present settings value, then "PSX_GTE_FOV_SCALE";
// a refused value keeps the previous one. The result reaches the GTE as 1000 : round(1000 x scale).
TEST(StartupConfigTest, FovScaleLayers) {
  // settings_set is the presence flag of the settings value. An empty err means that nothing at
  // all may be printed on standard error, and any other text has to appear somewhere in it.
  struct Row {
    const char* what;
    double game;
    int settings_set;
    double settings;
    const char* env;  // null: unset
    double want;
    uint32_t h300;    // the GTE's projection distance for H = 300
    const char* err;
  };
  // The wanted distance is 300 divided by the scale that wins: 300 / 1.5 = 200, 300 / 0.5 = 600
  // and 300 / 4 = 75. A refused 9.0, "2x" or "0" leaves the game's 2.0 in force, hence 150. A
  // trailing blank is tolerated, but a trailing letter is not.
  const Row rows[] = {
      {"game value", 2.0, 0, 0, nullptr, 2.0, 150, ""},
      {"faithful", 1.0, 0, 0, nullptr, 1.0, 300, ""},
      {"settings win", 2.0, 1, 1.5, nullptr, 1.5, 200, ""},
      {"settings out of range", 2.0, 1, 9.0, nullptr, 2.0, 150,
       "corvaline: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
      {"environment wins", 2.0, 1, 1.5, "0.5", 0.5, 600, ""},
      {"environment with trailing blank", 1.0, 0, 0, "4 ", 4.0, 75, ""},
      {"environment refused", 2.0, 0, 0, "2x", 2.0, 150,
       "corvaline: PSX_GTE_FOV_SCALE=\"2x\" ignored (must be a number > 0 and <= 8)\n"},
      {"environment zero refused", 2.0, 0, 0, "0", 2.0, 150, "ignored (must be a number > 0 and <= 8)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A row without a value has to unset the variable, since the one set by an earlier row would
    // still be there.
    if (r.env) ::setenv("PSX_GTE_FOV_SCALE", r.env, 1);
    else ::unsetenv("PSX_GTE_FOV_SCALE");
    FrontendConfig fc;
    // The scale is put straight into the configuration in place of the game layer, so this test
    // covers just the two layers above it.
    fc.fov_scale = r.game;
    UserSettings s;
    s.fov_scale = {static_cast<uint8_t>(r.settings_set), r.settings};
    ::testing::internal::CaptureStderr();
    frontend_config_fov_scale(fc, s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fc.fov_scale, r.want);
    // Reads the ratio back through its effect. For a scale of 1.5 the ratio is 1000 : 1500, and
    // 300 x 1000 / 1500 gives 200.
    EXPECT_EQ(gte_effective_h(300), r.h300);
    if (r.err[0] == '\0') EXPECT_EQ(err, "");
    else EXPECT_NE(err.find(r.err), std::string::npos) << err;
  }
  ::unsetenv("PSX_GTE_FOV_SCALE");
  // The ratio belongs to the GTE and outlives this test, so it goes back to 1 : 1 for whatever
  // runs next.
  gte_set_fov_ratio(1, 1);
}

using StartupCorePushTest = TempFolderTest;

// A game file that sets each core value, pushed as start-up does and read back from its owner.
TEST_F(StartupCorePushTest, GameValuesReachTheCore) {
  ::unsetenv("PSX_IDLE_SKIP");
  ::unsetenv("PSX_GUEST_CYCLE_SCALE");
  ::unsetenv("PSX_HLE_SCHEDULER");
  // The lists have different lengths on purpose of the readback below: one clamp, two event
  // horizon sites and one extra site must come back as 1, 2 and 1, so a mix-up between the two
  // site lists would show.
  std::ofstream(dir_ / "game.toml")
      << kGameToml
      << "[runtime]\nidle_skip = true\nhle_scheduler = false\n[timing]\nguest_cycle_scale = 3\n"
         "[[draw_distance.clamp]]\naddress = \"0x80012340\"\nexpected = \"0x24430001\"\nreg = 2\nmax = 8\n"
         "[load_accel.vsync_query]\nfunc = \"0x80011000\"\ncounter_addr = \"0x80020000\"\n"
         "gpustat_ptr_addr = \"0x80020004\"\ntimer1_ptr_addr = \"0x80020008\"\ntimer1_cache_addr = \"0x8002000C\"\n"
         "event_horizon_sites = [\"0x80011100\", \"0x80011200\"]\nevent_horizon_extra_sites = [\"0x80011300\"]\n"
         "[video]\nfov_scale = 2\n";
  const GameConfig g = game_config_load(dir_ / "game.toml");
  ::unsetenv("PSX_GTE_FOV_SCALE");
  vsync_hle_reset();
  ::setenv("PSX_PRECISE_SLICE", "1", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  startup_push_core(g, (dir_ / "game.toml").string());
  // The settings layer (none present here) hands the field-of-view scale to the GTE.
  frontend_config_fov_scale(frontend_config(), UserSettings{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("PSX_PRECISE_SLICE");
  // Each value read back from its owner.
  struct Readback {
    // Flags, counts and addresses share one signed 64-bit type, so a single loop can compare them
    // all.
    const char* what;
    long long got, want;
  };
  char stats[2048];
  vsync_hle_stats_json(stats, sizeof stats);
  // The site counts are looked up as text in this JSON. The opening quote keeps "horizon_sites"
  // from matching inside "extra_horizon_sites", and the comma after the number keeps 2 from
  // matching 20.
  const std::string js = stats;
  // PSX_HLE_SCHEDULER was unset above, so after this reread the game file's hle_scheduler = false
  // decides, and the scheduler must report 0.
  sched_reread_env();
  // The scale is a double in a table of integers, so it is compared in thousandths: 2.0 becomes
  // 2000.
  const Readback rows[] = {
      {"idle skip", idle_skip_enabled(), 1},
      {"precise slices", precise_slice_armed, 1},
      {"cycle scale", cycle_scale_get(), 3},
      {"draw clamp sites", draw_clamp_site_count(), 1},
      {"vsync shortcut sites", js.find("\"horizon_sites\":2,") != std::string::npos, 1},
      {"extra vsync shortcut sites", js.find("\"extra_horizon_sites\":1,") != std::string::npos, 1},
      {"thread scheduler default", sched_hle_enabled(), 0},
      {"overlay region floor (game text end)", overlay_region_floor, 0x11000},
      {"text image low bound", text_image_lo, 0x10000},
      {"field-of-view scale (thousandths)", std::llround(frontend_config().fov_scale * 1000), 2000},
      {"GTE projection distance at fov_scale 2 (H = 300)", gte_effective_h(300), 150},
  };
  for (const Readback& r : rows) EXPECT_EQ(r.got, r.want) << r.what << "\n" << js;
  // Put back before the remaining checks, which need only the captured text.
  gte_set_fov_ratio(1, 1);
  EXPECT_NE(out.find("corvaline: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("corvaline: idle_skip enabled\n"), std::string::npos) << out;
  // This notice is looked for in standard error, while the two before it come from standard
  // output.
  EXPECT_NE(err.find("[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles;"), std::string::npos)
      << err;

  // The environment decides idle skip alone, and only a leading "1" enables it.
  struct Row {
    const char* value;
    bool on;
  };
  // The game file has idle_skip = true, so "0" and "yes" show the environment turning it off.
  // "yes" does not fall back to the game's value: any text that fails the test for a leading "1"
  // means off.
  for (const Row& r : {Row{"0", false}, Row{"yes", false}, Row{"1", true}}) {
    ::setenv("PSX_IDLE_SKIP", r.value, 1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured on each round and both must be fetched afterwards, even when one
    // is ignored, because googletest does not allow a second capture of a stream that is still
    // being captured.
    startup_push_core(g, "");
    const std::string o = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(idle_skip_enabled(), r.on) << r.value;
    EXPECT_NE(o.find(std::string("corvaline: idle_skip ") + (r.on ? "enabled" : "disabled") + " (environment override)\n"),
              std::string::npos)
        << o;
  }
  ::unsetenv("PSX_IDLE_SKIP");
  ::setenv("PSX_GUEST_CYCLE_SCALE", "5", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  startup_push_core(g, "");
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  // The same game record still asks for 3, so 5 can only have come from the environment.
  EXPECT_EQ(cycle_scale_get(), 5u);
  ::unsetenv("PSX_GUEST_CYCLE_SCALE");
}

}  // namespace

namespace {

// The overlay region bounds, from the game's text extent, its override and the environment.
TEST(StartupOverlayRegionTest, BoundsFollowTheGameThenTheEnvironment) {
  // floor counts only when floor_given is true, and a null env leaves the variable unset for that
  // row.
  struct Row {
    const char* what;
    uint32_t load, text_size;
    bool floor_given;
    uint32_t floor;
    const char* env;  // nullptr: unset
    uint32_t want_floor, want_lo;
  };
  // Addresses lose their segment bits: 0x80010000 + 0x60000 = 0x80070000 gives the floor 0x70000.
  // With load 0x80020000 and size 0x40000 the floor is 0x60000 and the low bound 0x20000. An
  // override of 0x800A0000 moves the floor alone, to 0xA0000. In the last row 0xFFFF0000 + 0x20000
  // overflows 32 bits and wraps to 0x10000, and both defaults stay.
  const Row rows[] = {
      {"no text extent keeps the defaults", 0, 0, false, 0, nullptr, 0x98000, 0x10000},
      {"text end becomes the floor", 0x80010000, 0x60000, false, 0, nullptr, 0x70000, 0x10000},
      {"load address above 0x10000 is the low bound", 0x80020000, 0x40000, false, 0, nullptr, 0x60000, 0x20000},
      {"game override replaces the floor", 0x80020000, 0x40000, true, 0x800A0000, nullptr, 0xA0000, 0x20000},
      {"override below 0x10000 is ignored", 0x80020000, 0x40000, true, 0x8000, nullptr, 0x60000, 0x20000},
      {"environment replaces it again", 0x80020000, 0x40000, true, 0x800A0000, "0x801C0000", 0x1C0000, 0x20000},
      {"environment at 0xFFFF is ignored", 0x80020000, 0x40000, false, 0, "0xFFFF", 0x60000, 0x20000},
      {"environment that is not a number is ignored", 0x80020000, 0x40000, false, 0, "floor", 0x60000, 0x20000},
      {"a wrapping text extent keeps the default floor", 0xFFFF0000, 0x20000, false, 0, nullptr, 0x98000, 0x10000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GameConfig g;
    g.load_address = r.load;
    g.text_size = r.text_size;
    g.runtime.overlay_region_floor_given = r.floor_given;
    g.runtime.overlay_region_floor = r.floor;
    if (r.env) ::setenv("PSX_OVERLAY_REGION_FLOOR", r.env, 1); else ::unsetenv("PSX_OVERLAY_REGION_FLOOR");
    ::testing::internal::CaptureStdout();
    // Called directly rather than through startup_push_core, so the captured text holds this
    // step's line alone and can be compared whole.
    startup_push_overlay_region(g);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(overlay_region_floor, r.want_floor);
    EXPECT_EQ(text_image_lo, r.want_lo);
    char line[128];
    // Five digits are a minimum width, so the floor 0x1C0000 still prints all six of its digits.
    std::snprintf(line, sizeof line, "corvaline: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                  r.want_floor, r.want_lo);
    EXPECT_EQ(out, line);
  }
  ::unsetenv("PSX_OVERLAY_REGION_FLOOR");
  // These globals outlive the test. The values are the defaults that the first row expects when
  // there is no text extent.
  overlay_region_floor = 0x98000;
  text_image_lo = 0x10000;
}

TEST(StartupRuntimeNotesTest, DeprecatedLoadKeysAndTurboSink) {
  // want holds just the key names as they appear in the message, and an empty string means that no
  // deprecation line is expected.
  struct Row {
    bool turbo, offer, sink;
    const char* want;
  };
  const std::string tail =
      " is DEPRECATED and ignored; load acceleration is off unless the player enables the \"Fast Loading (host "
      "pacing)\" mod. Remove the key from game.toml.\n";
  const Row rows[] = {
      {false, false, false, ""},
      {true, false, false, "turbo_loads"},
      {false, true, false, "offer_turbo_loads"},
      {true, true, true, "turbo_loads / offer_turbo_loads"},
  };
  for (const Row& r : rows) {
    GameConfig g;
    g.runtime.turbo_loads = r.turbo;
    g.runtime.offer_turbo_loads = r.offer;
    g.runtime.turbo_audio_sink = r.sink;
    ::testing::internal::CaptureStdout();
    startup_push_runtime_notes(g);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The comparison is exact, so order matters: the last row expects one line naming "turbo_loads
    // / offer_turbo_loads", followed by the audio sink line. One line covers both keys.
    std::string want = r.want[0] ? std::string("corvaline: game.toml [runtime] ") + r.want + tail : "";
    if (r.sink) want += "corvaline: turbo_audio_sink enabled (opt-in)\n";
    EXPECT_EQ(out, want) << r.want;
  }
}

}  // namespace

namespace {

// The widescreen hand-over passes the game's values unchanged.
TEST(StartupWidescreenTest, GameValuesReachTheEngine) {
  // Both directions are pushed, because the engine keeps its switches between calls: the second
  // pass must turn on what the first turned off.
  for (int pass = 0; pass < 2; ++pass) {
    const bool on = pass == 1;
    GameConfig g;
    g.auto_ui_squash = on;
    g.auto_ui_anchor = on ? 1 : 0;
    g.gte_game_mode = on;
    g.precise_nclip = on;
    g.nw_full_mirror = on;
    g.clear_reveal = on;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    startup_push_core(g, "");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const WsHostSwitches ws = ws_host_switches();
    EXPECT_EQ(ws.auto_ui_squash, on ? 1 : 0);
    EXPECT_EQ(ws.auto_ui_anchor, on ? 1 : 0);
    EXPECT_EQ(ws.gte_game_mode, on ? 1 : 0);
    EXPECT_EQ(ws.precise_nclip, on ? 1 : 0);
    EXPECT_EQ(ws.clear_reveal, on ? 1 : 0);
    // This switch is the inverse of its game value: a full mirror means that the fast wide path is
    // off.
    EXPECT_EQ(get_wide_fast(), !on);
  }
}

// The last layer: each launch clears what mods set, and a later launch restores the first launch's pacing
// choices over whatever a mod left.
TEST(StartupConfigTest, LaunchResetsAfterTheEnvironment) {
  for (const char* v : kLayerEnv) ::unsetenv(v);
  ::setenv("PSX_VSYNC", "0", 1);
  ::setenv("PSX_FRAME_INTERPOLATION", "1", 1);
  // The shared configuration is used here instead of a local one, because startup_launch_resets
  // takes no configuration and works on the shared one.
  frontend_config_reset();
  FrontendConfig& fc = frontend_config();
  GameConfig g;
  UserSettings s;
  // The settings ask for interpolation too, but the clamp removes that, so a true value afterwards
  // proves that it came from the environment.
  s.frame_interpolation = {1, true};
  ::testing::internal::CaptureStdout();
  frontend_config_from_game(fc, g);
  frontend_config_apply_settings(fc, s, g);
  frontend_config_mod_clamps(fc);
  frontend_config_env_overrides(fc);
  // Switched on by hand as a mod would do it, so that the clearing in the first launch has
  // something to clear.
  draw_clamp_enable(true);
  startup_launch_resets(1, false, 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(draw_clamp_enabled());
  EXPECT_EQ(fc.vsync, 0);
  EXPECT_TRUE(fc.frame_interpolation);  // the environment's value survives the clamp and the first launch
  // A mod changes them during the first launch; the second launch restores the first launch's copy.
  fc.vsync = 3;
  fc.frame_interpolation = false;
  // No layer gave a rate, so the first launch saw 0, and the second launch must bring back that 0
  // over this 144.
  fc.frame_interpolation_fps = 144;
  startup_launch_resets(2, false, 0);
  EXPECT_EQ(fc.vsync, 0);
  EXPECT_TRUE(fc.frame_interpolation);
  EXPECT_EQ(fc.frame_interpolation_fps, 0);
  for (const char* v : kLayerEnv) ::unsetenv(v);
  // Later tests that use the shared configuration must not inherit these values.
  frontend_config_reset();
}

}  // namespace

namespace {

TEST(StartupPadShortcutTest, GameShortcutTable) {
  // action_index is the place in pad_codes that must receive code. notice tells whether a refusal
  // must be printed.
  struct Row {
    const char* action;
    const char* button;
    int action_index;  // -1: no code changes
    int32_t code;
    bool notice;
  };
  // A code is 1000 plus one button bit: "back" is 1000 + 16 = 1016 and "A" is 1000 + 1 = 1001.
  // "Rewind" is refused because action names must match in case. An empty action is skipped
  // silently, but an unknown action gives a notice even when its button is empty.
  const Row rows[] = {
      {"rewind", "back", 0, 1016, false},
      {"save_state_menu", "A", 1, 1001, false},
      {"fast_forward", "misc6", 2, 1000 + (1 << 25), false},
      {"fast_forward_toggle", "DPRight", 3, 1000 + (1 << 14), false},
      {"rewind", "lefttrigger", -1, 0, true},
      {"Rewind", "back", -1, 0, true},
      {"", "back", -1, 0, false},
      {"jump", "", -1, 0, true},
  };
  for (const Row& r : rows) {
    FrontendConfig fc;
    ::testing::internal::CaptureStderr();
    pad_shortcut_apply(fc, r.action, r.button);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const FrontendConfig initial;
    for (int i = 0; i < 4; ++i) {
      // All four codes are checked in every row, so a shortcut written to the wrong entry fails as
      // well as one that is not written.
      EXPECT_EQ(fc.pad_codes[i], i == r.action_index ? r.code : initial.pad_codes[i]) << r.action << "/" << r.button;
    }
    const std::string notice = std::string("corvaline: [controller] direct_shortcut '") + r.action + "' / button '" +
                               r.button + "' not recognised; ignored\n";
    EXPECT_EQ(err, r.notice ? notice : "") << r.action;
  }
}

TEST(StartupPadShortcutTest, ControllerValuesReachThePads) {
  GameConfig g;
  g.runtime.legacy_pad_config = true;
  // The presence flag goes with the value: without it, a false chosen by the game could not be
  // told from a key that was left out.
  g.runtime.multitap_analog_given = true;
  g.runtime.multitap_analog = false;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  startup_push_core(g, "");
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pad_legacy_config());
  EXPECT_FALSE(pad_multitap_analog());
}

}  // namespace
