// Making folders: every level of a path made whatever its length, repeated and trailing separators, a file in
// the way reported with the level that failed, and the parent folders of a file.
#include "base/make_folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings_fixture.h"

namespace fs = std::filesystem;

namespace {

// A path far longer than the 1200-byte buffer an earlier helper cut at (it made nothing past it, silently).
std::string deep_path(const fs::path& under) {
  fs::path deep = under;
  while (deep.string().size() < 1500) deep /= std::string(100, 'd');
  return deep.string();
}

TEST(MakeFolders, MakesEveryLevel) {
  const struct {
    const char* what;
    std::string tail;  // below the temporary folder
  } rows[] = {
      {"three levels", "/a/b/c"},
      {"trailing separators", "/a/b/c//"},
      {"repeated separators", "//a///b/c"},
      {"already there", ""},
      {"long path", "LONG"},
  };
  for (const auto& row : rows) {
    SettingsTempDir dir;
    const std::string path = row.tail == "LONG" ? deep_path(dir.path()) : dir.path().string() + row.tail;
    const MakeFoldersResult r = make_folders(path);
    EXPECT_TRUE(r.ok) << row.what << ": " << r.message;
    EXPECT_TRUE(r.message.empty()) << row.what;
    EXPECT_TRUE(fs::is_directory(path)) << row.what;
  }
}

TEST(MakeFolders, ReportsTheLevelThatCannotBeMade) {
  SettingsTempDir dir;
  std::ofstream(dir / "file") << "x";
  const struct {
    const char* what;
    std::string path;
    const char* names;  // the level the message names
    int error;
  } rows[] = {
      {"a file at the end", (dir / "file").string(), "file", EEXIST},
      {"a file above", (dir / "file" / "sub" / "more").string(), "file", EEXIST},
      {"empty", "", "empty path", ENOENT},
  };
  for (const auto& row : rows) {
    const MakeFoldersResult r = make_folders(row.path);
    EXPECT_FALSE(r.ok) << row.what;
    EXPECT_EQ(r.error, row.error) << row.what;
    EXPECT_EQ(r.message.rfind("cannot create folder", 0), 0u) << row.what << ": " << r.message;
    EXPECT_NE(r.message.find(row.names), std::string::npos) << row.what << ": " << r.message;
    EXPECT_EQ(r.message.find("/sub"), std::string::npos) << row.what << ": " << r.message;
  }
}

TEST(MakeFolders, ParentFoldersOfAFile) {
  SettingsTempDir dir;
  const std::string file = (dir / "x" / "y" / "module.so").string();
  const MakeFoldersResult r = make_parent_folders(file);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(make_parent_folders("module.so").ok);  // no folder to make
  const std::string long_file = deep_path(dir.path()) + "/module.so";
  EXPECT_TRUE(make_parent_folders(long_file).ok);
  EXPECT_TRUE(fs::is_directory(fs::path(long_file).parent_path()));
}

}  // namespace
