// A fresh folder holding a copy of the built program and our BIOS image beside it, as a user would unpack
// them, with a working folder of its own for each run.
#pragma once

#include <sys/stat.h>

#include "app/temp_folder.h"
#include "child_run.h"

class StartupRunTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    install_ = dir_ / "install";
    work_ = dir_ / "work";
    std::filesystem::create_directories(install_ / "bios");
    std::filesystem::create_directories(work_);
    std::filesystem::copy_file(std::filesystem::path(CV_BINARY_DIR) / "corvaline", install_ / "corvaline");
    std::filesystem::copy_file(std::filesystem::path(CV_BINARY_DIR) / "bios" / "OpenBIOS.BIN",
                               install_ / "bios" / "OpenBIOS.BIN");
  }
  void put(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Runs the installed program headless from the working folder (no display variables reach it).
  cvtest::ChildResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"DISPLAY", "WAYLAND_DISPLAY", "PSX_HEADLESS", "PS1_TREVAND_FILL_SCREEN"});
    return cvtest::run_child(install_ / "corvaline", args, work_, env);
  }
  std::filesystem::path install_;
  std::filesystem::path work_;
};

// "game.toml" text that loads without an executable on disk.
inline const std::string kGameToml =
    "[game]\nname = \"Test Game\"\nid = \"SLUS-00000\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n[recompiler]\nseeds = "
    "\"seeds.txt\"\n";
