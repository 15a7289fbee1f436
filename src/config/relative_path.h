// Paths written into settings files are kept relative to the file's folder when they lie inside it, so a
// folder of game, BIOS and settings can move as a whole.
#pragma once

#include <filesystem>

// `path` relative to `base` when `path` is absolute and lies inside `base` (both resolved, "." and ".."
// folded, the existing part of each followed through links); otherwise `path` unchanged. Never fails.
std::filesystem::path config_relative_path(const std::filesystem::path& path, const std::filesystem::path& base);
