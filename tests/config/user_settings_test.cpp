/*
 * Runs the settings loader and its helpers against real files in temporary folders. Load tests
 * write TOML text, read it back into a UserSettings record, then compare values together with the
 * number of set flags, since a value alone cannot show whether it came from the file or from the
 * defaults. Single unusable values are skipped or adjusted, while a file that cannot be parsed
 * raises parse_failed and keeps the defaults. The last tests move a broken file to a numbered copy
 * and check which earlier copies survive.
 */
#include "config/user_settings.h"

#include <algorithm>
#include <functional>
#include <vector>
#include <sys/stat.h>

#include "settings_fixture.h"

namespace {

// Each call has its own SettingsTempDir, so one row does not read another row's file. Going
// through a file covers opening and reading as well as parsing.
UserSettings load_text(const std::string& toml) {
  SettingsTempDir dir;
  write_file(dir / "settings.toml", toml);
  return user_settings_load(dir / "settings.toml");
}

// Every set flag of the record, in one list, so a test can say "nothing else was set".
std::vector<int> all_flags(const UserSettings& s) {
  // A new setting must be added here, or a stray write to its flag goes unnoticed by flags_on.
  // parse_failed is not in the list, so tests check it separately. aspect_ratio_set is one flag
  // for two values, aspect_width and aspect_height.
  std::vector<int> f = {
      s.renderer.set, s.supersampling.set, s.internal_resolution.set, s.dynamic_resolution.set,
      s.dynamic_resolution_min.set, s.window_width.set, s.antialiasing.set, s.texture_filtering.set,
      s.fmv_filter.set, s.geometry_correction.set, s.perspective_texturing.set, s.crt_filter.set,
      s.scanlines.set, s.scanline_strength.set, s.fov_scale.set, s.auto_skip_fmv.set, s.turbo_loads.set,
      s.fast_boot.set, s.bios_hle.set, s.fullscreen.set, s.low_latency_input.set, s.render_thread.set,
      s.present_thread.set, s.frame_generation.set, s.vsync.set, s.frame_interpolation.set,
      s.frame_interpolation_fps.set, s.skip_launcher.set, s.player_name.set, s.lobby_url.set,
      s.aspect_ratio_set, s.adaptive_view.set, s.rewind.set, s.rewind_depth.set, s.rewind_interval.set,
      s.rewind_pad.set, s.save_state_menu_pad.set, s.fast_forward_pad.set, s.fast_forward_toggle_pad.set,
      s.spu_hq.set, s.frequency.set, s.bios_path.set, s.disc_path.set, s.disc_selected.set, s.memcard_dir.set,
      s.memcard_card1.set, s.memcard_card2.set, s.memcard_enable1.set, s.memcard_enable2.set, s.deadzone.set,
      s.multitap.set, s.multitap_analog.set, s.language.set, s.tamboro_mode.set, s.extra_early.set,
      s.extra_late.set};
  for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
    f.push_back(s.player_device_set[p]);
    f.push_back(s.player_mode_set[p]);
    f.push_back(s.player_deadzone_set[p]);
  }
  return f;
}

// The sum is a count as long as each flag is 0 or 1. It does not say which flags are on, so a
// row's value check has to name the setting.
int flags_on(const UserSettings& s) {
  int n = 0;
  for (int f : all_flags(s)) n += f;
  return n;
}

// Looks at values as well as flags, because a loader could change a value without raising its
// flag. parse_failed is not checked here, so tests of valid and broken files can share this
// helper.
void expect_defaults(const UserSettings& s) {
  // Used for vsync alone; the other expectations are literals, so a changed default in
  // UserSettings makes them fail rather than move along with it.
  const UserSettings d;
  EXPECT_EQ(flags_on(s), 0);
  EXPECT_EQ(s.renderer.value, RendererKind::opengl);
  EXPECT_EQ(s.dynamic_resolution_min.value, 720);
  EXPECT_EQ(s.window_width.value, 1280);
  EXPECT_TRUE(s.antialiasing.value);
  EXPECT_EQ(s.scanline_strength.value, 0.5);
  EXPECT_EQ(s.rewind_pad.value, 1272);
  EXPECT_EQ(s.save_state_menu_pad.value, 2040);
  EXPECT_EQ(s.fast_forward_pad.value, 1528);
  EXPECT_EQ(s.frequency.value, 44100);
  EXPECT_EQ(s.player_device[0], "keyboard");
  EXPECT_EQ(s.player_device[4], "none");
  EXPECT_EQ(s.player_deadzone[2], 3277);
  EXPECT_EQ(s.language.value, "en");
  EXPECT_EQ(s.tamboro_mode.value, "stock");
  EXPECT_EQ(s.aspect_width, 4);
  EXPECT_EQ(s.aspect_height, 3);
  EXPECT_EQ(s.vsync.value, d.vsync.value);
}

// A row whose expect just returns true rests on the flag count. The count matters even when a
// value is checked: renderer = "opengl" and renderer = "OpenGL" both end as opengl, but the first
// turns one flag on, while the second turns on none and merely shows the default.
struct ReadCase {
  const char* toml;
  std::function<bool(const UserSettings&)> expect;
  int flags;  // set flags expected on
};

}  // namespace

TEST(UserSettingsLoad, MissingOrEmptyPathGivesDefaultsSilently) {
  SettingsTempDir dir;
  // The braced list lives until the loop ends, so the references stay valid. Having no file to
  // read is not a failure.
  for (const UserSettings& s : {user_settings_load({}), user_settings_load(dir / "absent.toml")}) {
    EXPECT_EQ(s.parse_failed, 0);
    expect_defaults(s);
  }
}

TEST(UserSettingsLoad, EmptyFileIsValid) {
  const UserSettings s = load_text("");
  EXPECT_EQ(s.parse_failed, 0);
  expect_defaults(s);
}

// A broken file raises `parse_failed` and nothing else, even when a section before the error was well formed.
TEST(UserSettingsLoad, BrokenFileSetsOnlyParseFailed) {
  SettingsTempDir dir;
  // The first text has a complete [video] section ahead of the doubled equals sign. Its vulkan and
  // 1920 must not reach the record, so a reader that applied values as it went would fail here
  // unless it reset them.
  const char* broken[] = {
      "[video]\nrenderer = \"vulkan\"\nwindow_width = 1920\n\n[audio]\nfrequency = = 3\n",
      "[video]\nrenderer = \"opengl\"\n[video]\n",  // a table defined twice
      "[video\n",
      "x = \"unterminated\n",
  };
  std::string names;
  int n = 0;
  for (const char* text : broken) {
    const std::string name = "broken" + std::to_string(n++) + ".toml";
    names += name + "\n";
    write_file(dir / name, text);
    const UserSettings s = user_settings_load(dir / name);
    EXPECT_EQ(s.parse_failed, 1) << text;
    expect_defaults(s);
  }
  EXPECT_EQ(tomllib_refused_in(dir.path()), names);  // Python's reader refuses them too
}

TEST(UserSettingsLoad, FolderOrPipeInPlaceOfTheFileFails) {
  SettingsTempDir dir;
  // Something does exist at this path, so it is reported as a failure, unlike an absent file,
  // which gives parse_failed 0.
  std::filesystem::create_directory(dir / "settings.toml");
  EXPECT_EQ(user_settings_load(dir / "settings.toml").parse_failed, 1);
  // Has to succeed before the load below, since a missing pipe would be treated as an absent file
  // and give 0. Nothing opens the pipe for writing, so an ordinary blocking open for reading would
  // hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  EXPECT_EQ(user_settings_load(dir / "pipe.toml").parse_failed, 1);  // and does not block
}

// The values the reader takes, rewrites or skips, one row each; `flags` counts the set flags that end up on.
TEST(UserSettingsLoad, AcceptedAndSkippedValues) {
  // An unusable value is handled in one of three ways. It is skipped, with the default kept and no
  // flag, as supersampling 33 leaves 1; it is clamped, with the flag on, as scanline_strength 2
  // becomes 1.0; or it is replaced by a permitted value, again with the flag on, as
  // rewind_interval 10 becomes 8 and 14 becomes 15. Which one applies depends on the key:
  // fullscreen 7 becomes 0, while window_width 639 is skipped.
  const ReadCase cases[] = {
      {"[video]\nrenderer = \"opengl\"", [](auto& s) { return s.renderer.value == RendererKind::opengl; }, 1},
      {"[video]\nrenderer = \"OpenGL\"", [](auto& s) { return s.renderer.value == RendererKind::opengl; }, 0},
      {"[video]\nrenderer = 2", [](auto&) { return true; }, 0},
      {"[video]\nsupersampling = 32", [](auto& s) { return s.supersampling.value == 32; }, 1},
      {"[video]\nsupersampling = 33", [](auto& s) { return s.supersampling.value == 1; }, 0},
      {"[video]\ninternal_resolution = 1", [](auto& s) { return s.internal_resolution.value == 0; }, 0},
      {"[video]\ninternal_resolution = \"native\"", [](auto& s) { return s.internal_resolution.value == 1; }, 1},
      {"[video]\ninternal_resolution = \"1080\"", [](auto& s) { return s.internal_resolution.value == 1080; }, 1},
      {"[video]\ninternal_resolution = \"4K\"", [](auto& s) { return s.internal_resolution.value == 2160; }, 1},
      {"[video]\ninternal_resolution = \"Display\"", [](auto& s) { return s.internal_resolution.value == -1; }, 1},
      {"[video]\ninternal_resolution = 8641", [](auto&) { return true; }, 0},
      {"[video]\ninternal_resolution = \"8641\"", [](auto&) { return true; }, 0},
      {"[video]\ninternal_resolution = \"+720\"", [](auto&) { return true; }, 0},
      {"[video]\ninternal_resolution = 4294967297", [](auto&) { return true; }, 0},  // low 32 bits would be 1
      {"[video]\ndynamic_resolution_min = 2", [](auto& s) { return s.dynamic_resolution_min.value == 2; }, 1},
      {"[video]\nwindow_width = 639", [](auto&) { return true; }, 0},
      {"[video]\nwindow_width = 7680", [](auto& s) { return s.window_width.value == 7680; }, 1},
      {"[video]\nantialiasing = false", [](auto& s) { return !s.antialiasing.value; }, 1},
      {"[video]\nantialiasing = \"no\"", [](auto& s) { return s.antialiasing.value; }, 0},
      {"[video]\ntexture_filtering = \"xbr\"", [](auto& s) { return s.texture_filtering.value == 3; }, 1},
      {"[video]\nfmv_filter = \"sharp\"", [](auto& s) { return s.fmv_filter.value == 2; }, 1},
      {"[video]\ncrt_filter = \"trinitron\"", [](auto& s) { return s.crt_filter.value == 3; }, 1},
      {"[video]\nscanline_strength = 2", [](auto& s) { return s.scanline_strength.value == 1.0; }, 1},
      {"[video]\nscanline_strength = -0.5", [](auto& s) { return s.scanline_strength.value == 0.0; }, 1},
      {"[video]\nscanline_strength = 0.25", [](auto& s) { return s.scanline_strength.value == 0.25; }, 1},
      {"[video]\nscanline_strength = nan", [](auto& s) { return s.scanline_strength.value == 0.5; }, 0},
      {"[video]\nfov_scale = 2", [](auto& s) { return s.fov_scale.value == 2.0; }, 1},
      {"[video]\nfov_scale = -3.5", [](auto& s) { return s.fov_scale.value == -3.5; }, 1},
      {"[video]\nfov_scale = \"2\"", [](auto&) { return true; }, 0},
      {"[video]\nfullscreen = true", [](auto& s) { return s.fullscreen.value == 1; }, 1},
      {"[video]\nfullscreen = 7", [](auto& s) { return s.fullscreen.value == 0; }, 1},
      {"[video]\nfullscreen = 2", [](auto& s) { return s.fullscreen.value == 2; }, 1},
      {"[video]\nfullscreen = -1", [](auto& s) { return s.fullscreen.value == 0; }, 1},
      {"[video]\nfullscreen = 4294967298", [](auto& s) { return s.fullscreen.value == 2; }, 1},
      {"[video]\nfullscreen = \"2\"", [](auto&) { return true; }, 0},
      {"[video]\nvsync = \"adaptive\"", [](auto& s) { return s.vsync.value == -1; }, 1},
      {"[video]\nvsync = \"immediate\"", [](auto& s) { return s.vsync.value == 0; }, 1},
      {"[video]\nvsync = \"ON\"", [](auto& s) { return s.vsync.value == 1; }, 0},
      {"[video]\nframe_interpolation_fps = 60", [](auto&) { return true; }, 0},
      {"[video]\nframe_interpolation_fps = -5", [](auto&) { return true; }, 0},
      {"[video]\nframe_interpolation_fps = 0", [](auto& s) { return s.frame_interpolation_fps.value == 0; }, 1},
      {"[video]\nframe_interpolation_fps = 120", [](auto& s) { return s.frame_interpolation_fps.value == 120; }, 1},
      {"[video]\naspect_ratio = \"16:9\"", [](auto& s) { return s.aspect_width == 16 && s.aspect_height == 9; }, 1},
      {"[video]\naspect_ratio = \"5:4\"", [](auto& s) { return s.aspect_width == 4; }, 0},
      {"[video]\naspect_ratio = \"33:9\"", [](auto&) { return true; }, 0},
      {"[video]\naspect_ratio = \"16:9x\"", [](auto&) { return true; }, 0},
      {"[video]\nrewind_depth = 75", [](auto& s) { return s.rewind_depth.value == 50; }, 1},
      {"[video]\nrewind_depth = 125", [](auto& s) { return s.rewind_depth.value == 100; }, 1},
      {"[video]\nrewind_depth = 1000", [](auto& s) { return s.rewind_depth.value == 200; }, 1},
      {"[video]\nrewind_depth = -9223372036854775808", [](auto& s) { return s.rewind_depth.value == 50; }, 1},
      {"[video]\nrewind_interval = 10", [](auto& s) { return s.rewind_interval.value == 8; }, 1},
      {"[video]\nrewind_interval = 14", [](auto& s) { return s.rewind_interval.value == 15; }, 1},
      {"[audio]\nfrequency = 22050", [](auto& s) { return s.frequency.value == 44100; }, 0},
      {"[audio]\nfrequency = 32040", [](auto& s) { return s.frequency.value == 32040; }, 1},
      {"[audio]\nfrequency = 4295011396", [](auto& s) { return s.frequency.value == 44100; }, 1},  // low 32 bits
      {"[hotkeys]\nrewind_pad = 2098151", [](auto& s) { return s.rewind_pad.value == 2098151; }, 1},
      {"[hotkeys]\nrewind_pad = 2098152", [](auto& s) { return s.rewind_pad.value == 1272; }, 0},
      {"[hotkeys]\nfast_forward_toggle_pad = -1", [](auto&) { return true; }, 0},
      {"[netplay]\nplayer_name = \"\"", [](auto& s) { return s.player_name.value.empty(); }, 0},
      {"[netplay]\nplayer_name = \"Ann\"\nlobby_url = \"x\"", [](auto& s) { return s.player_name.value == "Ann"; }, 2},
      {"[bios]\npath = \"\"", [](auto&) { return true; }, 0},
      {"[bios]\npath = \"bios/a.bin\"", [](auto& s) { return s.bios_path.value == "bios/a.bin"; }, 1},
      {"[disc]\nselected = 0", [](auto& s) { return s.disc_selected.value == 1; }, 1},
      {"[disc]\nselected = -3", [](auto& s) { return s.disc_selected.value == 1; }, 1},
      {"[disc]\nselected = 3", [](auto& s) { return s.disc_selected.value == 3; }, 1},
      {"[memcard]\nenable2 = false\ncard1 = \"a.mcd\"", [](auto& s) { return !s.memcard_enable2.value; }, 2},
      {"[localization]\nlanguage = \"\"", [](auto& s) { return s.language.value == "en"; }, 0},
      {"[localization]\nlanguage = \"ja\"", [](auto& s) { return s.language.value == "ja"; }, 1},
      {"[tamboro_timing]\nmode = \"MeDiUm\"", [](auto& s) { return s.tamboro_mode.value == "medium"; }, 1},
      {"[tamboro_timing]\nmode = \"fast\"", [](auto& s) { return s.tamboro_mode.value == "stock"; }, 0},
      {"[tamboro_timing]\nextra_early = 60\nextra_late = 61", [](auto& s) { return s.extra_early.value == 60; }, 1},
      {"[controller]\np1_analog = false\np1_mode = \"analog\"", [](auto& s) { return s.player_mode[0] == 1; }, 1},
      {"[controller]\np2_analog = false", [](auto& s) { return s.player_mode[1] == 2; }, 1},
      {"[controller]\np1_mode = \"HYBRID\"", [](auto& s) { return s.player_mode[0] == 1; }, 1},
      {"[controller]\np3_mode = \"Digital\"", [](auto& s) { return s.player_mode[2] == 2; }, 1},
      {"[controller]\np1_mode = \"paddle\"", [](auto& s) { return s.player_mode[0] == 1; }, 1},
      {"[controller]\np1_mode = 2\np1_device = \"pad0\"", [](auto& s) { return s.player_device[0] == "pad0"; }, 1},
      {"[controller]\np5_deadzone = 32768", [](auto&) { return true; }, 0},
      {"[controller]\ndeadzone = 5000\np2_deadzone = 100",
       [](auto& s) {
         // deadzone fills in the players that have no key of their own, so p2_deadzone keeps 100
         // at index 1 while indexes 0 and 4 get 5000. The filled-in players are flagged too: the
         // six flags are deadzone itself and five per-player ones.
         return s.player_deadzone[1] == 100 && s.player_deadzone[0] == 5000 && s.player_deadzone[4] == 5000 &&
                s.deadzone.value == 5000;
       },
       6},
      {"[controller]\nmultitap = false\nmultitap_analog = 1", [](auto& s) { return !s.multitap.value; }, 1},
      // A section bound to something other than a table is skipped; the rest of the file still counts.
      {"video = 3\n[audio]\nspu_hq = true", [](auto& s) { return s.spu_hq.value; }, 1},
      {"[[controller]]\np1_mode = \"digital\"\n[audio]\nfrequency = 48000",
       [](auto& s) { return s.player_mode[0] == 1 && s.frequency.value == 48000; }, 1},
      {"audio = [1, 2]\n[bios]\npath = \"b.bin\"", [](auto&) { return true; }, 1},
      // Keys outside their own section, or unknown, are not read.
      {"renderer = \"vulkan\"\n[video]\nrendrer = \"vulkan\"", [](auto& s) { return s.renderer.value == RendererKind::opengl; }, 0},
  };
  for (const ReadCase& c : cases) {
    const UserSettings s = load_text(c.toml);
    // Stays 0 for skipped values too: a wrong type or range is not a parse failure, and the file's
    // other keys still count.
    EXPECT_EQ(s.parse_failed, 0) << c.toml;
    EXPECT_TRUE(c.expect(s)) << c.toml;
    EXPECT_EQ(flags_on(s), c.flags) << c.toml;
  }
}

TEST(UserSettingsLoad, PadModeFromName) {
  // The second argument comes back for a name that is not known. 7 is not the code of a name used
  // here, so getting 7 shows that the fallback was taken; in the last check the 2 likewise comes
  // from the argument, not from digital. Letter case is ignored, and analog and hybrid share code
  // 1.
  EXPECT_EQ(settings_pad_mode_from_name("DIGITAL", 7), 2);
  EXPECT_EQ(settings_pad_mode_from_name("Analog", 7), 1);
  EXPECT_EQ(settings_pad_mode_from_name("hybrid", 7), 1);
  EXPECT_EQ(settings_pad_mode_from_name("", 7), 7);
  EXPECT_EQ(settings_pad_mode_from_name("dual", 2), 2);
}

namespace {

// Which copies a folder holds before a broken file is set aside, and which it holds after.
struct SetAsideRow {
  const char* what;
  std::vector<std::string> present;
  std::string written;
  std::vector<std::string> after;  // the copies, written one included
};

TEST(UserSettingsSetAside, EachBreakKeepsTheEarlierCopies) {
  // The unnumbered s.toml.bad counts as the first copy. A new copy takes the highest number plus
  // one, so .bad and .bad.5 lead to .bad.6 and the gap is not filled. Suffixes such as .x, .02 and
  // .1 do not count. With ten copies present, the new one becomes .bad.11 and the unnumbered one
  // goes, leaving .2 to .11.
  const SetAsideRow rows[] = {
      {"first break", {}, "s.toml.bad", {"s.toml.bad"}},
      {"second break", {"s.toml.bad"}, "s.toml.bad.2", {"s.toml.bad", "s.toml.bad.2"}},
      {"one above the highest, gaps kept", {"s.toml.bad", "s.toml.bad.5"}, "s.toml.bad.6",
       {"s.toml.bad", "s.toml.bad.5", "s.toml.bad.6"}},
      {"names that are not copies are no copies", {"s.toml.bad.x", "s.toml.bad.02", "s.toml.bad.1", "t.toml.bad.9"},
       "s.toml.bad", {"s.toml.bad"}},
      {"at most ten, the oldest removed",
       {"s.toml.bad", "s.toml.bad.2", "s.toml.bad.3", "s.toml.bad.4", "s.toml.bad.5", "s.toml.bad.6", "s.toml.bad.7",
        "s.toml.bad.8", "s.toml.bad.9", "s.toml.bad.10"},
       "s.toml.bad.11",
       {"s.toml.bad.2", "s.toml.bad.3", "s.toml.bad.4", "s.toml.bad.5", "s.toml.bad.6", "s.toml.bad.7", "s.toml.bad.8",
        "s.toml.bad.9", "s.toml.bad.10", "s.toml.bad.11"}},
  };
  for (const SetAsideRow& row : rows) {
    SettingsTempDir dir;
    // Each earlier copy holds its own name, so one that was overwritten or renamed shows up in the
    // content check below.
    for (const std::string& p : row.present) write_file(dir / p, p);
    write_file(dir / "s.toml", "broken = [");
    std::filesystem::path kept;
    std::string error;
    ASSERT_TRUE(user_settings_set_aside(dir / "s.toml", kept, error)) << row.what << ": " << error;
    EXPECT_EQ(kept, dir / row.written) << row.what;
    EXPECT_EQ(read_file(kept), "broken = [") << row.what;
    // The file must have been moved, not copied, so the settings path is free again.
    EXPECT_FALSE(std::filesystem::exists(dir / "s.toml")) << row.what;
    // The written copy is left out because it holds the broken text rather than its own name.
    for (const std::string& p : row.after)
      if (p != row.written) EXPECT_EQ(read_file(dir / p), p) << row.what << ": " << p << " changed";
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      // rfind with position 0 tests for a prefix, which leaves out t.toml.bad.9. The three names
      // excluded by hand share the prefix without being copies, and the rows' after lists do not
      // hold them.
      if (name.rfind("s.toml.bad", 0) == 0 && name != "s.toml.bad.x" && name != "s.toml.bad.02" &&
          name != "s.toml.bad.1")
        copies.push_back(name);
    }
    // Directory order is unspecified, so both lists are sorted before comparing. Text order puts
    // s.toml.bad.10 ahead of s.toml.bad.2, which does not matter because the two sides are sorted
    // the same way.
    std::sort(copies.begin(), copies.end());
    std::vector<std::string> want = row.after;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(copies, want) << row.what;
  }
}

TEST(UserSettingsSetAside, AFailedMoveLeavesTheFileAndSaysWhy) {
  SettingsTempDir dir;
  std::filesystem::path kept;
  std::string error;
  // No such file was created, so the rename fails. kept must stay empty then, so a caller cannot
  // take it for the path of a copy.
  EXPECT_FALSE(user_settings_set_aside(dir / "missing.toml", kept, error));
  EXPECT_TRUE(kept.empty());
  EXPECT_NE(error.find("cannot rename " + (dir / "missing.toml").string()), std::string::npos) << error;
}

}  // namespace
