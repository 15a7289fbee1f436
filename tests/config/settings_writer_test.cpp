#include "config/settings_writer.h"

#include <functional>

#include "base/atomic_file.h"
#include "config/relative_path.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string HEAD =
    "# corvaline user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n";

template <class T>
void set(SetValue<T>& f, T v) {
  f.set = 1;
  f.value = v;
}

// Every value set, each inside the set the reader accepts, so it survives a save and a load unchanged.
UserSettings full_record(const fs::path& folder) {
  UserSettings s;
  set(s.renderer, RendererKind::vulkan);
  set(s.supersampling, 4);
  set(s.internal_resolution, 1080);
  set(s.dynamic_resolution, true);
  set(s.dynamic_resolution_min, 1234);
  set(s.window_width, 1920);
  set(s.antialiasing, false);
  set(s.texture_filtering, 3);
  set(s.fmv_filter, 2);
  set(s.geometry_correction, true);
  set(s.perspective_texturing, true);
  set(s.crt_filter, 1);
  set(s.scanlines, true);
  set(s.scanline_strength, 0.25);
  set(s.fov_scale, 1.5);
  set(s.auto_skip_fmv, true);
  set(s.fast_boot, true);
  set(s.bios_hle, false);
  set(s.fullscreen, 2);
  set(s.low_latency_input, false);
  set(s.render_thread, true);
  set(s.present_thread, true);
  set(s.frame_generation, true);
  set(s.vsync, -1);
  set(s.frame_interpolation, true);
  set(s.frame_interpolation_fps, 120);
  set(s.skip_launcher, true);
  set(s.player_name, std::string("Ann \"the\" \\ Player\n"));
  set(s.lobby_url, std::string("https://lobby.example/x"));
  s.aspect_ratio_set = 1;
  s.aspect_width = 16;
  s.aspect_height = 9;
  set(s.adaptive_view, true);
  set(s.rewind, true);
  set(s.rewind_depth, 150);
  set(s.rewind_interval, 4);
  set(s.rewind_pad, 0);
  set(s.save_state_menu_pad, 1004);
  set(s.fast_forward_pad, 101);
  set(s.fast_forward_toggle_pad, 2098151);
  set(s.spu_hq, true);
  set(s.frequency, 48000);
  set(s.bios_path, folder / "bios" / "OpenBIOS.BIN");
  set(s.disc_path, fs::path("/elsewhere/disc.cue"));
  set(s.disc_selected, 2);
  set(s.memcard_dir, folder / "cards");
  set(s.memcard_card1, folder / "cards" / "a.mcd");
  set(s.memcard_card2, fs::path("b.mcd"));
  set(s.memcard_enable1, false);
  set(s.memcard_enable2, true);
  for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
    s.player_device_set[p] = 1;
    s.player_device[p] = "pad" + std::to_string(p);
    s.player_mode_set[p] = 1;
    s.player_mode[p] = p % 2 ? 2 : 1;
    s.player_deadzone_set[p] = 1;
    s.player_deadzone[p] = 100 * p;
  }
  set(s.deadzone, 0);
  set(s.multitap, false);
  set(s.multitap_analog, true);
  set(s.language, std::string("de"));
  set(s.tamboro_mode, std::string("permissive"));
  set(s.extra_early, 60);
  set(s.extra_late, 0);
  return s;
}

const std::string FULL_TEXT = HEAD +
    "[video]\n"
    "renderer          = \"vulkan\"\n"
    "supersampling     = 4\n"
    "internal_resolution = \"1080p\"\n"
    "dynamic_resolution = true\n"
    "dynamic_resolution_min = 1234\n"
    "window_width      = 1920\n"
    "antialiasing      = false\n"
    "texture_filtering = \"xbr\"\n"
    "fmv_filter        = \"sharp\"\n"
    "geometry_correction   = true\n"
    "perspective_texturing = true\n"
    "crt_filter        = \"crt\"\n"
    "scanlines         = true\n"
    "scanline_strength = 0.25\n"
    "fov_scale         = 1.5\n"
    "auto_skip_fmv     = true\n"
    "fast_boot         = true\n"
    "bios_hle          = false\n"
    "fullscreen        = 2\n"
    "low_latency_input = false\n"
    "render_thread = true\n"
    "present_thread = true\n"
    "frame_generation = true\n"
    "vsync             = \"adaptive\"\n"
    "frame_interpolation = true\n"
    "frame_interpolation_fps = 120\n"
    "aspect_ratio      = \"16:9\"\n"
    "adaptive_view     = true\n"
    "rewind            = true\n"
    "rewind_depth      = 150\n"
    "rewind_interval   = 4\n"
    "\n[audio]\n"
    "frequency = 48000\n"
    "spu_hq = true\n"
    "\n[hotkeys]\n"
    "rewind_pad = 0\n"
    "save_state_menu_pad = 1004\n"
    "fast_forward_pad = 101\n"
    "fast_forward_toggle_pad = 2098151\n"
    "\n[launcher]\n"
    "skip_launcher = true\n"
    "\n[netplay]\n"
    "player_name = \"Ann \\\"the\\\" \\\\ Player\\n\"\n"
    "lobby_url = \"https://lobby.example/x\"\n"
    "\n[bios]\n"
    "path = \"bios/OpenBIOS.BIN\"\n"
    "\n[disc]\n"
    "path = \"/elsewhere/disc.cue\"\n"
    "selected = 2\n"
    "\n[memcard]\n"
    "dir     = \"cards\"\n"
    "card1   = \"cards/a.mcd\"\n"
    "card2   = \"b.mcd\"\n"
    "enable1 = false\n"
    "enable2 = true\n"
    "\n[controller]\n"
    "p1_device = \"pad0\"\np1_mode   = \"analog\"\np1_deadzone = 0\n"
    "p2_device = \"pad1\"\np2_mode   = \"digital\"\np2_deadzone = 100\n"
    "p3_device = \"pad2\"\np3_mode   = \"analog\"\np3_deadzone = 200\n"
    "p4_device = \"pad3\"\np4_mode   = \"digital\"\np4_deadzone = 300\n"
    "p5_device = \"pad4\"\np5_mode   = \"analog\"\np5_deadzone = 400\n"
    "multitap  = false\n"
    "multitap_analog = true\n"
    "deadzone  = 0\n"
    "\n[localization]\n"
    "language = \"de\"\n"
    "\n[tamboro_timing]\n"
    "mode = \"permissive\"\n"
    "extra_early = 60\n"
    "extra_late = 0\n";

// What the file means, as tomllib reads the full record's text.
const std::string FULL_JSON =
    R"({"audio": {"frequency": 48000, "spu_hq": true}, "bios": {"path": "bios/OpenBIOS.BIN"}, )"
    R"("controller": {"deadzone": 0, "multitap": false, "multitap_analog": true, "p1_deadzone": 0, "p1_device": "pad0", "p1_mode": "analog", )"
    R"("p2_deadzone": 100, "p2_device": "pad1", "p2_mode": "digital", "p3_deadzone": 200, "p3_device": "pad2", "p3_mode": "analog", )"
    R"("p4_deadzone": 300, "p4_device": "pad3", "p4_mode": "digital", "p5_deadzone": 400, "p5_device": "pad4", "p5_mode": "analog"}, )"
    R"("disc": {"path": "/elsewhere/disc.cue", "selected": 2}, )"
    R"("hotkeys": {"fast_forward_pad": 101, "fast_forward_toggle_pad": 2098151, "rewind_pad": 0, "save_state_menu_pad": 1004}, )"
    R"("launcher": {"skip_launcher": true}, "localization": {"language": "de"}, )"
    R"("memcard": {"card1": "cards/a.mcd", "card2": "b.mcd", "dir": "cards", "enable1": false, "enable2": true}, )"
    R"("netplay": {"lobby_url": "https://lobby.example/x", "player_name": "Ann \"the\" \\ Player\n"}, )"
    R"("tamboro_timing": {"extra_early": 60, "extra_late": 0, "mode": "permissive"}, )"
    R"("video": {"adaptive_view": true, "antialiasing": false, "aspect_ratio": "16:9", "auto_skip_fmv": true, "bios_hle": false, )"
    R"("crt_filter": "crt", "dynamic_resolution": true, "dynamic_resolution_min": 1234, "fast_boot": true, "fmv_filter": "sharp", )"
    R"("fov_scale": 1.5, "frame_generation": true, "frame_interpolation": true, "frame_interpolation_fps": 120, "fullscreen": 2, )"
    R"("geometry_correction": true, "internal_resolution": "1080p", "low_latency_input": false, "perspective_texturing": true, )"
    R"("present_thread": true, "render_thread": true, "renderer": "vulkan", "rewind": true, "rewind_depth": 150, )"
    R"("rewind_interval": 4, "scanline_strength": 0.25, "scanlines": true, "supersampling": 4, "texture_filtering": "xbr", )"
    R"("vsync": "adaptive", "window_width": 1920}})"
    "\n";

std::string save_text(const fs::path& file, const UserSettings& s) {
  EXPECT_TRUE(user_settings_save(file, s));
  return read_file(file);
}

}  // namespace

TEST(SettingsWriter, EmptyRecordWritesOnlyHeaderVideoAndAudio) {
  SettingsTempDir dir;
  EXPECT_EQ(save_text(dir / "settings.toml", UserSettings{}), HEAD + "[video]\n\n[audio]\n");
}

TEST(SettingsWriter, FullRecordTextAndMeaning) {
  SettingsTempDir dir;
  const fs::path file = dir / "settings.toml";
  EXPECT_EQ(save_text(file, full_record(dir.path())), FULL_TEXT);
  EXPECT_EQ(tomllib_dump(file), FULL_JSON);
}

TEST(SettingsWriter, CreatesParentFolders) {
  SettingsTempDir dir;
  EXPECT_TRUE(user_settings_save(dir / "a" / "b" / "settings.toml", UserSettings{}));
  EXPECT_TRUE(fs::exists(dir / "a" / "b" / "settings.toml"));
}

// save(load(save(r))) == save(r) for records whose values lie inside what the reader accepts.
TEST(SettingsWriter, SaveLoadSaveIsByteIdentical) {
  SettingsTempDir dir;
  std::vector<UserSettings> records = {UserSettings{}, full_record(dir.path())};
  UserSettings partial;
  set(partial.vsync, 0);
  set(partial.internal_resolution, -1);
  set(partial.scanline_strength, 1.0 / 3.0);
  set(partial.fov_scale, 123456789.0);
  set(partial.disc_selected, 1);
  partial.player_mode_set[3] = 1;
  partial.player_mode[3] = 2;
  set(partial.multitap_analog, false);
  set(partial.tamboro_mode, std::string("off"));
  set(partial.memcard_card2, dir.path() / ".." / "outside.mcd");
  records.push_back(partial);
  UserSettings dead;
  set(dead.deadzone, 4000);
  for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
    dead.player_deadzone_set[p] = 1;
    dead.player_deadzone[p] = p ? 4000 : 17;
  }
  records.push_back(dead);
  for (size_t i = 0; i < records.size(); ++i) {
    const fs::path file = dir / ("record" + std::to_string(i) + ".toml");
    const std::string first = save_text(file, records[i]);
    const UserSettings back = user_settings_load(file);
    EXPECT_EQ(back.parse_failed, 0);
    EXPECT_EQ(save_text(file, back), first) << i;
  }
  EXPECT_EQ(tomllib_refused_in(dir.path()), "");
}

// The writer's own lossy cases: what comes back after a save and a load differs from what was saved.
TEST(SettingsWriter, LossyCases) {
  SettingsTempDir dir;
  struct Case {
    const char* what;
    std::function<void(UserSettings&)> make;
    const char* line;  // expected in the written text ("" when nothing of it must appear)
    std::function<bool(const UserSettings&)> back;
  } cases[] = {
      {"fov 1.0 prints as 1", [](auto& s) { set(s.fov_scale, 1.0); }, "fov_scale         = 1\n",
       [](auto& s) { return s.fov_scale.set && s.fov_scale.value == 1.0; }},
      {"six digits", [](auto& s) { set(s.fov_scale, 1.23456789); }, "fov_scale         = 1.23457\n",
       [](auto& s) { return s.fov_scale.value == 1.23457; }},
      {"large float in exponent form", [](auto& s) { set(s.fov_scale, 1234567.0); }, "fov_scale         = 1.23457e+06\n",
       [](auto& s) { return s.fov_scale.value == 1234570.0; }},
      {"turbo_loads never written", [](auto& s) { set(s.turbo_loads, true); }, "",
       [](auto& s) { return !s.turbo_loads.set; }},
      {"vsync 0 as immediate", [](auto& s) { set(s.vsync, 0); }, "vsync             = \"immediate\"\n",
       [](auto& s) { return s.vsync.set && s.vsync.value == 0; }},
      {"vsync -7 as adaptive", [](auto& s) { set(s.vsync, -7); }, "\"adaptive\"",
       [](auto& s) { return s.vsync.value == -1; }},
      {"vsync 9 as on", [](auto& s) { set(s.vsync, 9); }, "\"on\"", [](auto& s) { return s.vsync.value == 1; }},
      {"texture filter 2 as bilinear", [](auto& s) { set(s.texture_filtering, 2); }, "\"bilinear\"",
       [](auto& s) { return s.texture_filtering.value == 1; }},
      {"fmv filter 9 as bicubic", [](auto& s) { set(s.fmv_filter, 9); }, "\"bicubic\"",
       [](auto& s) { return s.fmv_filter.value == 3; }},
      {"renderer 5 as software", [](auto& s) { set(s.renderer, static_cast<RendererKind>(5)); }, "\"software\"",
       [](auto& s) { return s.renderer.value == RendererKind::software; }},
      {"crt 8 as raw", [](auto& s) { set(s.crt_filter, 8); }, "crt_filter        = \"raw\"\n",
       [](auto& s) { return s.crt_filter.value == 0; }},
      {"resolution 1234 bare", [](auto& s) { set(s.internal_resolution, 1234); }, "internal_resolution = 1234\n",
       [](auto& s) { return s.internal_resolution.value == 1234; }},
      {"resolution -1 as display", [](auto& s) { set(s.internal_resolution, -1); },
       "internal_resolution = \"display\"\n", [](auto& s) { return s.internal_resolution.value == -1; }},
      {"resolution 0 left out", [](auto& s) { set(s.internal_resolution, 0); }, "",
       [](auto& s) { return !s.internal_resolution.set; }},
      {"resolution 9000 left out", [](auto& s) { set(s.dynamic_resolution_min, 9000); }, "",
       [](auto& s) { return !s.dynamic_resolution_min.set; }},
      {"player 1's dead zone stays player 1's",
       [](auto& s) {
         set(s.deadzone, 5000);
         s.player_deadzone_set[0] = 1;
         s.player_deadzone[0] = 100;
       },
       "\ndeadzone  = 5000\n",
       [](auto& s) {
         return s.deadzone.value == 5000 && s.player_deadzone[0] == 100 && s.player_deadzone[3] == 5000;
       }},
      {"player 1's dead zone alone writes no common key",
       [](auto& s) {
         s.player_deadzone_set[0] = 1;
         s.player_deadzone[0] = 100;
       },
       "p1_deadzone = 100\n",
       [](auto& s) {
         return !s.deadzone.set && s.player_deadzone[0] == 100 && !s.player_deadzone_set[1] &&
                !s.player_deadzone_set[4];
       }},
      {"hotkey code outside the chord ranges",
       [](auto& s) { set(s.rewind_pad, 3000000); }, "rewind_pad = 3000000\n",
       [](auto& s) { return !s.rewind_pad.set; }},
      {"scanline strength above 1", [](auto& s) { set(s.scanline_strength, 2.0); }, "scanline_strength = 2\n",
       [](auto& s) { return s.scanline_strength.value == 1.0; }},
      {"empty player name", [](auto& s) { set(s.player_name, std::string()); }, "",
       [](auto& s) { return !s.player_name.set; }},
      {"mode 3 written analog", [](auto& s) { s.player_mode_set[1] = 1; s.player_mode[1] = 3; },
       "p2_mode   = \"analog\"\n", [](auto& s) { return s.player_mode[1] == 1; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    UserSettings s;
    c.make(s);
    const fs::path file = dir / ("lossy" + std::to_string(n++) + ".toml");
    const std::string text = save_text(file, s);
    if (*c.line) {
      EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    } else {
      EXPECT_EQ(text.find("turbo"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(c.back(user_settings_load(file))) << c.what;
  }
  EXPECT_EQ(tomllib_refused_in(dir.path()), "");
}

TEST(SettingsWriter, PathText) {
  SettingsTempDir dir;
  const fs::path settings = dir / "settings.toml";
  fs::create_directories(dir / "bios");
  EXPECT_EQ(user_settings_path_text(settings, dir / "bios" / "OpenBIOS.BIN"), "bios/OpenBIOS.BIN");
  EXPECT_EQ(user_settings_path_text(settings, dir / "x" / ".." / "bios" / "a.bin"), "bios/a.bin");
  EXPECT_EQ(user_settings_path_text(settings, "/other/place/a.bin"), "/other/place/a.bin");
  EXPECT_EQ(user_settings_path_text(settings, dir / ".." / "a.bin"), (dir / ".." / "a.bin").string());
  EXPECT_EQ(user_settings_path_text(settings, "rel\\dir\\a.bin"), "rel\\dir\\a.bin");  // a file-name character here
}

TEST(SettingsWriter, ConfigRelativePath) {
  SettingsTempDir dir;
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "sub", dir / "link");
  struct Case {
    fs::path path, base, expected;
  } cases[] = {
      {"", dir.path(), ""},
      {dir / "a", "", dir / "a"},
      {"relative/a", dir.path(), "relative/a"},
      {dir / "sub" / "a", dir.path(), "sub/a"},
      {dir / "link" / "a", dir / "sub", "a"},  // links are followed on both sides
      {dir.path(), dir.path(), "."},
      {dir / "sub", dir / "sub" / "deeper", dir / "sub"},
      {"/usr/lib", dir.path(), "/usr/lib"},
  };
  for (const Case& c : cases) EXPECT_EQ(config_relative_path(c.path, c.base), c.expected) << c.path;
}

TEST(SettingsWriter, UpdateControllerEdits) {
  SettingsTempDir dir;
  const fs::path file = dir / "settings.toml";
  struct Case {
    const char* what;
    const char* before;  // null: no file
    const char* key;
    bool value;
    const char* after;
  } cases[] = {
      {"missing file", nullptr, "multitap", false, "\n[controller]\nmultitap = false\n"},
      {"no section", "[video]\nrenderer = \"opengl\"", "multitap", true,
       "[video]\nrenderer = \"opengl\"\n\n[controller]\nmultitap = true\n"},
      {"writer's padded line", "[controller]\n  multitap  = true\nmultitap_analog = true\n\n[bios]\npath = \"x\"\n",
       "multitap", false, "[controller]\nmultitap = false\nmultitap_analog = true\n\n[bios]\npath = \"x\"\n"},
      {"prefix key does not match", "[controller]\nmultitap_analog = true\n", "multitap", false,
       "[controller]\nmultitap_analog = true\nmultitap = false\n"},
      {"commented key stays", "[controller] # pads\n# multitap = true\n\n[audio]\n", "multitap", true,
       "[controller] # pads\n# multitap = true\nmultitap = true\n\n[audio]\n"},
      {"empty section", "[controller]\n\n[audio]\nspu_hq = true", "p1_analog", true,
       "[controller]\np1_analog = true\n\n[audio]\nspu_hq = true"},
      {"tab before equals", "[controller]\n\tp1_analog\t= false\r\n", "p1_analog", true,
       "[controller]\np1_analog = true\n"},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.before) write_file(file, c.before);
    EXPECT_TRUE(user_settings_update_controller(file, c.key, c.value)) << c.what;
    EXPECT_EQ(read_file(file), c.after) << c.what;
  }
}

TEST(SettingsWriter, UpdateControllerRefusals) {
  SettingsTempDir dir;
  const fs::path file = dir / "settings.toml";
  const std::string before = "[controller]\nmultitap = true\n";
  write_file(file, before);
  for (const char* key : {static_cast<const char*>(nullptr), "", "a b", "x]\n[video", "k=1", "\"q\"", "a.b", "ü"}) {
    EXPECT_FALSE(user_settings_update_controller(file, key, false)) << (key ? key : "(null)");
    EXPECT_EQ(read_file(file), before);
  }
  // Edits that would define a key or a table twice (a quoted key, a header with spaces inside its brackets,
  // which this edit does not take for the section) are refused and the file is kept.
  for (const std::string readable : {"[controller]\n\"multitap\" = true\n", "[ controller ]\nx = 1\n"}) {
    write_file(file, readable);
    EXPECT_FALSE(user_settings_update_controller(file, readable[1] == ' ' ? "y" : "multitap", false)) << readable;
    EXPECT_EQ(read_file(file), readable);
  }
  // Something at the path that cannot be read is not replaced by a file holding only the new key.
  const fs::path folder = dir / "folder.toml";
  fs::create_directory(folder);
  write_file(folder / "inside", "kept");
  EXPECT_FALSE(user_settings_update_controller(folder, "multitap", false));
  EXPECT_EQ(read_file(folder / "inside"), "kept");
  // A file that was unreadable before may be edited: nothing the reader took is lost.
  write_file(file, "[video\n");
  EXPECT_TRUE(user_settings_update_controller(file, "multitap", true));
}

TEST(SettingsWriter, UpdatedFileReadsBack) {
  SettingsTempDir dir;
  const fs::path file = dir / "settings.toml";
  UserSettings s;
  set(s.multitap, true);
  set(s.multitap_analog, true);
  ASSERT_TRUE(user_settings_save(file, s));
  const std::string saved = read_file(file);
  ASSERT_TRUE(user_settings_update_controller(file, "multitap", false));
  EXPECT_EQ(read_file(dir / "settings.toml.bak"), saved);
  ASSERT_TRUE(user_settings_update_controller(file, "p2_analog", false));
  EXPECT_NE(tomllib_dump(file), "ERROR");
  const UserSettings back = user_settings_load(file);
  EXPECT_FALSE(back.multitap.value);
  EXPECT_TRUE(back.multitap_analog.value);
  EXPECT_EQ(back.player_mode[1], 2);
}

namespace {
bool fail_rename(AtomicFileStep step) { return step != AtomicFileStep::Rename; }
}  // namespace

TEST(SettingsWriter, FailedReplaceKeepsPreviousFile) {
  SettingsTempDir dir;
  const fs::path file = dir / "settings.toml";
  UserSettings s;
  set(s.renderer, RendererKind::software);
  ASSERT_TRUE(user_settings_save(file, s));
  const std::string before = read_file(file);
  atomic_file_set_step_hook(fail_rename);
  set(s.renderer, RendererKind::vulkan);
  EXPECT_FALSE(user_settings_save(file, s));
  EXPECT_FALSE(user_settings_update_controller(file, "multitap", true));
  atomic_file_set_step_hook(nullptr);
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(fs::exists(dir / "settings.toml.tmp"));
}
