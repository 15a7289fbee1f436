#include "app/paths.h"

#include <unistd.h>

#include "app/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using PathsTest = TempFolderTest;

// A name no other test or file in the tree can hold.
std::string unique_name(const char* tag) {
  return std::string("cv_paths_") + tag + "_" + std::to_string(::getpid()) + ".probe";
}

// Removes a file on scope exit, so probes beside the executable never outlive their test.
struct Remover {
  fs::path p;
  ~Remover() {
    std::error_code ec;
    fs::remove(p, ec);
  }
};

TEST_F(PathsTest, ExecutableDirNamesTheRunningProgram) {
  fs::path dir = executable_dir("no/such/argv0");
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::exists(dir / "test_app"));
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
  for (const Row& r : rows) {
    EXPECT_EQ(resolve_path(r.base, r.path), r.want) << r.path;
  }
  // A relative base is made absolute against the working directory.
  EXPECT_EQ(resolve_path("sub", "f.toml"), dir_ / "sub" / "f.toml");
}

TEST_F(PathsTest, DataFileFindPrefersTheWorkingDirectory) {
  const std::string name = unique_name("cwd");
  touch(dir_ / name);
  EXPECT_EQ(data_file_find(name, nullptr), dir_ / name);
  touch(dir_ / "nested" / "game.toml");
  EXPECT_EQ(data_file_find("nested/game.toml", nullptr), dir_ / "nested" / "game.toml");
}

TEST_F(PathsTest, DataFileFindBesideAndAboveTheExecutable) {
  const fs::path exe_dir = executable_dir(nullptr);
  const std::string beside = unique_name("beside");
  Remover r1{exe_dir / beside};
  touch(r1.p);
  EXPECT_EQ(data_file_find(beside, nullptr), r1.p);

  const std::string above = unique_name("above");
  Remover r2{exe_dir.parent_path() / above};
  touch(r2.p);
  EXPECT_EQ(data_file_find(above, nullptr), r2.p);

  // The working directory wins over the executable's folder.
  touch(dir_ / beside);
  EXPECT_EQ(data_file_find(beside, nullptr), dir_ / beside);
}

TEST_F(PathsTest, DataFileFindMissing) {
  EXPECT_TRUE(data_file_find(unique_name("missing"), nullptr).empty());
  EXPECT_TRUE(data_file_find((dir_ / unique_name("abs")).string(), nullptr).empty());
  EXPECT_TRUE(data_file_find("", nullptr).empty());
  touch(dir_ / "there.toml");
  EXPECT_EQ(data_file_find((dir_ / "there.toml").string(), nullptr), dir_ / "there.toml");
}

TEST_F(PathsTest, BiosResolveImagePath) {
  // Existing file: unchanged.
  touch(dir_ / "scph.BIN");
  EXPECT_EQ(bios_resolve_image_path(dir_ / "scph.BIN"), dir_ / "scph.BIN");
  // Another ending in the same folder.
  EXPECT_EQ(bios_resolve_image_path(dir_ / "scph.rom"), dir_ / "scph.BIN");
  touch(dir_ / "dump.rom");
  EXPECT_EQ(bios_resolve_image_path(dir_ / "dump.bin"), dir_ / "dump.rom");
  // A "bios" folder beside the named path.
  touch(dir_ / "bios" / "open.bin");
  EXPECT_EQ(bios_resolve_image_path(dir_ / "open.BIN"), dir_ / "bios" / "open.bin");
  // The folder itself is tried before its "bios" folder.
  touch(dir_ / "both.rom");
  touch(dir_ / "bios" / "both.bin");
  EXPECT_EQ(bios_resolve_image_path(dir_ / "both.img"), dir_ / "both.rom");
  // Nothing found: the path comes back unchanged.
  EXPECT_EQ(bios_resolve_image_path(dir_ / "none.bin"), dir_ / "none.bin");
  EXPECT_EQ(bios_resolve_image_path("rel/none.bin"), fs::path("rel/none.bin"));
}

}  // namespace
