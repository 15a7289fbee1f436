// A copy of the built program with our BIOS and the build's game file (whose disc and program paths are the build
// folder's) in a folder of the test's own: the program writes its settings, captures and state beside itself, and
// two runs that shared the build folder would write over each other's files.
#pragma once

#include <filesystem>
#include <string>

inline const std::string kDemoDisc = (std::filesystem::path(CV_BINARY_DIR) / "demo" / "demo.cue").string();

inline std::filesystem::path private_install(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path install = dir / "install", built = CV_BINARY_DIR;
  fs::create_directories(install / "bios");
  fs::copy_file(built / "corvaline", install / "corvaline");
  fs::copy_file(built / "bios" / "OpenBIOS.BIN", install / "bios" / "OpenBIOS.BIN");
  fs::copy_file(built / "game.toml", install / "game.toml");
  return install / "corvaline";
}
