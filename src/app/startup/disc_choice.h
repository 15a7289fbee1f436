// Choosing the disc image the emulated drive will hold: the command line, the user's settings with the game's
// disc list, the remembered choice, or a file dialog. Each candidate is mapped to the file that will be
// mounted and inspected; one that cannot be opened is refused, one whose volume or game ID does not match is
// accepted after a warning.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"

struct GameConfig;
struct UserSettings;

// The file that will be mounted for `path` (the cue sheet that names a bare image, for example).
std::filesystem::path disc_mount_file(const std::filesystem::path& path);
// The upper-cased file stem (byte-wise toupper).
std::string disc_stem_key(const std::filesystem::path& path);
std::filesystem::path multidisc_pick(const std::vector<std::filesystem::path>& list, int n,
                                     const std::filesystem::path& current);
int multidisc_index_of(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// The per-disc tables, filled from the game configuration.
void disc_tables_build(const GameConfig& game);
void disc_tables_clear();
std::string disc_expected_game_id(const std::filesystem::path& path, const std::string& default_id);
DiscNetplayRequirements disc_netplay_requirements(const GameConfig& game, const std::filesystem::path& path);
bool disc_verify(const std::filesystem::path& path, const std::string& default_id);
std::string disc_mount_path_for_mods(const std::filesystem::path& path);
// The drive's report of damaged image data met during the run: standard error and, in a window, the message box.
void disc_damage_report(const char* text);

struct DiscChoiceInput {
  const char* argv0 = nullptr;
  const std::string* disc_option = nullptr;  // "--disc", null when not given
  const GameConfig* game = nullptr;          // null without a game file
  const UserSettings* settings = nullptr;
  std::filesystem::path exe_dir;
  std::string title;
};
struct DiscChoice {
  std::filesystem::path path;  // empty: no disc
  int number = 1;              // 1-based current disc
};
DiscChoice disc_choose(const DiscChoiceInput& in);
