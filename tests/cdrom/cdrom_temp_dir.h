// A fresh folder per test for files the test writes itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test and process id keep tests running in parallel processes apart. Outside a running
    // test the info pointer is null, so a TempDir may only be made inside one.
    path = std::filesystem::path(CV_BINARY_DIR) / "cdrom_tmp" /
           (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid()));
    // Process ids come round again, so an older run's folder of the same name is emptied first.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // With an error code the removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((path / name).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path / name, std::ios::binary) << text;
    return file(name);
  }
  // A file of `bytes` zero bytes (sparse, so large layouts cost nothing).
  std::string sized(const std::string& name, uint64_t bytes) const {
    std::filesystem::create_directories((path / name).parent_path());
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(path / name, std::ios::binary).close();
    std::filesystem::resize_file(path / name, bytes);
    return file(name);
  }
};
