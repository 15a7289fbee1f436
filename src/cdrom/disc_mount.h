// Mount resolution: turns the path a player chose into what to mount (a complete cue sheet when there is
// one, else a bare data image), and a sentence for the player when the choice differs or cannot work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cdrom/cue_sheet.h"

struct DiscMountPlan {
  std::filesystem::path requested_path;
  std::filesystem::path mount_path;
  std::filesystem::path data_path;
  uint8_t is_cue = 0;
  uint8_t cue_substituted = 0;
  uint8_t fell_back = 0;
  std::string notice;
  CueSheet sheet;  // the sheet at mount_path, read once here, when is_cue
};

DiscMountPlan disc_resolve_mount(const std::filesystem::path& path);
std::filesystem::path disc_absolute_path(const std::filesystem::path& path);
bool path_has_extension(const std::filesystem::path& path, const std::string& extension);
std::filesystem::path path_file_name(const std::filesystem::path& path);
bool cue_references_image(const std::filesystem::path& image, const std::filesystem::path& cue);
bool disc_paths_equivalent(const std::filesystem::path& a, const std::filesystem::path& b);
