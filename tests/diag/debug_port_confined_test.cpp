// Files the debug port writes stay beneath the working folder: relative paths only, no "..", no link followed
// at any step, folders made only inside. Every row runs with openat2 and again with the openat walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diag/debug_port/confined_file.h"

namespace fs = std::filesystem;

namespace {

struct ConfinedRow {
  const char* path;
  const char* lands;  // where it lands, relative to the working folder; null: refused
};

class DebugPortConfined : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    work_ = fs::path(testing::TempDir()) / ("cv_confined_" + std::to_string(getpid()) + (GetParam() ? "_w" : "_2"));
    outside_ = work_.string() + "_outside";
    fs::remove_all(work_);
    fs::remove_all(outside_);
    fs::create_directories(work_ / "realdir");
    fs::create_directories(outside_);
    fs::create_directory_symlink(outside_, work_ / "outlink");
    fs::create_directory_symlink(work_ / "realdir", work_ / "inlink");
    fs::create_symlink(outside_ / "target.png", work_ / "filelink.png");
    fs::current_path(work_);
    std::string error;
    ASSERT_TRUE(dbg_confined_root_take(&error)) << error;
    dbg_confined_force_walk(GetParam());
  }
  void TearDown() override {
    dbg_confined_force_walk(false);
    fs::current_path(old_);
    fs::remove_all(work_);
    fs::remove_all(outside_);
  }
  fs::path old_, work_, outside_;
};

const ConfinedRow kRows[] = {
    {"capture_mark_12_wide.png", "capture_mark_12_wide.png"},
    {"./psx_screenshot.png", "psx_screenshot.png"},
    {"overlays/00010000.bin", "overlays/00010000.bin"},
    {"a//b/./c.json", "a/b/c.json"},
    {"realdir/x.png", "realdir/x.png"},
    {"", nullptr},
    {"dir/", nullptr},
    {"/tmp/cv_confined_abs.png", nullptr},
    {"../escape.png", nullptr},
    {"realdir/../../escape.png", nullptr},
    {"outlink/x.png", nullptr},       // a link to a folder outside
    {"inlink/x.png", nullptr},        // a link to a folder inside is refused too: no link is followed
    {"filelink.png", nullptr},        // a link as the file itself
    {"outlink/deeper/x.png", nullptr},
};

TEST_P(DebugPortConfined, WritesLandBeneathTheWorkingFolder) {
  for (const ConfinedRow& r : kRows) {
    std::string real;
    std::string error;
    const int fd = dbg_confined_create(r.path, &real, &error);
    if (r.lands == nullptr) {
      EXPECT_LT(fd, 0) << r.path;
      EXPECT_FALSE(error.empty()) << r.path;
      continue;
    }
    ASSERT_GE(fd, 0) << r.path << ": " << error;
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(real, (work_ / r.lands).string()) << r.path;
    EXPECT_TRUE(fs::is_regular_file(work_ / r.lands)) << r.path;
  }
  // Nothing reached the folder outside, and no folder was made through a link.
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_FALSE(fs::exists(work_ / "realdir" / "deeper"));
  EXPECT_FALSE(fs::exists(work_.parent_path() / "escape.png"));
}

// Paths armed for a later writer: the same refusals, the folders made, the file not yet created.
TEST_P(DebugPortConfined, ArmedPathsAreCheckedTheSameWay) {
  for (const ConfinedRow& r : kRows) {
    std::string real;
    std::string error;
    const bool armed = dbg_confined_arm(r.path, &real, &error);
    EXPECT_EQ(armed, r.lands != nullptr) << r.path << ": " << error;
    if (!armed) {
      EXPECT_FALSE(error.empty()) << r.path;
      continue;
    }
    EXPECT_EQ(real, (work_ / r.lands).string()) << r.path;
    EXPECT_FALSE(fs::exists(work_ / r.lands)) << r.path;
    EXPECT_TRUE(fs::is_directory((work_ / r.lands).parent_path())) << r.path;
  }
  EXPECT_TRUE(fs::is_empty(outside_));
  fs::create_directory(work_ / "folder.png");
  std::string error;
  EXPECT_FALSE(dbg_confined_arm("folder.png", nullptr, &error));  // an existing name must be a regular file
}

std::string resolution_name(const testing::TestParamInfo<bool>& info) {
  return info.param ? "OpenatWalk" : "Openat2";
}
INSTANTIATE_TEST_SUITE_P(Resolution, DebugPortConfined, testing::Values(false, true), resolution_name);

}  // namespace
