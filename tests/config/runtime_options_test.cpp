// [runtime], [localization], [tamboro_timing], warm CD routes, [timing], [audio] and [controller].
#include "config/config_fixture.h"

namespace cvtest {
namespace {

using RuntimeOptionsTest = ConfigTest;

// The table header goes after kBase and keys is appended as is, so each line in it brings its own
// newline: "audio" with "buffer_ms = 30\n" yields kBase, then [audio], then the key. Text that
// must stay at the top level, such as runtime = 1, is put ahead of kBase instead.
std::string with(const std::string& table, const std::string& keys) { return kBase + "[" + table + "]\n" + keys; }

// Comparing with RuntimeOptions{} proves only that the loader leaves an untouched struct, so a
// changed member initialiser would still pass it. The literal checks after it pin the default
// values themselves; changing a default on purpose means changing them here too.
TEST_F(RuntimeOptionsTest, EmptyFileGivesTheDefaults) {
  const GameConfig gc = load_ok(kBase);
  const RuntimeOptions& o = gc.runtime;
  EXPECT_TRUE(o == RuntimeOptions{});
  EXPECT_EQ(o.language, "en");
  EXPECT_TRUE(o.openbios && o.bios_hle && o.hle_scheduler && o.antialiasing && o.accurate_blending);
  EXPECT_TRUE(o.low_latency_input && o.offer_frame_interpolation && o.offer_skip_fmv && o.multitap);
  EXPECT_TRUE(o.multitap_analog && o.pgxp_position_fallback);
  EXPECT_EQ(o.tamboro_mode, "stock");
  EXPECT_EQ(o.supersampling, 1);
  EXPECT_EQ(o.depth24_trailing_margin, 8);
  EXPECT_EQ(o.dynamic_resolution_min, 720);
  EXPECT_EQ(o.resolution_reference_lines, 240);
  EXPECT_EQ(o.supersample, 1000);
  EXPECT_EQ(o.renderer, RendererKind::opengl);
  EXPECT_EQ(o.vsync, 1);
  EXPECT_EQ(o.dithering, 1);
  EXPECT_EQ(o.anisotropic_filtering, 1);
  EXPECT_EQ(o.pgxp_tolerance, 0.5);
  EXPECT_EQ(o.pgxp_depth_threshold, 4096.0);
  EXPECT_EQ(o.scanline_strength, 0.5);
  EXPECT_EQ(o.fmv_skip_no_xa_hold, 4);
  EXPECT_EQ(o.aspect_width, 4);
  EXPECT_EQ(o.aspect_height, 3);
  EXPECT_EQ(o.buffer_ms, 180);
  EXPECT_EQ(o.p1_mode, 1);
  EXPECT_EQ(o.p2_mode, 1);
  EXPECT_EQ(o.multitap_port, 1);
  EXPECT_EQ(o.guest_cycle_scale, 1);
  // The given flags tell a value written in the file from a default that merely looks the same:
  // multitap is true here while multitap_given is false.
  EXPECT_FALSE(o.debug_port_given || o.window_title_given || o.controller_given || o.memcard_dir_given ||
               o.disc_speed_given || o.instant_max_per_frame_given || o.turbo_loads_given ||
               o.offer_turbo_loads_given || o.overlay_autocompile_cmd_given || o.overlay_autocompile_cmd_tcc_given ||
               o.overlay_region_floor_given || o.tamboro_timing_given || o.pgxp_tolerance_given ||
               o.pgxp_position_fallback_given || o.pad_modes_given || o.p1_device_given || o.p2_device_given ||
               o.deadzone_given || o.multitap_port_given || o.multitap_analog_given || o.multitap_given ||
               o.anti_deadzone_given);
}

// Each row holds a name, a document, the expected error text and, where useful, a check on the
// loaded config; an empty error text marks a document that must load. The persist rows show that
// backslashes count as separators when looking for a leading root or a .. component, and that a
// colon means a drive only after a letter, which is why 1:cap loads and C:cap does not.
TEST_F(RuntimeOptionsTest, RuntimeTable) {
  run_rows({
      {"values",
       with("runtime",
            "debug_port = 65535\nwindow_title = \"W\"\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
            "disc_speed = \"4x\"\ninstant_max_per_frame = 4096\nfast_boot = true\nopenbios = false\n"
            "bios_hle = false\nbios_hle_keep_intro = true\nhide_hidden_mod_features = true\n"
            "hle_scheduler = false\noverlay_cache = true\noverlay_capture_history = true\n"
            "overlay_capture_persist_dir = \"cap/..x/y\"\nturbo_loads = false\noffer_turbo_loads = true\n"
            "turbo_audio_sink = true\nidle_skip = true\noverlay_autocompile_cmd = \"\"\n"
            "overlay_autocompile_cmd_tcc = \"tcc\"\noverlay_backend = \"gcc\"\n"
            "overlay_region_floor = \"0x80010000\"\noverlay_native_block = [\"0x80050000\", \"1\"]\n"),
       "",
       [this](const GameConfig& gc) {
         const RuntimeOptions& o = gc.runtime;
         EXPECT_TRUE(o.debug_port_given);
         EXPECT_EQ(o.debug_port, 65535);
         EXPECT_TRUE(o.window_title_given);
         EXPECT_EQ(o.window_title, "W");
         // The value is lowercased before it is compared and stored, so DualShock becomes
         // dualshock; the refusal of Analog further down likewise quotes it as 'analog'.
         EXPECT_EQ(o.controller, "dualshock");
         // A relative path is resolved against dir_. The empty string therefore gives dir_ itself,
         // and an absolute path such as /cards is kept unchanged, as the next two rows check.
         EXPECT_EQ(o.memcard_dir, dir_ / "cards");
         EXPECT_EQ(o.disc_speed, "4x");
         EXPECT_EQ(o.instant_max_per_frame, 4096u);
         EXPECT_TRUE(o.fast_boot && !o.openbios && !o.bios_hle && o.bios_hle_keep_intro);
         EXPECT_TRUE(o.hide_hidden_mod_features && !o.hle_scheduler && o.overlay_cache && o.overlay_capture_history);
         // Only a component that is exactly .. is refused; ..x is an ordinary name and passes. The
         // path is stored as written, unlike memcard_dir.
         EXPECT_EQ(o.overlay_capture_persist_dir, "cap/..x/y");
         EXPECT_TRUE(o.turbo_loads_given && !o.turbo_loads && o.offer_turbo_loads_given && o.offer_turbo_loads);
         EXPECT_TRUE(o.turbo_audio_sink && o.idle_skip);
         // An empty command counts as not given even though the key is present, whereas the tcc
         // command, which has text, sets its flag.
         EXPECT_FALSE(o.overlay_autocompile_cmd_given);
         EXPECT_TRUE(o.overlay_autocompile_cmd_tcc_given);
         EXPECT_EQ(o.overlay_backend, "gcc");
         EXPECT_TRUE(o.overlay_region_floor_given);
         // The stored value keeps its KSEG0 prefix, but the range is judged on the physical
         // address: 0x80010000 is physical 0x10000, the lowest value allowed, and FFFF is one
         // below it. In the error text a value that fits 32 bits appears as eight hex digits,
         // while -5 and 4294967296 appear in decimal.
         EXPECT_EQ(o.overlay_region_floor, 0x80010000u);
         EXPECT_EQ(o.overlay_native_block, (std::vector<uint32_t>{0x80050000, 1}));
       }},
      {"empty memcard dir is the root", with("runtime", "memcard_dir = \"\"\n"), "",
       [this](const GameConfig& gc) { EXPECT_EQ(gc.runtime.memcard_dir, dir_); }},
      {"absolute memcard dir", with("runtime", "memcard_dir = \"/cards\"\n"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.memcard_dir, fs::path("/cards")); }},
      {"debug port -1", with("runtime", "debug_port = -1\n"), "[runtime] debug_port out of range (0..65535): -1"},
      {"debug port 65536", with("runtime", "debug_port = 65536\n"),
       "[runtime] debug_port out of range (0..65535): 65536"},
      {"controller analog", with("runtime", "controller = \"Analog\"\n"),
       "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {"instant 0", with("runtime", "instant_max_per_frame = 0\n"),
       "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {"instant 4097", with("runtime", "instant_max_per_frame = 4097\n"),
       "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
      {"persist NUL", with("runtime", "overlay_capture_persist_dir = \"a\\u0000b\"\n"),
       "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
      {"persist absolute", with("runtime", "overlay_capture_persist_dir = \"/tmp\"\n"),
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {"persist backslash", with("runtime", "overlay_capture_persist_dir = \"\\\\srv\"\n"),
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {"persist drive", with("runtime", "overlay_capture_persist_dir = \"C:cap\"\n"),
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {"persist digit colon", with("runtime", "overlay_capture_persist_dir = \"1:cap\"\n"), ""},
      {"persist dotdot", with("runtime", "overlay_capture_persist_dir = \"cap\\\\..\\\\x\"\n"),
       "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"persist empty", with("runtime", "overlay_capture_persist_dir = \"\"\n"), ""},
      {"floor KSEG0 at 0x10000", with("runtime", "overlay_region_floor = \"0x80010000\"\n"), ""},
      {"floor FFFF", with("runtime", "overlay_region_floor = \"FFFF\"\n"),
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
       "0x0000FFFF"},
      {"floor integer 0x7FFFFF", with("runtime", "overlay_region_floor = 0x7FFFFF\n"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.overlay_region_floor, 0x7FFFFFu); }},
      {"floor integer 0x800000", with("runtime", "overlay_region_floor = 0x800000\n"),
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
       "0x00800000"},
      {"floor integer too big", with("runtime", "overlay_region_floor = 0x100000000\n"),
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
       "4294967296"},
      {"floor negative", with("runtime", "overlay_region_floor = -5\n"),
       "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -5"},
      {"floor bool", with("runtime", "overlay_region_floor = true\n"), "toml::value::cast: ", nullptr, true},
      {"native block hex", with("runtime", "overlay_native_block = [\"?\"]\n"),
       "config field 'runtime.overlay_native_block': expected hex string, got '?' (no hex digits)"},
      {"runtime not a table", "runtime = 1\n" + kBase, "toml::value::contains(key): ", nullptr, true},
      {"window title wrong type", with("runtime", "window_title = 1\n"), "toml::value::as_string(): ", nullptr, true},
  });
}

// The language is chosen by rank: [runtime] language beats [localization] default, which beats
// [localization] language. With fr, de and ja all set, ja wins; without the [runtime] key, de
// does.
TEST_F(RuntimeOptionsTest, Localization) {
  run_rows({
      {"runtime language wins",
       kBase + "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n"
               "[runtime]\nlanguage = \"ja\"\n",
       "", [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.language, "ja"); }},
      {"default wins over language", with("localization", "language = \"fr\"\ndefault = \"de\"\n"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.language, "de"); }},
      {"languages",
       with("localization",
            "languages = [{code = \"fr\"}, {label = \"x\"}, {code = \"\"},"
            " {code = \"de\", label = \"Deutsch\"}, {code = \"fr\"}]\n"),
       "",
       [](const GameConfig& gc) {
         // Five entries become three: the one without a code and the one with an empty code are
         // dropped. A missing label falls back to the code, giving {fr, fr}, and the repeated fr
         // stays, so the list may hold duplicates.
         EXPECT_EQ(gc.runtime.languages, (std::vector<LanguageOption>{{"fr", "fr"}, {"de", "Deutsch"}, {"fr", "fr"}}));
       }},
      {"languages string ignored", with("localization", "languages = \"fr\"\n"), "",
       [](const GameConfig& gc) { EXPECT_TRUE(gc.runtime.languages.empty()); }},
      {"languages element not a table", with("localization", "languages = [1]\n"),
       "toml::value::contains(key): ", nullptr, true},
  });
}

// A route is identified by its arm_lba and its first LBA. Arm 1 with [5, 6] and arm 1 with [5]
// clash although the lists differ, while [1] and [2] under the same arm may coexist. The
// deprecated single table joins the same list ahead of the array, so an equal array entry is the
// one reported as the duplicate, numbered by its place in the array. A different budget does not
// prevent the clash.
TEST_F(RuntimeOptionsTest, WarmRoutesAndTamboroTiming) {
  // Builds [0,1,...,63,]; TOML permits the trailing comma in an array, and the 65-entry variant
  // relies on it.
  std::string lbas64 = "[";
  for (int i = 0; i < 64; ++i) lbas64 += std::to_string(i) + ",";
  lbas64 += "]";
  // Cutting the closing bracket leaves the text ending in a comma, so appending 64] adds one more
  // element: 0..64, one above the limit.
  const std::string lbas65 = lbas64.substr(0, lbas64.size() - 1) + "64]";
  // Double brackets open a new element of an array of tables, so a row adds a second route by
  // appending another header and body.
  auto route = [](const std::string& body) { return kBase + "[[runtime.warm_cd_routes]]\n" + body; };
  run_rows({
      {"64 LBAs", route("arm_lba = 0x7FFFFFFF\nlbas = " + lbas64 + "\n"), "",
       [](const GameConfig& gc) {
         ASSERT_EQ(gc.runtime.warm_cd_routes.size(), 1u);
         EXPECT_EQ(gc.runtime.warm_cd_routes[0].arm_lba, 0x7FFFFFFFu);
         EXPECT_EQ(gc.runtime.warm_cd_routes[0].lbas.size(), 64u);
         EXPECT_EQ(gc.runtime.warm_cd_routes[0].instant_max_per_frame, 32u);
       }},
      {"65 LBAs", route("arm_lba = 1\nlbas = " + lbas65 + "\n"),
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {"no LBAs", route("arm_lba = 1\nlbas = []\n"),
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {"missing arm", route("lbas = [1]\n"), "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
      {"arm too big", route("arm_lba = 0x80000000\nlbas = [1]\n"),
       "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
      {"arm negative", route("arm_lba = -1\nlbas = [1]\n"),
       "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
      {"LBA negative", route("arm_lba = 1\nlbas = [1, -2]\n"),
       "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -2"},
      {"budget 0", route("arm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 0\n"),
       "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
      {"same arm, other first LBA",
       route("arm_lba = 1\nlbas = [1]\n") + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\n", "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.warm_cd_routes.size(), 2u); }},
      {"duplicate route",
       route("arm_lba = 1\nlbas = [5, 6]\n") + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\n",
       "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 5"},
      {"deprecated then array",
       kBase + "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [8]\ninstant_max_per_frame = 9\n"
               "[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [8]\n",
       "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 8"},
      {"deprecated alone", kBase + "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [8]\ninstant_max_per_frame = 9\n", "",
       [](const GameConfig& gc) {
         // The deprecated table yields an ordinary one-element list, so code reading
         // warm_cd_routes needs no second case for it.
         EXPECT_EQ(gc.runtime.warm_cd_routes, (std::vector<WarmCdRoute>{{7, {8}, 9}}));
       }},
      {"deprecated bad", kBase + "[runtime.warm_cd_route]\nlbas = [8]\n",
       "[runtime.warm_cd_route] arm_lba and lbas are required"},
      {"routes as a table", kBase + "[runtime.warm_cd_routes]\narm_lba = 1\nlbas = [1]\n",
       "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"routes empty", with("runtime", "warm_cd_routes = []\n"),
       "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"route not a table", with("runtime", "warm_cd_routes = [1]\n"),
       "[[runtime.warm_cd_routes]] entries must be tables"},
      {"tamboro", with("tamboro_timing", "mode = \"Stock2\"\nextra_early = 0\nextra_late = 60\n"), "",
       [](const GameConfig& gc) {
         EXPECT_TRUE(gc.runtime.tamboro_timing_given);
         EXPECT_EQ(gc.runtime.tamboro_mode, "stock2");
         EXPECT_EQ(gc.runtime.extra_late, 60);
       }},
      {"tamboro empty", with("tamboro_timing", ""), "",
       [](const GameConfig& gc) {
         // An empty table is enough to set the flag, while the mode stays at its default. The flag
         // thus says nothing about whether a key was written.
         EXPECT_TRUE(gc.runtime.tamboro_timing_given);
         EXPECT_EQ(gc.runtime.tamboro_mode, "stock");
       }},
      {"tamboro 61", with("tamboro_timing", "extra_late = 61\n"),
       "[tamboro_timing] extra_late out of range (0..60): 61"},
      {"tamboro -1", with("tamboro_timing", "extra_early = -1\n"),
       "[tamboro_timing] extra_early out of range (0..60): -1"},
  });
  // Seventeen distinct arms, 0 to 16, share first LBA 1, so no two routes are duplicates and only
  // the limit of 16 can refuse the document.
  std::string seventeen;
  for (int i = 0; i < 17; ++i)
    seventeen += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
  run_rows({{"17 routes", kBase + seventeen, "[[runtime.warm_cd_routes]] must contain 1..16 routes"}});
}

// A predicate's addr must be a multiple of its size and lie in main RAM, given as a plain, KSEG0
// or KSEG1 address. 0xA0001001 fails for size 2 because it is odd, and 0x1F800000 fails because
// the scratchpad is not main RAM. 0xA01FFFFF passes for size 1, since a byte still fits at the
// last address of the 2 MB.
TEST_F(RuntimeOptionsTest, Timing) {
  std::string nine = "guest_cycle_scale_gate = [";
  // Addresses run from 0x1000 to 0x1020, written in decimal. The step of 4 keeps each of them
  // word-aligned, so alignment cannot be what refuses the list.
  for (int i = 0; i < 9; ++i) nine += "{addr = " + std::to_string(0x1000 + 4 * i) + ", value = 1},";
  nine += "]\n";
  // Cuts at the last {addr, dropping the ninth entry and the closing bracket, then closes the
  // array again after the comma left by the eighth.
  const std::string eight = nine.substr(0, nine.rfind("{addr")) + "]\n";
  run_rows({
      {"scale 64, gated, inline table",
       with("timing",
            "guest_cycle_scale = 64\nguest_cycle_scale_gated = true\n"
            "guest_cycle_scale_gate = {addr = 0x800A0002, size = 2, value = 7}\n"),
       "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.runtime.guest_cycle_scale, 64);
         EXPECT_TRUE(gc.runtime.guest_cycle_scale_gated);
         // A lone inline table is taken as a list of one. The stored addr keeps its KSEG0 prefix,
         // and an omitted mask becomes 0xFFFFFFFF even though size is 2: the default is not
         // narrowed to the access width.
         EXPECT_EQ(gc.runtime.guest_cycle_scale_gate,
                   (std::vector<CycleScaleCondition>{{0x800A0002, 2, 0xFFFFFFFF, 7}}));
       }},
      {"scale 0", with("timing", "guest_cycle_scale = 0\n"), "[timing] guest_cycle_scale must be 1..64"},
      {"scale 65", with("timing", "guest_cycle_scale = 65\n"), "[timing] guest_cycle_scale must be 1..64"},
      {"eight", with("timing", eight), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.guest_cycle_scale_gate.size(), 8u); }},
      {"nine", with("timing", nine), "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {"empty gate", with("timing", "guest_cycle_scale_gate = []\n"), ""},
      {"odd halfword", with("timing", "guest_cycle_scale_gate = [{addr = 0xA0001001, size = 2, value = 0}]\n"),
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {"size 3", with("timing", "guest_cycle_scale_gate = [{addr = 0x1000, size = 3, value = 0}]\n"),
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {"scratchpad", with("timing", "guest_cycle_scale_gate = [{addr = 0x1F800000, value = 0}]\n"),
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {"byte KSEG1",
       with("timing", "guest_cycle_scale_gate = [{addr = 0xA01FFFFF, size = 1, mask = 0xFF, value = 3}]\n"), ""},
      {"no value", with("timing", "guest_cycle_scale_gate = [{addr = 0x1000}]\n"), "key \"value\" not found", nullptr,
       true},
      {"negative mask", with("timing", "guest_cycle_scale_gate = [{addr = 0x1000, value = 0, mask = -1}]\n"),
       "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
      {"element not a table", with("timing", "guest_cycle_scale_gate = [5]\n"), "toml::value::as_table(): ", nullptr,
       true},
  });
}

// Pad modes ignore case, as Digital shows, but direct_shortcut is matched exactly, so Rewind is
// refused. A shortcut also needs a button: rewind alone is an error, whereas a button without a
// shortcut is dropped silently and direct_shortcut_button stays empty.
TEST_F(RuntimeOptionsTest, AudioAndController) {
  run_rows({
      {"buffer 30", with("audio", "buffer_ms = 30\nspu_hq = true\n"), "",
       [](const GameConfig& gc) {
         // 30 is the inclusive lower limit and 500 the upper one; 29 and 501 fall just outside.
         EXPECT_EQ(gc.runtime.buffer_ms, 30);
         EXPECT_TRUE(gc.runtime.spu_hq);
       }},
      {"buffer 500", with("audio", "buffer_ms = 500\n"), ""},
      {"buffer 29", with("audio", "buffer_ms = 29\n"), "[audio] buffer_ms out of range (30..500): 29"},
      {"buffer 501", with("audio", "buffer_ms = 501\n"), "[audio] buffer_ms out of range (30..500): 501"},
      {"default_analog false, p2_mode analog", with("controller", "default_analog = false\np2_mode = \"analog\"\n"), "",
       [](const GameConfig& gc) {
         // Mode 1 is analog and 2 is digital. default_analog = false applies to a pad unless a
         // more specific key speaks for it: pad 1 becomes 2, while p2_mode = "analog" keeps pad 2
         // at 1.
         EXPECT_TRUE(gc.runtime.pad_modes_given);
         EXPECT_EQ(gc.runtime.p1_mode, 2);
         EXPECT_EQ(gc.runtime.p2_mode, 1);
       }},
      {"mode order", with("controller", "p1_mode = \"Digital\"\np2_analog = false\ndefault_mode = \"joystick\"\n"), "",
       [](const GameConfig& gc) {
         // Pad 2 ends up 1, the analog value, although p2_analog is false, because default_mode
         // outranks it; for pad 1, p1_mode outranks default_mode in turn.
         EXPECT_EQ(gc.runtime.p1_mode, 2);
         EXPECT_EQ(gc.runtime.p2_mode, 1);
       }},
      {"hybrid", with("controller", "p1_mode = \"hybrid\"\n"),
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
       "Use \"analog\" or \"digital\" here."},
      {"devices and switches",
       with("controller",
            "p1_device = \"\"\np2_device = \"negcon\"\nlock_mode = true\nlock_device = true\n"
            "deadzone = 32767\nmultitap_port = 2\nmultitap = false\nmultitap_analog = false\n"
            "legacy_pad_config = true\ndirect_shortcut = \"fast_forward_toggle\"\n"
            "direct_shortcut_button = \"leftstick\"\nanti_deadzone = 0\n"),
       "",
       [](const GameConfig& gc) {
         const RuntimeOptions& o = gc.runtime;
         // An empty device name counts as not given, as with the empty autocompile command.
         EXPECT_FALSE(o.p1_device_given);
         EXPECT_TRUE(o.p2_device_given);
         EXPECT_EQ(o.p2_device, "negcon");
         EXPECT_TRUE(o.lock_mode && o.lock_device && o.legacy_pad_config);
         EXPECT_TRUE(o.deadzone_given);
         EXPECT_EQ(o.deadzone, 32767);
         EXPECT_TRUE(o.multitap_port_given);
         EXPECT_EQ(o.multitap_port, 2);
         // Both switches default to true, so the false values show that the keys were read, and
         // the flags show that an explicit false still counts as given.
         EXPECT_TRUE(o.multitap_given && !o.multitap && o.multitap_analog_given && !o.multitap_analog);
         EXPECT_EQ(o.direct_shortcut, "fast_forward_toggle");
         EXPECT_EQ(o.direct_shortcut_button, "leftstick");
         EXPECT_TRUE(o.anti_deadzone_given);
         EXPECT_FALSE(o.pad_modes_given);
       }},
      {"deadzone 32768", with("controller", "deadzone = 32768\n"),
       "[controller] deadzone out of range (0..32767): 32768"},
      {"deadzone -1", with("controller", "deadzone = -1\n"), "[controller] deadzone out of range (0..32767): -1"},
      {"anti deadzone", with("controller", "anti_deadzone = 40000\n"),
       "[controller] anti_deadzone out of range (0..32767): 40000"},
      {"multitap port 0", with("controller", "multitap_port = 0\n"),
       "[controller] multitap_port must be 1 or 2, got 0"},
      {"multitap port 3", with("controller", "multitap_port = 3\n"),
       "[controller] multitap_port must be 1 or 2, got 3"},
      {"shortcut capital", with("controller", "direct_shortcut = \"Rewind\"\ndirect_shortcut_button = \"a\"\n"),
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
       "'Rewind'"},
      {"shortcut empty", with("controller", "direct_shortcut = \"\"\n"),
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got ''"},
      {"shortcut needs button", with("controller", "direct_shortcut = \"rewind\"\n"),
       "[controller] direct_shortcut needs direct_shortcut_button"},
      {"button alone ignored", with("controller", "direct_shortcut_button = \"a\"\n"), "",
       [](const GameConfig& gc) { EXPECT_TRUE(gc.runtime.direct_shortcut_button.empty()); }},
  });
}

}  // namespace
}  // namespace cvtest
