// A fresh temporary folder that becomes the working directory for one test and is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cv_app_XXXXXX").string();
    // mkdtemp writes the unique name over the X's in tmpl's own buffer, so tmpl is the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Step out first, so the process is not left in a deleted working directory.
    std::filesystem::current_path(old_cwd_);
    // With an error code, remove_all does not throw when something cannot be deleted.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};
