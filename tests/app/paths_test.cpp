#include "app/paths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/temp_folder.h"
#include "child_run.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh working folder; the executable's folder is pointed into it where a test needs it.
class PathsTest : public TempFolderTest {
 protected:
  void TearDown() override {
    paths_set_executable_dir({});
    frontend_flags() = FrontendFlags{};
    TempFolderTest::TearDown();
  }
};

TEST_F(PathsTest, ExecutableDirNamesTheRunningProgram) {
  const fs::path dir = executable_dir("no/such/argv0");
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::exists(dir / "test_app"));
  paths_set_executable_dir(dir_ / "exe");
  EXPECT_EQ(executable_dir(nullptr), dir_ / "exe");
  EXPECT_EQ(app_file_path(nullptr, "bios.cfg"), dir_ / "exe" / "bios.cfg");
  paths_set_executable_dir({});
  EXPECT_EQ(executable_dir(nullptr), dir);
}

TEST_F(PathsTest, ResolvePath) {
  struct Row {
    fs::path base, path, want;
  };
  const Row rows[] = {
      {"/base/dir", "/abs/file.bin", "/abs/file.bin"},
      {"/base/dir", "rel/file.bin", "/base/dir/rel/file.bin"},
      {"/base/dir", "../up.bin", "/base/up.bin"},
      {"/base/dir", "", "/base/dir/"},
  };
  for (const Row& r : rows) EXPECT_EQ(resolve_path(r.base, r.path), r.want) << r.path;
  EXPECT_EQ(resolve_path("sub", "f.toml"), dir_ / "sub" / "f.toml");
  paths_set_executable_dir(dir_ / "exe");
  EXPECT_EQ(resolve_from_exe_dir(nullptr, ""), fs::path());
  EXPECT_EQ(resolve_from_exe_dir(nullptr, "bios/x.bin"), dir_ / "exe" / "bios" / "x.bin");
}

TEST_F(PathsTest, FindExistingPathOrder) {
  paths_set_executable_dir(dir_ / "a" / "b" / "exe");
  fs::create_directories(dir_ / "a" / "b" / "exe");
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  // Two folders above the executable.
  touch(dir_ / "a" / "game.toml");
  EXPECT_EQ(find_existing_path("game.toml", nullptr), dir_ / "a" / "game.toml");
  // Beside the executable wins over above it.
  touch(dir_ / "a" / "b" / "exe" / "game.toml");
  EXPECT_EQ(find_existing_path("game.toml", nullptr), dir_ / "a" / "b" / "exe" / "game.toml");
  // The working directory wins over both.
  touch(dir_ / "cwd" / "game.toml");
  EXPECT_EQ(find_existing_path("game.toml", nullptr), dir_ / "cwd" / "game.toml");
  // Absent names, absolute names that do not exist, and the empty name.
  EXPECT_TRUE(find_existing_path("absent.toml", nullptr).empty());
  EXPECT_TRUE(find_existing_path((dir_ / "a" / "nothing.toml").string(), nullptr).empty());
  EXPECT_TRUE(find_existing_path("", nullptr).empty());
  EXPECT_EQ(find_existing_path((dir_ / "a" / "game.toml").string(), nullptr), dir_ / "a" / "game.toml");
}

// The upward walk only takes files from folders that no other user can write into.
TEST_F(PathsTest, UpwardWalkSkipsFoldersOthersCanWrite) {
  fs::create_directories(dir_ / "shared" / "mine" / "exe");
  touch(dir_ / "shared" / "game.toml");
  ::chmod((dir_ / "shared").c_str(), 0777);
  EXPECT_FALSE(folder_trusted(dir_ / "shared"));
  EXPECT_TRUE(folder_trusted(dir_ / "shared" / "mine"));
  EXPECT_TRUE(find_ancestor_containing(dir_ / "shared" / "mine" / "exe", "game.toml").empty());
  ::chmod((dir_ / "shared").c_str(), 0775);
  EXPECT_FALSE(folder_trusted(dir_ / "shared"));
  ::chmod((dir_ / "shared").c_str(), 0755);
  EXPECT_EQ(find_ancestor_containing(dir_ / "shared" / "mine" / "exe", "game.toml"), dir_ / "shared");
  // A file as the start: its folder is the first looked at.
  touch(dir_ / "shared" / "mine" / "exe" / "f");
  EXPECT_EQ(find_ancestor_containing(dir_ / "shared" / "mine" / "exe" / "f", "game.toml"), dir_ / "shared");
  // The shared temporary folder itself is never trusted.
  EXPECT_FALSE(folder_trusted("/tmp"));
  EXPECT_FALSE(folder_trusted(dir_ / "no-such-folder"));
}

TEST_F(PathsTest, CliPathValueJoinsSplitPaths) {
  touch(dir_ / "My Disc.cue");
  touch(dir_ / "a b c.bin");
  struct Row {
    std::vector<std::string> args;  // after the program name; the option stands at index 1
    std::string want;
    int next;  // index after the call
  };
  const Row rows[] = {
      {{"--disc", "My", "Disc.cue", "--renderer", "opengl"}, "My Disc.cue", 3},
      {{"--disc", "Missing", "Name.cue", "--renderer"}, "Missing", 2},
      {{"--disc", "a", "b", "c.bin"}, "a b c.bin", 4},
      {{"--disc", "a", "b"}, "a", 2},
      {{"--disc", "My Disc.cue", "x"}, "My Disc.cue", 2},
  };
  for (const Row& r : rows) {
    std::vector<std::string> all = {"corvaline"};
    all.insert(all.end(), r.args.begin(), r.args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    CliPathValues values{static_cast<int>(argv.size()), argv.data(), {}};
    int index = 1;
    const char* got = cli_path_value(values, index);
    EXPECT_EQ(std::string(got), r.want);
    EXPECT_EQ(index, r.next) << r.want;
  }
}

TEST_F(PathsTest, EnvUint) {
  ::setenv("CV_TEST_UINT", "0x1F", 1);
  EXPECT_EQ(env_uint("CV_TEST_UINT", 5), 0x1Fu);
  ::setenv("CV_TEST_UINT", "010", 1);
  EXPECT_EQ(env_uint("CV_TEST_UINT", 5), 8u);
  ::setenv("CV_TEST_UINT", "", 1);
  EXPECT_EQ(env_uint("CV_TEST_UINT", 5), 5u);
  ::unsetenv("CV_TEST_UINT");
  EXPECT_EQ(env_uint("CV_TEST_UINT", 0xA000E35Cu), 0xA000E35Cu);
  // Numbers past 32 bits, signs and trailing text are refused with a message, never wrapped or cut.
  const struct {
    const char* text;
    uint32_t want;
    bool refused;
  } rows[] = {
      {"0xFFFFFFFF", 0xFFFFFFFFu, false}, {"4294967295", 0xFFFFFFFFu, false}, {" 12 ", 12u, false},
      {"0x100000000", 5u, true},          {"4294967296", 5u, true},           {"99999999999999999999999", 5u, true},
      {"-1", 5u, true},                   {"+7", 5u, true},                   {"12abc", 5u, true},
      {"abc", 5u, true},
  };
  for (const auto& row : rows) {
    ::setenv("CV_TEST_UINT", row.text, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(env_uint("CV_TEST_UINT", 5), row.want) << row.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("CV_TEST_UINT") != std::string::npos, row.refused) << row.text << ": " << err;
  }
  ::unsetenv("CV_TEST_UINT");
}

TEST_F(PathsTest, RememberedPaths) {
  const fs::path exe = dir_ / "exe";
  fs::create_directories(exe / "discs");
  paths_set_executable_dir(exe);
  // Inside the executable's folder: the relative form with forward slashes.
  touch(exe / "discs" / "game.cue");
  remembered_path_save(nullptr, "disc.cfg", exe / "discs" / "game.cue");
  EXPECT_EQ(cvtest::slurp(exe / "disc.cfg"), "discs/game.cue\n");
  EXPECT_EQ(remembered_path_load(nullptr, "disc.cfg"), exe / "discs" / "game.cue");
  // Outside: absolute.
  remembered_path_save(nullptr, "bios.cfg", dir_ / "elsewhere" / "scph.bin");
  EXPECT_EQ(cvtest::slurp(exe / "bios.cfg"), (dir_ / "elsewhere" / "scph.bin").string() + "\n");
  // CR LF endings read back the same path; an empty first line is no path; a missing file is no path.
  std::ofstream(exe / "disc.cfg", std::ios::binary) << "discs/game.cue\r\nsecond line\n";
  EXPECT_EQ(remembered_path_load(nullptr, "disc.cfg"), exe / "discs" / "game.cue");
  std::ofstream(exe / "disc.cfg", std::ios::binary) << "\r\nx\n";
  EXPECT_TRUE(remembered_path_load(nullptr, "disc.cfg").empty());
  EXPECT_TRUE(remembered_path_load(nullptr, "none.cfg").empty());
}

// A folder, a pipe or a huge file where a remembered path should be is no path, said once on standard error;
// the pipe is never waited on.
TEST_F(PathsTest, RememberedPathThatIsNotAReadableFile) {
  const fs::path exe = dir_ / "exe";
  fs::create_directories(exe / "folder.cfg");
  ASSERT_EQ(::mkfifo((exe / "pipe.cfg").c_str(), 0600), 0);
  std::ofstream(exe / "huge.cfg").close();
  fs::resize_file(exe / "huge.cfg", uintmax_t{2} << 30);
  paths_set_executable_dir(exe);
  const struct {
    const char* name;
    std::string err;
  } rows[] = {{"folder.cfg", "cannot open " + (exe / "folder.cfg").string()},
              {"pipe.cfg", "cannot open " + (exe / "pipe.cfg").string()},
              {"huge.cfg", (exe / "huge.cfg").string() + " is larger than 65536 bytes"}};
  for (const auto& row : rows) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(remembered_path_load(nullptr, row.name).empty()) << row.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "corvaline: " + (exe / row.name).string() + " ignored: " + row.err + "\n");
  }
}

TEST_F(PathsTest, HeadlessPromptsOnlyHint) {
  frontend_flags().headless = true;
  ::testing::internal::CaptureStderr();
  fs::path out = "unchanged";
  EXPECT_FALSE(prompt_open_file("Select disc", {{"All Files (*.*)", "*.*"}}, out, "--disc"));
  show_user_error("Disc Image Not Found", "text");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, fs::path("unchanged"));
  EXPECT_EQ(err,
            "corvaline: headless \xE2\x80\x94 cannot prompt for 'Select disc'.\n  Supply it on the command line:  "
            "--disc <path>   (or set it in game.toml).\nDisc Image Not Found: text\n");
}

TEST_F(PathsTest, BiosImageKeysAndSearch) {
  struct KeyRow {
    const char* name;
    const char* key;
  };
  for (const KeyRow& r : {KeyRow{"SCPH-1001.BIN", "1001"}, KeyRow{"scph1001.bin", "SCPH1001"},
                          KeyRow{"bios/OpenBIOS.BIN", "OPENBIOS"}, KeyRow{"a-b-c.rom", "C"}, KeyRow{"x-", ""}}) {
    EXPECT_EQ(bios_image_key(r.name), r.key) << r.name;
  }
  EXPECT_TRUE(bios_name_matches("psx-1001.ROM", "1001"));
  EXPECT_FALSE(bios_name_matches("psx-1001.img", "1001"));
  EXPECT_FALSE(bios_name_matches("x-.bin", ""));

  touch(dir_ / "bios" / "psx-1001.rom");
  // A configured name that does not exist finds another file of the same key in the "bios" folder.
  EXPECT_EQ(bios_resolve_image_path(dir_ / "SCPH-1001.BIN"), dir_ / "bios" / "psx-1001.rom");
  EXPECT_EQ(bios_resolve_image_path(dir_ / "bios" / "SCPH-1001.BIN"), dir_ / "bios" / "psx-1001.rom");
  // Relative names keep their relative form; existing files and the empty path come back unchanged.
  touch(dir_ / "bios" / "OpenBIOS.BIN");
  EXPECT_EQ(bios_resolve_image_path("bios/openbios.bin"), fs::path("bios/OpenBIOS.BIN"));
  EXPECT_EQ(bios_resolve_image_path(dir_ / "bios" / "OpenBIOS.BIN"), dir_ / "bios" / "OpenBIOS.BIN");
  EXPECT_EQ(bios_resolve_image_path(""), fs::path());
  EXPECT_EQ(bios_resolve_image_path(dir_ / "none.bin"), dir_ / "none.bin");
  // A folder of the right name is not an image.
  fs::create_directories(dir_ / "bios" / "scph-5500.bin");
  EXPECT_EQ(bios_find_in_dir("5500", dir_ / "bios"), fs::path());
  EXPECT_EQ(bios_find_in_dir("1001", dir_ / "missing"), fs::path());
}

}  // namespace
