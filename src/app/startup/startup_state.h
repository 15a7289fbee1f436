// What start-up carries from one step to the next within one launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/startup/launch_options.h"
#include "config/game_config.h"
#include "config/user_settings.h"

struct StartupState {
  const char* argv0 = nullptr;
  LaunchOptions options;
  std::filesystem::path exe_dir;
  bool have_game = false;
  std::filesystem::path game_path;
  std::unique_ptr<GameConfig> game;  // the built-in defaults when there is no game file
  UserSettings settings;
  std::filesystem::path writable_dir;
  std::filesystem::path disc;  // empty: no disc
  int disc_count = 0;          // entries of the game's disc list
  int disc_index = 1;          // 1-based current disc
};

// Step results: 0 go on, 1 end start-up with exit code 1.
int startup_game_config(StartupState& s);
void startup_user_settings(StartupState& s);
int startup_writable_dir(StartupState& s);
void startup_game_options(StartupState& s);
int startup_disc_choice(StartupState& s);
