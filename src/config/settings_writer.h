// The writing side of "settings.toml": a whole file from a `UserSettings` record (only the values the
// record marks as set), and one boolean key changed inside [controller] with the rest of the file kept as
// the user left it. Both replace the file atomically (see atomic_file.h) and produce text the reader takes
// back. The launcher normally writes this file; the runtime carries the writer complete.
#pragma once

#include <filesystem>
#include <string>

#include "config/user_settings.h"

// Writes the whole settings file, creating missing parent folders. False when the file cannot be written;
// the previous file then stays as it was.
bool user_settings_save(const std::filesystem::path& path, const UserSettings& settings);

// The text `user_settings_save` would write, without touching any file.
std::string user_settings_text(const std::filesystem::path& path, const UserSettings& settings);

// Sets `key = true|false` in the [controller] section of the file at `path` (adding the section, or the
// file, when missing). Only bare TOML keys ([A-Za-z0-9_-]+) are accepted: anything else, a null or empty
// key, or an edit that would leave a readable file unreadable gives false and touches nothing.
bool user_settings_update_controller(const std::filesystem::path& path, const char* key, bool value);

// How a path is written into the settings file at `settings_path`: relative to that file's folder when it
// lies inside it, else whole.
std::string user_settings_path_text(const std::filesystem::path& settings_path, const std::filesystem::path& value);
