// Path rules that need no knowledge of the running program: a path against a base folder, the trusted folders
// of an upward search, and BIOS images under their other usual names.
#pragma once

#include <filesystem>
#include <string>

// Whether an entry (of any type) exists at `path`; an error answers no.
bool path_exists_quiet(const std::filesystem::path& path);

// `path` itself when absolute, else `base` joined with `path`; then made absolute against the working
// directory and lexically normalised. Throws std::filesystem::filesystem_error when that cannot be done.
std::filesystem::path resolve_path(const std::filesystem::path& base, const std::filesystem::path& path);

// Whether a folder found by walking upwards may supply files: owned by this user or by root and writable by
// neither group nor others (a shared folder such as /tmp is not).
bool folder_trusted(const std::filesystem::path& dir);

// The nearest trusted folder from `start` upwards (start itself first) that holds `rel` (any file type), or
// empty. Untrusted folders on the way are passed over.
std::filesystem::path find_ancestor_containing(const std::filesystem::path& start, const std::filesystem::path& rel);

// BIOS file names: the key of a name is the upper-cased part of its stem after the last "-" (SCPH-1001.BIN:
// "1001", scph1001.bin: "SCPH1001").
std::string bios_image_key(const std::filesystem::path& path);
// A ".bin" or ".rom" file (any case) with the given non-empty key.
bool bios_name_matches(const std::filesystem::path& path, const std::string& key);
// The first regular file in `dir` whose name matches `key`, or empty.
std::filesystem::path bios_find_in_dir(const std::string& key, const std::filesystem::path& dir);
// `path` when empty or an existing non-folder; else a file of the same key in its folder or in the "bios"
// folder there; else `path` unchanged.
std::filesystem::path bios_resolve_image_path(const std::filesystem::path& path);
