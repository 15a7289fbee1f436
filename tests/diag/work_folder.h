// A fresh folder, made the working folder and the root of the debug port's file writes for the length of a scope:
// the previous working folder comes back, and the folder goes, when the scope ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diag/debug_port/confined_file.h"

struct DbgWorkFolder {
  std::filesystem::path old;
  std::filesystem::path path;
  bool ok = false;
  std::string error;

  explicit DbgWorkFolder(const std::string& name)
      : old(std::filesystem::current_path()),
        path(std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
    std::filesystem::current_path(path);
    ok = dbg_confined_root_take(&error);
  }
  ~DbgWorkFolder() {
    std::filesystem::current_path(old);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  DbgWorkFolder(const DbgWorkFolder&) = delete;
  DbgWorkFolder& operator=(const DbgWorkFolder&) = delete;
};
