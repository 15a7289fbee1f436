// The disc choice on images made at test time: an ISO from genisoimage and a BIN/CUE pair over it.
#include "app/paths.h"
#include "app/startup/disc_choice.h"
#include "app/temp_folder.h"
#include "child_run.h"
#include "config/game_config.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace {

class StartupDiscTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists("/usr/bin/genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
    frontend_flags().headless = true;
    exe_ = dir_ / "exe";
    fs::create_directories(exe_);
    paths_set_executable_dir(exe_);
    fs::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "SYSTEM.CNF", std::ios::binary) << "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\n";
    std::ofstream(dir_ / "src" / "SLUS_012.34", std::ios::binary) << std::string(4096, 'x');
    const auto r = cvtest::run_child("/usr/bin/genisoimage",
                                     {"-quiet", "-V", "CORV", "-o", (exe_ / "game.iso").string(), (dir_ / "src").string()},
                                     dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The same data track as a BIN with a cue sheet that names it.
    fs::copy_file(exe_ / "game.iso", exe_ / "disc1.bin");
    std::ofstream(exe_ / "disc1.cue") << "FILE \"disc1.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    game_.id = "SLUS-01234";
    game_.name = "Test Game";
  }
  void TearDown() override {
    disc_tables_clear();
    paths_set_executable_dir({});
    frontend_flags() = FrontendFlags{};
    TempFolderTest::TearDown();
  }
  struct Outcome {
    DiscChoice choice;
    std::string err;
  };
  Outcome choose(const std::string* disc_option, const GameConfig* game) {
    if (game) disc_tables_build(*game);
    DiscChoiceInput in;
    in.disc_option = disc_option;
    in.game = game;
    in.settings = &settings_;
    in.exe_dir = exe_;
    in.title = game ? game->name : "Corvaline";
    ::testing::internal::CaptureStderr();
    Outcome o;
    o.choice = disc_choose(in);
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
  }
  fs::path exe_;
  GameConfig game_;
  UserSettings settings_;
};

TEST_F(StartupDiscTest, CommandLineDisc) {
  struct Row {
    std::string option;
    std::string id;
    fs::path want;
    const char* err_start;  // "" for none
  };
  const Row rows[] = {
      {(exe_ / "game.iso").string(), "SLUS-01234", exe_ / "game.iso", ""},
      {(exe_ / "game.iso").string(), "SCES-99999", exe_ / "game.iso",
       "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID SCES-99999 in "
       "the early disc metadata.\n\nThis may be the wrong game or a corrupt image."},
      {(exe_ / "disc1.bin").string(), "SLUS-01234", exe_ / "disc1.cue", ""},
      {(exe_ / "disc1.cue").string(), "SLUS-01234", exe_ / "disc1.cue", ""},
      {(exe_ / "none.iso").string(), "SLUS-01234", fs::path(), "Disc Image Not Found: "},
  };
  for (const Row& r : rows) {
    game_.id = r.id;
    const Outcome o = choose(&r.option, &game_);
    EXPECT_EQ(fs::path(o.choice.path).lexically_normal(), r.want) << r.option;
    if (*r.err_start == '\0') {
      EXPECT_EQ(o.err, "") << r.option;
    } else {
      EXPECT_EQ(o.err.rfind(r.err_start, 0), 0u) << o.err;
    }
  }
  // The refused path is named in the report.
  const std::string missing = (exe_ / "none.iso").string();
  const Outcome o = choose(&missing, &game_);
  EXPECT_NE(o.err.find("\n\nSelected path:\n" + missing + "\n"), std::string::npos) << o.err;
}

TEST_F(StartupDiscTest, ConfiguredRememberedAndNone) {
  // Without a game file, a disc option or a configured disc the choice is skipped quietly.
  Outcome o = choose(nullptr, nullptr);
  EXPECT_TRUE(o.choice.path.empty());
  EXPECT_EQ(o.err, "");

  // The settings' disc path, relative to the executable's folder.
  settings_.disc_path = {1, "game.iso"};
  o = choose(nullptr, &game_);
  EXPECT_EQ(o.choice.path, exe_ / "game.iso");
  EXPECT_EQ(o.err, "");

  // A three-disc game with disc 5 selected takes the third (clamped), mapped to its cue sheet.
  fs::copy_file(exe_ / "game.iso", exe_ / "disc3.bin");
  std::ofstream(exe_ / "disc3.cue") << "FILE \"disc3.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  game_.discs = {exe_ / "disc1.cue", exe_ / "disc2.cue", exe_ / "disc3.cue"};
  game_.disc_serials = {"SLUS-01234", "SLUS-01235", "SLUS-01234"};
  settings_.disc_selected = {1, 5};
  o = choose(nullptr, &game_);
  EXPECT_EQ(o.choice.path, exe_ / "disc3.cue");
  EXPECT_EQ(o.choice.number, 3);
  EXPECT_EQ(o.err, "");
  // A configured path that already names the selected disc by stem is kept.
  settings_.disc_path = {1, "disc3.bin"};
  o = choose(nullptr, &game_);
  EXPECT_EQ(o.choice.path, exe_ / "disc3.cue");
  // Without a selection the number follows the configured disc's place in the list.
  settings_.disc_selected = {};
  o = choose(nullptr, &game_);
  EXPECT_EQ(o.choice.number, 3);
  // An image whose stem is not in the list is checked against no game ID: no warning.
  settings_.disc_path = {1, "game.iso"};
  game_.disc_serials = {"SCES-1", "SCES-2", "SCES-3"};
  o = choose(nullptr, &game_);
  EXPECT_EQ(o.choice.path, exe_ / "game.iso");
  EXPECT_EQ(o.err, "");

  // Nothing configured: the remembered disc, else the (headless) dialog's hint and no disc.
  settings_ = UserSettings{};
  game_.discs.clear();
  game_.disc_serials.clear();
  std::ofstream(exe_ / "disc.cfg") << "disc1.bin\n";
  o = choose(nullptr, &game_);
  EXPECT_EQ(o.choice.path, exe_ / "disc1.cue");
  fs::remove(exe_ / "disc.cfg");
  o = choose(nullptr, &game_);
  EXPECT_TRUE(o.choice.path.empty());
  EXPECT_EQ(o.err.rfind("corvaline: headless \xE2\x80\x94 cannot prompt for 'Select Test Game disc image (.cue / .bin "
                        "/ .img / .iso / .car / .chd)'.\n",
                        0),
            0u)
      << o.err;
}

TEST_F(StartupDiscTest, MultidiscHelpers) {
  const std::vector<fs::path> list = {"/d/Game (Disc 1).cue", "/d/Game (Disc 2).cue"};
  EXPECT_EQ(multidisc_pick(list, 2, "/x/game (disc 2).bin"), fs::path("/x/game (disc 2).bin"));
  EXPECT_EQ(multidisc_pick(list, 2, "/x/other.bin"), list[1]);
  EXPECT_EQ(multidisc_pick(list, 3, "/x/other.bin"), fs::path("/x/other.bin"));
  EXPECT_EQ(multidisc_pick({list[0]}, 1, "cur"), fs::path("cur"));
  EXPECT_EQ(multidisc_index_of(list, "GAME (DISC 2).iso"), 1);
  EXPECT_EQ(multidisc_index_of(list, ""), -1);
  EXPECT_EQ(multidisc_index_of(list, "nope.cue"), -1);
  EXPECT_EQ(disc_stem_key("/a/b\xE9.cue"), "B\xE9");  // bytes above 127 pass through
}

}  // namespace
