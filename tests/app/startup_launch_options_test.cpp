/*
 * Exercises start-up's command line handling and the front end's built-in defaults. Most cases
 * pass a list of arguments through a helper that runs the real parser and returns the options, the
 * global front-end flags and the text sent to stderr together. The flags are process-wide and
 * PSX_HEADLESS also feeds them, so the cases clear both around their runs. The remaining tests
 * cover the mod plugin audit's report and return codes, blank trimming and the control table.
 */
#include "app/startup/launch_options.h"

#include <stdlib.h>

#include "app/startup/frontend_defaults.h"
#include "app/temp_folder.h"

namespace {

using StartupLaunchOptionsTest = TempFolderTest;

struct Parsed {
  LaunchOptions o;
  FrontendFlags flags;
  std::string err;
};

// Runs the parser on args with a program name put in front. The global flags are reset before the
// run so that earlier cases cannot leak in, and again after they are copied to the result so that
// nothing leaks out.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "corvaline");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  frontend_flags() = FrontendFlags{};
  Parsed p;
  CliPathValues values{static_cast<int>(args.size()), argv.data(), {}};
  ::testing::internal::CaptureStderr();
  launch_options_parse(p.o, values);
  p.err = ::testing::internal::GetCapturedStderr();
  p.flags = frontend_flags();
  frontend_flags() = FrontendFlags{};
  return p;
}

TEST_F(StartupLaunchOptionsTest, OptionTable) {
  ::unsetenv("PSX_HEADLESS");
  // This file's name contains a space; the next case passes it to --disc as two separate words and
  // expects them joined.
  touch(dir_ / "My Disc.cue");
  {
    const Parsed p = parse({});
    EXPECT_EQ(p.o.bios_path, "bios/OpenBIOS.BIN");
    EXPECT_FALSE(p.o.bios_given);
    EXPECT_FALSE(p.o.game_path);
    EXPECT_FALSE(p.o.renderer.has_value());
    EXPECT_FALSE(p.flags.headless);
  }
  {
    // --disc takes both words of the file name, while --window-title takes just one, which leaves
    // "Words" to be handled as a positional argument.
    const Parsed p = parse({"--disc", "My", "Disc.cue", "--renderer", "opengl", "--game", "g.toml", "--bios",
                            "b.bin", "--memcard-dir", "cards", "--window-title", "Two", "Words"});
    EXPECT_EQ(*p.o.disc_path, "My Disc.cue");
    EXPECT_EQ(p.o.renderer, RendererKind::opengl);
    EXPECT_EQ(*p.o.game_path, "g.toml");
    EXPECT_EQ(p.o.bios_path, "b.bin");
    EXPECT_TRUE(p.o.bios_given);
    EXPECT_EQ(*p.o.memcard_dir, "cards");
    EXPECT_EQ(*p.o.window_title, "Two");
    // The title's second word is a positional argument after the BIOS choice.
    EXPECT_EQ(p.err, "corvaline: ignoring unexpected positional argument after BIOS selection: Words\n");
  }
  {
    // The first positional argument becomes the BIOS path and later ones are reported and dropped.
    // An unrecognised renderer name leaves the choice unset without a message.
    const Parsed p = parse({"first.bin", "second.bin", "--renderer", "metal", "--disc"});
    EXPECT_EQ(p.o.bios_path, "first.bin");
    EXPECT_TRUE(p.o.positional_seen);
    EXPECT_FALSE(p.o.renderer.has_value());
    EXPECT_FALSE(p.o.disc_path);  // a trailing option without its value is ignored
    EXPECT_EQ(p.err, "corvaline: ignoring unexpected positional argument after BIOS selection: second.bin\n");
  }
  {
    // Had "7000" or "q" not been consumed as option values, they would have counted as positional
    // arguments and set bios_given. Unknown options pass silently.
    const Parsed p = parse({"--debug-port", "7000", "--netplay-query", "q", "--launcher", "--unknown", "--hidden-window"});
    EXPECT_FALSE(p.o.bios_given);
    EXPECT_TRUE(p.flags.hidden_window);
    EXPECT_EQ(p.err, "");
  }
  {
    // One option sets both the headless and the hidden OpenGL flag; when --renderer is repeated,
    // the last one wins.
    const Parsed p = parse({"--headless-opengl", "--renderer", "software", "--renderer", "vulkan"});
    EXPECT_TRUE(p.flags.headless);
    EXPECT_TRUE(p.flags.hidden_opengl);
    EXPECT_EQ(p.o.renderer, RendererKind::vulkan);
  }
  {
    // Bad values are cut down rather than rejected: 80 characters of bind address keep the first
    // 63, "42x" gives 42 from its leading digits, and "abc" gives 0.
    const Parsed p = parse({"--net-slot", "2", "--net-bind", std::string(80, 'b'), "--net-session-id", "42x",
                            "--net-delay", "abc"});
    EXPECT_EQ(p.o.netplay.enabled, 1);
    EXPECT_EQ(p.o.netplay.slot, 2);
    EXPECT_EQ(std::string(p.o.netplay.bind), std::string(63, 'b'));
    EXPECT_EQ(p.o.netplay.session_id, 42u);
    EXPECT_EQ(p.o.netplay.delay, 0);
  }
  struct EnvRow {
    const char* value;
    bool headless;
  };
  // A set but empty variable counts as off, just like "0"; other text such as "yes" turns headless
  // on.
  for (const EnvRow& r : {EnvRow{"1", true}, EnvRow{"yes", true}, EnvRow{"0", false}, EnvRow{"", false}}) {
    ::setenv("PSX_HEADLESS", r.value, 1);
    EXPECT_EQ(parse({}).flags.headless, r.headless) << r.value;
  }
  ::unsetenv("PSX_HEADLESS");
}

TEST_F(StartupLaunchOptionsTest, ModPluginAudit) {
  std::vector<std::string> args = {"corvaline", "--audit-mod-plugins"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  // The audit returns 1 when it fails, here because six registered ids have no manifest declaring
  // them, and -1 when its option is absent, which lets a caller carry on with a normal start.
  EXPECT_EQ(launch_mod_plugin_audit(static_cast<int>(argv.size()), argv.data()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)\n"
            "  UNDECLARED (can never run): psx.8mb-ram\n  UNDECLARED (can never run): psx.bezel\n"
            "  UNDECLARED (can never run): psx.cd-speed\n  UNDECLARED (can never run): psx.fast-loading\n"
            "  UNDECLARED (can never run): psx.hd-textures\n  UNDECLARED (can never run): psx.pgxp\n"
            "mod plugin audit: FAIL\n");
  std::vector<char*> none = {argv[0]};
  EXPECT_EQ(launch_mod_plugin_audit(1, none.data()), -1);
}

TEST_F(StartupLaunchOptionsTest, DefaultsAndTrim) {
  EXPECT_EQ(str_trim(" \t a b \n"), "a b");
  EXPECT_EQ(str_trim(" \t "), "");
  EXPECT_EQ(str_trim(""), "");
  EXPECT_EQ(str_trim("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 127 are not blanks
  EXPECT_EQ(frontend_game_title(), "Corvaline");
  const auto& table = frontend_control_table();
  ASSERT_EQ(table.size(), static_cast<size_t>(CONTROL_COUNT));
  EXPECT_STREQ(table[0].name, "up");
  EXPECT_EQ(table[4].pad_bit, 0x4000);
  EXPECT_STREQ(table[16].name, "ls_up");
  // Entry 16, a left stick direction, has no pad bit of its own but carries a d-pad bit; the right
  // stick entry 23 has neither role on the d-pad.
  EXPECT_EQ(table[16].pad_bit, 0);
  EXPECT_EQ(table[16].dpad_bit, 0x0010);
  EXPECT_STREQ(table[23].name, "rs_right");
  EXPECT_EQ(table[23].dpad_bit, 0);
}

}  // namespace
